// Page capture: one page loaded with its tracking requests recorded, its consent banner clicked,
// the page-auditor script run and its same-site links collected.

#include "core/analysis/auditor.h"
#include "core/analysis/url_filters.h"
#include "core/browser/browser_error.h"
#include "core/browser/dom_scripts.h"
#include "core/browser/session.h"
#include "core/config.h"
#include "core/crawl/crawl_timing.h"
#include "core/crawl/crawler.h"
#include "core/crawl/page_capture.h"
#include "core/crawl/playwright_manager.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace orvane {

using namespace std::chrono_literals;

namespace {

const QString MODULE = QStringLiteral("Crawler");

void log_capture(const QString& message, LogLevel level = LogLevel::Info)
{
    logger().log(message, level, MODULE);
}

std::string lowered(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool contains_any(std::string_view url, const std::vector<std::string>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [url](const std::string& pattern) { return url.find(pattern) != std::string_view::npos; });
}

bool ends_with_any(std::string_view url, std::initializer_list<std::string_view> suffixes)
{
    return std::any_of(suffixes.begin(), suffixes.end(), [url](std::string_view s) { return url.ends_with(s); });
}

/// Every signature of the catalogue and every container pattern, lower-cased once.
const std::vector<std::string>& unified_signatures()
{
    static const std::vector<std::string> signatures = [] {
        std::vector<std::string> all;
        for (const auto& signature : TagAuditor::get_all_signatures()) {
            all.push_back(lowered(signature));
        }
        return all;
    }();
    return signatures;
}

std::vector<std::string> ignore_extensions_setting()
{
    return SettingsManager::get_instance().get(setting::IGNORE_EXTENSIONS, APP_CONFIG.CRAWLER.IGNORE_EXTENSIONS);
}

QString page_auditor_path(const QString& override_path)
{
    if (!override_path.isEmpty()) {
        return override_path;
    }
    return PlaywrightManager::get_resource_path(QStringLiteral("src/core/crawl/page_auditor.js"));
}

/// The links of a page as the crawl follows them: absolute, without fragment, query and trailing "/".
std::vector<std::string> same_site_links(const nlohmann::ordered_json& hrefs, const QUrl& page_url,
                                         const std::string& base_domain)
{
    std::vector<std::string> links;
    if (!hrefs.is_array()) {
        return links;
    }
    const auto sink = [](std::string_view message, LogLevel level) {
        logger().log(message, level, "Crawler");
    };
    for (const auto& href : hrefs) {
        if (!href.is_string()) {
            continue;
        }
        std::string link = href.get<std::string>();
        if (link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0) {
            link = page_url.resolved(QUrl(QString::fromStdString(link))).toString().toStdString();
        }
        // "mailto:sales@example.com" names the site too, but only web pages can be crawled.
        if (link.rfind("http://", 0) != 0 && link.rfind("https://", 0) != 0) {
            continue;
        }
        link = link.substr(0, link.find('#'));
        link = link.substr(0, link.find('?'));
        while (!link.empty() && link.back() == '/') {
            link.pop_back();
        }
        if (_should_skip_crawl_url(link, sink) || link.find(base_domain) == std::string::npos) {
            continue;
        }
        links.push_back(std::move(link));
    }
    return links;
}

/// The consent banners' accept buttons, in the order they are tried.
const char* const CONSENT_SELECTORS[] = {
    "[data-modal=\"accept-cookies\"]",
    "[data-modal=\"agree-cookies\"]",
    "#__tealiumGDPRecModal #consent_prompt_submit",
    "#onetrust-accept-btn-handler",
    "#CybotCookiebotDialogBodyLevelButtonLevelOptinAllowAll",
    "button:has-text('Accept All')",
    "button:has-text('I Agree')",
};

/// A function (run in the isolated world) answering the index of the first selector whose first
/// match is visible, or -1.
QString consent_probe_function()
{
    QStringList finders;
    for (const char* selector : CONSENT_SELECTORS) {
        finders << QStringLiteral("() => ") + browser::query_selector_expression(QString::fromLatin1(selector));
    }
    return QStringLiteral("() => { const visible = ") + QString::fromLatin1(browser::IS_VISIBLE_FUNCTION) +
           QStringLiteral("; const finders = [") + finders.join(QStringLiteral(", ")) +
           QStringLiteral("]; for (let i = 0; i < finders.length; i++) {"
                          " const element = finders[i](); if (element && visible.call(element)) return i; }"
                          " return -1; }");
}

/// Subscriptions of one capture on the sessions it watches, removed when the capture ends.
class CaptureSubscriptions {
public:
    void add(const std::shared_ptr<browser::Session>& session, browser::Session::SubscriptionId id)
    {
        subscriptions_.emplace_back(session, id);
    }
    ~CaptureSubscriptions()
    {
        for (const auto& [session, id] : subscriptions_) {
            if (auto alive = session.lock()) {
                alive->off(id);
            }
        }
    }

private:
    std::vector<std::pair<std::weak_ptr<browser::Session>, browser::Session::SubscriptionId>> subscriptions_;
};

/// Records a session's requests, responses and frame insertions into the capture.
void subscribe_capture(const std::shared_ptr<browser::Session>& session, const std::shared_ptr<CaptureState>& capture,
                       const std::vector<std::string>& ignore_extensions, CaptureSubscriptions& subscriptions)
{
    using Json = nlohmann::ordered_json;
    const std::string session_id = session->id();
    subscriptions.add(
        session, session->on("Network.requestWillBeSent", [capture, ignore_extensions, session_id](const Json& params) {
            const auto request = params.value("request", Json::object());
            const std::string request_url = lowered(request.value("url", std::string()));
            // The event's own resource type ("Script", "XHR", "Ping", ...) is the hint the catalogue's
            // type names were written for.
            const std::string hint = lowered(params.value("type", std::string("other")));
            const std::string type = OrvaneEngine::detect_request_type(request_url, hint);
            const bool tracked = OrvaneEngine::should_track_request(type, request_url, ignore_extensions);
            capture->on_request(session_id, params, request_url, type, tracked);
        }));
    subscriptions.add(session, session->on("Network.responseReceived",
                                           [capture](const Json& params) { capture->on_response(params); }));
    subscriptions.add(session, session->on("Page.frameAttached",
                                           [capture](const Json& params) { capture->on_frame_attached(params); }));
}

/// The DevTools resource types of the assets the user chose not to load.
std::vector<std::string> blocked_resource_types()
{
    static const std::pair<const char*, const char*> types[] = {
        {"image", "Image"}, {"font", "Font"}, {"stylesheet", "Stylesheet"}, {"media", "Media"}};
    const TextList chosen = SettingsManager::get_instance().get(setting::BLOCK_ASSETS);
    std::vector<std::string> blocked;
    for (const auto& [key, resource_type] : types) {
        if (std::find(chosen.begin(), chosen.end(), key) != chosen.end()) {
            blocked.emplace_back(resource_type);
        }
    }
    return blocked;
}

/**
 * Holds back every request of the blocked resource types in this session and fails it, except a
 * request to a vendor: tags and pixels still load, so they still fire and are still captured. Only
 * the blocked types are intercepted; every other request goes out untouched.
 */
std::vector<browser::Deferred<nlohmann::ordered_json>> block_assets(const std::shared_ptr<browser::Session>& session,
                                                                    const std::vector<std::string>& resource_types,
                                                                    CaptureSubscriptions& subscriptions)
{
    using Json = nlohmann::ordered_json;
    std::vector<browser::Deferred<Json>> calls;
    if (resource_types.empty()) {
        return calls;
    }
    const std::weak_ptr<browser::Session> weak = session;
    subscriptions.add(session, session->on("Fetch.requestPaused", [weak](const Json& params) {
        const auto alive = weak.lock();
        if (!alive) {
            return;
        }
        const std::string request_id = params.value("requestId", std::string());
        const std::string url = lowered(params.value("request", Json::object()).value("url", std::string()));
        Json answer = Json::object();
        answer["requestId"] = request_id;
        if (contains_any(url, unified_signatures())) {
            alive->call("Fetch.continueRequest", answer);
        } else {
            answer["errorReason"] = "BlockedByClient";
            alive->call("Fetch.failRequest", answer);
        }
    }));
    Json patterns = Json::array();
    for (const auto& resource_type : resource_types) {
        Json pattern = Json::object();
        pattern["urlPattern"] = "*";
        pattern["resourceType"] = resource_type;
        pattern["requestStage"] = "Request";
        patterns.push_back(std::move(pattern));
    }
    Json enable = Json::object();
    enable["patterns"] = std::move(patterns);
    calls.push_back(session->call("Fetch.enable", enable));
    return calls;
}

/// Sends, without waiting, what a session needs before its target runs: requests with their
/// initiators and asynchronous stacks, and no pause on a `debugger;` statement (which would
/// otherwise stop the target for ever).
std::vector<browser::Deferred<nlohmann::ordered_json>> enable_capture(const std::shared_ptr<browser::Session>& session,
                                                                      bool frame_events)
{
    using Json = nlohmann::ordered_json;
    // Parameters are built outside the calls: GCC 12 miscompiles brace-initialised JSON with string
    // literals inside coroutines.
    Json skip_pauses = Json::object();
    skip_pauses["skip"] = true;
    Json stack_depth = Json::object();
    stack_depth["maxDepth"] = 32;
    std::vector<browser::Deferred<Json>> calls;
    calls.push_back(session->call("Network.enable"));
    calls.push_back(session->call("Debugger.enable"));
    calls.push_back(session->call("Debugger.setSkipAllPauses", skip_pauses));
    calls.push_back(session->call("Debugger.setAsyncCallStackDepth", stack_depth));
    if (frame_events) {
        calls.push_back(session->call("Page.enable"));
    }
    return calls;
}

/// Says where a page was given up: the step under way, the deadline it had and how long it ran.
/// A page lost to a busy machine and one lost to its own fault read differently here.
void log_given_up(const QString& url, const CaptureState& capture)
{
    using std::chrono::milliseconds;
    const auto now = std::chrono::steady_clock::now();
    const auto& step = capture.step();
    log_capture(QStringLiteral("Page given up: %1 during the %2 (deadline %3 ms; %4 ms in that step, %5 ms since the "
                               "capture began)")
                    .arg(url, QString::fromStdString(step.name))
                    .arg(step.deadline.count())
                    .arg(std::chrono::duration_cast<milliseconds>(now - step.started).count())
                    .arg(std::chrono::duration_cast<milliseconds>(now - capture.started()).count()),
                LogLevel::Warning);
}

} // namespace

std::string OrvaneEngine::detect_request_type(std::string_view url, std::string_view hint)
{
    if ((hint == "image" || hint == "other") && contains_any(url, unified_signatures())) {
        return "beacon";
    }
    const auto& tracked = APP_CONFIG.CRAWLER.TRACK_NETWORK_TYPES;
    if (std::find(tracked.begin(), tracked.end(), hint) != tracked.end()) {
        return std::string(hint);
    }
    if (url.ends_with(".js") || url.find("/js/") != std::string_view::npos ||
        url.find("javascript") != std::string_view::npos) {
        return "script";
    }
    if (url.ends_with(".css") || url.find("/css/") != std::string_view::npos) {
        return "stylesheet";
    }
    if (ends_with_any(url, {".png", ".jpg", ".jpeg", ".gif", ".svg", ".webp", ".ico"})) {
        return "image";
    }
    if (ends_with_any(url, {".woff", ".woff2", ".ttf", ".eot"})) {
        return "font";
    }
    if (url.find("/api/") != std::string_view::npos || url.find("graphql") != std::string_view::npos) {
        return "fetch";
    }
    if (url.find("pixel") != std::string_view::npos || url.find("collect") != std::string_view::npos ||
        url.find("beacon") != std::string_view::npos) {
        return "beacon";
    }
    return std::string(hint);
}

bool OrvaneEngine::should_track_request(std::string_view type, std::string_view url,
                                        const std::vector<std::string>& ignore_extensions)
{
    if (contains_any(url, unified_signatures())) {
        return true;
    }
    const auto& crawler = APP_CONFIG.CRAWLER;
    if (std::find(crawler.BLOCK_ASSETS.begin(), crawler.BLOCK_ASSETS.end(), type) != crawler.BLOCK_ASSETS.end()) {
        return false;
    }
    if (std::find(crawler.TRACK_NETWORK_TYPES.begin(), crawler.TRACK_NETWORK_TYPES.end(), type) ==
        crawler.TRACK_NETWORK_TYPES.end()) {
        return false;
    }
    for (const auto& protocol : crawler.IGNORE_PROTOCOLS) {
        if (url.starts_with(protocol)) {
            return false;
        }
    }
    const std::string_view path = url.substr(0, url.find('?'));
    for (const auto& extension : ignore_extensions) {
        if (path.ends_with(extension)) {
            return false;
        }
    }
    return !contains_any(url, crawler.INFRA_PATTERNS) && !contains_any(url, crawler.NOISE_PATTERNS);
}

QCoro::Task<std::optional<OrvaneEngine::Json>>
OrvaneEngine::_audit_single_page(std::shared_ptr<browser::Page> page, QString url, ScanWorker* worker,
                                 bool collect_network,
                                 std::optional<std::chrono::steady_clock::time_point> navigate_not_before)
{
    log_capture(QStringLiteral("Auditing page: %1").arg(url));
    int timeout = request_timeout_ms();
    if (!first_page_started_) {
        timeout = std::max(int(timeout * 1.5), 45000);
        first_page_started_ = true;
        log_capture(QStringLiteral("First page - using extended timeout: %1ms").arg(timeout), LogLevel::Debug);
        emit worker->log_signal(QStringLiteral("[INFO] First page loading (may take longer)..."));
    }
    const std::vector<std::string> ignore_extensions = ignore_extensions_setting();
    const std::vector<std::string> blocked_types = blocked_resource_types();

    // A missing script is not a page failure: it ends the crawl.
    QFile script_file(page_auditor_path(overrides_.page_auditor_path));
    if (!script_file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("Cannot read the page auditor script ") +
                                 script_file.fileName().toStdString() + std::string(": ") +
                                 script_file.errorString().toStdString());
    }
    const QString script = QString::fromUtf8(script_file.readAll());

    log_capture(QStringLiteral("Setting up CDP session for %1").arg(url), LogLevel::Debug);
    auto session = co_await page->new_cdp_session();
    auto capture = std::make_shared<CaptureState>(page->session()->id());
    CaptureSubscriptions subscriptions;
    subscribe_capture(session, capture, ignore_extensions, subscriptions);
    // Cross-site frames and workers run in targets of their own: their requests are the page's too.
    // Each is set up while still paused, so that not even its first request is missed; a child
    // that never answers holds nothing up, since nothing waits for these replies.
    const auto child_observer = page->on_child_attached(
        [capture, ignore_extensions, blocked_types, &subscriptions, url](const browser::ChildTarget& child) {
            log_capture(QStringLiteral("Capturing %1 %2 of %3")
                            .arg(QString::fromStdString(CaptureState::context_of(child.type)),
                                 QString::fromStdString(child.url), url),
                        LogLevel::Debug);
            capture->add_child(child.session->id(), child.type, child.target_id, child.url, child.parent_session_id);
            subscribe_capture(child.session, capture, ignore_extensions, subscriptions);
            enable_capture(child.session, child.type == "iframe");
            if (child.type == "iframe") {
                block_assets(child.session, blocked_types, subscriptions);
            }
        });
    struct ObserverGuard {
        std::shared_ptr<browser::Page> page;
        std::uint64_t id;
        ~ObserverGuard() { page->off_child_attached(id); }
    } observer_guard{page, child_observer};

    // Written at once and answered in order.
    auto enabling = enable_capture(session, /*frame_events=*/true);
    for (auto& call : block_assets(session, blocked_types, subscriptions)) {
        enabling.push_back(std::move(call));
    }
    for (auto& call : enabling) {
        co_await call;
    }
    if (navigate_not_before) {
        const auto pacing_left =
            std::chrono::ceil<std::chrono::milliseconds>(*navigate_not_before - std::chrono::steady_clock::now());
        capture->enter_step("pacing delay", std::max(pacing_left, std::chrono::milliseconds(0)));
        co_await sleep_until(*navigate_not_before);
    }

    std::optional<Json> record;
    std::optional<QString> failure;
    bool closed = false;
    try {
        record = co_await capture_page(page, url, worker, timeout, ignore_extensions, script, capture);
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
        closed = is_closed_failure(error);
        if (!closed && !cancelled_pages_.count(page.get())) {
            logger().error(QStringLiteral("Audit failed for %1: %2").arg(url, *failure), std::current_exception(),
                           MODULE);
        }
    }
    if (failure) {
        if (!cancelled_pages_.count(page.get())) {
            log_given_up(url, *capture);
        }
        if (cancelled_pages_.count(page.get())) {
            log_capture(QStringLiteral("Audit cancelled for %1").arg(url), LogLevel::Debug);
        } else if (closed) {
            log_capture(QStringLiteral("Audit failed for %1 - browser context closed").arg(url), LogLevel::Warning);
        } else {
            emit worker->log_signal(QStringLiteral("[INFO] Audit failed for %1: %2").arg(url, *failure));
        }
        record.reset();
    }
    if (record && collect_network) {
        (*record)["raw_requests"] = capture->entries_json();
    }
    try {
        co_await session->detach();
    } catch (...) {
        // The page may already be gone; the session is detached either way.
    }
    log_capture(QStringLiteral("CDP session detached for %1").arg(url), LogLevel::Debug);
    co_return record;
}

QCoro::Task<std::optional<OrvaneEngine::Json>>
OrvaneEngine::capture_page(std::shared_ptr<browser::Page> page, QString url, ScanWorker* worker, int timeout_ms,
                           const std::vector<std::string>& /*ignore_extensions*/, QString script,
                           std::shared_ptr<CaptureState> capture)
{
    if (!is_running_) {
        log_capture(QStringLiteral("Audit cancelled for %1 - engine not running").arg(url), LogLevel::Debug);
        co_return std::nullopt;
    }
    log_capture(QStringLiteral("Navigating to %1").arg(url), LogLevel::Debug);
    // Arguments are named locals: GCC 12 destroys temporaries inside co_await twice.
    const browser::NavigateOptions until_dom{browser::WaitUntil::DomContentLoaded,
                                             std::chrono::milliseconds(timeout_ms)};
    capture->enter_step("navigation to DOMContentLoaded", std::chrono::milliseconds(timeout_ms));
    auto navigating = page->goto_url(url, until_dom);
    co_await navigating;
    log_capture(QStringLiteral("Page loaded: %1").arg(url), LogLevel::Debug);

    if (is_running_) {
        std::optional<QString> interrupted;
        capture->enter_step("initial settle", 2000ms);
        try {
            co_await page->wait_for_timeout(2000ms);
        } catch (const std::exception& error) {
            interrupted = QString::fromStdString(error.what());
        }
        if (interrupted) {
            log_capture(QStringLiteral("Initial wait interrupted for %1: %2").arg(url, *interrupted), LogLevel::Debug);
            co_return std::nullopt;
        }
        log_capture(QStringLiteral("Initial wait complete for %1").arg(url), LogLevel::Debug);
    }
    if (!is_running_) {
        co_return std::nullopt;
    }

    // With auto-accept off the banners stay as they are: the audit shows what fires without consent.
    if (SettingsManager::get_instance().get(setting::BYPASS_CONSENT)) {
        capture->enter_step("consent banner step", page->default_timeout());
        co_await _bypass_consent_gate(page);
    } else {
        log_capture(QStringLiteral("Consent banner left untouched on %1 (auto-accept is off)").arg(url),
                    LogLevel::Debug);
    }

    if (is_running_) {
        std::optional<QString> interrupted;
        capture->enter_step("final settle", 1000ms);
        try {
            co_await page->wait_for_timeout(1000ms);
        } catch (const std::exception& error) {
            interrupted = QString::fromStdString(error.what());
        }
        if (interrupted) {
            log_capture(QStringLiteral("Final wait interrupted for %1: %2").arg(url, *interrupted), LogLevel::Debug);
            co_return std::nullopt;
        }
    }

    log_capture(QStringLiteral("Executing page auditor script on %1").arg(url), LogLevel::Debug);
    capture->enter_step("page auditor script", page->default_timeout());
    Json dom = co_await page->evaluate(script);
    log_capture(QStringLiteral("Page auditor script completed for %1").arg(url), LogLevel::Debug);

    std::vector<std::string> links;
    std::optional<QString> link_error;
    capture->enter_step("link collection", page->default_timeout());
    try {
        auto reading = page->eval_on_selector_all(QStringLiteral("a[href]"), QStringLiteral("e => e.href"));
        const Json hrefs = co_await reading;
        links = same_site_links(hrefs, QUrl(url), base_domain_);
    } catch (const std::exception& error) {
        link_error = QString::fromStdString(error.what());
    }
    if (link_error) {
        log_capture(QStringLiteral("Error extracting URLs from %1: %2").arg(url, *link_error), LogLevel::Warning);
    }
    log_capture(QStringLiteral("Found %1 new URLs from %2").arg(links.size()).arg(url), LogLevel::Debug);
    log_capture(QStringLiteral("Audit completed for %1: %2 network requests captured").arg(url).arg(capture->total()));
    (void)worker;

    Json record = Json::object();
    record["url"] = url.toStdString();
    record["new_urls"] = links;
    record["raw_requests"] = Json::array();
    record["raw_dom_data"] = std::move(dom);
    record["consent_given"] = true;
    co_return record;
}

QCoro::Task<> OrvaneEngine::_bypass_consent_gate(std::shared_ptr<browser::Page> page)
{
    std::optional<QString> failure;
    try {
        // One round trip finds which selector, tried in order, first finds a visible element -
        // what trying them one by one would find - so that only that one is looked up and clicked.
        auto probing = page->eval_on_selector_all(QStringLiteral(":root"), consent_probe_function());
        const Json probe = co_await probing;
        const int index = probe.is_array() && !probe.empty() && probe[0].is_number_integer() ? probe[0].get<int>() : -1;
        if (index >= 0 && std::size_t(index) < std::size(CONSENT_SELECTORS)) {
            const QString selector = QString::fromLatin1(CONSENT_SELECTORS[index]);
            if (auto element = co_await page->query_selector(selector)) {
                log_capture(QStringLiteral("Bypassed consent gate using selector: %1").arg(selector), LogLevel::Debug);
                co_await element->click();
            }
        }
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    if (failure) {
        log_capture(QStringLiteral("Failed to bypass consent gate: %1").arg(*failure), LogLevel::Debug);
    }
}

bool OrvaneEngine::is_closed_failure(const std::exception& error)
{
    // The automation layer knows why a call failed; the wording of its message is not a contract,
    // and a page's own error text may well contain the same words.
    const auto* browser_error = dynamic_cast<const browser::BrowserError*>(&error);
    return browser_error && browser_error->is_target_closed();
}

} // namespace orvane
