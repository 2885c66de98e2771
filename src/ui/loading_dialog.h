#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orvane {

/**
 * The progress card for work the user has to wait for. It is modal but shown without a nested
 * event loop (`show`), and the caller drives it: `set_message`, `set_progress`, then `complete`.
 *
 * The Cancel button only reports (`cancelled`); it does not stop the caller's work. A closed card
 * is not reopened: make a new one per operation. Calls on a closed card are harmless. The caller
 * owns the object (on the stack, or through a parent together with `deleteLater` once closed).
 */
class LoadingDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int SPINNER_INTERVAL_MS = 120;
    static constexpr int COMPLETE_LINGER_MS = 500;

    explicit LoadingDialog(QWidget* parent = nullptr, const QString& title = QStringLiteral("Processing"),
                           const QString& message = QStringLiteral("Please wait..."), bool show_progress = false,
                           bool show_cancel = true, bool auto_close = true);

    /// Replaces the message and pumps pending events so it paints while the caller stays busy.
    void set_message(const QString& text);
    /// Shows value / max_value as a whole percentage clamped to 0..100 and pumps pending events.
    /// Does nothing (and pumps nothing) on a card built without a progress bar, or when
    /// max_value is not positive.
    void set_progress(int value, int max_value = 100);
    void increment_progress(int delta = 1);
    /// Ends the operation: closes at once (auto-close), or shows "Complete!" and closes 500 ms later.
    void complete();
    bool is_cancelled() const { return cancelled_flag_; }
    /// Offers or withdraws Cancel (for work that can no longer be called back). While it is
    /// withdrawn, Escape leaves the card up too; while offered, Escape counts as pressing it.
    void set_cancel_enabled(bool enabled);
    bool is_complete() const { return is_complete_; }
    int progress_value() const { return progress_value_; }

    QLabel* message_label() const { return message_label_; }
    QLabel* spinner_label() const { return spinner_label_; }
    /// Null unless built with a progress bar.
    QProgressBar* progress_bar() const { return progress_bar_; }
    /// Null unless built with a Cancel button.
    QPushButton* cancel_btn() const { return cancel_btn_; }
    QTimer* spinner_timer() const { return spinner_timer_; }

signals:
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build_ui(const QString& title, const QString& message);
    void center_on_parent_window();
    void update_spinner();
    void on_cancel();
    void accept_unless_closed();

    bool show_progress_;
    bool show_cancel_;
    bool auto_close_;
    bool is_complete_ = false;
    int progress_value_ = 0;
    bool cancelled_flag_ = false;
    // Set once the dialog has finished (accepted, rejected or closed), so that a late `complete`
    // does not report a second result.
    bool closed_ = false;
    int spinner_index_ = 0;
    QTimer* spinner_timer_ = nullptr;
    QLabel* message_label_ = nullptr;
    QLabel* spinner_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
};

/**
 * Scoped use of a `LoadingDialog`: entering shows the card and pumps events; leaving completes it
 * unless it was completed or cancelled already. An exception leaving the scope passes through
 * unchanged and still closes the card.
 *
 *     LoadingDialog dialog(this, "Syncing", "Uploading audit...");
 *     {
 *         LoadingScope scope(dialog);
 *         scope->set_message("Writing summary...");
 *         do_blocking_work();
 *     }
 */
class LoadingScope {
public:
    explicit LoadingScope(LoadingDialog& dialog);
    ~LoadingScope();
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

    LoadingDialog* operator->() const { return dialog_; }
    LoadingDialog& dialog() const { return *dialog_; }

private:
    // Guarded: work inside the scope may destroy the card (for example with its parent window).
    QPointer<LoadingDialog> dialog_;
};

/// A dimmed layer the size of its parent with a spinner and a message on a white card.
class LoadingOverlay : public QDialog {
    Q_OBJECT

public:
    explicit LoadingOverlay(QWidget* parent = nullptr, const QString& message = QStringLiteral("Loading..."));

    QLabel* message_label() const { return message_label_; }
    QLabel* spinner_label() const { return spinner_label_; }
    QTimer* spinner_timer() const { return spinner_timer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closing (and any other way of hiding) stops the spinner before the card goes away.
    void hideEvent(QHideEvent* event) override;

private:
    int spinner_index_ = 0;
    QTimer* spinner_timer_ = nullptr;
    QLabel* message_label_ = nullptr;
    QLabel* spinner_label_ = nullptr;
};

} // namespace orvane
