/*
 * Runs the application's main window: it builds the widgets behind a splash screen, wires the
 * sign-in, workspace and crawl signals to the window's slots, and winds background work down at
 * exit. The constructor's order matters: menu bar and layout come first, then the log and service
 * connections that use them, then the timers that replace the splash with the window. The toolbar
 * is rebuilt by _setup_dynamic_toolbar, so the member pointers to its controls change with it.
 * BusyState holders share one depth counter that locks the controls until the last holder lets go.
 * closeEvent and the destructor both stop the crawl.
 */
#include "main_window/main_window.h"

#include "core/aggregator/aggregator.h"
#include "core/cloud/auth_manager.h"
#include "core/cloud/org_service.h"
#include "core/cloud/workspace_workers.h"
#include "core/config.h"
#include "core/crawl/playwright_manager.h"
#include "core/crawl/scan_worker.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/net/http_client.h"
#include "core/settings_manager.h"
#include "core/update/update_manager.h"
#include "ui/loading_dialog.h"
#include "ui/login_dialog.h"
#include "ui/privacy_dialogs.h"
#include "ui/splash_screen.h"
#include "ui/tabs/consent_tab.h"
#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/overview_tab.h"
#include "ui/tabs/scripts_tab.h"
#include "utils/resource_helper.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace orvane {

namespace {

// Lets the splash and half-built widgets repaint while the constructor runs, since the event loop
// starts only after it returns. Queued slots and due timers run inside this call too, so the
// members they use must already be set up before each call.
void pump()
{
    QApplication::processEvents();
}

/// How long closing the window waits for a running crawl to close its browser.
constexpr unsigned long EXIT_WAIT_MS = 15000;
/// An update check ends by its own 5 s time-out.
constexpr unsigned long UPDATE_EXIT_WAIT_MS = 10000;

/// An earlier release kept its browsers in the settings folder; the packaged product ships its own
/// next to the executable, so the old copy is only dead weight.
void remove_old_browsers_folder()
{
    // A run from a source tree may still use the folder, so only the packaged product goes on to
    // delete it.
    if (!is_packaged_run()) {
        return;
    }
    PlaywrightManager::get_playwright_browsers_path();
    try {
        const QString folder =
            QString::fromStdString((SettingsManager::get_instance().settings_dir / "browsers").string());
        if (QFileInfo(folder).isDir()) {
            // Goes on past entries it cannot delete.
            QDir(folder).removeRecursively();
            logger().log(QStringLiteral("Removed old browsers folder from AppData"));
        }
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Could not remove old browsers folder: ") + QString::fromStdString(error.what()),
                     LogLevel::Warning);
    }
}

/// The busy state's cover: it stays until the wait ends, whatever key is pressed on it.
class BusyOverlay : public LoadingOverlay {
public:
    using LoadingOverlay::LoadingOverlay;
    // Escape in a QDialog ends in done() by way of reject(), so the empty body leaves the cover
    // standing. leave_busy_state takes it away with hide(), which does not pass through here.
    void done(int) override {}
};

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), mgr(&SettingsManager::get_instance())
{
    // The crawl and sync steps reach the organisation service through these four callables instead
    // of naming it, so another implementation can be put in their place. Each looks the instance
    // up when it is called, not when the window is built.
    cloud_steps.is_url_registered = [](QString url) {
        return OrgService::instance().is_url_in_any_org_site(std::move(url));
    };
    cloud_steps.current_orgs = [] {
        return OrgService::instance().get_current_orgs();
    };
    cloud_steps.site_by_url = [](QString url) {
        return OrgService::instance().get_site_by_url(std::move(url));
    };
    cloud_steps.save_audit = [](QString org_id, QString site_id, Json summary) {
        return OrgService::instance().save_audit_result(std::move(org_id), std::move(site_id), std::move(summary));
    };

    // Has no parent because close() deletes it through WA_DeleteOnClose. hand_over_from_splash
    // clears the member right after closing it. startup_progress is given the same pointer, so
    // every step has to be completed before the splash closes.
    splash = new OrvaneSplashScreen();
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    pump();

    startup_progress = std::make_unique<StartupProgress>(splash);
    startup_progress->add_step(QStringLiteral("Initializing UI"), 1);
    startup_progress->add_step(QStringLiteral("Loading Configuration"), 1);
    startup_progress->add_step(QStringLiteral("Connecting Services"), 2);
    startup_progress->add_step(QStringLiteral("Checking Authentication"), 1);
    startup_progress->add_step(QStringLiteral("Loading Workspaces"), 3);
    startup_progress->add_step(QStringLiteral("Finalizing"), 1);

    startup_progress->start_step(QStringLiteral("Initializing UI"));
    // Restores a stored login (bounded by the request time-outs) while the splash shows.
    auth = &AuthManager::instance();
    setWindowTitle(QString::fromStdString(APP_CONFIG.APP_NAME + " v" + APP_CONFIG.VERSION + " - MVP"));
    setMinimumSize(800, 600);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    _spinner_frames = {QStringLiteral("◐"), QStringLiteral("◓"), QStringLiteral("◑"), QStringLiteral("◒")};
    // Created stopped; _start_spinner and _stop_spinner control it. It belongs to the window
    // rather than to the toolbar, so it survives a toolbar rebuild, while spinner_label does not.
    _spinner_timer = new QTimer(this);
    connect(_spinner_timer, &QTimer::timeout, this, &MainWindow::_update_spinner);

    build_menu_bar();
    pump();
    build_layout();

    statusBar()->setContentsMargins(10, 3, 10, 3);
    status_label = new QLabel(this);
    statusBar()->addWidget(status_label, 1);
    auth_status_label = new QLabel(QStringLiteral("Guest Mode"), this);
    auth_status_label->setObjectName(QStringLiteral("auth_status_label"));
    auth_status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
    statusBar()->addPermanentWidget(auth_status_label);

    // Needs log_console, which build_layout has created by now. Lines logged earlier do not reach
    // the console through this connection. A line logged on another thread is queued to the
    // window's thread, so the text widget is only touched there.
    connect(&logger(), &OrvaneLogger::log_signal, this, &MainWindow::append_console_line);
    logger().log(QStringLiteral("Logger connected and console ready"));
    logger().log(QStringLiteral("Initializing Orvane Crawler"));

    // Comes after the layout, menu bar and status bar are in place, and before the window is first
    // shown, so it does not jump from a default position to the saved one.
    restore_window_geometry();
    startup_progress->complete_step(QStringLiteral("Initializing UI"));
    pump();

    startup_progress->start_step(QStringLiteral("Loading Configuration"));
    _reset_sync_state();
    // Must be set before update_ui_for_auth runs below and before the start-up branch that tests
    // it.
    is_authenticated = auth->is_authenticated();
    // Emitted on the thread that changed the state (a sign-in's worker): queued to this window.
    // Connected first: the organisation load started below may already end the session.
    connect(auth, &AuthManager::auth_state_changed, this, [this](bool) { update_ui_for_auth(); });
    connect(&privacy_manager(), &PrivacyManager::privacy_changed, this, &MainWindow::on_privacy_changed);
    connect(&workspace_, &WorkspaceController::orgs_loaded, this, &MainWindow::_on_orgs_loaded);
    connect(&workspace_, &WorkspaceController::orgs_load_error, this, &MainWindow::_on_orgs_load_error);
    connect(&workspace_, &WorkspaceController::sites_loaded, this, &MainWindow::_on_sites_loaded);
    connect(&workspace_, &WorkspaceController::sites_load_error, this, &MainWindow::_on_sites_load_error);
    // The crawl's signals are connected before the constructor ends, so a scan cannot be started
    // from the controls with its results or errors going nowhere.
    connect(&scan_, &ScanController::result_signal, this, &MainWindow::handle_audit_result);
    connect(&scan_, &ScanController::finished_signal, this, &MainWindow::on_scan_finished);
    connect(&scan_, &ScanController::error_signal, this, &MainWindow::scan_error_output);
    connect(&scan_, &ScanController::site_validation_needed, this, &MainWindow::handle_site_validation);
    connect(&scan_, &ScanController::consent_pass_started, this, &MainWindow::on_consent_pass_started);
    connect(&scan_, &ScanController::consent_report_signal, this, &MainWindow::handle_consent_report);
    update_ui_for_auth();
    startup_progress->complete_step(QStringLiteral("Loading Configuration"));
    pump();
    remove_old_browsers_folder();

    // This step and the next have no work of their own: the connections were made and the stored
    // login was restored above. They only move the splash forward, with a pump after each so that
    // it repaints.
    startup_progress->start_step(QStringLiteral("Connecting Services"));
    startup_progress->complete_step(QStringLiteral("Connecting Services"));
    pump();
    startup_progress->start_step(QStringLiteral("Checking Authentication"));
    startup_progress->complete_step(QStringLiteral("Checking Authentication"));
    pump();

    startup_progress->start_step(QStringLiteral("Loading Workspaces"));
    // A signed-in start gives the workspace load a fixed 500 ms head start; it does not wait for
    // the load to finish. With the 300 and 200 ms of run_finishing_steps the splash closes about
    // 1000 ms after this point, against about 500 ms for a guest. Using the window as the timer's
    // context drops the call if the window is destroyed first.
    if (is_authenticated) {
        QTimer::singleShot(500, this, [this] {
            startup_progress->complete_step(QStringLiteral("Loading Workspaces"));
            run_finishing_steps();
        });
    } else {
        startup_progress->complete_step(QStringLiteral("Loading Workspaces"));
        run_finishing_steps();
    }
    _load_stored_urls();
    telemetry().record_app_launch();
    logger().log(QStringLiteral("Orvane Crawler has successfully initialized"));
}

MainWindow::~MainWindow()
{
    // Loaders, a sign-in and a crawl's access check wait for cloud answers, and one site load alone
    // chains a token refresh, a role read and several pages. Their requests are broken off and new ones
    // refused, so that these threads end now, while the services they use still exist, rather than
    // after their time-outs, when exit may already have destroyed them.
    net::close_requests();
    // Usually closeEvent has done this already; the repeat covers a window that is destroyed
    // without having been closed.
    stop_worker_for_exit();
    // This result and the sign-in wait below decide together whether requests are opened again.
    // One thread still running is enough to keep them closed, because it could otherwise start a
    // new request while the services are being torn down.
    bool ended = wait_for_workspace_workers();
    // A request that the closing missed still ends by its time-out.
    const auto cloud_wait = static_cast<unsigned long>(net::default_timeout().count()) + 2000;
    if (!LoginWorker::wait_for_all(cloud_wait)) {
        logger().log(QStringLiteral("Sign-in did not end in time at exit"), LogLevel::Warning);
        ended = false;
    }
    // The wait of 10000 ms is twice the check's own time-out of 5000 ms. A check that outlives it
    // is logged but does not change `ended`.
    if (!UpdateWorker::wait_for_all(UPDATE_EXIT_WAIT_MS)) {
        logger().log(QStringLiteral("Update check did not end in time at exit"), LogLevel::Warning);
    }
    if (ended) {
        // Nothing of this window waits for an answer any more.
        net::reopen_requests();
    }
}

// Builds the fixed frame: the toolbar's empty container on top, and below it a vertical splitter
// with the workspace panel and result tabs over the console. The toolbar's controls are left to
// _setup_dynamic_toolbar, which needs both toolbar_container and target_panel from here.
void MainWindow::build_layout()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_container = new QWidget(central);
    toolbar_container->setObjectName(QStringLiteral("main_toolbar"));
    toolbar_container->setMinimumWidth(200);
    layout->addWidget(toolbar_container);
    pump();

    v_splitter = new QSplitter(Qt::Vertical, central);
    v_splitter->setChildrenCollapsible(false);
    v_splitter->setHandleWidth(2);
    h_splitter = new QSplitter(Qt::Horizontal, v_splitter);
    h_splitter->setChildrenCollapsible(false);
    h_splitter->setHandleWidth(2);
    pump();

    target_panel = new QWidget(h_splitter);
    target_panel->setObjectName(QStringLiteral("target_panel"));
    target_panel->setMinimumWidth(200);
    target_panel->setMaximumWidth(280);
    // Hidden until a toolbar build for a signed-in user shows it; a guest has no workspace to
    // list.
    target_panel->setVisible(false);
    build_workspace_panel();
    pump();

    right_tabs = new QTabWidget(h_splitter);
    right_tabs->setObjectName(QStringLiteral("result_tabs"));
    right_tabs->setMinimumWidth(700);
    right_tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    tab_overview = new OverviewTab(right_tabs);
    tab_network = new NetworkTab(right_tabs);
    tab_scripts = new ScriptsTab(right_tabs);
    tab_datalayer = new DataLayerTab(right_tabs);
    tab_issues = new IssueTab(right_tabs);
    tab_consent = new ConsentTab(right_tabs);
    // The audit report carries the consent comparison of the last crawl when that crawl was one.
    tab_issues->set_consent_source([this] { return tab_consent->report(); });
    const auto tab_icon = [](const char* name) {
        return QIcon(get_resource_path_qt(QStringLiteral("src/resources/icons/") + QLatin1String(name)));
    };
    right_tabs->addTab(tab_overview, tab_icon("overview.svg"), QStringLiteral("Overview"));
    right_tabs->addTab(tab_network, tab_icon("network.svg"), QStringLiteral("Network"));
    right_tabs->addTab(tab_scripts, tab_icon("scripts.svg"), QStringLiteral("Scripts"));
    right_tabs->addTab(tab_datalayer, tab_icon("datalayer.svg"), QStringLiteral("DataLayer"));
    right_tabs->addTab(tab_issues, tab_icon("issues.svg"), QStringLiteral("Issues"));
    right_tabs->addTab(tab_consent, tab_icon("shield.svg"), QStringLiteral("Consent"));
    // A widget created with a splitter as its parent is already in it, and addWidget then moves it
    // to the end. These calls therefore fix the order, panel at index 0 and tabs at index 1, which
    // the stretch factors 1 and 4 refer to.
    h_splitter->addWidget(target_panel);
    h_splitter->addWidget(right_tabs);
    h_splitter->setStretchFactor(0, 1);
    h_splitter->setStretchFactor(1, 4);
    pump();

    console_panel = new QWidget(v_splitter);
    console_panel->setMaximumHeight(200);
    auto* console_layout = new QVBoxLayout(console_panel);
    console_layout->setContentsMargins(0, 0, 0, 0);
    console_layout->setSpacing(0);
    console_header = new QPushButton(QStringLiteral("Console ▼"), console_panel);
    console_header->setObjectName(QStringLiteral("console_header"));
    console_header->setCheckable(true);
    console_header->setChecked(true);
    connect(console_header, &QPushButton::clicked, this, &MainWindow::toggle_console);
    // Plain text: a log line is shown exactly as logged, never read as markup.
    log_console = new QPlainTextEdit(console_panel);
    log_console->setObjectName(QStringLiteral("log_console"));
    log_console->setReadOnly(true);
    // A crawl logs thousands of lines; the oldest give way so the console stays light.
    log_console->document()->setMaximumBlockCount(5000);
    console_layout->addWidget(console_header);
    console_layout->addWidget(log_console);
    pump();

    // Fixes the results at index 0 and the console at index 1. toggle_console depends on this
    // order for its two sizes and for the handle it locks.
    v_splitter->addWidget(h_splitter);
    v_splitter->addWidget(console_panel);
    v_splitter->setStretchFactor(0, 7);
    v_splitter->setStretchFactor(1, 3);
    v_splitter->setSizes({800, 200});
    layout->addWidget(v_splitter, 1);
    setCentralWidget(central);
    pump();
}

// Replaces all toolbar controls with new ones, keeping only the container and its layout. Typed
// text, the chosen mode and the progress state go with the old widgets, and any pointer to an old
// control held elsewhere becomes stale. compare_consent_action must exist before the first call.
void MainWindow::_setup_dynamic_toolbar(bool is_logged_in)
{
    Q_UNUSED(is_logged_in);
    auto* layout = qobject_cast<QHBoxLayout*>(toolbar_container->layout());
    if (layout) {
        // takeAt hands the layout item to the caller, so the item is deleted here, but that does
        // not delete the widget it wraps. The widget goes through deleteLater because a rebuild
        // may run while a signal of that very widget is still being handled.
        while (QLayoutItem* item = layout->takeAt(0)) {
            if (QWidget* widget = item->widget()) {
                // Out of the window at once: until it is deleted nothing finds it among the new controls.
                widget->hide();
                widget->setParent(nullptr);
                widget->deleteLater();
            }
            delete item;
        }
    } else {
        layout = new QHBoxLayout(toolbar_container);
    }
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);

    url_input = new QLineEdit(toolbar_container);
    url_input->setObjectName(QStringLiteral("url_input"));
    url_input->setPlaceholderText(QStringLiteral("Enter URL to scan (https://...)"));
    url_input->setFixedHeight(26);
    connect(url_input, &QLineEdit::returnPressed, this, &MainWindow::start_scan);

    scan_mode_combo = new QComboBox(toolbar_container);
    // The mode travels as item data, so it can be read back without parsing the visible label.
    // Index 0, chosen below, is the single-page mode because it comes first in this list.
    for (const CrawlMode mode : {CrawlMode::SinglePage, CrawlMode::FullSite}) {
        scan_mode_combo->addItem(crawl_mode_label(mode), QVariant::fromValue(mode));
    }
    scan_mode_combo->setCurrentIndex(0);
    scan_mode_combo->setFixedWidth(140);
    scan_mode_combo->setObjectName(QStringLiteral("secondary_btn"));
    scan_mode_combo->setToolTip(
        QStringLiteral("Select crawl depth: Single page for quick checks, Full site for audits."));

    progress_bar = new QProgressBar(toolbar_container);
    progress_bar->setObjectName(QStringLiteral("toolbar_progress"));
    progress_bar->setFixedWidth(120);
    progress_bar->setRange(0, 100);
    progress_bar->setVisible(false);

    spinner_label = new QLabel(QStringLiteral("◐"), toolbar_container);
    spinner_label->setFixedWidth(20);
    spinner_label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: #008080;"));
    spinner_label->setVisible(false);

    crawl_status_label = new QLabel(toolbar_container);
    crawl_status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
    crawl_status_label->setVisible(false);

    sync_cloud_btn = new QPushButton(QStringLiteral("☁️ Sync to Cloud"), toolbar_container);
    // Its text changes while it syncs; assistive technology (and the tests) know it by this name.
    sync_cloud_btn->setAccessibleName(QStringLiteral("Sync to Cloud"));
    // At least 100 pixels, and as wide as "☁️ Sync to Cloud" needs in the font the system gives it.
    sync_cloud_btn->setMinimumWidth(100);
    sync_cloud_btn->setObjectName(QStringLiteral("secondary_btn"));
    sync_cloud_btn->setCursor(Qt::PointingHandCursor);
    sync_cloud_btn->setToolTip(QStringLiteral("Save audit results to your cloud workspace"));
    sync_cloud_btn->setVisible(false);
    connect(sync_cloud_btn, &QPushButton::clicked, this, &MainWindow::_sync_to_cloud);

    scan_btn = new QPushButton(QStringLiteral("START"), toolbar_container);
    scan_btn->setObjectName(QStringLiteral("primary_btn"));
    connect(scan_btn, &QPushButton::clicked, this, &MainWindow::start_scan);

    stop_btn = new QPushButton(QStringLiteral("STOP"), toolbar_container);
    stop_btn->setObjectName(QStringLiteral("primary_btn"));
    stop_btn->setVisible(false);
    connect(stop_btn, &QPushButton::clicked, this, &MainWindow::stop_scan);

    compare_btn = new QPushButton(QStringLiteral("Compare Consent"), toolbar_container);
    compare_btn->setObjectName(QStringLiteral("secondary_btn"));
    compare_btn->setCursor(Qt::PointingHandCursor);
    compare_btn->setToolTip(QStringLiteral("Audit the pages refusing consent, then the same pages accepting it, and "
                                           "compare what each vendor sends before consent, after refusal and after "
                                           "acceptance."));
    connect(compare_btn, &QPushButton::clicked, this, &MainWindow::start_consent_compare);
    // A toolbar rebuilt while a crawl runs offers START again (as the scan controls always did).
    compare_consent_action->setEnabled(true);

    for (QWidget* widget :
         std::initializer_list<QWidget*>{url_input, scan_mode_combo, progress_bar, spinner_label, crawl_status_label,
                                         sync_cloud_btn, compare_btn, scan_btn, stop_btn}) {
        // Only the URL field has a stretch factor, so it takes up the spare width while the other
        // controls keep their own size.
        layout->addWidget(widget, widget == url_input ? 1 : 0);
    }
    // Object-name rules take effect on widgets created after the sheet was applied only when re-polished.
    toolbar_container->setStyleSheet(toolbar_container->styleSheet());
    target_panel->setVisible(is_logged_in);
    update_target_panel_visibility(is_logged_in);
}

void MainWindow::toggle_console()
{
    // The header is checkable and has already flipped its state when clicked() arrives, so
    // isChecked() gives the state to switch to.
    const bool open = console_header->isChecked();
    console_header->setText(open ? QStringLiteral("Console ▼") : QStringLiteral("Console ▲"));
    log_console->setVisible(open);
    v_splitter->setSizes(open ? QList<int>{700, 180} : QList<int>{880, 30});
    if (QSplitterHandle* handle = v_splitter->handle(1)) {
        // Locked while the console is folded, so the strip cannot be dragged open with the log
        // still hidden. Handle 1 is the one between results and console.
        handle->setEnabled(open);
    }
}

void MainWindow::append_console_line(const QString& line)
{
    // The document keeps at most 5000 blocks: the 5001st pushes out the oldest. An entry with line
    // breaks in it uses one block for each of its lines.
    log_console->appendPlainText(line);
}

void MainWindow::_start_spinner()
{
    _spinner_index = 0;
    _spinner_timer->start(120);
    spinner_label->setVisible(true);
}

void MainWindow::_stop_spinner()
{
    _spinner_timer->stop();
    spinner_label->setVisible(false);
    spinner_label->setText(QStringLiteral("◐"));
}

void MainWindow::_update_spinner()
{
    // Wraps around over the four frames: index 3 becomes (3 + 1) % 4 = 0. At 120 ms a tick, a full
    // turn takes 480 ms.
    _spinner_index = (_spinner_index + 1) % int(_spinner_frames.size());
    spinner_label->setText(_spinner_frames[_spinner_index]);
}

void MainWindow::run_finishing_steps()
{
    startup_progress->start_step(QStringLiteral("Finalizing"));
    startup_progress->complete_step(QStringLiteral("Finalizing"));
    // Leaves the completed progress visible for 300 + 200 = 500 ms before the splash goes. Both
    // timers are bound to the window and lapse with it.
    QTimer::singleShot(300, this, [this] { QTimer::singleShot(200, this, &MainWindow::hand_over_from_splash); });
}

void MainWindow::hand_over_from_splash()
{
    if (splash) {
        splash->close();
        splash = nullptr;
    }
    show();
    raise();
    if (privacy_manager().needs_consent()) {
        // Delayed so that the window can be drawn first; the dialog then opens over a finished
        // window.
        QTimer::singleShot(100, this, [this] { PrivacyDialogs::show_privacy_consent_dialog(this); });
    }
    // Only now: an update prompt answered during construction would hold the start-up behind the splash.
    check_for_updates();
}

// Moving passes the hold on: the source is emptied, so one enter_busy_state is matched by exactly
// one leave_busy_state however often the holder is moved.
MainWindow::BusyState::BusyState(BusyState&& other) noexcept : window_(other.window_)
{
    other.window_ = nullptr;
}

MainWindow::BusyState& MainWindow::BusyState::operator=(BusyState&& other) noexcept
{
    if (this != &other) {
        // Gives up the hold this object already has before taking over the other, otherwise the
        // depth would never return to zero. The self-check above keeps an assignment to itself
        // from ending its own hold.
        release();
        window_ = other.window_;
        other.window_ = nullptr;
    }
    return *this;
}

MainWindow::BusyState::~BusyState()
{
    release();
}

void MainWindow::BusyState::release()
{
    if (MainWindow* window = window_) {
        // Cleared before the call, so a second release(), such as the one from the destructor,
        // does nothing.
        window_ = nullptr;
        window->leave_busy_state();
    }
}

// Locks the controls on the first hold only; nested holds just raise the depth. The returned
// object must be kept for as long as the wait lasts, since dropping it ends the hold at once.
MainWindow::BusyState MainWindow::enter_busy_state(const QString& overlay_message)
{
    if (busy_depth_++ == 0) {
        // Disabled rather than only covered: a disabled button or action ignores clicks and key
        // presses of every origin, not only those that reach it through the window system.
        centralWidget()->setEnabled(false);
        menuBar()->setEnabled(false);
        for (QAction* action : {login_action, logout_action}) {
            action->setEnabled(false);
        }
    }
    // Tested on every call, so a nested hold with a message can add the cover to an outer one
    // without. While a cover is up, later messages are ignored, and it stays until the last hold
    // ends.
    if (!overlay_message.isEmpty() && !busy_overlay_) {
        auto* overlay = new BusyOverlay(this, overlay_message);
        overlay->setObjectName(QStringLiteral("busy_overlay"));
        busy_overlay_ = overlay;
        overlay->show();
    }
    return BusyState(this);
}

void MainWindow::leave_busy_state()
{
    // With two holds the first release takes the depth from 2 to 1 and returns here; the second
    // reaches 0 and unlocks. A call at depth 0 is ignored, so the counter cannot go below zero.
    if (busy_depth_ == 0 || --busy_depth_ > 0) {
        return;
    }
    if (busy_overlay_) {
        busy_overlay_->hide();
        busy_overlay_->deleteLater();
    }
    centralWidget()->setEnabled(true);
    menuBar()->setEnabled(true);
    for (QAction* action : {login_action, logout_action}) {
        action->setEnabled(true);
    }
}

bool MainWindow::still_open(const QPointer<MainWindow>& window)
{
    // Both tests are needed: the pointer turns null only on destruction, while a closed window can
    // live on, as the one in main() does until main() returns. Being static, it can be asked about
    // a window that is already gone.
    return window && !window->window_closed_;
}

void MainWindow::restore_window_geometry()
{
    for (const auto* key : {&setting::WINDOW_GEOMETRY, &setting::WINDOW_STATE}) {
        const std::string encoded = mgr->get(*key);
        // Nothing has been saved yet, as on a first start, so the default size stays without a
        // warning.
        if (encoded.empty()) {
            continue;
        }
        // Strict decoding: a damaged text yields no result instead of a partly decoded one, and
        // ends in the warning below. A failure with one key does not stop the other from being
        // tried.
        const auto decoded =
            QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded), QByteArray::AbortOnBase64DecodingErrors);
        bool restored = false;
        if (decoded) {
            restored = key == &setting::WINDOW_GEOMETRY ? restoreGeometry(*decoded) : restoreState(*decoded);
        }
        if (!restored) {
            logger().log(QStringLiteral("Error restoring window geometry: the saved %1 is not usable")
                             .arg(QLatin1String(key->name.data(), qsizetype(key->name.size()))),
                         LogLevel::Warning);
        }
    }
}

void MainWindow::save_window_geometry()
{
    // An exception must not escape into Qt's event handling, since closeEvent calls this. A failed
    // save costs only the remembered position, and closing goes on.
    try {
        mgr->save(SettingsChanges()
                      .set(setting::WINDOW_GEOMETRY, saveGeometry().toBase64().toStdString())
                      .set(setting::WINDOW_STATE, saveState().toBase64().toStdString()));
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Error saving window geometry: ") + QString::fromStdString(error.what()),
                     LogLevel::Warning);
    }
}

void MainWindow::stop_worker_for_exit()
{
    // Blocks the window's thread for up to 15 seconds and goes on with a warning if a crawl is
    // still running by then.
    if (!scan_.stop_all_for_exit(EXIT_WAIT_MS)) {
        logger().log(QStringLiteral("Crawl did not stop in time at exit"), LogLevel::Warning);
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Set first, so that code resuming during the steps below already gets false from still_open.
    // The geometry is saved before the crawl is stopped, so a long wait there cannot lose it.
    window_closed_ = true;
    save_window_geometry();
    stop_worker_for_exit();
    QMainWindow::closeEvent(event);
}

void MainWindow::set_crawl_overrides_for_tests(QStringList chromium_args, std::optional<bool> follow_robots)
{
    // Starts from default overrides, so a field not set here has its default value rather than one
    // from an earlier call.
    CrawlOverrides overrides;
    overrides.chromium_args = std::move(chromium_args);
    overrides.follow_robots = follow_robots;
    scan_.set_overrides(std::move(overrides));
}

LoadingDialog* MainWindow::sync_dialog_for_test() const
{
    return sync_dialog;
}

SitesLoadWorker* MainWindow::sites_worker_for_test() const
{
    return workspace_.sites_loader_for_test();
}

} // namespace orvane
