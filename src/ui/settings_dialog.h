#pragma once

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace orvane {

/**
 * The crawl, performance, privacy and export preferences. Loads the settings store and the
 * logger's privacy switches when built; "Save Changes" writes the store in one save, then the
 * logger's mode, telemetry and crash-report switches, and closes. Cancel writes nothing.
 * A failing save shows "Save Error" and keeps the dialog open.
 */
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SettingsDialog(bool is_logged_in, QWidget* parent = nullptr);

    void load_current_values();
    /// Shows the page of the navigation button at `index` and marks that button active.
    void switch_page(int index);

    // Asset keys in the order they are saved.
    static const QStringList ASSET_KEYS;

    QList<QPushButton*> nav_buttons;
    QStackedWidget* pages = nullptr;
    QCheckBox* robots_cb = nullptr;
    QComboBox* ua_combo = nullptr;
    QCheckBox* headless_cb = nullptr;
    QCheckBox* show_browser_cb = nullptr;
    QComboBox* concurrency_combo = nullptr;
    QComboBox* timeout_combo = nullptr;
    QList<QCheckBox*> asset_checkboxes;
    QComboBox* privacy_combo = nullptr;
    QCheckBox* telemetry_cb = nullptr;
    QCheckBox* crash_reports_cb = nullptr;
    QCheckBox* bypass_consent_cb = nullptr;
    /// The consent action while auto-accept is on: "accept", "refuse" or "none" as item data.
    QComboBox* consent_action_combo = nullptr;
    QLineEdit* export_dir_input = nullptr;
    QPushButton* browse_btn = nullptr;
    QCheckBox* auto_open_cb = nullptr;
    QCheckBox* timestamp_cb = nullptr;
    QComboBox* format_combo = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* save_btn = nullptr;

public slots:
    void accept() override;

private:
    QWidget* build_crawler_page();
    QWidget* build_performance_page(bool is_logged_in);
    QWidget* build_privacy_page();
    QWidget* build_export_page();
    void browse_export_dir();
    void save_settings();
};

} // namespace orvane
