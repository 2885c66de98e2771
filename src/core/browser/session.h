#pragma once

#include "core/browser/connection.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::browser {

/**
 * A DevTools session: the browser-level one, a page's own one, or one opened for a caller with
 * `Page::new_cdp_session`.
 *
 * Event handlers run on the connection's thread (the crawl loop), in arrival order, with the
 * event's `params` object. A handler may subscribe, unsubscribe, send commands or close things;
 * an exception escaping a handler is logged and does not stop the others.
 *
 * Once detached (by `detach`, by the target going away or by the browser closing) every pending
 * call fails with "Target closed", later calls fail at once, and handlers are dropped.
 */
class Session : public std::enable_shared_from_this<Session> {
public:
    using EventHandler = std::function<void(const Json& params)>;
    using SubscriptionId = std::uint64_t;

    Session(std::weak_ptr<Connection> connection, std::string id, std::string target_type, std::string target_id);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& id() const { return id_; }
    const std::string& target_id() const { return target_id_; }
    const std::string& target_type() const { return target_type_; }
    bool is_detached() const { return detached_; }
    QString detach_reason() const { return detach_reason_; }

    /// Sends a DevTools command and returns its `result`. Throws `BrowserError`: Protocol for an
    /// error reply, Timeout after `timeout` (the connection's default when absent), TargetClosed
    /// when the session goes away first.
    QCoro::Task<Json> send(std::string method, Json params = Json::object(), std::optional<Millis> timeout = {});
    /// The same without a coroutine frame: the command is written at once; await the result or
    /// drop it (fire and forget).
    Deferred<Json> call(const std::string& method, Json params = Json::object(), std::optional<Millis> timeout = {});

    /// Subscribes to an event ("Network.requestWillBeSent"); the id unsubscribes it.
    SubscriptionId on(const std::string& event, EventHandler handler);
    void off(SubscriptionId subscription);

    /// The params of the next matching event (checked after the subscribed handlers ran).
    QCoro::Task<Json> wait_for_event(std::string event, std::function<bool(const Json&)> predicate = {},
                                     std::optional<Millis> timeout = {});
    /// Waits `duration`; fails with "Target closed" if the session goes away meanwhile.
    QCoro::Task<> sleep(Millis duration);

    /// Detaches from the target (`Target.detachFromTarget`); idempotent. Pending calls fail at once.
    QCoro::Task<> detach();

    /// Called once when the session ends for any reason, with the reason.
    void on_detached(std::function<void(const QString&)> callback);

private:
    friend class Connection;

    struct Subscription {
        SubscriptionId id;
        EventHandler handler;
        bool active = true;
    };

    void dispatch(const std::string& event, const Json& params);
    void mark_detached(const QString& reason);

    std::weak_ptr<Connection> connection_;
    std::string id_;
    std::string target_type_;
    std::string target_id_;
    bool detached_ = false;
    QString detach_reason_;
    SubscriptionId next_subscription_ = 1;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Subscription>>> handlers_;
    std::unordered_map<SubscriptionId, std::string> subscription_events_;
    std::vector<std::function<void(const QString&)>> detached_callbacks_;
};

} // namespace orvane::browser
