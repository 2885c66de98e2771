#pragma once

#include "core/cloud/workspace_controller.h"
#include "core/crawl/scan_controller.h"
#include "core/json_metatype.h"
#include "core/privacy_settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QThread;
class QPlainTextEdit;
class QTimer;
class QWidget;

namespace orvane {

class AuditAggregator;
class AuthManager;
class ConsentTab;
class DataLayerTab;
class IssueTab;
class LoadingDialog;
class NetworkTab;
class OrvaneSplashScreen;
class OverviewTab;
class ScanWorker;
class ScriptsTab;
class SitesLoadWorker;
class SettingsManager;
class StartupProgress;
class WorkspacePanel;

/**
 * The application's only top-level window: toolbar with the crawl controls, workspace sidebar,
 * the five result tabs and the console panel mirroring the log.
 *
 * Construction runs the start-up steps behind the splash screen. The window shows and asks; the
 * crawl state lives in its `ScanController` (worker, aggregator, result queue) and the workspace's
 * loaders and refresh rules in its `WorkspaceController`. Page results are processed here one at a
 * time, in arrival order, on the GUI thread.
 */
class MainWindow : public QMainWindow {
    Q_OBJECT
    Q_PROPERTY(bool is_authenticated READ authenticated)

public:
    using Json = nlohmann::ordered_json;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    bool authenticated() const { return is_authenticated; }

    /**
     * Holds the window in its busy state while it lives: the window takes no input (toolbar,
     * sidebar, tabs and menus are disabled, and a modal overlay covers it when one was asked for).
     * Safe to outlive the window, so a coroutine may hold it across its awaits.
     */
    class BusyState {
    public:
        BusyState() = default;
        BusyState(BusyState&& other) noexcept;
        BusyState& operator=(BusyState&& other) noexcept;
        BusyState(const BusyState&) = delete;
        BusyState& operator=(const BusyState&) = delete;
        ~BusyState();
        /// Gives the window its input back now (before a dialog, say) rather than at the end.
        void release();

    private:
        friend class MainWindow;
        explicit BusyState(MainWindow* window) : window_(window) {}
        QPointer<MainWindow> window_;
    };

    /// Puts the window in its busy state; a non-empty message also shows the overlay with it.
    [[nodiscard]] BusyState enter_busy_state(const QString& overlay_message = {});
    /// A cloud step is being awaited: the window refuses input until it ends.
    bool is_busy() const { return busy_depth_ > 0; }

    /// The cloud calls this window awaits on its own thread. Tests replace one to make it slow or fail.
    struct CloudSteps {
        std::function<QCoro::Task<bool>(QString url)> is_url_registered;
        std::function<QCoro::Task<nlohmann::ordered_json>()> current_orgs;
        std::function<QCoro::Task<nlohmann::ordered_json>(QString url)> site_by_url;
        std::function<QCoro::Task<nlohmann::ordered_json>(QString org_id, QString site_id,
                                                          nlohmann::ordered_json summary)>
            save_audit;
    };
    /// Tests only: the awaited cloud calls, to replace one.
    CloudSteps& cloud_steps_for_test() { return cloud_steps; }

    /// What a crawl start runs: an audit of the site, or a consent comparison of it.
    enum class AuditKind { Scan, ConsentCompare };

    // Scan control
    /// START: checks the URL and, for a signed-in user, awaits its registration before the crawl starts.
    QCoro::Task<> start_scan();
    /// Compare Consent (toolbar and Audits menu): the checks of START, then a consent comparison.
    QCoro::Task<> start_consent_compare();
    void stop_scan();
    /**
     * The crawl start shared by START, Compare Consent and the site-validation choices (guest mode).
     * Refused, with false, while a crawl runs that was not stopped; a stopped crawl still winding
     * down ends here as stopped, and nothing it sends afterwards reaches the new crawl.
     */
    bool run_crawl_start(const QString& url, AuditKind kind = AuditKind::Scan);
    /// The worker's result signal: queues the result and processes it after the handler returns.
    void handle_audit_result(const nlohmann::ordered_json& result);
    /// The worker's request to validate an unregistered site: the site validation dialog or guest mode.
    void handle_site_validation(const nlohmann::ordered_json& payload);

    // Account: File menu's Login and Logout
    void _show_login();
    void _handle_logout();

    // Workspace panel: the loaders' results
    void _on_refresh_clicked();
    void _on_orgs_loaded(const nlohmann::ordered_json& orgs);
    void _on_orgs_load_error(const QString& message);
    void _on_sites_loaded(const nlohmann::ordered_json& sites, const QString& org_id);
    void _on_sites_load_error(const QString& message, const QString& org_id);

    // Cloud sync
    void _sync_to_cloud();

    /// Tests only: Chromium flags and settings replacements for the crawls this window starts.
    void set_crawl_overrides_for_tests(QStringList chromium_args, std::optional<bool> follow_robots = std::nullopt);
    /// Tests only: the crawl state (worker, aggregator, page count, validation and guest marks).
    ScanController& scan_for_test() { return scan_; }
    /// Tests only: the splash screen still covers the start-up.
    bool splash_up_for_test() const { return splash != nullptr; }
    /// Tests only: the property chosen in the workspace panel for the next sync.
    const std::optional<Json>& site_context_for_test() const { return current_site_context; }
    /// Tests only: forgets the chosen property, as if none had been clicked.
    void forget_site_context_for_test() { current_site_context.reset(); }
    /// Tests only: a cloud sync is running.
    bool is_syncing_for_test() const { return _is_syncing; }
    /// Tests only: the sync's loading dialog while it is up.
    LoadingDialog* sync_dialog_for_test() const;
    /// Tests only: the thread loading the selected organisation's sites.
    SitesLoadWorker* sites_worker_for_test() const;
    /// Tests only: the organisations were loaded once since the last sign-in.
    bool orgs_loaded_once_for_test() const { return _orgs_loaded_once; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QCoro::Task<> start_audit(AuditKind kind);
    /// START and Compare Consent offered (idle) or STOP (a crawl runs).
    void show_start_controls(bool available);
    /// The comparison's report: into the Consent tab and the PDF report.
    void handle_consent_report(const nlohmann::ordered_json& report);
    void on_consent_pass_started(const QString& action);
    void toggle_all_exports(bool enabled);
    void _reset_ui_after_scan();
    void _reset_sync_state();

    void update_ui_for_auth();

    // Menus: browser cache, updates, settings, about, privacy, support bundle, logs, web pages
    void uninstall_browser();
    void check_for_updates();
    void on_update_check_finished(bool has_update, const nlohmann::ordered_json& update_data);
    void _load_stored_urls();
    void _show_settings();
    void _show_about();
    void show_privacy_settings();
    void export_support_bundle();
    void open_log_folder();
    void open_support_page();
    void on_privacy_changed(orvane::PrivacyMode mode);
    /// Before a crawl: whether Chromium is there, telling the user what to do when it is not.
    bool _ensure_browser_ready();

    // Toolbar and console
    void _setup_dynamic_toolbar(bool is_logged_in);
    void toggle_console();

    // Toolbar spinner
    void _start_spinner();
    void _stop_spinner();
    void _update_spinner();

    // Workspace panel: organisations and properties of the signed-in user
    void update_target_panel_visibility(bool is_logged_in);
    void set_sidebar_loading(bool is_loading, const QString& message = QStringLiteral("Fetching data..."));
    void refresh_org_list();
    void on_org_selection_changed(int index);
    void on_property_selected(QListWidgetItem* item);
    void open_new_site_page();

    /// The sync after confirmation; holds the window's busy state (taken at confirmation) to its end.
    QCoro::Task<> _execute_sync(BusyState busy = {});
    void _on_sync_cancelled();

    void build_menu_bar();
    void build_account_menu_entries(QMenu* file_menu);
    void build_layout();
    void restore_window_geometry();
    void save_window_geometry();
    void run_finishing_steps();
    void hand_over_from_splash();
    void append_console_line(const QString& line);
    void stop_worker_for_exit();

    void _process_audit_result();
    void process_one_result(Json& result);
    void on_scan_finished();
    void finish_scan();
    void scan_error_output(const nlohmann::ordered_json& error);
    void _on_abort(const nlohmann::ordered_json& payload);
    void build_workspace_panel();
    /// Waits for the organisation and site loaders; false when one is still running.
    bool wait_for_workspace_workers();
    void reset_properties_panel(const QString& empty_text);
    void show_no_organizations_state();
    void run_unregistered_site_flow(const QString& url, const nlohmann::ordered_json& orgs, AuditKind kind);
    void leave_busy_state();
    /// After an await: the window still exists and was not closed meanwhile.
    static bool still_open(const QPointer<MainWindow>& window);
    void show_add_site_info(const QString& url);
    void update_sync_availability();
    Json build_audit_summary() const;
    /// The host a site URL names, for matching; a URL stored without a scheme names one too.
    static QString site_domain(const QString& url);

    CloudSteps cloud_steps;

    /// Signed-in state as the tabs read it (through this window) before allowing exports.
    bool is_authenticated = false;

    SettingsManager* mgr = nullptr;
    AuthManager* auth = nullptr;
    OrvaneSplashScreen* splash = nullptr;
    std::unique_ptr<StartupProgress> startup_progress;

    // Widgets other parts of the window address by name.
    QWidget* toolbar_container = nullptr;
    QSplitter* v_splitter = nullptr;
    QSplitter* h_splitter = nullptr;
    QWidget* target_panel = nullptr;
    QTabWidget* right_tabs = nullptr;
    OverviewTab* tab_overview = nullptr;
    NetworkTab* tab_network = nullptr;
    ScriptsTab* tab_scripts = nullptr;
    DataLayerTab* tab_datalayer = nullptr;
    IssueTab* tab_issues = nullptr;
    ConsentTab* tab_consent = nullptr;
    QWidget* console_panel = nullptr;
    QPushButton* console_header = nullptr;
    QPlainTextEdit* log_console = nullptr;
    QLabel* status_label = nullptr;
    QLineEdit* url_input = nullptr;
    QComboBox* scan_mode_combo = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* spinner_label = nullptr;
    QLabel* crawl_status_label = nullptr;
    QPushButton* sync_cloud_btn = nullptr;
    QPushButton* scan_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QPushButton* compare_btn = nullptr;
    /// The status bar's permanent label: "Guest Mode (Read-Only)" or "Active Session: " and the e-mail.
    QLabel* auth_status_label = nullptr;
    QAction* login_action = nullptr;
    QAction* logout_action = nullptr;
    QAction* view_audit_history = nullptr;
    QAction* sync_to_registry = nullptr;
    QAction* compare_consent_action = nullptr;
    QAction* browser_status_action = nullptr;
    QAction* uninstall_browser_action = nullptr;
    bool _orgs_loaded_once = false;

    /// The crawls: worker, aggregator, result queue and the marks of the crawl's end.
    ScanController scan_;
    std::optional<Json> _last_sync_data;
    bool _synced_for_current_audit = false;

    WorkspacePanel* workspace = nullptr;
    /// The loaders of organisations and sites, the selected organisation and the refresh rules.
    WorkspaceController workspace_;
    std::optional<Json> current_site_context;
    QPointer<LoadingDialog> org_loading_dialog;
    QPointer<LoadingDialog> props_loading_dialog;

    bool _is_syncing = false;
    QPointer<LoadingDialog> sync_dialog;

    QStringList _spinner_frames;
    int _spinner_index = 0;
    QTimer* _spinner_timer = nullptr;
    /// The URL of the page result processed last (the sync snapshot's `url`).
    QString last_result_url_;
    int busy_depth_ = 0;
    QPointer<QDialog> busy_overlay_;
    /// Set when the window is closed: a wait that ends afterwards shows nothing.
    bool window_closed_ = false;
    bool sync_cancel_requested_ = false;
};

} // namespace orvane
