#pragma once

#include <QPointer>
#include <QSplashScreen>
#include <QString>

#include <vector>

class QLabel;
class QProgressBar;
class QTimer;

namespace orvane {

/// The start-up card: product mark, spinner, status line, thin progress bar and the version.
class OrvaneSplashScreen : public QSplashScreen {
    Q_OBJECT

public:
    static constexpr QLatin1String ORVANE_TEAL{"#008080"};
    static constexpr QLatin1String ORVANE_TEAL_DARK{"#006666"};
    static constexpr QLatin1String TEXT_DARK{"#1e293b"};
    static constexpr QLatin1String TEXT_LIGHT{"#64748b"};
    static constexpr int WIDTH = 500;
    static constexpr int HEIGHT = 400;

    /// Builds the card and centres it on the available area of its screen; the caller shows it.
    OrvaneSplashScreen();

    /// Shows value / max_value as a whole percentage clamped to 0..100 and repaints at once.
    /// A max_value that is not positive is ignored.
    void set_progress(int value, int max_value = 100);
    /// Shows the status text and repaints at once.
    void set_status(const QString& text);

    int progress_value() const { return progress_value_; }
    QLabel* spinner_label() const { return spinner_label_; }
    QLabel* status_label() const { return status_label_; }
    QProgressBar* progress_bar() const { return progress_bar_; }
    QTimer* spinner_timer() const { return spinner_timer_; }

protected:
    // `close` (and `finish`, which closes) stop the spinner before the card goes away.
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void center_on_screen();
    void update_spinner();

    int progress_value_ = 0;
    int spinner_index_ = 0;
    QTimer* spinner_timer_ = nullptr;
    QLabel* spinner_label_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
};

/**
 * Drives the splash from named, weighted start-up steps: starting a step shows its name,
 * completing one moves the bar to the completed share of the total weight.
 */
class StartupProgress {
public:
    struct Step {
        QString name;
        int weight = 1;
        bool completed = false;
    };

    explicit StartupProgress(OrvaneSplashScreen* splash);

    void add_step(const QString& name, int weight = 1);
    void start_step(const QString& name);
    /// Completes the first not yet completed step of that name; an unknown name or a step already
    /// completed changes nothing. Progress is shown only once steps with a positive total weight
    /// have been added.
    void complete_step(const QString& name);
    void complete();

    const std::vector<Step>& steps() const { return steps_; }
    /// The sum of all step weights, not their count.
    int total_steps() const { return total_steps_; }
    const QString& current_step_name() const { return current_step_name_; }

private:
    // The splash may be closed and deleted by the hand-over while late steps still report.
    QPointer<OrvaneSplashScreen> splash_;
    std::vector<Step> steps_;
    int total_steps_ = 0;
    QString current_step_name_;
};

} // namespace orvane
