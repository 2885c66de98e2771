/*
 * Drives one browser tab over a DevTools session: sets it up while paused, navigates it, runs
 * scripts in it and clicks its elements. Event handlers registered at creation keep the URL, the
 * cached isolated world and the closed flag current, and the coroutines read that state again
 * after they resume. DOM queries run in the isolated world and hand back element handles, which
 * send their own calls through the page's script runner. Setup writes its commands in one batch
 * that ends by letting the target run, and frames or workers attaching below the page go through a
 * similar sequence. Closing converges on one routine that sets the flag, rejects readiness and
 * fails what is pending.
 */
#include "core/browser/page.h"

#include "core/browser/browser_context.h"
#include "core/browser/browser_error.h"
#include "core/browser/dom_scripts.h"
#include "core/browser/session.h"

#include <QUrl>

#include <set>

namespace orvane::browser {

namespace {

using Clock = std::chrono::steady_clock;

// Kept apart from the navigation timeout, which has already run out when this one starts: a
// navigation given 30000 ms can take about 32000 ms before the page is judged unresponsive.
constexpr Millis STOP_LOADING_TIMEOUT{2000};
// Shared by the page and its iframe children. The pause on start gives `configure_child` time to
// act, and flat mode gives each child a session id on the same connection.
const Json AUTO_ATTACH = {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
const char* const ISOLATED_WORLD_NAME = "orvane-dom";

// A missing key and a value that is not a string both give an empty string, so callers test for
// emptiness instead of handling a parse error.
std::string string_of(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

/// Unsubscribes when the scope ends, however it ends.
class ScopedSubscription {
public:
    // Takes shared ownership of the session, so the destructor can still unsubscribe if the page
    // drops its own reference first.
    ScopedSubscription(std::shared_ptr<Session> session, Session::SubscriptionId id)
        : session_(std::move(session)), id_(id)
    {}
    ~ScopedSubscription() { session_->off(id_); }
    // A copy would unsubscribe the same id when it dies, ending the subscription while the other
    // object still relies on it.
    ScopedSubscription(const ScopedSubscription&) = delete;
    ScopedSubscription& operator=(const ScopedSubscription&) = delete;

private:
    std::shared_ptr<Session> session_;
    Session::SubscriptionId id_;
};

/// The awaited value, or nothing when its deadline passed; any other failure propagates.
template <typename Awaitable>
QCoro::Task<std::optional<Json>> unless_timed_out(Awaitable awaitable)
{
    try {
        co_return co_await awaitable;
    } catch (const BrowserError& error) {
        // Only a timeout falls through to the empty result below; a closed target or a protocol
        // error keeps its own type and text.
        if (!error.is_timeout()) {
            throw;
        }
    }
    co_return std::nullopt;
}

// Script error descriptions carry a stack trace after the message: "TypeError: x\n    at f"
// becomes "TypeError: x".
QString first_line(const std::string& text)
{
    return QString::fromStdString(text).section(QLatin1Char('\n'), 0, 0);
}

} // namespace

// Registers the handlers here and not in the constructor, because they need a weak pointer to a
// page that a shared pointer already owns. They hold it weakly since the page owns the session: a
// strong capture would form a cycle. They must be in place before `configure` enables the events
// they listen for.
std::shared_ptr<Page> Page::create(std::weak_ptr<BrowserContext> context, std::weak_ptr<Connection> connection,
                                   std::shared_ptr<Session> session, Millis default_timeout)
{
    auto page = std::make_shared<Page>(Token{}, std::move(context), std::move(connection), session, default_timeout);
    std::weak_ptr<Page> weak = page;
    session->on("Page.javascriptDialogOpening", [weak](const Json&) {
        // An open dialog blocks the page's script and everything waiting on it.
        if (auto self = weak.lock()) {
            self->session_->call("Page.handleJavaScriptDialog", Json{{"accept", true}});
        }
    });
    // Children attached directly to the page report its own session as parent; those nested in a
    // frame come through the handler set in `configure_child`.
    session->on("Target.attachedToTarget", [weak](const Json& params) {
        if (auto self = weak.lock()) {
            self->configure_child(params, self->session_->id());
        }
    });
    session->on("Page.frameNavigated", [weak](const Json& params) {
        auto self = weak.lock();
        const auto frame = params.find("frame");
        // A frame with a `parentId` is a subframe; its navigation must change neither the page's
        // URL nor its cached world.
        if (!self || frame == params.end() || !frame->is_object() || frame->contains("parentId")) {
            return;
        }
        self->url_ = QString::fromStdString(string_of(*frame, "url"));
        self->world_.reset(); // The new document has no isolated world yet.
    });
    session->on_detached([weak](const QString& reason) {
        if (auto self = weak.lock()) {
            self->mark_closed(reason);
        }
    });
    return page;
}

// The URL stays about:blank until the first main-frame navigation event replaces it.
Page::Page(Token, std::weak_ptr<BrowserContext> context, std::weak_ptr<Connection> connection,
           std::shared_ptr<Session> session, Millis default_timeout)
    : context_(std::move(context)), connection_(std::move(connection)), session_(std::move(session)),
      default_timeout_(default_timeout), url_(QStringLiteral("about:blank"))
{}

const std::string& Page::target_id() const
{
    return session_->target_id();
}

// Failures of the protocol calls do not leave this coroutine as a `BrowserError`; they are stored
// in `ready_`, so whoever waits for the page has to look there.
QCoro::Task<> Page::configure(ContextOptions options, Json user_agent_override)
{
    // Holds the page alive across the suspensions below, even if every other owner lets go
    // meanwhile.
    auto self = shared_from_this();
    // All written at once and answered in order; the target stays paused until the last one, so
    // the page's first script already sees the user agent and the dialog handler is in place.
    std::vector<Deferred<Json>> calls;
    calls.push_back(session_->call("Page.enable"));
    calls.push_back(session_->call("Page.setLifecycleEventsEnabled", Json{{"enabled", true}}));
    // Stored before auto-attach is requested, because `configure_child` repeats it on each child.
    // A null value means no override.
    user_agent_override_ = std::move(user_agent_override);
    if (!user_agent_override_.is_null()) {
        calls.push_back(session_->call("Emulation.setUserAgentOverride", user_agent_override_));
    }
    // Both sides must be positive: 1280 by 0 sends nothing and leaves the browser's own size in
    // force.
    if (options.viewport_width > 0 && options.viewport_height > 0) {
        calls.push_back(session_->call("Emulation.setDeviceMetricsOverride", Json{{"width", options.viewport_width},
                                                                                  {"height", options.viewport_height},
                                                                                  {"deviceScaleFactor", 1},
                                                                                  {"mobile", false}}));
    }
    // Cross-site frames and workers run in targets of their own, which do not inherit the page's
    // user agent: catch them paused too (`configure_child`).
    calls.push_back(session_->call("Target.setAutoAttach", AUTO_ATTACH));
    calls.push_back(session_->call("Runtime.runIfWaitingForDebugger"));
    // The calls are awaited in the order they were written; the first one that fails decides the
    // error and the rest are not awaited.
    try {
        for (auto& call : calls) {
            co_await call;
        }
        ready_.resolve(nullptr);
    } catch (const BrowserError&) {
        ready_.reject(std::current_exception());
    }
}

// Not a coroutine: the commands are written in order without waiting for replies, so the resume at
// the end follows everything the observers sent synchronously. Calls itself through the nested
// handler, so frames at any depth get the same treatment.
void Page::configure_child(const Json& params, const std::string& parent_session_id)
{
    const auto connection = connection_.lock();
    const auto child = connection ? connection->session(string_of(params, "sessionId")) : nullptr;
    // A closed page sets nothing up and does not resume the child.
    if (!child || closed_) {
        return;
    }
    const auto info = params.find("targetInfo");
    const Json target_info = info != params.end() && info->is_object() ? *info : Json::object();
    const std::string type = string_of(target_info, "type");
    // Dialogs and nested frames are handled for iframes only; workers skip to the user agent step.
    if (type == "iframe") {
        std::weak_ptr<Page> weak = weak_from_this();
        // The handler is stored in the child session itself, so a shared pointer here would keep
        // that session alive through its own handler.
        std::weak_ptr<Session> weak_child = child;
        child->on("Page.javascriptDialogOpening", [weak_child](const Json&) {
            if (auto frame = weak_child.lock()) {
                frame->call("Page.handleJavaScriptDialog", Json{{"accept", true}});
            }
        });
        // Frames inside this frame, in targets of their own again.
        const std::string frame_session_id = child->id();
        // For a frame B inside a cross-site frame A, the parent id passed on is A's session, not
        // the page's.
        child->on("Target.attachedToTarget", [weak, frame_session_id](const Json& nested) {
            if (auto self = weak.lock()) {
                self->configure_child(nested, frame_session_id);
            }
        });
        child->call("Page.enable");
        child->call("Target.setAutoAttach", AUTO_ATTACH);
    }
    if (!user_agent_override_.is_null()) {
        child->call("Network.setUserAgentOverride", user_agent_override_);
    }
    notify_child(
        ChildTarget{child, type, string_of(target_info, "targetId"), string_of(target_info, "url"), parent_session_id});
    // Written after the set-up above, so it is all in place when the target starts running.
    child->call("Runtime.runIfWaitingForDebugger");
}

// Runs the observers synchronously. Because the list is copied, one that is removed by an earlier
// observer in the same round is still called, and one that is added waits for the next child.
void Page::notify_child(const ChildTarget& child)
{
    // A copy: an observer may register or remove observers.
    const auto observers = child_observers_;
    for (const auto& [id, observer] : observers) {
        // An exception here must not keep later observers from seeing the child, nor stop
        // `configure_child` before it resumes the target.
        try {
            observer(child);
        } catch (const std::exception& error) {
            if (auto connection = connection_.lock()) {
                connection->log(
                    LogLevel::Warning,
                    QStringLiteral("Child target observer failed: %1").arg(QString::fromUtf8(error.what())));
            }
        }
    }
}

// Returns true only after the observers were told. Does not resume the worker.
bool Page::claim_shared_worker(const std::shared_ptr<Session>& session, const Json& target_info)
{
    // Without observers there is nobody to set the worker up, so the page does not take it.
    if (closed_ || child_observers_.empty()) {
        return false;
    }
    const QUrl worker(QString::fromStdString(string_of(target_info, "url")));
    const QUrl document(url_);
    if (!worker.isValid() || worker.scheme() != document.scheme() || worker.host() != document.host() ||
        worker.port() != document.port()) {
        return false;
    }
    // The worker was not attached through a frame, so the page's own session stands in as its
    // parent.
    notify_child(ChildTarget{session, "shared_worker", string_of(target_info, "targetId"),
                             string_of(target_info, "url"), session_->id()});
    return true;
}

// Ids count up from 1 and are not reused, so a stale id cannot remove a later observer. Appending
// keeps the registration order that `notify_child` follows.
std::uint64_t Page::on_child_attached(ChildObserver observer)
{
    const std::uint64_t id = next_child_observer_++;
    child_observers_.emplace_back(id, std::move(observer));
    return id;
}

void Page::off_child_attached(std::uint64_t id)
{
    // An id that is unknown or already removed matches nothing and has no effect.
    std::erase_if(child_observers_, [id](const auto& entry) { return entry.first == id; });
}

// The single way into the closed state, reached from `close` and from the session's detach
// handler. The first reason wins.
void Page::mark_closed(const QString& reason)
{
    if (closed_) {
        return;
    }
    // Set before any outside call, so a nested call returns at the check above and new operations
    // are already refused by `ensure_open`.
    closed_ = true;
    close_reason_ = reason;
    // Wakes anyone still waiting for the setup to finish, who would otherwise wait on a target
    // that is gone.
    ready_.reject(target_closed_error("Page setup", reason));
    if (auto connection = connection_.lock()) {
        connection->fail_target(target_id(), reason);
    }
    if (auto context = context_.lock()) {
        context->forget_page(target_id());
    }
}

void Page::ensure_open(const std::string& operation) const
{
    if (closed_) {
        throw already_closed_error(operation);
    }
}

QCoro::Task<NavigationResult> Page::goto_url(QString url, NavigateOptions options)
{
    ensure_open("Page.goto");
    auto self = shared_from_this();
    const Millis timeout = options.timeout.value_or(default_timeout_);
    // One deadline covers both the reply and the wait for the lifecycle event: with 30000 ms and a
    // reply after 12000 ms, the second wait gets 18000 ms.
    const auto deadline = Clock::now() + timeout;
    const auto remaining = [deadline] {
        // Rounds up and stays at 1 ms or more, so 0.4 ms left becomes 1 ms and a deadline already
        // passed still gives a valid positive timeout.
        return std::max(Millis(1), std::chrono::ceil<Millis>(deadline - Clock::now()));
    };
    // Says how far the navigation got: no response committed (a server or a renderer that never
    // answered) reads differently from a document that never reached its wait condition.
    const auto timeout_error = [&url, timeout](bool committed) {
        return BrowserError(ErrorKind::Timeout,
                            QStringLiteral("Navigation to %1 timed out after %2 ms (%3)")
                                .arg(url)
                                .arg(timeout.count())
                                .arg(committed ? QStringLiteral("the document committed but did not load")
                                               : QStringLiteral("no response committed")));
    };
    // Chromium gives a page's main frame the same id as its target, so no frame lookup is needed.
    const std::string frame_id = target_id();
    // For `Commit` this also names DOMContentLoaded, but the event is not waited for, because the
    // check after the reply accepts a commit at once.
    const std::string wanted = options.wait_until == WaitUntil::Load ? "load" : "DOMContentLoaded";

    // Lifecycle events of the new document may be handled before the navigate reply is; collect
    // them from the start. Chromium also replays old events of the previous document when lifecycle
    // events are enabled, hence the loader filter.
    auto reached = std::make_shared<std::set<std::string>>();
    // Stays subscribed until the coroutine ends, by return or by throw. The set is shared with the
    // handler, which therefore does not depend on this frame's locals.
    ScopedSubscription collector(session_, session_->on("Page.lifecycleEvent", [reached, wanted](const Json& params) {
        if (string_of(params, "name") == wanted) {
            reached->insert(string_of(params, "loaderId"));
        }
    }));

    auto navigating = unless_timed_out(
        session_->call("Page.navigate", Json{{"url", url.toStdString()}, {"frameId", frame_id}}, remaining()));
    const std::optional<Json> reply = co_await navigating;
    NavigationResult result;
    bool loaded = false;
    // An empty reply means the deadline passed before Chromium answered; both steps below are
    // skipped and the timeout path runs.
    if (reply) {
        const std::string error_text = string_of(*reply, "errorText");
        if (!error_text.empty()) {
            QString message =
                QStringLiteral("Navigation to %1 failed: %2").arg(url, QString::fromStdString(error_text));
            if (reply->value("isDownload", false)) {
                message += QStringLiteral(" (a download, which is not allowed)");
            }
            throw BrowserError(ErrorKind::Navigation, message);
        }
        result = {string_of(*reply, "frameId"), string_of(*reply, "loaderId")};
        // Done already in three cases: a move inside the same document has no loader and fires no
        // new load, a commit is all the caller wanted, or the event arrived before the reply and
        // was collected.
        loaded =
            result.loader_id.empty() || options.wait_until == WaitUntil::Commit || reached->count(result.loader_id) > 0;
        if (!loaded) {
            const std::string loader = result.loader_id;
            // Nothing suspends between checking the collected set and this call, so no event can
            // be handled in between and be missed.
            auto waiting = unless_timed_out(session_->wait_for_event(
                "Page.lifecycleEvent",
                [loader, wanted](const Json& params) {
                    return string_of(params, "name") == wanted && string_of(params, "loaderId") == loader;
                },
                remaining()));
            const std::optional<Json> event = co_await waiting;
            loaded = event.has_value();
        }
    }
    if (!loaded) {
        // No response (a server that never answers holds the reply, and every later call on this
        // session) or no DOMContentLoaded (a stalled body, a parser stuck in a script).
        auto aborting = abort_navigation();
        // Stopped before throwing, because a load left hanging would hold the caller's next
        // operation on this session as well.
        co_await aborting;
        throw timeout_error(reply.has_value());
    }
    co_return result;
}

// Tries the mild remedy first and closes the page only if that gets no answer. Either way
// `goto_url` goes on to throw its timeout.
QCoro::Task<> Page::abort_navigation()
{
    bool unresponsive = false;
    auto stopping = session_->call("Page.stopLoading", Json::object(), STOP_LOADING_TIMEOUT);
    try {
        co_await stopping;
    } catch (const BrowserError& error) {
        // Any other error, such as a closed target, counts as an answer and is dropped here, so
        // the caller sees the navigation timeout instead.
        unresponsive = error.is_timeout();
    }
    // The page may have been closed during the wait, in which case there is nothing left to do.
    if (unresponsive && !closed_) {
        auto closing = close(); // The last resort: the page is wedged for good.
        co_await closing;
    }
}

QCoro::Task<> Page::wait_for_timeout(Millis duration)
{
    ensure_open("Page.wait_for_timeout");
    auto self = shared_from_this();
    auto sleeping = session_->sleep(duration);
    co_await sleeping;
}

// Shared by page evaluation, isolated-world evaluation and `ElementHandle::call_on`, so all three
// get the default timeout and the same treatment of a stuck script.
QCoro::Task<Json> Page::run_script(std::string method, Json params, std::string operation)
{
    auto self = shared_from_this();
    auto pending = session_->call(method, std::move(params), default_timeout_);
    try {
        co_return co_await pending;
    } catch (const BrowserError& error) {
        if (error.is_timeout() && !closed_) {
            // Breaks an endless loop (the page's or ours) at once; it answers even when nothing else does.
            session_->call("Runtime.terminateExecution");
            throw BrowserError(ErrorKind::Timeout, operation + ": timeout of " +
                                                       std::to_string(default_timeout_.count()) +
                                                       " ms exceeded; the script was terminated");
        }
        // Protocol errors must arrive unchanged: `evaluate_isolated` inspects their kind and text
        // to decide on its retry.
        throw;
    }
}

// A script that throws still produces a successful protocol reply, so the exception has to be
// looked for before the result is read.
Json Page::check_evaluation(const Json& reply, const std::string& operation) const
{
    if (const auto details = reply.find("exceptionDetails"); details != reply.end() && details->is_object()) {
        QString text;
        if (const auto exception = details->find("exception"); exception != details->end() && exception->is_object()) {
            text = first_line(string_of(*exception, "description"));
            // Thrown strings have a value but no description: `throw "no"` is reported as "no"
            // with its JSON quotes.
            if (text.isEmpty() && exception->contains("value")) {
                text = QString::fromStdString(exception->at("value").dump());
            }
        }
        // Last choice when the exception object gave nothing usable.
        if (text.isEmpty()) {
            text = first_line(string_of(*details, "text"));
        }
        throw BrowserError(ErrorKind::Evaluation,
                           QStringLiteral("%1 failed: %2").arg(QString::fromStdString(operation), text));
    }
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) {
        return nullptr;
    }
    // A reply that carries an object reference also has no `value` and gives null, which is why
    // `query_selector` reads the reply itself.
    if (const auto value = result->find("value"); value != result->end()) {
        return *value;
    }
    // undefined, NaN, Infinity, -0 and bigints have no JSON form.
    return nullptr;
}

// Runs in the page's main world and does not use the cached isolated one, so a navigation needs no
// retry logic here.
QCoro::Task<Json> Page::evaluate(QString script)
{
    ensure_open("Page.evaluate");
    Json params = {
        {"expression", evaluation_expression(script).toStdString()}, {"awaitPromise", true}, {"returnByValue", true}};
    auto running = run_script("Runtime.evaluate", std::move(params), "Page.evaluate");
    const Json reply = co_await running;
    co_return check_evaluation(reply, "Page.evaluate");
}

// Creates the world on first use and caches its id until a main-frame navigation or a failed
// evaluation resets it.
QCoro::Task<int> Page::isolated_world()
{
    if (world_) {
        co_return *world_;
    }
    auto self = shared_from_this();
    auto create = session_->call("Page.createIsolatedWorld",
                                 Json{{"frameId", target_id()}, {"worldName", ISOLATED_WORLD_NAME}}, default_timeout_);
    const Json created = co_await create;
    const int id = created.value("executionContextId", 0);
    world_ = id;
    co_return id;
}

// Makes two attempts at most. If the first finds its context gone, the cached id is dropped and a
// fresh world is created; a second failure of the same sort is thrown.
QCoro::Task<Json> Page::evaluate_isolated(QString expression, bool by_value)
{
    auto self = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        auto creating = isolated_world();
        const int world = co_await creating;
        bool stale = false;
        Json params = {{"expression", expression.toStdString()},
                       {"contextId", world},
                       {"awaitPromise", true},
                       {"returnByValue", by_value}};
        auto running = run_script("Runtime.evaluate", std::move(params), "Page.evaluate");
        try {
            co_return co_await running;
        } catch (const BrowserError& error) {
            // The document changed between creating the world and using it.
            stale = attempt == 0 && error.kind() == ErrorKind::Protocol &&
                    std::string(error.what()).find("Cannot find context") != std::string::npos;
            if (!stale) {
                throw;
            }
        }
        // Without the reset, `isolated_world` would hand back the same dead id on the second
        // attempt.
        world_.reset();
    }
}

QCoro::Task<Json> Page::eval_on_selector_all(QString selector, QString function)
{
    ensure_open("Page.eval_on_selector_all");
    // Results come back by value, so the function has to return something with a JSON form.
    auto running = evaluate_isolated(eval_on_selector_all_expression(selector, function), true);
    const Json reply = co_await running;
    co_return check_evaluation(reply, "Page.eval_on_selector_all");
}

QCoro::Task<std::shared_ptr<ElementHandle>> Page::query_selector(QString selector)
{
    ensure_open("Page.query_selector");
    auto self = shared_from_this();
    // Asks for a reference instead of a value, since an element has to stay in the browser and be
    // addressed by its object id.
    auto running = evaluate_isolated(query_selector_expression(selector), false);
    const Json reply = co_await running;
    // Called for its exception alone, for example on an invalid selector; the returned value is
    // not needed.
    check_evaluation(reply, "Page.query_selector");
    const Json result = reply.value("result", Json::object());
    const std::string object_id = string_of(result, "objectId");
    // No match is a normal outcome: JavaScript null arrives with subtype "null" and no object id,
    // and becomes an empty pointer.
    if (object_id.empty() || string_of(result, "subtype") == "null") {
        co_return std::shared_ptr<ElementHandle>();
    }
    co_return std::make_shared<ElementHandle>(weak_from_this(), object_id);
}

QCoro::Task<std::shared_ptr<Session>> Page::new_cdp_session()
{
    ensure_open("Page.new_cdp_session");
    auto self = shared_from_this();
    auto connection = connection_.lock();
    if (!connection) {
        throw already_closed_error("Page.new_cdp_session");
    }
    // Attaching goes through the browser's root session, giving the same target a second session
    // beside the page's own.
    auto attach = connection->root()->call("Target.attachToTarget", Json{{"targetId", target_id()}, {"flatten", true}});
    const Json attached = co_await attach;
    auto session = connection->adopt_session(string_of(attached, "sessionId"), "page", target_id());
    // The page may have closed during the attach. `mark_closed` ran before this session was
    // adopted, so it is failed here with the same reason.
    if (closed_) {
        connection->fail_session(session->id(), close_reason_);
    }
    co_return session;
}

QCoro::Task<> Page::close()
{
    if (closed_) {
        co_return;
    }
    // `mark_closed` makes the context forget the page, which may release the last other owner
    // while this coroutine still uses it.
    auto self = shared_from_this();
    // Done before the browser is asked, so pending operations fail without waiting for the reply
    // and a second `close` returns at once.
    mark_closed(QStringLiteral("page has been closed"));
    auto connection = connection_.lock();
    if (!connection || connection->is_closed()) {
        co_return;
    }
    try {
        auto close_target = connection->root()->call("Target.closeTarget", Json{{"targetId", target_id()}});
        co_await close_target;
    } catch (const BrowserError&) {
        // Gone already.
    }
}

// ElementHandle

ElementHandle::ElementHandle(std::weak_ptr<Page> page, std::string object_id)
    : page_(std::move(page)), object_id_(std::move(object_id))
{}

// The handle does not keep its page alive, so each operation asks again and holds the returned
// pointer while it runs.
std::shared_ptr<Page> ElementHandle::page(const std::string& operation) const
{
    auto page = page_.lock();
    if (!page || page->is_closed()) {
        throw already_closed_error(operation);
    }
    return page;
}

// Unlike `evaluate_isolated` there is no retry: the object id belongs to one document, and a new
// world would not know it.
QCoro::Task<Json> ElementHandle::call_on(QString function, bool by_value, std::string operation)
{
    auto target = page(operation);
    Json params = {{"functionDeclaration", function.toStdString()},
                   {"objectId", object_id_},
                   {"awaitPromise", true},
                   {"returnByValue", by_value}};
    auto running = target->run_script("Runtime.callFunctionOn", std::move(params), operation);
    const Json reply = co_await running;
    co_return target->check_evaluation(reply, operation);
}

QCoro::Task<bool> ElementHandle::is_visible()
{
    auto calling = call_on(QString::fromLatin1(IS_VISIBLE_FUNCTION), true, "ElementHandle.is_visible");
    const Json visible = co_await calling;
    // Anything other than a real boolean, null included, counts as not visible.
    co_return visible.is_boolean() && visible.get<bool>();
}

QCoro::Task<Json> ElementHandle::evaluate(QString function)
{
    // Wraps the caller's function because `callFunctionOn` passes the element as `this`: `e =>
    // e.id` becomes `function () { return (e => e.id` and, after the newline, `)(this); }`. The
    // newline ends a trailing line comment that would otherwise swallow the rest.
    auto calling = call_on(QStringLiteral("function () { return (") + function + QStringLiteral("\n)(this); }"), true,
                           "ElementHandle.evaluate");
    co_return co_await calling;
}

// Asks the page where a click would land, then chooses between mouse input and the scripted
// fallback. The steps are separate round trips, so the layout can still change between the check
// and the press.
QCoro::Task<> ElementHandle::click()
{
    auto target = page("ElementHandle.click");
    auto locating = call_on(QString::fromLatin1(CLICK_TARGET_FUNCTION), true, "ElementHandle.click");
    const Json spot = co_await locating;
    const std::string state = string_of(spot, "state");
    if (state == "detached") {
        throw BrowserError(ErrorKind::Evaluation,
                           std::string("ElementHandle.click failed: the element is no longer in the document"));
    }
    if (state != "hit") {
        // Covered by an overlay or without a box of its own: a mouse event would land elsewhere.
        auto clicking = call_on(QString::fromLatin1(CLICK_FALLBACK_FUNCTION), true, "ElementHandle.click");
        co_await clicking;
        co_return;
    }
    // These are the coordinates from the same reply that said "hit", so the events go to the point
    // that was tested.
    const double x = spot.value("x", 0.0);
    const double y = spot.value("y", 0.0);
    const auto session = target->session();
    const Millis timeout = target->default_timeout();
    const Json moved = {{"type", "mouseMoved"}, {"x", x}, {"y", y}};
    // `buttons` is the set held after the event: 1 while the left button is down, 0 once released.
    // A `clickCount` of 1 on both makes the pair a single click.
    const Json pressed = {{"type", "mousePressed"}, {"x", x},       {"y", y},
                          {"button", "left"},       {"buttons", 1}, {"clickCount", 1}};
    const Json released = {{"type", "mouseReleased"}, {"x", x},       {"y", y},
                           {"button", "left"},        {"buttons", 0}, {"clickCount", 1}};
    // The order matters: the move gives the page its hover events before the press. Each event is
    // awaited, so a failure stops the sequence there.
    for (const Json& event : {moved, pressed, released}) {
        auto dispatched = session->call("Input.dispatchMouseEvent", event, timeout);
        co_await dispatched;
    }
}

} // namespace orvane::browser
