/*
 * Runs one crawl on an event loop: checks site access, launches the browser, asks robots.txt,
 * audits pages in parallel slots and reports the figures. `crawl_pages` is the scheduler: it
 * starts a `run_page_task` coroutine per URL, sleeps on the notifier, then collects finished tasks
 * and queues their links. A stop comes in through `start_abort`, which clears `is_running_` and
 * closes the browser while other coroutines may be suspended, so they look at that flag again
 * after their waits. `is_cleaned_up_` decides whether the crawl or the abort closes the browser.
 * `shutdown` comes last and waits for pending aborts.
 */
#include "core/crawl/crawler.h"

#include "core/analysis/page_result.h"
#include "core/analysis/url_filters.h"
#include "core/browser/browser_error.h"
#include "core/config.h"
#include "core/crawl/crawl_notifier.h"
#include "core/crawl/crawl_services.h"
#include "core/crawl/playwright_manager.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "core/net/http_client.h"
#include "core/settings_manager.h"
#include "core/thread_handoff.h"

#include <QFutureWatcher>
#include <QFutureInterface>
#include <QThreadPool>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>

namespace orvane {

using namespace std::chrono_literals;

namespace {

const QString MODULE = QStringLiteral("Crawler");

void log_crawl(const QString& message, LogLevel level = LogLevel::Info)
{
    logger().log(message, level, MODULE);
}

LogSink crawl_log_sink()
{
    return [](std::string_view message, LogLevel level) {
        logger().log(message, level, "Crawler");
    };
}

QString text_of(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

/// The origin of a URL as the robots cache keys it: scheme, "://" and host part.
std::string url_origin(const std::string& url)
{
    const auto scheme_end = url.find("://");
    const std::string scheme = scheme_end == std::string::npos ? std::string("http") : url.substr(0, scheme_end);
    return scheme + "://" + std::string(url_host_part(url));
}

// Counted from the start of each page task and not between tasks, so three free slots may begin
// three navigations at about the same moment.
constexpr auto PACING_DELAY = 300ms;
// The longest sleep without a notification. It bounds how late the loop sees that the worker has
// gone inactive or the browser has disconnected.
constexpr auto MAIN_LOOP_WAIT = 1000ms;
/// The whole robots.txt exchange, redirects included.
constexpr auto ROBOTS_TIMEOUT = 10000ms;

} // namespace

// Shared by the page coroutine, which fills it in, and `crawl_pages`, which reads the outcome once
// `done` is set. An empty `result` without an `error` means that the page yielded nothing.
struct OrvaneEngine::PageTask {
    QString url;
    bool done = false;
    // Set as soon as the page is open, so that `cancel_tasks` can close it while the audit is
    // still waiting on it.
    std::shared_ptr<browser::Page> page;
    std::optional<Json> result;
    std::vector<std::string> links;
    std::exception_ptr error;
};

// The coroutine is kept beside its state so that `cancel_tasks` can wait for its end.
struct OrvaneEngine::ActiveTask {
    std::shared_ptr<PageTask> state;
    QCoro::Task<> coroutine;
};

OrvaneEngine::OrvaneEngine()
{
    log_crawl(QStringLiteral("OrvaneEngine initialized"), LogLevel::Debug);
}

OrvaneEngine::~OrvaneEngine() = default;

void OrvaneEngine::set_authorized_ids(const std::vector<std::string>& ids)
{
    authorized_ids_ = ids;
    log_crawl(QStringLiteral("Authorized IDs set: %1 IDs configured").arg(ids.size()), LogLevel::Debug);
}

QString OrvaneEngine::normalize_url(const QString& url)
{
    QString normalized = url.section(QLatin1Char('#'), 0, 0);
    while (normalized.endsWith(QLatin1Char('/'))) {
        normalized.chop(1);
    }
    return normalized;
}

// The crawl's override comes first, then the stored setting, then the configured default.
QString OrvaneEngine::effective_user_agent(const CrawlOverrides& overrides)
{
    return overrides.user_agent.value_or(QString::fromStdString(
        SettingsManager::get_instance().get(setting::USER_AGENT, APP_CONFIG.CRAWLER.USER_AGENT)));
}

// An explicit action counts whichever it is, even accepting. Without one, just a refusal in the
// settings makes the crawl consent-aware.
bool OrvaneEngine::consent_aware(const CrawlOverrides& overrides)
{
    return overrides.consent_action.has_value() || consent::action_from_settings() == consent::Action::refuse;
}

int OrvaneEngine::request_timeout_ms() const
{
    if (overrides_.request_timeout_ms) {
        return *overrides_.request_timeout_ms;
    }
    return int(SettingsManager::get_instance().get(setting::REQUEST_TIMEOUT, setting::REQUEST_TIMEOUT_CRAWL_FALLBACK));
}

// Returns false when access is missing outside guest mode, the browser does not launch or
// robots.txt refuses the start page; a crawl that was stopped still returns true. Exceptions from
// preparing or crawling pass through without the cleanup at the end, which leaves the browser to
// `shutdown`.
QCoro::Task<bool> OrvaneEngine::run_crawl(QString start_url, ScanWorker* worker, CrawlMode crawl_mode, bool guest_mode)
{
    const auto started = std::chrono::steady_clock::now();
    is_running_ = true;
    // Created before the first robots.txt check, because its presence is what lets that check be
    // interrupted by a stop.
    notifier_ = std::make_unique<CrawlNotifier>();
    log_crawl(QStringLiteral("Starting crawl: %1 (Mode: %2)").arg(start_url, crawl_mode_label(crawl_mode)));

    const CrawlServices services = crawl_services();
    const bool has_access = co_await services.directory->has_site_access(start_url);
    if (!has_access && !guest_mode) {
        emit worker->log_signal(
            QStringLiteral("[WARNING] Site %1 not associated with any organization").arg(start_url));
        const Json orgs = co_await services.directory->get_current_orgs();
        emit worker->site_validation_needed(
            Json{{"url", start_url.toStdString()},
                 {"orgs", orgs},
                 {"message", "This site is not registered under any of your organizations."}});
        co_return false;
    }
    if (!has_access) {
        emit worker->log_signal(QStringLiteral("[INFO] Continuing in guest mode (50-page limit)"));
    }

    base_domain_ = orvane::base_domain(start_url.toStdString());
    // A given page list is visited as it is: no links followed, at most as many pages as a crawl.
    const bool listed = !overrides_.page_list.empty();
    const bool single = listed || crawl_mode == CrawlMode::SinglePage;
    // A list of 80 pages is cut to 50 and a list of 3 gives 3. Without a list the limit is 1 for a
    // single page and 50 for a full crawl.
    const std::size_t max_pages = listed ? std::min<std::size_t>(overrides_.page_list.size(), 50) : single ? 1 : 50;
    log_crawl(QStringLiteral("Base domain: %1, max pages: %2").arg(QString::fromStdString(base_domain_)).arg(max_pages),
              LogLevel::Debug);

    auto& settings = SettingsManager::get_instance();
    // With no override, the wish to show the window beats headless mode: both settings on gives a
    // visible browser.
    const bool headless = overrides_.headless.value_or(settings.get(setting::HEADLESS_MODE) &&
                                                       !settings.get(setting::SHOW_BROWSER_WINDOW));
    const QString user_agent = effective_user_agent(overrides_);
    // Fewer than one slot (only possible by editing the file) would stall the crawl: one is the floor.
    const std::size_t slot_count = std::size_t(std::max<long long>(
        1, overrides_.max_concurrent_pages.value_or(int(settings.get(setting::MAX_CONCURRENT_PAGES)))));

    browser::LaunchOptions launch = PlaywrightManager::launch_options();
    launch.headless = headless;
    launch.args = overrides_.chromium_args;
    if (!overrides_.chromium_executable.isEmpty()) {
        launch.executable = overrides_.chromium_executable;
    }
    // A stop may have come while the directory was answering. Then nothing is launched, and
    // `prepare_crawl` reports the stop before it touches the browser pointer.
    if (is_running_) {
        log_crawl(QStringLiteral("Launching browser (headless: %1)")
                      .arg(headless ? QStringLiteral("true") : QStringLiteral("false")));
        try {
            browser_ = co_await browser::Browser::launch(launch);
        } catch (const std::exception& error) {
            logger().error(QStringLiteral("Browser launch failed: ") + text_of(error), std::current_exception(),
                           MODULE);
            emit worker->error_signal(
                Json{{"error", true}, {"message", (QStringLiteral("Browser error: ") + text_of(error)).toStdString()}});
            co_return false;
        }
        log_crawl(QStringLiteral("Browser launched successfully"));
    }

    int pages_crawled = 0;
    auto preparing = prepare_crawl(start_url, worker, user_agent);
    const StartOutcome outcome = co_await preparing;
    // The browser is still open on this path; `shutdown` or an abort closes it.
    if (outcome == StartOutcome::Refused) {
        co_return false;
    }
    if (outcome == StartOutcome::Ready) {
        std::list<QString> queue{start_url};
        if (listed) {
            queue.assign(overrides_.page_list.begin(), overrides_.page_list.end());
        }
        auto crawling = crawl_pages(std::move(queue), worker, single, max_pages, slot_count);
        pages_crawled = co_await crawling;
    } else {
        auto settling = settle_stop();
        co_await settling;
    }

    log_crawl(QStringLiteral("Crawl completed: %1 pages crawled in %2 mode")
                  .arg(pages_crawled)
                  .arg(crawl_mode_label(crawl_mode)));
    if (pages_crawled == 1) {
        co_await QCoro::sleepFor(500ms);
    }

    // Truncated to whole seconds, so 12.9 s is reported as 12. Taken before the cleanup below,
    // whose time is not counted.
    const auto duration_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    try {
        services.telemetry->record_crawl(Json{{"pages_crawled", pages_crawled},
                                              {"duration_seconds", duration_seconds},
                                              {"user_type", "guest"},
                                              {"crawl_mode", crawl_mode_word(crawl_mode).toStdString()}});
        log_crawl(QStringLiteral("Telemetry recorded: %1 pages in %2s").arg(pages_crawled).arg(duration_seconds),
                  LogLevel::Debug);
    } catch (const std::exception& error) {
        log_crawl(QStringLiteral("Telemetry recording failed (non-critical): ") + text_of(error), LogLevel::Debug);
    }

    // An abort sets the same flag, so whichever comes first does the closing and the other leaves
    // the browser alone.
    if (!is_cleaned_up_) {
        is_cleaned_up_ = true;
        log_crawl(QStringLiteral("Cleaning up browser resources..."), LogLevel::Debug);
        co_await QCoro::sleepFor(100ms);
        try {
            if (context_) {
                co_await context_->close();
            }
            co_await QCoro::sleepFor(100ms);
            co_await close_browser();
        } catch (const std::exception& error) {
            logger().error(QStringLiteral("Browser shutdown error: ") + text_of(error), std::current_exception(),
                           MODULE);
        }
        log_crawl(QStringLiteral("Browser cleanup complete"), LogLevel::Debug);
    }
    co_return true;
}

// Checks robots.txt, creates the context and warms the browser up, in that order, so a refused
// site costs no context. `Stopped` sends the caller to `settle_stop`, and `Refused` means that the
// error has already been signalled to the worker.
QCoro::Task<OrvaneEngine::StartOutcome> OrvaneEngine::prepare_crawl(QString start_url, ScanWorker* worker,
                                                                    QString user_agent)
{
    // A stop may arrive during any wait of the start phase, and its abort closes the browser: after
    // every wait a stopped crawl ends here rather than calling into what the abort closed.
    if (!is_running_) {
        co_return StartOutcome::Stopped;
    }
    auto checking = check_robots_txt(start_url);
    const bool allowed = co_await checking;
    if (!is_running_) {
        co_return StartOutcome::Stopped;
    }
    if (!allowed) {
        log_crawl(QStringLiteral("Crawling disallowed by robots.txt for %1").arg(start_url), LogLevel::Warning);
        emit worker->log_signal(QStringLiteral("[INFO] Crawling disallowed by robots.txt for %1").arg(start_url));
        emit worker->error_signal(Json{
            {"error", true},
            {"message", QStringLiteral("Cannot crawl %1 - robots.txt disallows it").arg(start_url).toStdString()}});
        co_return StartOutcome::Refused;
    }
    log_crawl(QStringLiteral("Robots.txt check passed"), LogLevel::Debug);

    browser::ContextOptions context_options;
    context_options.user_agent = user_agent;
    // Held back until a stop has been ruled out, so that a creation that failed because of the
    // stop does not surface as a crawl error.
    std::exception_ptr context_failure;
    try {
        auto creating = browser_->new_context(context_options);
        context_ = co_await creating;
    } catch (...) {
        context_failure = std::current_exception();
    }
    if (!is_running_) {
        // Whatever the creation ended with, the stop closed the browser under it.
        co_return StartOutcome::Stopped;
    }
    if (context_failure) {
        std::rethrow_exception(context_failure);
    }
    log_crawl(QStringLiteral("Browser context created"), LogLevel::Debug);

    try {
        auto warm_up = co_await context_->new_page();
        // The inner handler lets the page be closed even when the navigation fails. Neither a
        // failed navigation nor a failed page creation ends the crawl.
        try {
            // Arguments are named locals: GCC 12 destroys temporaries inside co_await twice.
            const browser::NavigateOptions quick{browser::WaitUntil::Commit, 5000ms};
            auto warming = warm_up->goto_url(QStringLiteral("about:blank"), quick);
            co_await warming;
            log_crawl(QStringLiteral("Browser warmed up successfully"), LogLevel::Debug);
        } catch (const std::exception& error) {
            log_crawl(QStringLiteral("Browser warm-up failed (non-critical): ") + text_of(error), LogLevel::Debug);
        }
        co_await warm_up->close();
    } catch (const std::exception& error) {
        log_crawl(QStringLiteral("Browser warm-up failed (non-critical): ") + text_of(error), LogLevel::Debug);
    }
    co_return is_running_ ? StartOutcome::Ready : StartOutcome::Stopped;
}

// Needed for a stop during the start phase, when the launch may finish after the abort found no
// browser to close.
QCoro::Task<> OrvaneEngine::settle_stop()
{
    // The stop's abort is closing the browser: let it finish rather than close it twice at once.
    for (std::size_t i = 0; i < aborts_.size(); ++i) {
        // Indexed because `start_abort` may append to the list while this coroutine is suspended,
        // which would invalidate an iterator.
        co_await aborts_[i];
    }
    try {
        // A browser whose launch ended after the abort had looked is still open.
        co_await close_browser();
    } catch (const std::exception& error) {
        logger().error(QStringLiteral("Browser shutdown error: ") + text_of(error), std::current_exception(), MODULE);
    }
}

// Returns the number of pages that yielded a result. The loop goes on while there is a page left
// to start within the limit or a task still active, so links found by the last active page can
// still be followed.
QCoro::Task<int> OrvaneEngine::crawl_pages(std::list<QString> queue, ScanWorker* worker, bool single,
                                           std::size_t max_pages, std::size_t slot_count)
{
    std::set<QString> visited;
    std::list<ActiveTask> active;
    int pages_crawled = 0;
    while (((!queue.empty() && visited.size() < max_pages) || !active.empty()) && worker->is_active() && is_running_) {
        // `visited` counts pages started, not pages completed, so a page that yields nothing still
        // uses up one of `max_pages`.
        while (!queue.empty() && active.size() < slot_count && visited.size() < max_pages && is_running_) {
            const QString target_url = normalize_url(queue.front());
            queue.pop_front();
            // Two pages can both queue a link before it is visited; the second copy is dropped
            // here without taking a slot.
            if (visited.count(target_url)) {
                continue;
            }
            visited.insert(target_url);
            log_crawl(QStringLiteral("Queuing URL: %1").arg(target_url), LogLevel::Debug);
            auto state = std::make_shared<PageTask>();
            state->url = target_url;
            // A QCoro task starts running at once and returns here at its first suspension, so it
            // may already have progressed, or even finished, when it enters the list.
            active.push_back({state, run_page_task(state, worker)});
        }

        if (!active.empty() && is_running_) {
            // Looked at before sleeping because `next_change` starts a fresh wake-up: a
            // notification sent earlier would be missed and the finished task would wait for the
            // timeout.
            const bool any_done =
                std::any_of(active.begin(), active.end(), [](const ActiveTask& t) { return t.state->done; });
            if (!any_done) {
                auto woken = notifier_->next_change(MAIN_LOOP_WAIT);
                co_await woken;
            }
            if (!is_running_) {
                log_crawl(QStringLiteral("Crawl stopped, cancelling pending tasks"));
                co_await cancel_tasks(active);
                break;
            }
            for (auto it = active.begin(); it != active.end();) {
                if (!it->state->done) {
                    ++it;
                    continue;
                }
                // Keeps the outcome alive after the list entry is erased. `active` is changed by
                // this coroutine and by the `cancel_tasks` calls it awaits, so `it` stays valid
                // across the robots.txt waits below.
                const auto finished = it->state;
                it = active.erase(it);
                // One failed page task ends the whole crawl. The others are cancelled and awaited
                // first, so none is still running when the exception leaves this function.
                if (finished->error) {
                    co_await cancel_tasks(active);
                    std::rethrow_exception(finished->error);
                }
                // Nothing to report or count, for instance when a stop came before the audit
                // began.
                if (!finished->result) {
                    continue;
                }
                ++pages_crawled;
                const QString page_url = QString::fromStdString(finished->result->value("url", std::string()));
                log_crawl(QStringLiteral("Page %1 processed: %2").arg(pages_crawled).arg(page_url));
                if (!single) {
                    const auto sink = crawl_log_sink();
                    for (const auto& link : finished->links) {
                        const QString norm_url = normalize_url(QString::fromStdString(link));
                        const std::string norm = norm_url.toStdString();
                        // The tests on the URL text come first and robots.txt last, since that one
                        // may have to wait for a fetch.
                        if (_should_skip_crawl_url(norm, sink)) {
                            continue;
                        }
                        if (norm.find(base_domain_) == std::string::npos || visited.count(norm_url)) {
                            continue;
                        }
                        if (_is_network_endpoint(norm, sink)) {
                            continue;
                        }
                        auto checking = check_robots_txt(norm_url);
                        const bool allowed = co_await checking;
                        if (!is_running_) {
                            // Stopped while robots.txt was fetched: the page is still reported,
                            // its links are not followed.
                            break;
                        }
                        if (allowed) {
                            log_crawl(QStringLiteral("Discovered new URL: %1").arg(norm_url), LogLevel::Debug);
                            queue.push_back(norm_url);
                        } else {
                            emit worker->log_signal(QStringLiteral("[INFO] Skipping %1 - robots.txt").arg(norm_url));
                        }
                    }
                }
                emit worker->result_signal(*finished->result);
            }
            if (is_running_ && !browser_->is_connected()) {
                // Its pages fail one by one as closed, which alone would end the crawl as if it had
                // completed with fewer pages.
                throw browser::BrowserError(browser::ErrorKind::TargetClosed,
                                            QStringLiteral("Browser error: Chromium exited during the crawl (%1)")
                                                .arg(browser_->connection()->close_reason()));
            }
        } else if (!is_running_) {
            co_await cancel_tasks(active);
            break;
        }
    }
    if (!active.empty()) {
        // The worker was stopped before its abort reached the loop.
        co_await cancel_tasks(active);
    }

    co_return pages_crawled;
}

// Audits one page and leaves the outcome in `task`. Exceptions are stored rather than thrown,
// because the scheduler drops a finished task without awaiting its coroutine and would not see
// them.
QCoro::Task<> OrvaneEngine::run_page_task(std::shared_ptr<PageTask> task, ScanWorker* worker)
{
    // The slot is already ours: the scheduler starts a task only when one is free.
    const auto slot_obtained = std::chrono::steady_clock::now();
    try {
        if (is_running_) {
            // Opening the page and its DevTools session does not touch the site, so it overlaps the
            // pacing delay; the navigation itself starts no earlier than the delay allows.
            task->page = co_await context_->new_page();
            // A stop or a cancellation may have come while the page was opening; the audit is then
            // skipped and the page closed below.
            if (is_running_ && !cancelled_pages_.count(task->page.get())) {
                const auto navigate_not_before = slot_obtained + PACING_DELAY;
                auto auditing = _audit_single_page(task->page, task->url, worker, true, navigate_not_before);
                auto raw = co_await auditing;
                if (raw) {
                    // The observer is called with the record before the processor is given it.
                    if (overrides_.raw_page_observer) {
                        overrides_.raw_page_observer(*raw);
                    }
                    PageResultProcessor processor(base_domain_, authorized_ids_, crawl_log_sink());
                    task->result = processor._process_raw_result(*raw);
                    for (const auto& link : raw->value("new_urls", Json::array())) {
                        if (link.is_string()) {
                            task->links.push_back(link.get<std::string>());
                        }
                    }
                }
            }
        }
    } catch (...) {
        task->error = std::current_exception();
    }
    if (task->page) {
        try {
            co_await task->page->close();
        } catch (...) {
            // Closing an already closed page or a dead browser: nothing left to release.
        }
        // The set holds bare addresses. Erasing this one while the task still owns the page
        // prevents a later page at the same address from being taken for a cancelled one.
        cancelled_pages_.erase(task->page.get());
    }
    // Set after the page is closed and before the notification, since the woken scheduler decides
    // by this flag.
    task->done = true;
    if (notifier_) {
        notifier_->notify();
    }
}

// Marks, closes, then waits, in three passes. The marking is complete before the first close
// because closing suspends, and other tasks may run on in the meantime.
QCoro::Task<> OrvaneEngine::cancel_tasks(std::list<ActiveTask>& active)
{
    for (auto& task : active) {
        if (task.state->page) {
            cancelled_pages_.insert(task.state->page.get());
        }
    }
    // Closing a page fails its pending calls at once, which ends its capture.
    for (auto& task : active) {
        if (task.state->page && !task.state->done) {
            // A task may be closing its own page at the same moment, so a failure here is ignored.
            try {
                co_await task.state->page->close();
            } catch (...) {
            }
        }
    }
    // Page tasks use the engine's members and the worker, so each has to end before the list lets
    // go of it.
    for (auto& task : active) {
        co_await task.coroutine;
    }
    active.clear();
}

// Keeps the coroutine so that `settle_stop` and `shutdown` can wait for the abort to finish.
void OrvaneEngine::start_abort(ScanWorker* worker)
{
    aborts_.push_back(abort(worker));
}

QCoro::Task<> OrvaneEngine::abort(ScanWorker* /*worker*/)
{
    if (is_cleaned_up_) {
        log_crawl(QStringLiteral("Abort called but already cleaned up"), LogLevel::Debug);
        co_return;
    }
    log_crawl(QStringLiteral("Aborting crawl - cleaning up browser resources"));
    // Both flags are set before the first wait: the first ends the crawl's loops, the second keeps
    // `run_crawl` and a repeated abort from closing the browser as well.
    is_running_ = false;
    is_cleaned_up_ = true;
    if (notifier_) {
        notifier_->notify();
    }
    // Gives the woken scheduler time to cancel its pages before the contexts are closed under
    // them.
    co_await QCoro::sleepFor(200ms);
    try {
        // Null when the stop came before the launch had finished.
        if (browser_) {
            for (const auto& context : browser_->contexts()) {
                co_await context->close();
            }
        }
        co_await close_browser();
    } catch (const std::exception& error) {
        logger().error(QStringLiteral("Browser shutdown error: ") + text_of(error), std::current_exception(), MODULE);
    }
    browser_.reset();
    context_.reset();
}

// Takes the pointer out before it waits, so a second caller finds null and returns at once. That
// caller does not wait for the closing to end, which is why `settle_stop` and `shutdown` await the
// aborts first.
QCoro::Task<> OrvaneEngine::close_browser()
{
    context_.reset();
    if (auto browser = std::exchange(browser_, nullptr)) {
        co_await browser->close();
        log_crawl(QStringLiteral("Browser closed successfully"), LogLevel::Debug);
        log_crawl(QStringLiteral("Automation driver stopped"), LogLevel::Debug);
    }
}

// Also closes the browser that a refused or failed crawl left open. Dropping the notifier makes
// later robots.txt checks behave as outside a crawl.
QCoro::Task<> OrvaneEngine::shutdown()
{
    // A stop's abort still closing the browser goes first: closing it here at the same time would
    // fail the abort's own calls.
    for (auto& pending : aborts_) {
        co_await pending;
    }
    aborts_.clear();
    try {
        co_await close_browser();
    } catch (const std::exception& error) {
        logger().error(QStringLiteral("Browser shutdown error: ") + text_of(error), std::current_exception(), MODULE);
    }
    browser_.reset();
    notifier_.reset();
}

// Tells whether a URL may be fetched and leaves the reason in `last_robots_reason_`. During a
// crawl, false can also mean that it was stopped, so callers look at `is_running_` before they act
// on the answer.
QCoro::Task<bool> OrvaneEngine::check_robots_txt(QString url, QString user_agent)
{
    const bool follow = overrides_.follow_robots.value_or(
        SettingsManager::get_instance().get(setting::FOLLOW_ROBOTS, APP_CONFIG.CRAWLER.FOLLOW_ROBOT_TEXT));
    if (!follow) {
        log_crawl(QStringLiteral("Robots.txt checking disabled by user setting"), LogLevel::Debug);
        last_robots_reason_ = QStringLiteral("robots.txt checking is disabled");
        co_return true;
    }
    const std::string origin = url_origin(url.toStdString());
    const auto rules = co_await robots_for_origin(origin);
    // The notifier exists from the start of a run until `shutdown`; without it `is_running_` says
    // nothing about a stop. This test has to precede the one for missing rules, which would read
    // an interrupted wait as "allowed".
    if (notifier_ && !is_running_) {
        // Stopped while waiting: the callers end the crawl without looking at the answer.
        last_robots_reason_ = QStringLiteral("the crawl was stopped");
        co_return false;
    }
    if (!rules) {
        log_crawl(QStringLiteral("No robots.txt found for %1, assuming allowed").arg(QString::fromStdString(origin)),
                  LogLevel::Debug);
        last_robots_reason_ =
            QStringLiteral("no robots.txt could be fetched from %1").arg(QString::fromStdString(origin));
        co_return true;
    }
    const bool allowed = rules->can_fetch(user_agent.toStdString(), url.toStdString());
    if (!allowed) {
        log_crawl(QStringLiteral("Robots.txt blocks crawling of %1").arg(url));
    }
    last_robots_reason_ = QStringLiteral("%1/robots.txt %2 %3 for %4")
                              .arg(QString::fromStdString(origin),
                                   allowed ? QStringLiteral("allows") : QStringLiteral("disallows"), url, user_agent);
    co_return allowed;
}

/// The fetch runs on a pool thread and its answer is handed over under `mutex`; `done` finishes after the
/// answer is stored, so that the crawl can await it without blocking its loop.
struct OrvaneEngine::RobotsFetch {
    std::mutex mutex;
    std::optional<robots::RobotsTxt> rules;
    // Rethrown to every check that waits for this fetch.
    std::exception_ptr failure;
    QFuture<void> done;
};

namespace {

// Runs on a pool thread. A 2xx body is parsed, and 401, 403 and 5xx forbid everything. Other
// statuses, such as 404, keep the initial "allow all". No answer at all gives an empty result,
// which `check_robots_txt` also treats as allowed.
std::optional<robots::RobotsTxt> fetch_robots(const net::Request& request, const QString& domain)
{
    const net::Response fetched = net::send_blocking(request);
    if (!fetched.answered()) {
        logger().log(QStringLiteral("Failed to fetch robots.txt for %1: %2").arg(domain, fetched.error),
                     LogLevel::Warning, QStringLiteral("Crawler"));
        return std::nullopt;
    }
    const int status = fetched.status;
    robots::RobotsTxt rules = robots::RobotsTxt::allow_all();
    if (status >= 200 && status < 300) {
        rules = robots::RobotsTxt::parse(std::string_view(fetched.body.constData(), std::size_t(fetched.body.size())));
    } else if (status == 401 || status == 403 || status >= 500) {
        rules = robots::RobotsTxt::disallow_all();
    }
    logger().log(QStringLiteral("Successfully fetched robots.txt for %1").arg(domain), LogLevel::Debug,
                 QStringLiteral("Crawler"));
    return rules;
}

} // namespace

// Caches the fetch rather than its answer, so an unanswered fetch is not repeated here either.
// `origin` is a reference and has to outlive the awaited task, as the local in `check_robots_txt`
// does.
QCoro::Task<std::optional<robots::RobotsTxt>> OrvaneEngine::robots_for_origin(const std::string& origin)
{
    // There is no suspension between this lookup and the insertion below, so two coroutines cannot
    // both start a fetch for one origin.
    auto cached = robots_cache_.find(origin);
    if (cached == robots_cache_.end()) {
        const QString domain = QString::fromStdString(origin);
        log_crawl(QStringLiteral("Fetching robots.txt for %1").arg(domain), LogLevel::Debug);
        // The fetch blocks, so it runs on a pool thread; concurrent checks share the one fetch.
        net::Request request;
        request.url = QUrl(domain + QStringLiteral("/robots.txt"));
        request.headers = {
            {QByteArrayLiteral("User-Agent"), QByteArray::fromStdString("Orvane-Crawler/" + APP_CONFIG.VERSION)},
            {QByteArrayLiteral("Accept"), QByteArrayLiteral("text/plain, */*")},
            // One request per origin and crawl: no connection is kept open to the site.
            {QByteArrayLiteral("Connection"), QByteArrayLiteral("close")}};
        request.timeout = ROBOTS_TIMEOUT;
        // A public file: redirects are followed wherever they lead, as a browser would.
        request.redirects = net::Redirects::any;
        request.proxy = overrides_.robots_proxy;
        auto fetch = std::make_shared<RobotsFetch>();
        // Copies share one state, so the copy captured by the pool job completes the future stored
        // in `done`.
        QFutureInterface<void> finished;
        finished.reportStarted();
        fetch->done = finished.future();
        QThreadPool::globalInstance()->start(std::function<void()>(
            handed_off([request = std::move(request), domain, fetch, finished]() mutable {
                std::optional<robots::RobotsTxt> rules;
                std::exception_ptr failure;
                try {
                    rules = fetch_robots(request, domain);
                } catch (...) {
                    // An exception must not escape on the pool thread, so it is carried over to
                    // the waiting coroutines.
                    failure = std::current_exception();
                }
                {
                    std::lock_guard lock(fetch->mutex);
                    fetch->rules = std::move(rules);
                    fetch->failure = failure;
                }
                finished.reportFinished();
            })));
        cached = robots_cache_.emplace(origin, std::move(fetch)).first;
    }
    // Held by value so that the fetch stays alive during the waits without going back through the
    // map iterator.
    const std::shared_ptr<RobotsFetch> fetch = cached->second;
    QFuture<void> done = fetch->done;
    if (notifier_ && !done.isFinished()) {
        // The fetch itself cannot be interrupted, but a stop must not wait for a slow server: the
        // wait ends with the fetch or with the stop, whichever comes first.
        QFutureWatcher<void> watcher;
        // Connected before the future is set; otherwise a fetch that finishes in between could go
        // unnoticed.
        QObject::connect(&watcher, &QFutureWatcherBase::finished, notifier_.get(), &CrawlNotifier::notify);
        watcher.setFuture(done);
        // Finishing pages also wake this loop, hence the repeated test. Such a notification is not
        // lost to the scheduler, which looks at the `done` flags before it sleeps.
        while (!done.isFinished() && is_running_) {
            auto woken = notifier_->next_change(MAIN_LOOP_WAIT);
            co_await woken;
        }
        if (!done.isFinished()) {
            // Empty because of the stop, not because the server failed to answer; the fetch goes
            // on and keeps its own state alive through the shared pointer.
            co_return std::nullopt;
        }
    }
    co_await done;
    std::optional<robots::RobotsTxt> rules;
    {
        std::lock_guard lock(fetch->mutex);
        if (fetch->failure) {
            std::rethrow_exception(fetch->failure);
        }
        // A copy: every later check of this origin reads the same answer, and co_return moves from
        // what it is given.
        rules = fetch->rules;
    }
    co_return rules;
}

} // namespace orvane
