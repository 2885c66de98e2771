/*
 * Supplies the shared look and small arithmetic of the card windows. A dialog is first made
 * frameless and translucent, then `add_card` lays one shadowed card inside it and hands back the
 * layout that takes the accent bar, caption, progress bar or spinner label. New widgets are
 * created under the parent passed in, which then owns them.
 */
#include "ui/card_widgets.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace orvane::card {

const QStringList& spinner_frames()
{
    static const QStringList frames{QStringLiteral("◐"), QStringLiteral("◓"), QStringLiteral("◑"), QStringLiteral("◒")};
    return frames;
}

QString next_spinner_frame(int& index)
{
    const auto& frames = spinner_frames();
    // The index moves before the frame is read, so a counter at 0 yields frame 1 first and one at
    // 3 wraps to 0. A label that already shows frame 0 therefore goes on without repeating it.
    index = (index + 1) % static_cast<int>(frames.size());
    return frames.at(index);
}

std::optional<int> clamped_percent(int value, int max_value)
{
    if (max_value <= 0) {
        return std::nullopt;
    }
    // Widening comes before the multiplication because 30,000,000 * 100 no longer fits a 32-bit
    // int. The division drops the fraction, so 2 of 3 gives 66, and the clamp runs before the
    // value is narrowed back to int.
    const long long percent = static_cast<long long>(value) * 100 / max_value;
    return static_cast<int>(std::clamp(percent, 0LL, 100LL));
}

// C++ division truncates towards zero, so an inexact result with operands of opposite sign needs
// one less: -5 / 2 gives -2, and -2 * 2 is not -5, hence -3. Exact results such as -4 / 2 stay as
// they are. The denominator must not be zero.
int floor_div(int numerator, int denominator)
{
    const int quotient = numerator / denominator;
    const bool inexact = quotient * denominator != numerator;
    return (inexact && ((numerator < 0) != (denominator < 0))) ? quotient - 1 : quotient;
}

void make_frameless(QDialog* dialog)
{
    // This replaces the dialog's whole set of window flags and hides a window already on screen,
    // so it belongs before the first show.
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setModal(true);
}

QFrame* make_card(QWidget* parent, const QString& object_name, int radius)
{
    auto* frame = new QFrame(parent);
    // The name must match the `QFrame#` selector below. QLabel derives from QFrame, so a rule
    // without the name would also put the border and background on labels inside the card.
    frame->setObjectName(object_name);
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: #ffffff; border: 1px solid %2; "
                                        "border-radius: %3px; }")
                             .arg(object_name, BORDER)
                             .arg(radius));
    // The dialogs keep a 10-pixel transparent margin around the card; the shadow lives in it.
    auto* shadow = new QGraphicsDropShadowEffect(frame);
    shadow->setBlurRadius(22);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(15, 23, 42, 46));
    frame->setGraphicsEffect(shadow);
    return frame;
}

QVBoxLayout* add_card(QDialog* dialog, const QString& object_name, int radius, const QMargins& inner_margins,
                      int spacing)
{
    // Passing the dialog to the constructor installs the layout, so the dialog must not have one
    // yet.
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(10, 10, 10, 10);
    QFrame* frame = make_card(dialog, object_name, radius);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(inner_margins);
    layout->setSpacing(spacing);
    return layout;
}

AccentBar::AccentBar(QWidget* parent, int height, const QString& color, int radius)
    : QWidget(parent), color_(color), radius_(radius)
{
    setObjectName(QStringLiteral("accent_bar"));
    setFixedHeight(height);
}

void AccentBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // A rounded rectangle reaching below the strip, cut at the strip's height: rounded top
    // corners, square bottom edge.
    painter.setClipRect(rect());
    // With height 4 and radius 2 the shape is 8 pixels tall and its lower corners start to curve
    // at 6, well below the clip at 4.
    painter.drawRoundedRect(QRectF(0, 0, width(), height() + 2.0 * radius_), radius_, radius_);
}

QLabel* make_caption(QWidget* parent, const QString& text, const QString& color)
{
    auto* label = new QLabel(text.toUpper(), parent);
    label->setTextFormat(Qt::PlainText);
    // Letter spacing has no stylesheet property, so it travels in the font; the stylesheet only
    // adds what it can resolve on top of that font.
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::ExtraBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    label->setFont(font);
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 11px; font-weight: 800; background: transparent; }").arg(color));
    return label;
}

QProgressBar* make_slim_progress_bar(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFixedHeight(6);
    bar->setTextVisible(false);
    // The 3-pixel radius is exactly half the bar's height, the most a stylesheet radius can be
    // before it is dropped.
    bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: none; border-radius: 3px; }"
                                      "QProgressBar::chunk { background-color: %2; border-radius: 3px; }")
                           .arg(BORDER, TEAL));
    return bar;
}

QLabel* make_spinner_label(QWidget* parent, int pixel_size, const QString& initial_frame)
{
    auto* label = new QLabel(initial_frame, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixel_size);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; font-family: monospace; "
                                        "background: transparent; }")
                             .arg(TEAL)
                             .arg(pixel_size));
    return label;
}

} // namespace orvane::card
