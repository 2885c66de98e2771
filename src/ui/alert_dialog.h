#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class QHBoxLayout;
class QPushButton;

namespace orvane {

/// The five kinds of alert, as the text values callers pass to `AlertDialog`.
namespace AlertType {
inline constexpr QLatin1String INFO{"info"};
inline constexpr QLatin1String SUCCESS{"success"};
inline constexpr QLatin1String WARNING{"warning"};
inline constexpr QLatin1String ERROR{"error"};
inline constexpr QLatin1String QUESTION{"question"};
} // namespace AlertType

/**
 * The application's message box: a frameless, modal card with an accent bar in the kind's colour,
 * an upper-case title, a word-wrapped message and one or two buttons.
 *
 * The message is shown as plain text (markup in it is not interpreted, line breaks are kept), so
 * texts taken from crawled pages or server answers can be passed as they are. The card has no
 * title bar; it is dragged by its top 50 pixels.
 */
class AlertDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr QLatin1String ORVANE_TEAL{"#008080"};
    static constexpr QLatin1String ORVANE_TEAL_HOVER{"#006666"};
    static constexpr QLatin1String TEXT_MAIN{"#1e293b"};
    static constexpr QLatin1String TEXT_SUB{"#475569"};
    /// Height of the strip at the top of the card that moves the dialog when dragged.
    static constexpr int DRAG_AREA_HEIGHT = 50;

    AlertDialog(const QString& title, const QString& message, const QString& alert_type = AlertType::INFO,
                QWidget* parent = nullptr, bool show_cancel = false, const QString& confirm_text = QStringLiteral("OK"),
                const QString& cancel_text = QStringLiteral("Cancel"));

    /// The accent colour of a kind; a kind that is not one of the five takes the info colour.
    static QString accent_color(const QString& alert_type);

    // Each runs a single-button dialog modally and returns its result code: 1 when "OK" was
    // pressed, 0 when it was dismissed otherwise (Escape).
    static int info(QWidget* parent, const QString& title, const QString& message);
    static int success(QWidget* parent, const QString& title, const QString& message);
    static int warning(QWidget* parent, const QString& title, const QString& message);
    static int error(QWidget* parent, const QString& title, const QString& message);

    /// Runs a two-button question modally; true exactly when the confirm button was pressed.
    static bool question(QWidget* parent, const QString& title, const QString& message,
                         const QString& confirm_text = QStringLiteral("Yes"),
                         const QString& cancel_text = QStringLiteral("No"));

    /**
     * Runs a question with several answers and a cancel button, modally. Returns the index of the
     * pressed answer in `choices` (the first is the confirm button, the rightmost), or -1 when the
     * question was cancelled or dismissed (Escape, Enter on the focused cancel button, closing).
     */
    static int choose(QWidget* parent, const QString& title, const QString& message, const QStringList& choices,
                      const QString& cancel_text);

    /// Adds an answer button left of the confirm button; pressing it ends the dialog with `result`.
    QPushButton* add_choice_button(const QString& text, int result);

    const QString& alert_type() const { return alert_type_; }
    bool dragging() const { return dragging_; }
    std::optional<QPoint> drag_position() const { return drag_position_; }
    QPushButton* confirm_btn() const { return confirm_btn_; }
    /// Null unless the dialog was built with a cancel button.
    QPushButton* cancel_btn() const { return cancel_btn_; }

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    static int run(QWidget* parent, const QString& title, const QString& message, const QString& alert_type);
    void build_ui(const QString& title, const QString& message, bool show_cancel, const QString& confirm_text,
                  const QString& cancel_text);

    QString alert_type_;
    bool dragging_ = false;
    std::optional<QPoint> drag_position_;
    QPushButton* confirm_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QHBoxLayout* buttons_layout_ = nullptr;
};

} // namespace orvane
