#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace orvane::test {

/**
 * Runs `action` on the modal dialog that a blocking call (exec) is about to show: a zero-delay
 * single shot fires once that call's event loop runs. Retries a few times in case the dialog
 * is not up yet; gives up silently so the test's own assertions report the failure.
 */
inline void when_modal_shown(std::function<void(QDialog*)> action, int attempts = 50)
{
    QTimer::singleShot(0, [action = std::move(action), attempts]() mutable {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog && dialog->isVisible()) {
            action(dialog);
        } else if (attempts > 0) {
            when_modal_shown(std::move(action), attempts - 1);
        }
    });
}

/// The colour a widget paints at a point of its own area.
inline QColor painted_color(QWidget* widget, QPoint point)
{
    return widget->grab().toImage().pixelColor(point);
}

} // namespace orvane::test
