#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>
#include <vector>

namespace orvane::test {

/// The title and message of an alert dialog, read from its labels.
struct SeenDialog {
    QString title;
    QString message;
};

/// Answers every modal dialog shown while it lives (polling, since a crawl's outcome dialog comes
/// whenever the crawl ends) and records what each said.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::vector<SeenDialog>& seen) : seen_(seen)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                return;
            }
            auto* title = dialog->findChild<QLabel*>(QStringLiteral("alert_title"));
            auto* message = dialog->findChild<QLabel*>(QStringLiteral("alert_message"));
            QTextDocument document;
            document.setHtml(message ? message->text() : QString());
            QString text = document.toPlainText();
            text.remove(QChar(0x200B));
            text.replace(QChar(0x2029), QLatin1Char('\n'));
            text.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
            seen_.push_back({title ? title->text() : dialog->windowTitle(), text});
            dialog->accept();
        });
        timer_.start(20);
    }

private:
    std::vector<SeenDialog>& seen_;
    QTimer timer_;
};

/// Start-up shows the first-run privacy prompt until the user has answered it once: windows
/// under test start from a profile where that has happened, unless a test is about the prompt.
inline void mark_privacy_consent_given()
{
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_consent_given"), true);
}

/// Runs the event loop until `done` or the deadline.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout_ms) {
        QTest::qWait(20);
    }
    return done();
}

} // namespace orvane::test
