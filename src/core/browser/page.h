#pragma once

#include "core/browser/connection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::browser {

class BrowserContext;
class ElementHandle;
class Session;
struct ContextOptions;

/// When a navigation counts as done.
enum class WaitUntil {
    /// The response committed (the new document exists).
    Commit,
    /// The new document fired DOMContentLoaded.
    DomContentLoaded,
    /// The new document fired load.
    Load,
};

struct NavigateOptions {
    WaitUntil wait_until = WaitUntil::DomContentLoaded;
    /// The whole navigation, response and wait included; the page's default when absent.
    std::optional<Millis> timeout;
};

/// A frame or worker running in a target of its own below a page: a cross-site frame ("iframe"),
/// a "worker", a "service_worker" of the page's origin or a "shared_worker" the page uses.
struct ChildTarget {
    std::shared_ptr<Session> session;
    std::string type;
    std::string target_id;
    std::string url;
    /// The session the child was attached through: the page's own, or that of the frame it runs in.
    std::string parent_session_id;
};

/// Sees every child of a page while the child is still paused: commands it sends on the child's
/// session take effect before the child runs its first line of script.
using ChildObserver = std::function<void(const ChildTarget&)>;

struct NavigationResult {
    std::string frame_id;
    /// Empty for a navigation inside the same document (a fragment change).
    std::string loader_id;
};

/**
 * A tab of a `BrowserContext`, with its own DevTools session.
 *
 * Every operation is awaitable on the owning thread and has a deadline (its own or the context's
 * `default_timeout`). When the page is closed — by `close`, by its context or browser closing, by
 * a crash, or by Chromium dying — pending operations fail at once with a `BrowserError` whose text
 * contains "Target closed"; operations started afterwards fail with "Page, context or browser has
 * been closed".
 *
 * Hostile pages are contained: JavaScript dialogs (alert, confirm, prompt, beforeunload) are
 * accepted automatically, downloads are denied, pop-ups are closed, and a page stuck in a script
 * loop or a never-ending load is stopped when its deadline passes and can always be closed.
 */
class Page : public std::enable_shared_from_this<Page> {
    struct Token {};

public:
    Page(Token, std::weak_ptr<BrowserContext> context, std::weak_ptr<Connection> connection,
         std::shared_ptr<Session> session, Millis default_timeout);
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    /**
     * Navigates the main frame and waits for `options.wait_until`. Throws `BrowserError`:
     * Navigation when Chromium reports a network error ("net::ERR_NAME_NOT_RESOLVED"; an HTTP error
     * status is not one), Timeout when the deadline passes (the load is stopped first, so the page
     * stays usable), TargetClosed when the page goes away meanwhile.
     */
    QCoro::Task<NavigationResult> goto_url(QString url, NavigateOptions options = {});

    /// Waits inside the page; fails with "Target closed" as soon as the page is closed.
    QCoro::Task<> wait_for_timeout(Millis duration);

    /**
     * Evaluates script text in the main frame's main world (page globals are visible) and returns
     * the result as JSON: a function value is called without arguments and a promise is awaited;
     * undefined becomes null. The script must be one expression. Throws `BrowserError`
     * (Evaluation) when the script throws; on timeout the running script is terminated.
     */
    QCoro::Task<Json> evaluate(QString script);

    /// `function(element)` over every element matching the CSS selector, in document order; runs
    /// in an isolated world, immune to pages that replace built-ins.
    QCoro::Task<Json> eval_on_selector_all(QString selector, QString function);

    /// The first element matching the selector (CSS, optionally ending in `:has-text("...")`), or
    /// null. Throws `BrowserError` (Evaluation) for an invalid selector.
    QCoro::Task<std::shared_ptr<ElementHandle>> query_selector(QString selector);

    /// The first visible element matching the selector (the same selector syntax), or null.
    QCoro::Task<std::shared_ptr<ElementHandle>> query_selector_visible(QString selector);

    /// A new DevTools session on this page, for the caller's own commands and events.
    QCoro::Task<std::shared_ptr<Session>> new_cdp_session();

    /// Closes the tab; idempotent.
    QCoro::Task<> close();

    /// Registers an observer of the page's children (frames in targets of their own, workers), as
    /// they attach from now on; the id removes it again.
    std::uint64_t on_child_attached(ChildObserver observer);
    void off_child_attached(std::uint64_t id);

    bool is_closed() const { return closed_; }
    /// Why the page closed ("page crashed", ...), empty while open.
    QString close_reason() const { return close_reason_; }
    /// The URL of the main frame's current document.
    QString url() const { return url_; }
    const std::string& target_id() const;
    /// The page's own session, configured by this class; prefer `new_cdp_session` for your own events.
    std::shared_ptr<Session> session() const { return session_; }
    std::shared_ptr<BrowserContext> context() const { return context_.lock(); }
    Millis default_timeout() const { return default_timeout_; }
    void set_default_timeout(Millis timeout) { default_timeout_ = timeout; }

private:
    friend class Browser;
    friend class BrowserContext;
    friend class ElementHandle;

    static std::shared_ptr<Page> create(std::weak_ptr<BrowserContext> context, std::weak_ptr<Connection> connection,
                                        std::shared_ptr<Session> session, Millis default_timeout);
    /// Enables the domains the page needs, applies the context's settings and lets the target run.
    QCoro::Task<> configure(ContextOptions options, Json user_agent_override);
    /// A frame or worker of this page attached (paused) through `parent_session_id`: gives it the
    /// page's user agent, answers its dialogs, shows it to the child observers, and lets it run.
    void configure_child(const Json& params, const std::string& parent_session_id);
    /// Tells the child observers about a child, in the order they registered.
    void notify_child(const ChildTarget& child);
    /// A shared worker attached at browser level: the page takes it when the page watches its
    /// children and the worker is of the page's origin (the observers set it up; the caller lets it run).
    bool claim_shared_worker(const std::shared_ptr<Session>& session, const Json& target_info);
    Deferred<Json> ready() const { return ready_; }
    void mark_closed(const QString& reason);
    void ensure_open(const std::string& operation) const;
    /// The isolated world for DOM work in the current document.
    QCoro::Task<int> isolated_world();
    /// The element an isolated-world expression yields, or null.
    QCoro::Task<std::shared_ptr<ElementHandle>> find_element(QString expression, std::string operation);
    /// Runs an expression in the isolated world, retrying once if the world vanished under it.
    QCoro::Task<Json> evaluate_isolated(QString expression, bool by_value);
    /// Sends a script-running command; on timeout the script is terminated, since a page stuck in
    /// a loop holds every later call on its session.
    QCoro::Task<Json> run_script(std::string method, Json params, std::string operation);
    QCoro::Task<> abort_navigation();
    /// The value of a `Runtime.evaluate` / `callFunctionOn` reply, or the page's exception as an error.
    Json check_evaluation(const Json& reply, const std::string& operation) const;

    std::weak_ptr<BrowserContext> context_;
    std::weak_ptr<Connection> connection_;
    std::shared_ptr<Session> session_;
    Millis default_timeout_;
    Deferred<Json> ready_;
    Json user_agent_override_;
    std::optional<int> world_;
    QString url_;
    bool closed_ = false;
    QString close_reason_;
    std::vector<std::pair<std::uint64_t, ChildObserver>> child_observers_;
    std::uint64_t next_child_observer_ = 1;
};

/**
 * An element found by `Page::query_selector`. It lives in the page's isolated world and becomes
 * invalid when the page navigates.
 */
class ElementHandle {
public:
    ElementHandle(std::weak_ptr<Page> page, std::string object_id);

    /// Laid out with a non-empty box and not hidden by display or visibility.
    QCoro::Task<bool> is_visible();
    /**
     * Clicks like a user: scrolls the element into view and, when the point at its centre hits the
     * element, sends real (trusted) mouse events there; when something covers it or it has no box,
     * falls back to `element.click()`. Throws `BrowserError` when the element left the document.
     */
    QCoro::Task<> click();
    /// `function(element)` called with this element; the result as JSON.
    QCoro::Task<Json> evaluate(QString function);
    const std::string& object_id() const { return object_id_; }

private:
    std::shared_ptr<Page> page(const std::string& operation) const;
    QCoro::Task<Json> call_on(QString function, bool by_value, std::string operation);

    std::weak_ptr<Page> page_;
    std::string object_id_;
};

} // namespace orvane::browser
