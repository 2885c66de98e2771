#pragma once

#include "core/consent/consent_report.h"
#include "ui/alert_dialog.h"

#include "../dialogs/dialog_test_support.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace orvane::test {

using Json = nlohmann::ordered_json;

/// Receives the URLs handed to the default web browser (register it with QDesktopServices::setUrlHandler).
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

/// What a closed message dialog showed.
struct SeenDialog {
    QString kind; ///< the alert kind ("info", "warning", ...) or "messagebox"
    QString title;
    QString text;
    int count = 0;
};

/// The message of an AlertDialog as the user reads it (its label holds escaped rich text).
inline QString alert_message(const AlertDialog* alert)
{
    QString text = alert->findChild<QLabel*>(QStringLiteral("alert_message"))->text();
    text.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    text.remove(QChar(0x200B));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

/// Closes the next modal message (an AlertDialog or a standard message box) and records it.
inline void close_next_message(std::shared_ptr<SeenDialog> seen)
{
    when_modal_shown([seen](QDialog* dialog) {
        seen->title = dialog->windowTitle();
        ++seen->count;
        if (auto* alert = qobject_cast<AlertDialog*>(dialog)) {
            seen->kind = alert->alert_type();
            seen->text = alert_message(alert);
        } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            seen->kind = QStringLiteral("messagebox");
            seen->text = box->text();
        }
        dialog->done(0);
    });
}

/**
 * Closes every message (AlertDialog or standard message box) that comes up while it lives, keeping
 * what each showed; other dialogs are left alone. Polls, so it also catches messages that arrive
 * long after the action that started them (the report's printing outcome).
 */
class MessageCloser {
public:
    MessageCloser()
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                return;
            }
            SeenDialog shown;
            shown.title = dialog->windowTitle();
            if (auto* alert = qobject_cast<AlertDialog*>(dialog)) {
                shown.kind = alert->alert_type();
                shown.text = alert_message(alert);
            } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                shown.kind = QStringLiteral("messagebox");
                shown.text = box->text();
            } else {
                return;
            }
            seen.push_back(shown);
            dialog->done(0);
        });
        timer_.start();
    }

    std::vector<SeenDialog> seen;

private:
    QTimer timer_;
};

/// Answers the next save dialog with `path`, or cancels it when `path` is empty; records its title.
inline void answer_save_dialog(const QString& path, std::shared_ptr<SeenDialog> seen = nullptr)
{
    when_modal_shown([path, seen](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        if (seen) {
            seen->title = dialog->windowTitle();
            seen->text = files ? files->nameFilters().join(QStringLiteral(";;")) : QString();
            ++seen->count;
        }
        if (files && !path.isEmpty()) {
            // The dialog resolves a name against its own folder: start from the deepest existing
            // folder of the path and name the rest relative to it.
            QString folder = QFileInfo(path).absolutePath();
            QString name = QFileInfo(path).fileName();
            while (!QFileInfo(folder).isDir()) {
                name = QFileInfo(folder).fileName() + u'/' + name;
                folder = QFileInfo(folder).absolutePath();
            }
            files->setDirectory(folder);
            files->selectFile(name);
            static_cast<QDialog*>(files)->accept();
        } else {
            dialog->reject();
        }
    });
}

/// Runs `action` on the next popup menu, then closes it.
inline void when_menu_shown(std::function<void(QMenu*)> action, int attempts = 50)
{
    QTimer::singleShot(0, [action = std::move(action), attempts]() mutable {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            action(menu);
            menu->close();
        } else if (attempts > 0) {
            when_menu_shown(std::move(action), attempts - 1);
        }
    });
}

/// The texts of a menu's entries, separators as "-".
inline QStringList menu_texts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

/// Triggers the entry of a menu with the given text.
inline void trigger(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

/// The centre of a cell, in the table viewport's coordinates.
inline QPoint cell_point(QTableWidget* table, int row, int column)
{
    return table->visualRect(table->model()->index(row, column)).center();
}

/// The texts of one column, top to bottom.
inline QStringList column_texts(const QTableWidget* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString());
    }
    return texts;
}

/// A cell's text colour; invalid when the cell keeps the default one.
inline QColor foreground(const QTableWidget* table, int row, int column)
{
    const QBrush brush = table->item(row, column)->foreground();
    return brush.style() == Qt::NoBrush ? QColor() : brush.color();
}

/// The texts of one column in the rows not hidden, top to bottom.
inline QStringList shown_texts(const QTableWidget* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        if (!table->isRowHidden(row)) {
            texts << table->item(row, column)->text();
        }
    }
    return texts;
}

/// Rows not hidden.
inline int visible_rows(const QTableWidget* table)
{
    int count = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        count += table->isRowHidden(row) ? 0 : 1;
    }
    return count;
}

/// A consent comparison of two pages (`consent::Report` as JSON): a refusing run, then an accepting
/// run, under `user_agent`.
inline Json sample_consent_report(const char* user_agent)
{
    const auto request = [](const std::string& url, const char* state) {
        return Json{{"url", url}, {"initiator", nullptr}, {"consent", state}};
    };
    const auto page = [](const std::string& url, std::vector<Json> requests) {
        return Json{{"url", url}, {"raw_requests", std::move(requests)}};
    };
    const std::string home = "https://www.shop.test/";
    const std::string next = "https://www.shop.test/next";
    const std::string meta = "https://connect.facebook.net/en_us/fbevents.js";
    const std::string gtm = "https://www.googletagmanager.com/gtm.js?id=gtm-1";
    const std::string ga4 = "https://www.google-analytics.com/g/collect?v=2&tid=g-1&en=page_view";
    const std::string hotjar = "https://static.hotjar.com/c/hotjar-1.js?sv=6";
    consent::ReportBuilder builder("shop.test", user_agent);
    builder.begin_run(consent::Action::refuse);
    builder.add_page(page(home, {request(meta, "not_given"), request(gtm, "not_given"), request(ga4, "refused")}));
    builder.add_page(page(next, {request(meta, "refused")}));
    builder.begin_run(consent::Action::accept);
    builder.add_page(page(home, {request(meta, "not_given"), request(hotjar, "accepted"), request(ga4, "accepted")}));
    builder.add_page(page(next, {request(meta, "accepted"), request(hotjar, "accepted")}));
    return builder.build();
}

} // namespace orvane::test
