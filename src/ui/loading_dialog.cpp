/*
 * Shows progress while the caller's own code keeps the thread busy. `LoadingDialog` pumps events
 * from its setters, which lets the spinner tick, the card repaint and a Cancel click arrive
 * between steps of the work. It ends through `complete` or a cancel, and flags keep late calls
 * from finishing it twice. `LoadingScope` ties showing and completing to a block, and
 * `LoadingOverlay` is a plain spinner layer without progress or cancel state.
 */
#include "ui/loading_dialog.h"

#include "ui/card_widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace orvane {

namespace {

QLabel* make_message_label(QWidget* parent, const QString& text, int pixel_size)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: %2px; background: transparent; }")
                             .arg(card::TEXT_DARK)
                             .arg(pixel_size));
    return label;
}

} // namespace

LoadingDialog::LoadingDialog(QWidget* parent, const QString& title, const QString& message, bool show_progress,
                             bool show_cancel, bool auto_close)
    : QDialog(parent), show_progress_(show_progress), show_cancel_(show_cancel), auto_close_(auto_close)
{
    card::make_frameless(this);
    setMinimumWidth(400);
    setWindowTitle(title);
    build_ui(title, message);
    connect(this, &QDialog::finished, this, [this] { closed_ = true; });

    spinner_timer_ = new QTimer(this);
    connect(spinner_timer_, &QTimer::timeout, this, &LoadingDialog::update_spinner);
    spinner_timer_->start(SPINNER_INTERVAL_MS);

    // The zero delay postpones centring until events are next processed, usually after the caller
    // has shown the card and its size is settled. The call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(0, this, &LoadingDialog::center_on_parent_window);
}

void LoadingDialog::build_ui(const QString& title, const QString& message)
{
    QVBoxLayout* layout = card::add_card(this, QStringLiteral("loading_container"), 12, QMargins(24, 20, 24, 20), 16);
    QWidget* container = layout->parentWidget();

    layout->addWidget(new card::AccentBar(container, 4, card::TEAL, 2));
    QLabel* caption = card::make_caption(container, title, card::TEAL);
    caption->setAlignment(Qt::AlignHCenter);
    layout->addWidget(caption);

    spinner_label_ = card::make_spinner_label(container, 24, QString());
    // The fixed square keeps the layout still when the glyph changes. The label starts blank and
    // gets its first frame from the first timer tick.
    spinner_label_->setFixedSize(32, 32);
    layout->addWidget(spinner_label_, 0, Qt::AlignHCenter);

    message_label_ = make_message_label(container, message, 13);
    layout->addWidget(message_label_);

    // The bar and the button stay null when not requested, so later methods test the pointers and
    // not these flags.
    if (show_progress_) {
        progress_bar_ = card::make_slim_progress_bar(container);
        layout->addWidget(progress_bar_);
    }
    if (show_cancel_) {
        cancel_btn_ = new QPushButton(QStringLiteral("Cancel"), container);
        cancel_btn_->setObjectName(QStringLiteral("loading_cancel_btn"));
        cancel_btn_->setFixedSize(100, 32);
        cancel_btn_->setCursor(Qt::PointingHandCursor);
        cancel_btn_->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: transparent; border: 1px solid #cbd5e1; border-radius: 6px; "
            "color: #475569; font-size: 12px; font-weight: 600; }"
            "QPushButton:hover { background-color: #f1f5f9; border-color: #94a3b8; }"
            "QPushButton:pressed { background-color: #e2e8f0; }"));
        connect(cancel_btn_, &QPushButton::clicked, this, &LoadingDialog::on_cancel);
        layout->addWidget(cancel_btn_, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

void LoadingDialog::center_on_parent_window()
{
    QWidget* owner = parentWidget();
    if (!owner) {
        return;
    }
    // Before the first show the layout has not sized the card yet, and the sums below need its
    // real width and height.
    if (!isVisible()) {
        adjustSize();
    }
    // The parent may be a nested widget, so the card is centred on its top-level window. A
    // 420-pixel card over a 1000-pixel window at x = 100 lands at 100 + 290 = 390; over a
    // 401-pixel window the offset is -19 / 2, floored to -10.
    const QRect window = owner->window()->geometry();
    move(window.x() + card::floor_div(window.width() - width(), 2),
         window.y() + card::floor_div(window.height() - height(), 2));
}

void LoadingDialog::set_message(const QString& text)
{
    message_label_->setText(text);
    // Pending events run before this returns, so a Cancel click can be handled inside the call; a
    // caller that wants to stop early checks `is_cancelled` afterwards.
    QApplication::processEvents();
}

void LoadingDialog::set_progress(int value, int max_value)
{
    if (!progress_bar_) {
        return;
    }
    const auto percent = card::clamped_percent(value, max_value);
    if (!percent) {
        return;
    }
    // The percentage is stored, not the raw value: 30 of 200 is kept as 15.
    progress_value_ = *percent;
    progress_bar_->setValue(progress_value_);
    QApplication::processEvents();
}

void LoadingDialog::increment_progress(int delta)
{
    // The delta counts percentage points, whatever maximum was used before: a stored 15 plus 1
    // becomes 16, and 98 plus 5 is clamped to 100. On a card without a bar the value stays 0.
    set_progress(progress_value_ + delta);
}

void LoadingDialog::complete()
{
    if (is_complete_) {
        return;
    }
    // Set before anything that can run other code, so a repeated call, even from a slot reacting
    // to the close, returns at once.
    is_complete_ = true;
    spinner_timer_->stop();
    if (auto_close_) {
        accept_unless_closed();
        return;
    }
    message_label_->setText(QStringLiteral("Complete!"));
    // The stopped spinner's slot shows the outcome for the half second the card lingers.
    spinner_label_->setText(QStringLiteral("✓"));
    // The timer needs a running event loop or further event pumping to fire.
    QTimer::singleShot(COMPLETE_LINGER_MS, this, &LoadingDialog::accept_unless_closed);
}

void LoadingDialog::accept_unless_closed()
{
    // The card may have been dismissed during the half-second linger, or cancelled before
    // `complete` was called; accepting it again would emit `finished` a second time.
    if (!closed_) {
        accept();
    }
}

void LoadingDialog::update_spinner()
{
    if (isVisible()) {
        spinner_label_->setText(card::next_spinner_frame(spinner_index_));
    }
}

void LoadingDialog::on_cancel()
{
    // The flag is set before the signal so that connected slots already see `is_cancelled` as
    // true.
    cancelled_flag_ = true;
    emit cancelled();
    if (auto_close_) {
        reject();
    }
}

void LoadingDialog::set_cancel_enabled(bool enabled)
{
    if (cancel_btn_) {
        cancel_btn_->setEnabled(enabled);
    }
}

void LoadingDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would close the card behind the caller's back, with the caller never told.
    if (event->key() == Qt::Key_Escape && cancel_btn_) {
        // While Cancel is disabled, or once the card is cancelled, the key is swallowed without
        // emitting `cancelled` again.
        if (cancel_btn_->isEnabled() && !cancelled_flag_) {
            on_cancel();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

LoadingScope::LoadingScope(LoadingDialog& dialog) : dialog_(&dialog)
{
    dialog.show();
    // Lets the card appear before the caller starts work that may block for long.
    QApplication::processEvents();
}

LoadingScope::~LoadingScope()
{
    // The pointer is tested first because it turns null when the card is destroyed. Skipping a
    // cancelled card keeps one without auto-close from announcing "Complete!" after a cancel.
    if (dialog_ && !dialog_->is_complete() && !dialog_->is_cancelled()) {
        dialog_->complete();
    }
}

LoadingOverlay::LoadingOverlay(QWidget* parent, const QString& message) : QDialog(parent)
{
    card::make_frameless(this);
    if (parent) {
        resize(parent->rect().size());
    }

    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    QFrame* container = card::make_card(this, QStringLiteral("overlay_container"), 12);
    outer->addWidget(container, 0, Qt::AlignCenter);

    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(30, 25, 30, 25);
    layout->setSpacing(12);
    // Frame 0 matches the initial `spinner_index_`, so the first tick moves on to frame 1.
    spinner_label_ = card::make_spinner_label(container, 32, card::spinner_frames().constFirst());
    layout->addWidget(spinner_label_, 0, Qt::AlignHCenter);
    message_label_ = make_message_label(container, message, 14);
    layout->addWidget(message_label_);

    spinner_timer_ = new QTimer(this);
    connect(spinner_timer_, &QTimer::timeout, this,
            [this] { spinner_label_->setText(card::next_spinner_frame(spinner_index_)); });
    spinner_timer_->start(LoadingDialog::SPINNER_INTERVAL_MS);
}

void LoadingOverlay::paintEvent(QPaintEvent* event)
{
    // The dimming is painted rather than styled: a translucent window ignores a stylesheet
    // background on the dialog itself on some platforms.
    QPainter painter(this);
    // An alpha of 77 out of 255 darkens what lies beneath by about 30 percent.
    painter.fillRect(rect(), QColor(0, 0, 0, 77));
    QDialog::paintEvent(event);
}

void LoadingOverlay::showEvent(QShowEvent* event)
{
    // Cover the parent where it is now, not where it was when the overlay was made.
    if (QWidget* owner = parentWidget()) {
        resize(owner->rect().size());
        // The overlay is a window of its own, so it is placed in screen coordinates and not
        // relative to the parent.
        move(owner->mapToGlobal(QPoint(0, 0)));
    }
    // The constructor already started the timer, so this matters when the overlay is shown again
    // after `hideEvent` stopped it.
    if (!spinner_timer_->isActive()) {
        spinner_timer_->start(LoadingDialog::SPINNER_INTERVAL_MS);
    }
    QDialog::showEvent(event);
}

void LoadingOverlay::hideEvent(QHideEvent* event)
{
    spinner_timer_->stop();
    QDialog::hideEvent(event);
}

} // namespace orvane
