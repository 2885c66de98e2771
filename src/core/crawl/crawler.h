#pragma once

#include "core/browser/browser.h"
#include "core/browser/browser_context.h"
#include "core/browser/page.h"
#include "core/consent/consent.h"
#include "core/crawl/crawl_mode.h"
#include "core/robots/robots_txt.h"

#include <QFuture>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvane {

class ScanWorker;
class CaptureState;

/// Values that replace the user's settings for one crawl (the headless runner's options, tests).
struct CrawlOverrides {
    std::optional<int> max_concurrent_pages;
    std::optional<int> request_timeout_ms;
    std::optional<bool> follow_robots;
    std::optional<QString> user_agent;
    std::optional<bool> headless;
    /// The route of the robots.txt requests, which leave outside the browser; unset: the system's and
    /// the environment's proxies, as for every other request.
    std::optional<QNetworkProxy> robots_proxy;
    /// The Chromium executable; empty: the browser runtime's choice.
    QString chromium_executable;
    /// Appended to the launch flags (for example host-resolver rules).
    QStringList chromium_args;
    /// The page-auditor script; empty: the installed one.
    QString page_auditor_path;
    /// Sees every raw page record, on the crawl thread, before it is processed (diagnostics, tests).
    std::function<void(const nlohmann::ordered_json&)> raw_page_observer;
    /// The consent action of this crawl; unset: the user's settings (`bypass_consent`, `consent_action`).
    std::optional<consent::Action> consent_action;
    /// Visits exactly these pages, in this order, and follows no links (a second run over the pages
    /// of a first one); empty: the crawl starts from its start URL as usual.
    std::vector<QString> page_list;
    /// Sees what the consent step did on each page: the page URL, the outcome (one of
    /// `consent::steps`) and the selector clicked, if any; on the crawl thread.
    std::function<void(const QString& url, std::string_view outcome, const QString& selector)> consent_step_observer;
};

/**
 * Runs one crawl of one website on the crawl thread's event loop: site access, Chromium, robots.txt,
 * breadth-first page tasks with bounded concurrency and pacing, page capture and page result
 * processing, and the reports to the scan worker. One engine serves exactly one crawl.
 */
class OrvaneEngine {
public:
    using Json = nlohmann::ordered_json;

    OrvaneEngine();
    ~OrvaneEngine();
    OrvaneEngine(const OrvaneEngine&) = delete;
    OrvaneEngine& operator=(const OrvaneEngine&) = delete;

    void set_authorized_ids(const std::vector<std::string>& ids);
    void set_overrides(CrawlOverrides overrides) { overrides_ = std::move(overrides); }

    /// False when the crawl did not run (site not registered, browser launch failure, robots.txt
    /// refusal); true otherwise, a stopped crawl included. Unexpected errors propagate.
    QCoro::Task<bool> run_crawl(QString start_url, ScanWorker* worker, CrawlMode crawl_mode = CrawlMode::SinglePage,
                                bool guest_mode = false);
    /// Stops the crawl and shuts the browser down; safe to call more than once.
    QCoro::Task<> abort(ScanWorker* worker);
    /// Starts `abort` on the crawl loop without waiting for it (the stop request's entry point).
    void start_abort(ScanWorker* worker);
    QCoro::Task<bool> check_robots_txt(QString url, QString user_agent = QStringLiteral("Orvane-Crawler"));

    /// Loads one page and returns its raw page record, or nothing when it cannot be captured. The
    /// page's DevTools session is set up at once; the navigation waits for `navigate_not_before`.
    QCoro::Task<std::optional<Json>>
    _audit_single_page(std::shared_ptr<browser::Page> page, QString url, ScanWorker* worker,
                       bool collect_network = true,
                       std::optional<std::chrono::steady_clock::time_point> navigate_not_before = std::nullopt);
    QCoro::Task<> _bypass_consent_gate(std::shared_ptr<browser::Page> page);

    /// Ends whatever the crawl left running (browser process, profile); for the worker's clean-up.
    QCoro::Task<> shutdown();

    /// Why the last robots.txt check answered as it did, for the runner's robots check.
    const QString& last_robots_reason() const { return last_robots_reason_; }

    bool is_running() const { return is_running_; }
    bool is_cleaned_up() const { return is_cleaned_up_; }
    const std::string& base_domain() const { return base_domain_; }

    /// The request type from the URL and the resource type Chromium reported (lower case).
    static std::string detect_request_type(std::string_view url, std::string_view hint);
    /// Whether a request of this type and URL belongs in the page's captured requests.
    static bool should_track_request(std::string_view type, std::string_view url,
                                     const std::vector<std::string>& ignore_extensions);
    /// Whether a capture failure means the page, its context or the browser went away (a closed
    /// target), which page capture reports as a closed context rather than as an audit failure.
    static bool is_closed_failure(const std::exception& error);
    /// Cut at "#", then every trailing "/" removed.
    static QString normalize_url(const QString& url);
    /// The user agent a crawl with these overrides uses: the override, else the settings', else the
    /// catalogue's bot identity.
    static QString effective_user_agent(const CrawlOverrides& overrides);
    /// Whether a crawl with these overrides asks a consent question of its own (an explicit consent
    /// action, or refusing): such crawls load the site's stylesheets, which decide what a banner shows.
    static bool consent_aware(const CrawlOverrides& overrides);

private:
    struct PageTask;
    struct ActiveTask;
    /// How the start phase after the launch ended.
    enum class StartOutcome { Ready, Stopped, Refused };

    /// robots.txt for the start URL, the browser context and the warm-up.
    QCoro::Task<StartOutcome> prepare_crawl(QString start_url, ScanWorker* worker, QString user_agent);
    /// The main loop from this queue; returns the number of pages crawled.
    QCoro::Task<int> crawl_pages(std::list<QString> queue, ScanWorker* worker, bool single, std::size_t max_pages,
                                 std::size_t slot_count);
    /// Ends a crawl stopped during its start phase once the stop has closed the browser.
    QCoro::Task<> settle_stop();

    QCoro::Task<> run_page_task(std::shared_ptr<PageTask> task, ScanWorker* worker);
    QCoro::Task<> cancel_tasks(std::list<ActiveTask>& active);
    QCoro::Task<std::optional<Json>> capture_page(std::shared_ptr<browser::Page> page, QString url, ScanWorker* worker,
                                                  int timeout_ms, const std::vector<std::string>& ignore_extensions,
                                                  QString script, std::shared_ptr<CaptureState> capture);
    /// What the consent step did on a page, for the step observer.
    struct ConsentStep {
        std::string_view outcome;
        QString selector;
    };
    QCoro::Task<ConsentStep> accept_consent(std::shared_ptr<browser::Page> page);
    /// Clicks the first visible reject control; a banner without one is left as it is.
    QCoro::Task<ConsentStep> refuse_consent(std::shared_ptr<browser::Page> page, QString url);
    QCoro::Task<> close_browser();
    QCoro::Task<std::optional<robots::RobotsTxt>> robots_for_origin(const std::string& origin);
    int request_timeout_ms() const;

    std::shared_ptr<browser::Browser> browser_;
    std::shared_ptr<browser::BrowserContext> context_;
    /// One robots.txt fetch per origin, shared by every check of that origin.
    struct RobotsFetch;
    std::map<std::string, std::shared_ptr<RobotsFetch>> robots_cache_;
    CrawlOverrides overrides_;
    std::vector<std::string> authorized_ids_;
    std::string base_domain_;
    QString last_robots_reason_;
    bool is_running_ = false;
    bool is_cleaned_up_ = false;
    bool first_page_started_ = false;
    std::unique_ptr<class CrawlNotifier> notifier_;
    std::set<const browser::Page*> cancelled_pages_;
    std::vector<QCoro::Task<>> aborts_;
    /// The consent decisions of the crawl's one browser context, which every page shares.
    std::shared_ptr<consent::Ledger> consent_ledger_ = std::make_shared<consent::Ledger>();
};

} // namespace orvane
