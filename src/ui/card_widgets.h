#pragma once

#include <QColor>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QDialog;
class QFrame;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace orvane::card {

inline constexpr QLatin1String TEAL{"#008080"};
inline constexpr QLatin1String BORDER{"#e2e8f0"};
inline constexpr QLatin1String TEXT_DARK{"#1e293b"};

/// The four frames of the text spinner shared by the progress cards and the splash.
const QStringList& spinner_frames();

/// Advances `index` by one (modulo the frame count) and returns the frame it now points at.
QString next_spinner_frame(int& index);

/// Whole-number part of value / max_value * 100, clamped to 0..100 and computed exactly in integers
/// (a floating-point quotient can land just below a whole number, e.g. 29 / 100 * 100). A
/// max_value that is not positive has no share to show: nullopt.
std::optional<int> clamped_percent(int value, int max_value);

/// Integer division rounding towards negative infinity, so that centring a card that is wider
/// than its window leans the same way on every platform.
int floor_div(int numerator, int denominator);

/// Turns a dialog into a frameless, translucent window whose visible part is a card widget.
void make_frameless(QDialog* dialog);

/// A white rounded card with a thin border and a soft shadow, named for the stylesheet.
QFrame* make_card(QWidget* parent, const QString& object_name, int radius);

/// Fills a frameless dialog with one card inside a 10-pixel transparent margin (where the shadow
/// falls) and returns the card's own vertical layout.
QVBoxLayout* add_card(QDialog* dialog, const QString& object_name, int radius, const QMargins& inner_margins,
                      int spacing);

/**
 * A flat colour strip whose top corners follow a rounded card. It is painted rather than styled:
 * stylesheet radii larger than half the widget's height are dropped, which would leave square
 * corners poking out of the card.
 */
class AccentBar : public QWidget {
public:
    AccentBar(QWidget* parent, int height, const QString& color, int radius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
    int radius_;
};

/// The card's caption: upper case, small, extra bold and tracked out.
QLabel* make_caption(QWidget* parent, const QString& text, const QString& color);

/// A slim text-less progress bar with a grey track and a teal chunk, range 0..100 at 0.
QProgressBar* make_slim_progress_bar(QWidget* parent);

/// A label showing a spinner frame in a monospace font of the given pixel size.
QLabel* make_spinner_label(QWidget* parent, int pixel_size, const QString& initial_frame);

} // namespace orvane::card
