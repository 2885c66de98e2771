/*
 * Ties one DevTools session to its connection: commands, waits and sleeps go out through the
 * connection under this session's id, while events come in through dispatch. The connection is
 * held weakly, so its users lock it first and treat a vanished one like a detached session.
 * Subscriptions are grouped by event in handlers_, and subscription_events_ leads from an id back
 * to its event, so the two must change together. mark_detached ends the session: it records the
 * reason, drops the handlers and then runs the callbacks.
 */
#include "core/browser/session.h"

#include "core/browser/browser_error.h"
#include "core/browser/connection.h"

namespace orvane::browser {

Session::Session(std::weak_ptr<Connection> connection, std::string id, std::string target_type, std::string target_id)
    : connection_(std::move(connection)), id_(std::move(id)), target_type_(std::move(target_type)),
      target_id_(std::move(target_id))
{}

Deferred<Json> Session::call(const std::string& method, Json params, std::optional<Millis> timeout)
{
    auto connection = connection_.lock();
    // Failure comes back as an already rejected Deferred, not as an exception, so a caller that
    // drops the result needs no try block.
    if (detached_ || !connection) {
        Deferred<Json> failed;
        failed.reject(
            target_closed_error(method, detached_ ? detach_reason_ : QStringLiteral("browser has disconnected")));
        return failed;
    }
    return connection->call(id_, method, std::move(params), timeout.value_or(connection->default_timeout()));
}

QCoro::Task<Json> Session::send(std::string method, Json params, std::optional<Millis> timeout)
{
    auto pending = call(method, std::move(params), timeout);
    co_return co_await pending;
}

Session::SubscriptionId Session::on(const std::string& event, EventHandler handler)
{
    const SubscriptionId id = next_subscription_++;
    // The id is still a fresh one, but nothing is stored under it; passing it to off does nothing.
    if (detached_) {
        return id;
    }
    handlers_[event].push_back(std::make_shared<Subscription>(Subscription{id, std::move(handler)}));
    subscription_events_.emplace(id, event);
    return id;
}

void Session::off(SubscriptionId subscription)
{
    // An unknown id, or one already removed, ends here, so unsubscribing twice is harmless.
    const auto found = subscription_events_.find(subscription);
    if (found == subscription_events_.end()) {
        return;
    }
    auto& list = handlers_[found->second];
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)->id == subscription) {
            // A dispatch in progress may hold a copy of the list: make sure it skips this one.
            (*it)->active = false;
            list.erase(it);
            break;
        }
    }
    if (list.empty()) {
        handlers_.erase(found->second);
    }
    // Erased last, because found->second is the key used for handlers_ above.
    subscription_events_.erase(found);
}

QCoro::Task<Json> Session::wait_for_event(std::string event, std::function<bool(const Json&)> predicate,
                                          std::optional<Millis> timeout)
{
    auto connection = connection_.lock();
    if (detached_ || !connection) {
        throw target_closed_error("Waiting for " + event,
                                  detached_ ? detach_reason_ : QStringLiteral("browser has disconnected"));
    }
    // The local shared_ptr lives in the coroutine frame, so the connection stays alive until the
    // wait ends.
    auto waiting =
        connection->wait_for_event(id_, event, std::move(predicate), timeout.value_or(connection->default_timeout()));
    co_return co_await waiting;
}

QCoro::Task<> Session::sleep(Millis duration)
{
    auto connection = connection_.lock();
    if (detached_ || !connection) {
        throw target_closed_error("Wait", detached_ ? detach_reason_ : QStringLiteral("browser has disconnected"));
    }
    auto sleeping = connection->sleep(id_, duration);
    co_await sleeping;
}

QCoro::Task<> Session::detach()
{
    auto connection = connection_.lock();
    // An empty id marks a session that has no target to detach from; the detach command itself
    // goes out under such an empty id.
    if (detached_ || !connection || id_.empty()) {
        co_return;
    }
    const std::string id = id_;
    // Fail our own calls first: Chromium may never answer them once the detach is under way.
    connection->fail_session(id, QStringLiteral("session detached"));
    auto detached = connection->call(std::string(), "Target.detachFromTarget", Json{{"sessionId", id}},
                                     connection->default_timeout());
    try {
        co_await detached;
    } catch (const BrowserError&) {
        // The target may already be gone; the session is detached either way.
    }
}

void Session::on_detached(std::function<void(const QString&)> callback)
{
    // A late subscriber is called at once with the stored reason, so registering after the end
    // does not miss it.
    if (detached_) {
        callback(detach_reason_);
        return;
    }
    detached_callbacks_.push_back(std::move(callback));
}

void Session::dispatch(const std::string& event, const Json& params)
{
    const auto found = handlers_.find(event);
    if (found == handlers_.end()) {
        return;
    }
    // Handlers may add or remove subscriptions while they run, which would invalidate iterators
    // into the live list. The copy shares the Subscription objects, so a change to active is still
    // seen, and a handler that unsubscribes itself stays alive until it returns. One added during
    // the loop first runs on the next event.
    const auto snapshot = found->second;
    for (const auto& subscription : snapshot) {
        if (!subscription->active || detached_) {
            continue;
        }
        try {
            subscription->handler(params);
        } catch (const std::exception& error) {
            if (const auto connection = connection_.lock()) {
                connection->log(LogLevel::Warning,
                                QStringLiteral("DevTools event handler for %1 failed: %2")
                                    .arg(QString::fromStdString(event), QString::fromUtf8(error.what())));
            }
        }
    }
}

void Session::mark_detached(const QString& reason)
{
    if (detached_) {
        return;
    }
    detached_ = true;
    detach_reason_ = reason;
    // A dispatch further up the stack may still hold a copy of these lists; the flag makes it skip
    // the rest.
    for (auto& [event, list] : handlers_) {
        for (auto& subscription : list) {
            subscription->active = false;
        }
    }
    // Handlers often hold the objects that own this session; dropping them breaks those cycles.
    handlers_.clear();
    subscription_events_.clear();
    // The callbacks are moved out before they run. One that calls on_detached meanwhile is
    // answered directly, since detached_ is already set, and the vector being looped over does not
    // change.
    auto callbacks = std::move(detached_callbacks_);
    detached_callbacks_.clear();
    for (auto& callback : callbacks) {
        callback(reason);
    }
}

} // namespace orvane::browser
