#pragma once

#include "ui/alert_dialog.h"
#include "ui/loading_dialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <vector>

namespace orvane::test {

/// Records every URL the application asks the desktop to open, instead of opening it.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder()
    {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "record");
        }
    }
    ~UrlRecorder() override
    {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }

    std::vector<QUrl> opened;

public slots:
    void record(const QUrl& url) { opened.push_back(url); }
};

/// One modal dialog as a test saw it.
struct ShownDialog {
    QString kind; // "alert", "file", "settings", "about", "update", or the class name
    QString title;
    QString message;
    QString suggested_file;
};

/**
 * Answers modal dialogs as they come (polling, since they come from timers and worker answers).
 * Each dialog takes the next scripted answer; without one, alerts take their cancel button (or
 * "OK"), file dialogs are cancelled and other dialogs are rejected. Loading cards are left to
 * close themselves.
 */
class ModalScript {
public:
    using Answer = std::function<void(QDialog*)>;

    ModalScript()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(15);
    }

    void then(Answer answer) { answers_.push_back(std::move(answer)); }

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
    static Answer cancel()
    {
        return [](QDialog* dialog) {
            dialog->reject();
        };
    }
    /// Picks `path` in a file dialog.
    static Answer choose_file(const QString& path)
    {
        return [path](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (!files) {
                dialog->reject();
                return;
            }
            files->setDirectory(QFileInfo(path).absolutePath());
            files->selectFile(path);
            // The dialog fills its name field again when its folder has loaded: type the name last.
            if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->setText(path);
            }
            static_cast<QDialog*>(files)->accept();
        };
    }

    std::vector<ShownDialog> shown;

    bool wait_for(std::size_t count, int timeout_ms = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (shown.size() < count && timer.elapsed() < timeout_ms) {
            QTest::qWait(15);
        }
        return shown.size() >= count;
    }

private:
    void poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || qobject_cast<LoadingDialog*>(dialog) ||
            qobject_cast<LoadingOverlay*>(dialog) || dialog == last_) {
            return;
        }
        last_ = dialog;
        ShownDialog seen;
        if (auto* alert = qobject_cast<AlertDialog*>(dialog)) {
            seen.kind = QStringLiteral("alert");
            auto* title = dialog->findChild<QLabel*>(QStringLiteral("alert_title"));
            auto* message = dialog->findChild<QLabel*>(QStringLiteral("alert_message"));
            seen.title = title ? title->text() : QString();
            QTextDocument document;
            document.setHtml(message ? message->text() : QString());
            seen.message = document.toPlainText();
            seen.message.remove(QChar(0x200B));
            seen.message.replace(QChar(0x2029), QLatin1Char('\n'));
            seen.message.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
            Q_UNUSED(alert);
        } else if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
            seen.kind = QStringLiteral("file");
            seen.title = files->windowTitle();
            seen.suggested_file = files->selectedFiles().value(0);
        } else {
            seen.kind = QString::fromLatin1(dialog->metaObject()->className());
            seen.title = dialog->windowTitle();
        }
        shown.push_back(seen);
        Answer answer;
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        } else if (auto* alert = qobject_cast<AlertDialog*>(dialog); alert && alert->cancel_btn()) {
            answer = [](QDialog* d) {
                qobject_cast<AlertDialog*>(d)->cancel_btn()->click();
            };
        } else if (qobject_cast<AlertDialog*>(dialog)) {
            answer = confirm();
        } else {
            answer = cancel();
        }
        QPointer<QDialog> guard(dialog);
        answer(dialog);
        Q_UNUSED(guard);
    }

    QTimer timer_;
    std::deque<Answer> answers_;
    QPointer<QDialog> last_;
};

} // namespace orvane::test
