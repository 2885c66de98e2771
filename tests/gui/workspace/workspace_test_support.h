/*
 * Lets GUI tests run through modal dialogs without a person clicking. A repeating timer looks for
 * the active modal dialog, records its title and text, then runs the next planned answer, or a
 * default when the queue is empty. Modal dialogs spin their own event loop, so the timer keeps
 * firing while the code under test waits for a result. Plans must therefore be queued before the
 * action that opens the dialog, and the records can be checked afterwards.
 */
#pragma once

#include "ui/alert_dialog.h"
#include "ui/loading_dialog.h"
#include "ui/site_validation_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

namespace orvane::test {

/// Receives the URLs handed to the default web browser.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // Being a slot lets it be invoked by name, which QDesktopServices::setUrlHandler relies on.
    void open(const QUrl& url) { opened.push_back(url); }
};

/// A modal dialog as the test saw it.
struct Seen {
    QString title;
    QString message;
};

/**
 * Answers every modal dialog (loading cards excepted) while it lives, in order: each planned answer
 * handles one dialog; without a plan an alert is confirmed and anything else accepted. A plan may
 * save a screenshot before it answers.
 */
class Answerer {
public:
    using Answer = std::function<void(QDialog*)>;

    Answerer()
    {
        // The timer is a member, so the connection ends with this object and the captured pointer
        // can't outlive it.
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(20);
    }

    // Answers are used first in, first out. With decline() and confirm() queued, a third dialog
    // gets the default.
    void plan(Answer answer) { plan_.push_back(std::move(answer)); }

    static Answer confirm()
    {
        return [](QDialog* dialog) {
            if (auto* alert = qobject_cast<AlertDialog*>(dialog)) {
                alert->confirm_btn()->click();
            } else {
                dialog->accept();
            }
        };
    }
    static Answer decline()
    {
        return [](QDialog* dialog) {
            // An alert without a cancel button falls through to reject().
            if (auto* alert = qobject_cast<AlertDialog*>(dialog); alert && alert->cancel_btn()) {
                alert->cancel_btn()->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                box->button(QMessageBox::No)->click();
            } else {
                dialog->reject();
            }
        };
    }
    /// Presses a site validation dialog's button: "add_site", "guest" or "cancel".
    static Answer choose(const QString& choice, const QString& screenshot = {})
    {
        // Captures by value because the answer runs later, after the arguments may be gone.
        // Another kind of dialog is rejected without a screenshot, and a choice other than
        // "add_site" or "guest" presses cancel.
        return [choice, screenshot](QDialog* dialog) {
            auto* validation = qobject_cast<SiteValidationDialog*>(dialog);
            if (!validation) {
                dialog->reject();
                return;
            }
            if (!screenshot.isEmpty()) {
                save(dialog, screenshot);
            }
            (choice == QLatin1String("add_site") ? validation->add_site_btn
             : choice == QLatin1String("guest")  ? validation->guest_btn
                                                 : validation->cancel_btn)
                ->click();
        };
    }
    static Answer screenshot_then_confirm(const QString& name)
    {
        return [name](QDialog* dialog) {
            save(dialog, name);
            confirm()(dialog);
        };
    }
    static void save(QWidget* widget, const QString& name)
    {
        QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
        // The directory macro must be a string literal, as it is joined to "/" at compile time.
        // The suffix of the name selects the image format.
        widget->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/") + name);
    }

    std::vector<Seen> seen;

    bool saw(const QString& title) const
    {
        for (const Seen& dialog : seen) {
            if (dialog.title == title) {
                return true;
            }
        }
        return false;
    }
    // Returns the earliest exact match, or null. The pointer refers into the vector, so a dialog
    // recorded later may invalidate it.
    const Seen* find(const QString& title) const
    {
        for (const Seen& dialog : seen) {
            if (dialog.title == title) {
                return &dialog;
            }
        }
        return nullptr;
    }

private:
    void poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // A dialog stays active for several ticks while closing, so the one answered last is
        // skipped. Loading cards return before last_ changes, so a dialog that reappears from
        // under one isn't answered twice.
        if (!dialog || !dialog->isVisible() || qobject_cast<LoadingDialog*>(dialog) ||
            qobject_cast<LoadingOverlay*>(dialog) || dialog == last_) {
            return;
        }
        last_ = dialog;
        Seen entry{dialog->windowTitle(), {}};
        // The label supplies the title only when the window title is empty.
        if (auto* title = dialog->findChild<QLabel*>(QStringLiteral("alert_title")); title && entry.title.isEmpty()) {
            entry.title = title->text();
        }
        if (auto* message = dialog->findChild<QLabel*>(QStringLiteral("alert_message"))) {
            // Label text may be HTML, so it is reduced to plain text with ordinary spaces and
            // newlines. Zero-width spaces go too: "a", U+200B, "b" is recorded as "ab".
            QTextDocument document;
            document.setHtml(message->text());
            entry.message = document.toPlainText();
            entry.message.replace(QChar(0x2029), QLatin1Char('\n'));
            entry.message.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
            entry.message.remove(QChar(0x200B));
        } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            entry.message = box->text();
        }
        // Recorded before answering, since the answer may close the dialog.
        seen.push_back(entry);
        Answer answer = plan_.empty() ? confirm() : std::move(plan_.front());
        if (!plan_.empty()) {
            plan_.pop_front();
        }
        answer(dialog);
    }

    QTimer timer_;
    // QPointer turns null when the dialog is destroyed, so a new dialog allocated at the same
    // address still counts as new.
    QPointer<QDialog> last_;
    std::deque<Answer> plan_;
};

} // namespace orvane::test
