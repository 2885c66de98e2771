// Scan control: START and STOP, the crawl's worker, and the routing of page results into the
// aggregator and the result tabs.

#include "core/aggregator/aggregator.h"
#include "core/awaited_step.h"
#include "core/cloud/org_service.h"
#include "core/config.h"
#include "core/crawl/playwright_manager.h"
#include "core/crawl/scan_worker.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "main_window/main_window.h"
#include "ui/alert_dialog.h"
#include "ui/site_validation_dialog.h"
#include "ui/tabs/consent_tab.h"
#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/overview_tab.h"
#include "ui/tabs/scripts_tab.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <iostream>

namespace orvane {

namespace {

// The pattern is compiled on the first call and shared by later ones, since building a
// QRegularExpression costs far more than matching with one.
const QRegularExpression& url_pattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(https?:\/\/)([a-zA-Z0-9]([a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])?\.)+[a-zA-Z]{2,}(:\d+)?(\/.*)?$)"));
    return pattern;
}

} // namespace

// Hands back the task of start_audit as it is: without a co_await or co_return this is a plain
// function, and start_audit holds all the waiting.
QCoro::Task<> MainWindow::start_scan()
{
    return start_audit(AuditKind::Scan);
}

QCoro::Task<> MainWindow::start_consent_compare()
{
    return start_audit(AuditKind::ConsentCompare);
}

// Runs the local checks first and asks the cloud last, so a bad URL costs no request. A guest goes
// straight to run_crawl_start; a signed-in user gets there directly when the site is registered,
// and otherwise through run_unregistered_site_flow, which decides whether a crawl starts at all.
QCoro::Task<> MainWindow::start_audit(AuditKind kind)
{
    if (is_busy()) {
        // A registration check or a sync is being awaited: the window takes no second START meanwhile.
        logger().log(QStringLiteral("START ignored: the window is waiting for the cloud"));
        co_return;
    }
    if (scan_.crawl_in_progress()) {
        // Enter in the URL field while a crawl runs: the running crawl keeps the window.
        logger().log(QStringLiteral("A crawl is already running; stop it before starting another"));
        co_return;
    }
    const QString url = url_input->text().trimmed();
    if (url.isEmpty()) {
        AlertDialog::warning(this, QStringLiteral("No URL Entered"),
                             QStringLiteral("Please enter a website URL to scan.\n\nExample: https://www.example.com"));
        url_input->setFocus();
        co_return;
    }
    if (!url_pattern().match(url).hasMatch()) {
        AlertDialog::error(
            this, QStringLiteral("Invalid URL"),
            QStringLiteral("'%1' is not a valid URL.\n\nPlease enter a complete URL including http:// or https://")
                .arg(url));
        url_input->setFocus();
        // The whole text is selected so that the user can type over the refused URL at once.
        url_input->selectAll();
        co_return;
    }
    if (url.contains(QLatin1Char(' '))) {
        AlertDialog::warning(this, QStringLiteral("Invalid URL"),
                             QStringLiteral("URL contains spaces. Please remove any spaces from the URL."));
        url_input->setFocus();
        co_return;
    }
    if (is_authenticated) {
        // The window can be destroyed while the coroutine is suspended. The guarded pointer is a
        // local of the coroutine, so it can be asked after each await before a member is touched;
        // in the checks below still_open(self) therefore stands before is_authenticated.
        const QPointer<MainWindow> self(this);
        BusyState busy = enter_busy_state(QStringLiteral("Checking site registration..."));
        const auto registered = co_await caught(cloud_steps.is_url_registered(url));
        // Closed or signed out meanwhile: the answer belongs to a START nobody waits for any more.
        if (!still_open(self) || !is_authenticated) {
            co_return;
        }
        if (!registered.ok()) {
            logger().log(QStringLiteral("Error checking URL in org sites: ") + registered.error, LogLevel::Warning);
        }
        // A check that failed counts as "not registered", so a cloud error does not let the crawl
        // through as a registered one. The value is read only after ok(), because a failed step
        // has none to read.
        if (!registered.ok() || !*registered.value) {
            const auto orgs = co_await caught(cloud_steps.current_orgs());
            if (!still_open(self) || !is_authenticated) {
                co_return;
            }
            if (!orgs.ok()) {
                logger().log(QStringLiteral("Error fetching organizations: ") + orgs.error, LogLevel::Error);
            }
            // The busy state ends before the site dialog opens, so the window takes input again
            // while the user answers.
            busy.release();
            // A failed fetch is passed on as an empty array, which the flow answers with its "No
            // Organizations" warning and without starting a crawl.
            run_unregistered_site_flow(url, orgs.ok() ? *orgs.value : Json::array(), kind);
            co_return;
        }
        busy.release();
        logger().log(QStringLiteral("URL validation passed: %1 found in organization sites").arg(url), LogLevel::Debug);
    }
    run_crawl_start(url, kind);
}

// Returns true only once the crawl has been handed to scan_, and false when a crawl is running or
// the browser is not ready. The running check is repeated from start_audit because awaits and
// dialogs lie between that check and this call, and because handle_site_validation calls here
// without going through start_audit.
bool MainWindow::run_crawl_start(const QString& url, AuditKind kind)
{
    if (scan_.crawl_in_progress()) {
        logger().log(QStringLiteral("A crawl is already running; stop it before starting another"));
        return false;
    }
    if (!_ensure_browser_ready()) {
        return false;
    }
    if (scan_.retire_previous()) {
        // The previous crawl was stopped and still wound down: its outcome is shown now, once; its
        // finished signal no longer reaches this window.
        progress_bar->setFormat(QStringLiteral("Stopped after %1 pages").arg(scan_.pages_count()));
        if (scan_.aggregator()) {
            logger().log(QStringLiteral("Scan finished: %1 pages").arg(scan_.aggregator()->total_pages()));
        }
    }
    _start_spinner();
    crawl_status_label->setText(QStringLiteral("Initializing browser..."));
    crawl_status_label->setVisible(true);
    status_label->setText(QStringLiteral("Starting audit..."));

    // Guest mode applies to anyone signed out, and to a signed-in user who chose it in a site
    // dialog. The permission has to be read here, before it is withdrawn further down.
    const bool guest_mode = scan_.guest_mode_allowed() || !is_authenticated;
    // The snapshot of the previous audit goes now; otherwise a sync before the first page result
    // would use the old audit's URL and numbers.
    _reset_sync_state();
    const CrawlMode crawl_mode = scan_mode_combo->currentData().value<CrawlMode>();

    show_start_controls(false);
    progress_bar->setValue(0);
    progress_bar->setVisible(true);
    toggle_all_exports(false);

    // The tabs are emptied before the crawl starts, so rows of the previous audit cannot mix with
    // the first page of the new one.
    tab_overview->clear_results();
    tab_scripts->clear_results();
    tab_network->clear_results();
    tab_datalayer->clear_results();
    tab_issues->clear_feed();
    tab_consent->clear_results();

    if (kind == AuditKind::ConsentCompare) {
        scan_.start_consent_comparison(url, crawl_mode, guest_mode);
        logger().log(QStringLiteral("Starting Consent Comparison: %1").arg(url));
    } else {
        scan_.start(url, crawl_mode, guest_mode);
        logger().log(QStringLiteral("Starting Audit: %1").arg(url));
    }
    // The guest permission covers one crawl. Left set, it would turn a signed-in user's next crawl
    // into a guest crawl without asking.
    scan_.allow_guest_mode(false);
    sync_cloud_btn->setVisible(false);
    // A comparison keeps "Starting audit..." here, because on_consent_pass_started writes the
    // status text for its passes.
    if (kind == AuditKind::Scan) {
        status_label->setText(QStringLiteral("Crawling website..."));
    }
    return true;
}

// START, the compare button and its menu action go together, and STOP is shown exactly when they
// are not available. Changing them in one place keeps both kinds of audit from being offered
// during a crawl.
void MainWindow::show_start_controls(bool available)
{
    scan_btn->setVisible(available);
    compare_btn->setVisible(available);
    stop_btn->setVisible(!available);
    compare_consent_action->setEnabled(available);
}

// "refuse" selects the texts of the refusing pass; any other action is presented as the accepting
// one.
void MainWindow::on_consent_pass_started(const QString& action)
{
    const QString text = action == QLatin1String("refuse")
                             ? QStringLiteral("Comparing consent: auditing the pages refusing consent...")
                             : QStringLiteral("Comparing consent: auditing the same pages accepting consent...");
    crawl_status_label->setText(action == QLatin1String("refuse") ? QStringLiteral("Refusing consent...")
                                                                  : QStringLiteral("Accepting consent..."));
    crawl_status_label->setVisible(true);
    status_label->setText(text);
    logger().log(text);
}

void MainWindow::handle_consent_report(const nlohmann::ordered_json& report)
{
    tab_consent->show_report(report);
}

void MainWindow::stop_scan()
{
    // The worker is asked about before scan_.stop(), which can change the answer. The spinner and
    // the crawl label are only touched if a worker was running.
    if (scan_.worker_running()) {
        _stop_spinner();
        crawl_status_label->setVisible(false);
    }
    scan_.stop();
    // START returns at once, although the stopped crawl may still be winding down. If the user
    // starts again before it has finished, run_crawl_start retires it through retire_previous().
    show_start_controls(true);
    progress_bar->setVisible(false);
    progress_bar->setValue(0);
    toggle_all_exports(true);
    logger().log(QStringLiteral("Scan stopped by user"));
}

void MainWindow::toggle_all_exports(bool enabled)
{
    // A button that does not exist is skipped, so one missing export button does not keep the
    // others from being switched.
    for (QPushButton* button : {tab_network->export_btn, tab_scripts->export_btn, tab_datalayer->export_btn,
                                tab_issues->export_btn, tab_consent->export_btn}) {
        if (button) {
            button->setEnabled(enabled);
        }
    }
}

void MainWindow::_reset_ui_after_scan()
{
    show_start_controls(true);
    progress_bar->setVisible(false);
    toggle_all_exports(true);
}

void MainWindow::handle_audit_result(const nlohmann::ordered_json& result)
{
    // A result is queued and one zero-delay call is scheduled for it, and that call takes one
    // result. Three results arriving together thus become three short steps, between which the
    // event loop can handle clicks such as STOP.
    scan_.enqueue_result(result);
    QTimer::singleShot(0, this, &MainWindow::_process_audit_result);
}

void MainWindow::_process_audit_result()
{
    std::optional<Json> result = scan_.take_result();
    // The queue can be empty by the time the scheduled call runs; there is then nothing to show.
    if (!result) {
        return;
    }
    // Painting is held back while a page fills several tables, so the window repaints once per
    // page. Exceptions are caught before updates are switched on again, or a bad page would leave
    // the window frozen on screen.
    setUpdatesEnabled(false);
    try {
        process_one_result(*result);
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("ERROR in _process_audit_result: ") + QString::fromStdString(error.what()),
                     LogLevel::Error);
        std::cerr << "ERROR in _process_audit_result: " << error.what() << std::endl;
    }
    setUpdatesEnabled(true);
    update();
}

// Takes one page through tables, aggregator, summary tabs and sync snapshot, in that order. An
// error is thrown to _process_audit_result, which logs it and goes on with later pages. The record
// is changed on the way: "audit-data" is added if missing, and "pages_count" is set for the issues
// tab.
void MainWindow::process_one_result(Json& result)
{
    if (!result.is_object()) {
        throw std::runtime_error("page result is not a record");
    }
    AuditAggregator* aggregator = scan_.aggregator();
    if (!aggregator) {
        // Results only come from a crawl this window started; one arriving without it is dropped.
        throw std::runtime_error("no audit is running for this page result");
    }
    // These two must outlive the references below, since member() returns a reference to its
    // fallback when the key is missing.
    const Json empty_object = Json::object();
    const Json empty_list = Json::array();
    // find() is used because operator[] would insert the missing key into the record.
    const auto member = [&result](const char* key, const Json& fallback) -> const Json& {
        const auto it = result.find(key);
        return it == result.end() ? fallback : *it;
    };
    // The references point into result, and an ordered_json object keeps its members in a vector,
    // so adding a key can move them. New keys are therefore set further down, after the last use
    // of these references.
    const Json& audit_data = member("audit-data", empty_object);
    const Json& scripts = member("scripts", empty_list);
    const Json& network = member("network", empty_list);
    const Json events = audit_data.is_object() ? audit_data.value("events", Json::array()) : Json::array();
    QString page_url = member_text(result, "url", QString());
    for (const auto& script : scripts) {
        const QString detected = script.is_object() ? member_text(script, "page_detected", QString()) : QString();
        if (!detected.isEmpty()) {
            page_url = detected;
            break;
        }
    }

    // The page is counted before its rows go in, so a page that fails further down still counts
    // towards the total shown.
    const int pages_count = scan_.count_page();
    progress_bar->setFormat(QStringLiteral("Crawling Page %1").arg(pages_count));
    status_label->setText(QStringLiteral("Crawling page %1...").arg(pages_count));

    // Sorting is off while rows go in, so that a sorted table sorts once per page rather than once
    // per row. A table without a sort column keeps arrival order and sorting stays on: switching it
    // back on would re-lay out every row of the crawl for nothing.
    std::vector<QTableWidget*> tables;
    for (QTableWidget* table : {tab_scripts->table, tab_network->table, tab_datalayer->table}) {
        // With sorting on and no sort column (section -1) the table is left alone. With sorting on
        // and column 2 chosen it is switched off and remembered. A table whose sorting is already
        // off is remembered too, and so has it on after this page.
        if (table && !(table->isSortingEnabled() && table->horizontalHeader()->sortIndicatorSection() < 0)) {
            table->setSortingEnabled(false);
            tables.push_back(table);
        }
    }

    for (const auto& script : scripts) {
        tab_scripts->add_script_entry(script);
    }
    // Network rows carry the record's own URL, or "Unknown", and not the page_url taken from the
    // scripts.
    const QString result_url = member_text(result, "url", QStringLiteral("Unknown"));
    for (const auto& entry : network) {
        if (!entry.is_object()) {
            continue;
        }
        const auto status = entry.find("status");
        // The flag is passed on as JSON rather than as a bool, so a value such as null reaches the
        // tab unchanged; a missing key becomes false.
        const Json managed = entry.contains("is_managed") ? entry["is_managed"] : Json(false);
        // A request without a numeric "status" is shown with 200.
        tab_network->add_network_entry(
            member_text(entry, "url", QString()), member_text(entry, "domain", QStringLiteral("unknown")),
            member_text(entry, "type", QStringLiteral("unknown")),
            member_text(entry, "vendor", QStringLiteral("Unknown")),
            member_text(entry, "loader", QStringLiteral("N/A")), managed, entry.value("blocking", false), result_url,
            status != entry.end() && status->is_number() ? status->get<int>() : 200);
    }
    for (const auto& event : events) {
        tab_datalayer->add_event(event, page_url);
    }

    // The aggregator and the issues tab are given a record in which "audit-data" is present, even
    // for a page that delivered none.
    if (!result.contains("audit-data")) {
        result["audit-data"] = Json::object();
    }
    // The page is added before the totals are read, so the summaries below already include it.
    aggregator->add_page_result(result);
    const Json pillar_summary = aggregator->get_pillar_summary();
    const Json detailed_issues = aggregator->get_pillar_issues_with_details();
    tab_overview->update_stats(pages_count, aggregator->get_vendor_map(), aggregator->get_containers(), detailed_issues,
                               pillar_summary, aggregator->get_active_stack_vendors());

    result["pages_count"] = pages_count;
    tab_issues->update_with_page_result(result, detailed_issues);

    // Switching sorting back on sorts the table, once for all the rows added above.
    for (QTableWidget* table : tables) {
        table->setSortingEnabled(true);
    }
    // The URL is stored first because update_sync_availability copies it into the sync snapshot.
    last_result_url_ = member_text(result, "url", QString());
    update_sync_availability();
}

void MainWindow::on_scan_finished()
{
    // The finish step belongs to the worker that finished: one started meanwhile is left alone.
    QTimer::singleShot(0, this, [this, finished = QPointer<ScanWorker>(scan_.current_worker())] {
        if (finished == scan_.current_worker()) {
            finish_scan();
        }
    });
}

// Ends the crawl in scan_ first and reports afterwards. The outcome is taken after finish(), and a
// hidden window gets no dialogs.
void MainWindow::finish_scan()
{
    _stop_spinner();
    crawl_status_label->setVisible(false);
    progress_bar->setVisible(false);
    // The worker is dropped even when the window is hidden, or it would hold the window for good.
    scan_.finish();
    if (!isVisible()) {
        return;
    }
    const ScanController::Outcome outcome = scan_.take_outcome();
    // The controls are reset before the switch, so that the case which returns at once gives START
    // back as well.
    _reset_ui_after_scan();
    const int pages_count = scan_.pages_count();
    const AuditAggregator* aggregator = scan_.aggregator();
    switch (outcome) {
    // The site validation has its own dialogs and may start a new crawl, so this outcome shows no
    // result and writes no "finished" line.
    case ScanController::Outcome::HandedOverToValidation:
        return;
    case ScanController::Outcome::Stopped:
        progress_bar->setFormat(QStringLiteral("Stopped after %1 pages").arg(pages_count));
        break;
    case ScanController::Outcome::Failed:
        progress_bar->setFormat(QStringLiteral("Scan failed after %1 pages").arg(pages_count));
        AlertDialog::error(this, QStringLiteral("Scan Failed"),
                           QStringLiteral("%1\n\nPages crawled: %2").arg(scan_.error_message()).arg(pages_count));
        break;
    case ScanController::Outcome::Empty:
        progress_bar->setFormat(QStringLiteral("No pages crawled"));
        AlertDialog::warning(this, QStringLiteral("Scan Completed - No Data"),
                             QStringLiteral("The scan completed but no pages were crawled."));
        break;
    case ScanController::Outcome::Completed:
        progress_bar->setFormat(QStringLiteral("Crawled %1 Pages").arg(pages_count));
        AlertDialog::success(this, QStringLiteral("Scan Completed Successfully"),
                             QStringLiteral("Successfully crawled %1 page(s)\nFound %2 total scripts.\n\n"
                                            "Check the Issues tab for details.")
                                 .arg(aggregator ? aggregator->total_pages() : 0)
                                 .arg(aggregator ? aggregator->total_scripts() : 0));
        break;
    }
    if (aggregator) {
        logger().log(QStringLiteral("Scan finished: %1 pages").arg(aggregator->total_pages()));
    }
}

void MainWindow::scan_error_output(const nlohmann::ordered_json& error)
{
    // Nothing is shown yet: the failure dialog belongs to finish_scan, where the number of crawled
    // pages is known as well.
    scan_.record_error(error);
}

void MainWindow::_on_abort(const nlohmann::ordered_json& payload)
{
    AlertDialog::info(
        this, QStringLiteral("Crawl Stopped"),
        QStringLiteral("%1\n\nPartial results may be available.").arg(member_text(payload, "message", QString())));
    // The pages gathered before the stop can still be exported.
    toggle_all_exports(true);
}

// Asks a signed-in user what to do about a crawl whose site needs validation. The pending flag
// stays up while the dialogs are open and is lowered on each way out. Choosing guest mode starts a
// new crawl through run_crawl_start instead of resuming the old one.
void MainWindow::handle_site_validation(const nlohmann::ordered_json& payload)
{
    scan_.set_validation_pending(true);
    if (!is_authenticated) {
        // Only a signed-in user's crawl is checked against the organisation's sites.
        scan_.set_validation_pending(false);
        return;
    }
    // Guest mode goes on with what the user started: an audit, or a consent comparison.
    const AuditKind kind = scan_.comparing() ? AuditKind::ConsentCompare : AuditKind::Scan;
    const QString url = member_text(payload, "url", QString());
    // The type is checked before operator[] is used, because on a const record that operator
    // requires the key to exist. Anything but an array is treated as "no organizations".
    const Json orgs = payload.is_object() && payload.value("orgs", Json()).is_array() ? payload["orgs"] : Json::array();
    if (orgs.empty()) {
        AlertDialog::warning(this, QStringLiteral("No Organizations"),
                             QStringLiteral("You don't belong to any organizations yet.\n\n"
                                            "Please contact your administrator or continue in guest mode.\n\n"
                                            "Guest mode has a 50-page limit."));
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Continue in Guest Mode?"),
            QStringLiteral("You have no organizations. Would you like to continue this crawl in guest mode?\n\n"
                           "Guest mode has a 50-page limit and results cannot be saved to the cloud."),
            QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes) {
            // The permission must be given before run_crawl_start, which reads it for the guest
            // mode and then withdraws it.
            scan_.allow_guest_mode(true);
            scan_.set_validation_pending(false);
            run_crawl_start(url, kind);
        }
        scan_.set_validation_pending(false);
        return;
    }
    const QString choice = SiteValidationHandler::show_site_validation_dialog(this, url, orgs);
    if (choice == QLatin1String("add_site")) {
        show_add_site_info(url);
    } else if (choice == QLatin1String("guest")) {
        scan_.allow_guest_mode(true);
        scan_.set_validation_pending(false);
        run_crawl_start(url, kind);
    }
    // Adding the site and dismissing the dialog both end here without a new crawl.
    scan_.set_validation_pending(false);
}

// Opens the web app and explains the next step. Nothing is registered from here and no crawl is
// started, so the user presses START again once the site exists.
void MainWindow::show_add_site_info(const QString& url)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(APP_CONFIG.WEB_URL) + QStringLiteral("/dashboard/sites")));
    logger().log(QStringLiteral("User chose to add site %1 to workspace").arg(url));
    AlertDialog::info(this, QStringLiteral("Add Site to Workspace"),
                      QStringLiteral("Please add '%1' to your organization in the web app,\n"
                                     "then start the crawl again once the site is added.")
                          .arg(url));
}

// Serves a START whose site is not registered, before any crawl exists, so there is no pending
// flag to handle. Unlike handle_site_validation, it does not offer guest mode to a user without
// organizations: it warns and ends.
void MainWindow::run_unregistered_site_flow(const QString& url, const nlohmann::ordered_json& orgs, AuditKind kind)
{
    if (!orgs.is_array() || orgs.empty()) {
        AlertDialog::warning(this, QStringLiteral("No Organizations"),
                             QStringLiteral("You don't belong to any organizations yet.\n\n"
                                            "Please contact your administrator."));
        return;
    }
    const QString choice = SiteValidationHandler::show_site_validation_dialog(this, url, orgs);
    if (choice == QLatin1String("add_site")) {
        show_add_site_info(url);
    } else if (choice == QLatin1String("guest")) {
        scan_.allow_guest_mode(true);
        logger().log(QStringLiteral("Logged-in user chose guest mode for site %1 (50-page limit)").arg(url));
        run_crawl_start(url, kind);
    } else {
        // Any answer other than the two above, such as a dismissed dialog, counts as cancelling.
        logger().log(QStringLiteral("Crawl cancelled: site %1 not registered").arg(url));
    }
}

} // namespace orvane
