#pragma once

#include "core/browser/deferred.h"
#include "core/log_level.h"

#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvane::browser {

class Session;
class Transport;

using Json = nlohmann::ordered_json;
using Millis = std::chrono::milliseconds;

/// Where the layer reports what it notices on its own (a malformed message, a failing event
/// handler, a browser started): a level and a message.
/// The layer logs nothing when it is empty.
using LogSink = std::function<void(LogLevel level, const QString& message)>;

/**
 * One DevTools connection: correlates commands with replies, routes events to sessions by
 * `sessionId` (events without one belong to the browser-level root session) and enforces deadlines.
 *
 * Chromium never answers a call whose target went away, so the connection fails such calls itself:
 * when a session detaches (`Target.detachedFromTarget`, `Inspector.detached`), a target is destroyed
 * or crashes, or the transport closes, every pending call, wait and sleep of the affected sessions
 * is rejected at once with a "Target closed" error. Every call carries a deadline.
 *
 * Lives on one thread (the one that created it); create it with `create`.
 */
class Connection : public std::enable_shared_from_this<Connection> {
public:
    static std::shared_ptr<Connection> create(std::unique_ptr<Transport> transport, Millis default_timeout,
                                              LogSink log_sink = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Millis default_timeout() const { return default_timeout_; }
    /// The browser-level session (empty session id).
    std::shared_ptr<Session> root() const { return root_; }
    /// The attached session with this id, or null.
    std::shared_ptr<Session> session(const std::string& session_id) const;
    /// The session for an attachment the caller learnt of from a reply (`Target.attachToTarget`);
    /// created if its `Target.attachedToTarget` event has not arrived yet.
    std::shared_ptr<Session> adopt_session(const std::string& session_id, const std::string& target_type,
                                           const std::string& target_id);

    /// Sends a command on a session; the result is the reply's `result`.
    Deferred<Json> call(const std::string& session_id, const std::string& method, Json params, Millis timeout);
    /// Settles with null after `duration`, or fails with "Target closed" if the session goes first.
    Deferred<Json> sleep(const std::string& session_id, Millis duration);
    /// Settles with the params of the first matching event on the session (after that event's
    /// subscribed handlers ran), or fails on timeout or detach.
    Deferred<Json> wait_for_event(const std::string& session_id, const std::string& event,
                                  std::function<bool(const Json&)> predicate, Millis timeout);

    /// Fails everything pending on the session and forgets it; idempotent.
    void fail_session(const std::string& session_id, const QString& reason);
    /// `fail_session` for every session attached to the target.
    void fail_target(const std::string& target_id, const QString& reason);
    /// Closes the transport and fails everything; idempotent.
    void close(const QString& reason);
    bool is_closed() const { return closed_; }
    QString close_reason() const { return close_reason_; }

    /// Hands a line to the log sink, if there is one.
    void log(LogLevel level, const QString& message) const;

    /// Runs once when the connection closes, whatever the cause.
    void on_closed(std::function<void(const QString&)> callback);

private:
    enum class Kind { Call, Sleep, Wait };
    struct Pending {
        Kind kind = Kind::Call;
        std::string label;
        std::string session_id;
        Millis timeout{0};
        std::chrono::steady_clock::time_point deadline;
        Deferred<Json> result;
        std::function<bool(const Json&)> predicate;
    };
    using Deadline = std::pair<std::chrono::steady_clock::time_point, std::uint64_t>;

    Connection(std::unique_ptr<Transport> transport, Millis default_timeout, LogSink log_sink);
    void attach_transport();
    void on_message(const QByteArray& data);
    void on_event(const std::string& session_id, const std::string& method, const Json& params);
    void settle_reply(std::uint64_t id, Json& message);
    std::uint64_t add_pending(Pending pending);
    Pending take_pending(std::uint64_t id);
    void arm_deadline_timer();
    void on_deadline();
    void reject_pending_of(const std::vector<std::string>& session_ids, const QString& reason);

    std::unique_ptr<Transport> transport_;
    Millis default_timeout_;
    LogSink log_sink_;
    std::shared_ptr<Session> root_;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions_;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Pending> pending_;
    std::vector<std::uint64_t> waits_;
    std::set<Deadline> deadlines_;
    QTimer deadline_timer_;
    std::chrono::steady_clock::time_point armed_for_{};
    bool closed_ = false;
    QString close_reason_;
    std::vector<std::function<void(const QString&)>> closed_callbacks_;
};

} // namespace orvane::browser
