/*
 * Shows modal message boxes as frameless cards, for notices, yes/no questions and a choice among
 * several answers. The static functions build a dialog on the stack, run it with exec() and
 * translate its result code for the caller, who is blocked until the dialog closes. The
 * constructor lays out the accent bar, title, message and buttons, and choose() then adds further
 * buttons before running the dialog. Since the card has no system title bar, the mouse handlers
 * let the user drag it by its top strip.
 */
#include "ui/alert_dialog.h"

#include "ui/card_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Tokens longer than this (URLs, file paths) get invisible break opportunities, so that a long
// address wraps inside the card instead of stretching the dialog past the screen.
constexpr qsizetype LONG_TOKEN = 32;

// Expects text that is already HTML-escaped. Copies it unchanged except for runs of 32 or more
// non-space characters, which get a zero-width space after each separator. Length is counted after
// escaping, so one "&" counts as the five characters of "&amp;".
QString soften_long_tokens(const QString& escaped_line)
{
    static const QRegularExpression token(QStringLiteral("\\S{%1,}").arg(LONG_TOKEN));
    QString out;
    qsizetype last = 0;
    auto it = token.globalMatch(escaped_line);
    while (it.hasNext()) {
        const auto match = it.next();
        out += escaped_line.mid(last, match.capturedStart() - last);
        const QString word = match.captured();
        for (qsizetype i = 0; i < word.size(); ++i) {
            out += word.at(i);
            // Break after separators, never inside an entity such as "&amp;".
            const QChar c = word.at(i);
            // The escaped forms contain none of these separators except their closing ";", so the
            // break falls behind a whole entity. "a/b.c" inside a long run may then wrap after "/"
            // and after ".".
            if (c == u'/' || c == u'?' || c == u'=' || c == u'_' || c == u'-' || c == u'.' || c == u';') {
                out += QChar(0x200B);
            }
        }
        last = match.capturedEnd();
    }
    // Adds what follows the last long run; with no match at all, last is still 0 and this is the
    // whole line.
    out += escaped_line.mid(last);
    return out;
}

// The message is plain text: escape it, keep its line breaks (blank lines included) and give it
// the card's 150 % line height, which only the rich-text engine supports.
QString message_html(const QString& message)
{
    QString normalised = message;
    // Windows line ends are reduced first, since splitting at "\n" alone would leave a "\r" at the
    // end of each line.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = normalised.split(u'\n');
    for (QString& line : lines) {
        // Escaping comes first, because the softening step relies on finished entities. The
        // message "a<b", a blank line and "c" end up as "a&lt;b<br><br>c".
        line = soften_long_tokens(line.toHtmlEscaped());
    }
    return QStringLiteral("<div style=\"line-height:150%;\">%1</div>").arg(lines.join(QStringLiteral("<br>")));
}

// Both arguments are style declarations and must end with a semicolon, because rest is followed
// directly by further declarations.
QString button_style(const QString& rest, const QString& hover)
{
    return QStringLiteral("QPushButton { %1 border-radius: 6px; font-size: 13px; font-weight: 600; "
                          "padding: 8px 16px; min-height: 18px; }"
                          "QPushButton:hover { %2 }"
                          "QPushButton:focus { outline: none; }")
        .arg(rest, hover);
}

} // namespace

// alert_type_ is set in the initialiser list because build_ui reads it to pick the accent colour.
AlertDialog::AlertDialog(const QString& title, const QString& message, const QString& alert_type, QWidget* parent,
                         bool show_cancel, const QString& confirm_text, const QString& cancel_text)
    : QDialog(parent), alert_type_(alert_type)
{
    card::make_frameless(this);
    setMinimumWidth(450);
    setWindowTitle(title);
    build_ui(title, message, show_cancel, confirm_text, cancel_text);
}

// Only warnings and errors have a colour of their own; information, success, questions and unknown
// types all get the teal.
QString AlertDialog::accent_color(const QString& alert_type)
{
    if (alert_type == AlertType::WARNING) {
        return QStringLiteral("#f59e0b");
    }
    if (alert_type == AlertType::ERROR) {
        return QStringLiteral("#ef4444");
    }
    return ORVANE_TEAL;
}

// Builds the card from top to bottom. The cancel button is created only on request, and later
// steps treat a null cancel_btn_ as a dialog with a single answer.
void AlertDialog::build_ui(const QString& title, const QString& message, bool show_cancel, const QString& confirm_text,
                           const QString& cancel_text)
{
    const QString accent = accent_color(alert_type_);

    QVBoxLayout* card_layout = card::add_card(this, QStringLiteral("alert_container"), 8, QMargins(), 0);
    QWidget* container = card_layout->parentWidget();

    // Radius 7 inside the card's 1-pixel border follows the card's outer 8-pixel corner exactly.
    auto* accent_bar = new card::AccentBar(container, 6, accent, 7);
    accent_bar->setCursor(Qt::OpenHandCursor);
    card_layout->addWidget(accent_bar);

    auto* content = new QVBoxLayout;
    content->setContentsMargins(24, 20, 24, 20);
    content->setSpacing(12);
    QLabel* title_label = card::make_caption(container, title, accent);
    title_label->setObjectName(QStringLiteral("alert_title"));
    content->addWidget(title_label);

    auto* message_label = new QLabel(container);
    message_label->setObjectName(QStringLiteral("alert_message"));
    message_label->setTextFormat(Qt::RichText);
    message_label->setText(message_html(message));
    message_label->setWordWrap(true);
    message_label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; font-size: 14px; background: transparent; }").arg(TEXT_MAIN));
    content->addWidget(message_label);
    card_layout->addLayout(content);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(24, 0, 24, 24);
    buttons->setSpacing(12);
    buttons->addStretch();
    if (show_cancel) {
        cancel_btn_ = new QPushButton(cancel_text, container);
        cancel_btn_->setObjectName(QStringLiteral("alert_cancel_btn"));
        cancel_btn_->setStyleSheet(button_style(
            QStringLiteral("background-color: transparent; border: 1px solid #cbd5e1; color: %1;").arg(TEXT_SUB),
            QStringLiteral("background-color: #f1f5f9; border-color: #94a3b8;")));
        connect(cancel_btn_, &QPushButton::clicked, this, &QDialog::reject);
        buttons->addWidget(cancel_btn_);
    }
    confirm_btn_ = new QPushButton(confirm_text, container);
    confirm_btn_->setObjectName(QStringLiteral("alert_confirm_btn"));
    confirm_btn_->setStyleSheet(
        button_style(QStringLiteral("background-color: %1; border: none; color: #ffffff;").arg(accent),
                     QStringLiteral("background-color: %1;").arg(ORVANE_TEAL_HOVER)));
    connect(confirm_btn_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(confirm_btn_);
    for (QPushButton* button : {cancel_btn_, confirm_btn_}) {
        if (button) {
            button->setMinimumWidth(100);
            button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
            button->setCursor(Qt::PointingHandCursor);
        }
    }
    card_layout->addLayout(buttons);
    // Kept so that add_choice_button can insert into this row after construction.
    buttons_layout_ = buttons;

    // A question starts on its cancel button, so that Enter never confirms by accident.
    (cancel_btn_ ? cancel_btn_ : confirm_btn_)->setFocus();
    (cancel_btn_ ? cancel_btn_ : confirm_btn_)->setDefault(true);
}

// Shows no cancel button, so the result is Accepted from the confirm button or Rejected when the
// dialog is dismissed, for example with Escape.
int AlertDialog::run(QWidget* parent, const QString& title, const QString& message, const QString& alert_type)
{
    AlertDialog dialog(title, message, alert_type, parent);
    return dialog.exec();
}

int AlertDialog::info(QWidget* parent, const QString& title, const QString& message)
{
    return run(parent, title, message, AlertType::INFO);
}

int AlertDialog::success(QWidget* parent, const QString& title, const QString& message)
{
    return run(parent, title, message, AlertType::SUCCESS);
}

int AlertDialog::warning(QWidget* parent, const QString& title, const QString& message)
{
    return run(parent, title, message, AlertType::WARNING);
}

int AlertDialog::error(QWidget* parent, const QString& title, const QString& message)
{
    return run(parent, title, message, AlertType::ERROR);
}

// True only for the confirm button; cancelling and pressing Escape both give false.
bool AlertDialog::question(QWidget* parent, const QString& title, const QString& message, const QString& confirm_text,
                           const QString& cancel_text)
{
    AlertDialog dialog(title, message, AlertType::QUESTION, parent, true, confirm_text, cancel_text);
    return dialog.exec() == QDialog::Accepted;
}

// Returns the index of the chosen entry, or -1 if the dialog was dismissed. With choices A, B and
// C the buttons end the dialog with codes 1, 2 and 3, which become 0, 1 and 2.
int AlertDialog::choose(QWidget* parent, const QString& title, const QString& message, const QStringList& choices,
                        const QString& cancel_text)
{
    AlertDialog dialog(title, message, AlertType::QUESTION, parent, true, choices.value(0), cancel_text);
    // Result codes: 0 rejected, 1 the confirm button (choice 0), 1 + i for choice i.
    for (qsizetype i = 1; i < choices.size(); ++i) {
        // Codes for added buttons start at 2, because 0 and 1 are QDialog's own Rejected and
        // Accepted.
        dialog.add_choice_button(choices[i], int(1 + i));
    }
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        return 0;
    }
    return result >= 2 ? result - 1 : -1;
}

// Copies parent and style from the confirm button, so it can run only after build_ui. Each button
// goes directly before the confirm button: with choices A, B and C the row reads cancel, B, C, A.
QPushButton* AlertDialog::add_choice_button(const QString& text, int result)
{
    auto* button = new QPushButton(text, confirm_btn_->parentWidget());
    button->setObjectName(QStringLiteral("alert_choice_btn"));
    button->setStyleSheet(confirm_btn_->styleSheet());
    button->setMinimumWidth(100);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // Buttons in a QDialog are auto-default unless told otherwise and would take over Enter when
    // focused.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    buttons_layout_->insertWidget(buttons_layout_->indexOf(confirm_btn_), button);
    return button;
}

void AlertDialog::showEvent(QShowEvent* event)
{
    // The size must be settled before the position is worked out from width() and height().
    adjustSize();
    if (QWidget* owner = parentWidget()) {
        // The parent may be a widget deep inside a window, so its top-level window is used. For a
        // window at x 100 with width 1000, a dialog 450 wide goes to 100 + 500 - 225 = 375.
        const QRect window = owner->window()->geometry();
        move(window.x() + window.width() / 2 - width() / 2, window.y() + window.height() / 2 - height() / 2);
    }
    QDialog::showEvent(event);
}

void AlertDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->position().y() <= DRAG_AREA_HEIGHT) {
        dragging_ = true;
        // Stores where the card was gripped, relative to its corner: cursor (500, 300) and corner
        // (400, 280) give (100, 20). A move to (520, 310) then puts the corner at (420, 290).
        drag_position_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QDialog::mousePressEvent(event);
}

void AlertDialog::mouseMoveEvent(QMouseEvent* event)
{
    // The comparison is exact, so the card stops following while a second mouse button is held
    // too.
    if (dragging_ && drag_position_ && event->buttons() == Qt::LeftButton) {
        move(event->globalPosition().toPoint() - *drag_position_);
        event->accept();
        return;
    }
    QDialog::mouseMoveEvent(event);
}

void AlertDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button ends the drag. The stored grip point may stay, as mouseMoveEvent
    // ignores it until the next press sets dragging_ again.
    dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

} // namespace orvane
