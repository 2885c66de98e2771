/*
 * Matches outgoing DevTools commands with their replies by number and hands incoming events to
 * sessions, on a single event loop. Calls, sleeps and event waits all become one kind of pending
 * entry, which leaves through a reply, a matching event, a deadline, the end of its session or the
 * end of the connection, whichever comes first. Incoming data goes from the transport to
 * on_message, which passes replies to settle_reply and the rest to on_event. The pending map, the
 * deadline set and the list of waits refer to the same ids and have to change together. Rejecting
 * an entry runs no awaiting coroutine on the spot, because Deferred resumes it from the event
 * loop.
 */
#include "core/browser/connection.h"

#include "core/browser/browser_error.h"
#include "core/browser/session.h"
#include "core/browser/transport.h"
#include "core/json_input.h"

#include <algorithm>

namespace orvane::browser {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the text from whichever parts are strings: message "No node" with data "id 5" gives "No
// node (id 5)", and an empty object gives "unknown error".
QString error_reply_text(const Json& error)
{
    const auto message = error.find("message");
    QString text = message != error.end() && message->is_string() ? QString::fromStdString(message->get<std::string>())
                                                                  : QStringLiteral("unknown error");
    if (const auto data = error.find("data"); data != error.end() && data->is_string()) {
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(data->get<std::string>()));
    }
    return text;
}

// A missing member and one of another type both read as an empty string, which callers treat as
// absent.
std::string string_member(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

// Construction takes two steps because weak references to the connection, needed by the root
// session and the transport handlers, work only once a shared_ptr owns it. The root session is
// stored under the empty id, so events without a sessionId find it by the ordinary lookup.
std::shared_ptr<Connection> Connection::create(std::unique_ptr<Transport> transport, Millis default_timeout,
                                               LogSink log_sink)
{
    std::shared_ptr<Connection> connection(new Connection(std::move(transport), default_timeout, std::move(log_sink)));
    connection->root_ = std::make_shared<Session>(connection, std::string(), std::string("browser"), std::string());
    connection->sessions_.emplace(std::string(), connection->root_);
    connection->attach_transport();
    return connection;
}

Connection::Connection(std::unique_ptr<Transport> transport, Millis default_timeout, LogSink log_sink)
    : transport_(std::move(transport)), default_timeout_(default_timeout), log_sink_(std::move(log_sink))
{
    // Single shot, since one timer serves all deadlines and is started again for the earliest one
    // left.
    deadline_timer_.setSingleShot(true);
    deadline_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_timer_, &QTimer::timeout, &deadline_timer_, [this] { on_deadline(); });
}

Connection::~Connection()
{
    // Weak references no longer lock at this point, so a closed signal raised by the transport
    // here is ignored by the handlers from attach_transport.
    close(QStringLiteral("connection destroyed"));
    // The transport may be in the middle of delivering the message whose handler released the last
    // reference to this connection, so it must outlive this call.
    transport_->disconnect();
    transport_.release()->deleteLater();
}

// The handlers hold only a weak reference: the connection owns the transport, so a strong one
// would form a cycle and neither would be freed.
void Connection::attach_transport()
{
    std::weak_ptr<Connection> weak = weak_from_this();
    Transport* transport = transport_.get();
    QObject::connect(transport, &Transport::message_received, transport, [weak](const QByteArray& data) {
        if (auto self = weak.lock()) {
            self->on_message(data);
        }
    });
    QObject::connect(transport, &Transport::closed, transport, [weak](const QString& reason) {
        if (auto self = weak.lock()) {
            self->close(reason);
        }
    });
    // A transport that closed before the handlers were connected will not report it to them, so
    // the state is checked once by hand.
    if (transport->is_closed()) {
        close(QStringLiteral("browser has disconnected"));
    }
}

std::shared_ptr<Session> Connection::session(const std::string& session_id) const
{
    const auto it = sessions_.find(session_id);
    return it == sessions_.end() ? nullptr : it->second;
}

// An attachment can be learnt from both a reply and an event, in either order. The first to arrive
// creates the session and the second gets the same object.
std::shared_ptr<Session> Connection::adopt_session(const std::string& session_id, const std::string& target_type,
                                                   const std::string& target_id)
{
    if (auto existing = session(session_id)) {
        return existing;
    }
    auto created = std::make_shared<Session>(weak_from_this(), session_id, target_type, target_id);
    // After close the session map stays empty, so a late session is returned already detached and
    // is not stored.
    if (closed_) {
        created->mark_detached(close_reason_);
        return created;
    }
    sessions_.emplace(session_id, created);
    return created;
}

std::uint64_t Connection::add_pending(Pending pending)
{
    const std::uint64_t id = next_id_++;
    // The deadline is part of the key in deadlines_, so it must not change while the entry is
    // pending; take_pending needs the same value to erase it.
    pending.deadline = Clock::now() + pending.timeout;
    deadlines_.emplace(pending.deadline, id);
    if (pending.kind == Kind::Wait) {
        waits_.push_back(id);
    }
    pending_.emplace(id, std::move(pending));
    arm_deadline_timer();
    return id;
}

// Removes an entry from all three containers and hands it to the caller, who must settle it. The
// id must be present, since an empty map node has no value to move from. The timer is left
// running: if it fires for an entry already gone, on_deadline finds nothing due and arms it for
// the next.
Connection::Pending Connection::take_pending(std::uint64_t id)
{
    auto node = pending_.extract(id);
    Pending pending = std::move(node.mapped());
    deadlines_.erase({pending.deadline, id});
    if (pending.kind == Kind::Wait) {
        waits_.erase(std::remove(waits_.begin(), waits_.end(), id), waits_.end());
    }
    return pending;
}

Deferred<Json> Connection::call(const std::string& session_id, const std::string& method, Json params, Millis timeout)
{
    Deferred<Json> result;
    if (closed_) {
        result.reject(target_closed_error(method, close_reason_));
        return result;
    }
    // A detached session is refused before anything is registered or sent, as no reply could be
    // expected for it.
    if (!sessions_.count(session_id)) {
        result.reject(target_closed_error(method, QStringLiteral("session detached")));
        return result;
    }
    Pending pending;
    pending.label = method;
    pending.session_id = session_id;
    pending.timeout = timeout;
    pending.result = result;
    // Registered before sending, so that the entry exists however soon the reply comes.
    const std::uint64_t id = add_pending(std::move(pending));

    // The root session's messages carry no sessionId member, which is how browser-level commands
    // are addressed.
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session_id.empty()) {
        message["sessionId"] = session_id;
    }
    // Invalid UTF-8 in the parameters is replaced instead of making dump throw, which would leave
    // the entry just added waiting for a command that was never sent.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    transport_->send(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    return result;
}

// A sleep is a pending entry whose deadline counts as success. It thereby shares the timer with
// calls and is rejected along with its session.
Deferred<Json> Connection::sleep(const std::string& session_id, Millis duration)
{
    Deferred<Json> result;
    if (closed_ || !sessions_.count(session_id)) {
        result.reject(target_closed_error("Wait", closed_ ? close_reason_ : QStringLiteral("session detached")));
        return result;
    }
    Pending pending;
    pending.kind = Kind::Sleep;
    pending.label = "Wait";
    pending.session_id = session_id;
    pending.timeout = duration;
    pending.result = result;
    add_pending(std::move(pending));
    return result;
}

Deferred<Json> Connection::wait_for_event(const std::string& session_id, const std::string& event,
                                          std::function<bool(const Json&)> predicate, Millis timeout)
{
    Deferred<Json> result;
    if (closed_ || !sessions_.count(session_id)) {
        result.reject(
            target_closed_error("Waiting for " + event, closed_ ? close_reason_ : QStringLiteral("session detached")));
        return result;
    }
    Pending pending;
    pending.kind = Kind::Wait;
    // The label doubles as the event name that on_event compares with incoming methods.
    pending.label = event;
    pending.session_id = session_id;
    pending.timeout = timeout;
    pending.result = result;
    pending.predicate = std::move(predicate);
    add_pending(std::move(pending));
    return result;
}

void Connection::on_message(const QByteArray& data)
{
    // Keeps this connection alive while handlers run, even if one of them drops the last owner.
    auto self = shared_from_this();
    // Chromium escapes strings unit by unit, so half an emoji in a page's text arrives as a lone
    // surrogate escape, which would cost the whole message (often the answer a page waits for).
    Json message = parse_external_json(std::string_view(data.constData(), std::size_t(data.size())));
    if (message.is_discarded() || !message.is_object()) {
        log(LogLevel::Warning, QStringLiteral("Ignoring a malformed DevTools message"));
        return;
    }
    // Anything with an id is a reply and never reaches the event path, even when the id is not an
    // integer and the message is dropped.
    if (const auto id = message.find("id"); id != message.end()) {
        if (id->is_number_unsigned() || id->is_number_integer()) {
            settle_reply(id->get<std::uint64_t>(), message);
        }
        return;
    }
    const std::string method = string_member(message, "method");
    if (method.empty()) {
        return;
    }
    // Static, so handlers can be given a reference to an empty object when an event has no usable
    // params.
    static const Json empty = Json::object();
    const auto params = message.find("params");
    on_event(string_member(message, "sessionId"), method,
             params != message.end() && params->is_object() ? *params : empty);
}

// Takes the message by non-const reference in order to move a possibly large result out of it
// instead of copying.
void Connection::settle_reply(std::uint64_t id, Json& message)
{
    if (!pending_.count(id)) {
        return; // Already timed out or failed.
    }
    Pending pending = take_pending(id);
    if (const auto found = message.find("error"); found != message.end()) {
        const Json error = found->is_object() ? *found : Json::object();
        const auto code = error.find("code");
        const bool session_gone = code != error.end() && code->is_number_integer() && code->get<int>() == -32001;
        const QString text = error_reply_text(error);
        // -32001: the session is gone; Chromium says so only for calls made after the fact.
        if (session_gone) {
            pending.result.reject(target_closed_error(pending.label, text));
        } else {
            pending.result.reject(BrowserError(
                ErrorKind::Protocol, QStringLiteral("%1 failed: %2").arg(QString::fromStdString(pending.label), text)));
        }
        return;
    }
    const auto result = message.find("result");
    // A reply without a result member still succeeds, with an empty object.
    pending.result.resolve(result != message.end() ? std::move(*result) : Json::object());
}

void Connection::on_event(const std::string& session_id, const std::string& method, const Json& params)
{
    // Target bookkeeping comes before dispatch, so a handler of the attach event can already look
    // up the child session. The sessionId inside params names that child, while the session_id
    // argument names the session that reported it.
    if (method == "Target.attachedToTarget") {
        const std::string child = string_member(params, "sessionId");
        const auto found = params.find("targetInfo");
        const Json info = found != params.end() && found->is_object() ? *found : Json::object();
        if (!child.empty()) {
            adopt_session(child, string_member(info, "type"), string_member(info, "targetId"));
        }
    } else if (method == "Target.detachedFromTarget") {
        fail_session(string_member(params, "sessionId"), QStringLiteral("target detached"));
    } else if (method == "Target.targetDestroyed") {
        fail_target(string_member(params, "targetId"), QStringLiteral("target destroyed"));
    } else if (method == "Target.targetCrashed") {
        fail_target(string_member(params, "targetId"), QStringLiteral("page crashed"));
    }

    const auto target = session(session_id);
    if (!target) {
        return; // Late events of a session that is already gone.
    }
    // Handlers run before waits are settled, so whoever awaits the event continues after its
    // subscribers have seen it.
    target->dispatch(method, params);

    if (!waits_.empty()) {
        // Iterates over a copy, because take_pending removes ids from waits_ during the loop.
        const std::vector<std::uint64_t> candidates = waits_;
        for (const std::uint64_t id : candidates) {
            const auto it = pending_.find(id);
            if (it == pending_.end() || it->second.session_id != session_id || it->second.label != method) {
                continue;
            }
            if (it->second.predicate && !it->second.predicate(params)) {
                continue;
            }
            take_pending(id).result.resolve(params);
        }
    }

    // These come after dispatch so that handlers and waits for this very event still receive it
    // before the session is failed.
    if (method == "Inspector.detached") {
        const std::string reason = string_member(params, "reason");
        fail_session(session_id, QString::fromStdString(reason.empty() ? std::string("inspector detached") : reason));
    } else if (method == "Inspector.targetCrashed") {
        fail_target(target->target_id(), QStringLiteral("page crashed"));
    }
}

void Connection::reject_pending_of(const std::vector<std::string>& session_ids, const QString& reason)
{
    // Ids are collected first, since take_pending erases from the map being searched.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, pending] : pending_) {
        if (std::find(session_ids.begin(), session_ids.end(), pending.session_id) != session_ids.end()) {
            ids.push_back(id);
        }
    }
    for (const std::uint64_t id : ids) {
        if (!pending_.count(id)) {
            continue;
        }
        Pending pending = take_pending(id);
        pending.result.reject(target_closed_error(pending.label, reason));
    }
}

void Connection::fail_session(const std::string& session_id, const QString& reason)
{
    if (session_id.empty()) {
        return; // The browser session ends only with the connection.
    }
    const auto it = sessions_.find(session_id);
    if (it == sessions_.end()) {
        return;
    }
    // Keeps the session alive after it leaves the map. It is removed before anything is rejected,
    // so a call made on it from a detach handler is refused instead of becoming pending.
    const std::shared_ptr<Session> gone = it->second;
    sessions_.erase(it);
    reject_pending_of({session_id}, reason);
    gone->mark_detached(reason);
}

void Connection::fail_target(const std::string& target_id, const QString& reason)
{
    if (target_id.empty()) {
        return;
    }
    // Ids are copied out because fail_session erases from sessions_. The root session is skipped,
    // as it does not belong to a target.
    std::vector<std::string> ids;
    for (const auto& [id, session] : sessions_) {
        if (!id.empty() && session->target_id() == target_id) {
            ids.push_back(id);
        }
    }
    for (const auto& id : ids) {
        fail_session(id, reason);
    }
}

void Connection::close(const QString& reason)
{
    if (closed_) {
        return;
    }
    // Set before the transport is closed: its closed signal leads back here and must return at
    // once.
    closed_ = true;
    close_reason_ = reason;
    transport_->close();
    deadline_timer_.stop();

    // The containers are emptied before their contents are notified, so code called below finds no
    // half-processed entries. Order matters too: pending work is rejected first, then sessions are
    // detached, and the close callbacks run last.
    auto pending = std::move(pending_);
    pending_.clear();
    deadlines_.clear();
    waits_.clear();
    for (auto& [id, entry] : pending) {
        entry.result.reject(target_closed_error(entry.label, reason));
    }
    auto sessions = std::move(sessions_);
    sessions_.clear();
    for (auto& [id, session] : sessions) {
        session->mark_detached(reason);
    }
    auto callbacks = std::move(closed_callbacks_);
    closed_callbacks_.clear();
    for (auto& callback : callbacks) {
        callback(reason);
    }
}

void Connection::log(LogLevel level, const QString& message) const
{
    if (log_sink_) {
        log_sink_(level, message);
    }
}

// On a connection already closed the callback runs immediately, inside this call.
void Connection::on_closed(std::function<void(const QString&)> callback)
{
    if (closed_) {
        callback(close_reason_);
        return;
    }
    closed_callbacks_.push_back(std::move(callback));
}

void Connection::arm_deadline_timer()
{
    if (deadlines_.empty()) {
        deadline_timer_.stop();
        return;
    }
    const auto earliest = deadlines_.begin()->first;
    // A timer set for an earlier moment is kept. If it is armed for 5 s and that call is answered,
    // a new 30 s call changes nothing; the timer fires at 5 s, finds nothing due and is armed for
    // the rest.
    if (deadline_timer_.isActive() && armed_for_ <= earliest) {
        return;
    }
    armed_for_ = earliest;
    // Rounds up, so 2.3 ms becomes 3 ms. Rounding down would fire before the deadline and cause
    // needless extra rounds. A deadline already past gives a negative wait, which is raised to 0.
    const auto wait = std::chrono::ceil<Millis>(earliest - Clock::now());
    deadline_timer_.start(std::max<Millis>(wait, Millis(0)));
}

void Connection::on_deadline()
{
    auto self = shared_from_this();
    // Read once, so the loop handles what was due at this moment. The set is ordered by deadline
    // and then id, so entries with equal deadlines settle in the order they were created.
    const auto now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        const std::uint64_t id = deadlines_.begin()->second;
        Pending pending = take_pending(id);
        if (pending.kind == Kind::Sleep) {
            pending.result.resolve(nullptr);
            continue;
        }
        const std::string what = pending.kind == Kind::Wait ? "event " + pending.label : pending.label;
        pending.result.reject(BrowserError(ErrorKind::Timeout, "Timeout " + std::to_string(pending.timeout.count()) +
                                                                   " ms exceeded waiting for " + what));
    }
    // Clears the old mark so that arm_deadline_timer starts afresh from the earliest entry left.
    armed_for_ = {};
    deadline_timer_.stop();
    arm_deadline_timer();
}

} // namespace orvane::browser
