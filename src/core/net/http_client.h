#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvane::net {

/// Time-out of every request that does not name its own.
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{10000};
/// Largest answer body read unless a request names its own cap: the services' documents are small, so a
/// larger answer is a fault and is refused instead of being held in memory.
inline constexpr qint64 MAX_ANSWER_BYTES = 32 * 1024 * 1024;

/// Why a request brought no usable answer. Every failure of the product's HTTP traffic is one of these.
enum class Failure {
    none,
    /// The deadline passed before the answer was complete.
    timed_out,
    /// Nothing listens at the address, or the peer closed or reset the connection.
    refused,
    /// The host name could not be resolved (the proxy's included).
    host_not_found,
    /// The TLS handshake failed or the peer's certificate was refused.
    tls,
    /// The peer answered with a status of 400 or more; the answer's status and body are kept.
    http_status,
    /// The answer was larger than the request's cap and was not read.
    too_large,
    /// Broken off: by the application's exit (`close_requests`) or by the request's own `Abort`.
    aborted,
    /// Anything else on the way (a broken answer, a proxy fault, too many redirects, an unsupported URL).
    other,
};

/// A short fixed name of a failure kind ("time-out", "refused", ...), for logs and tests.
QString failure_name(Failure failure);

/// Where redirects may lead.
enum class Redirects {
    /// Followed unless they leave https for http (the default: credentials never go out in clear).
    same_or_safer,
    /// Followed wherever they lead, within `max_redirects` (public files such as robots.txt).
    any,
    /// Not followed: the redirect itself is the answer.
    none,
};

/**
 * Breaks off one request from any thread. Handed to a request in `Request::abort`; aborting before the
 * request starts makes it fail at once. The request then ends with `Failure::aborted`.
 */
class Abort {
public:
    void abort();
    bool aborted() const;

private:
    friend struct AbortAccess;
    mutable std::mutex mutex_;
    bool aborted_ = false;
    QNetworkReply* reply_ = nullptr;
};

/// One request of the product.
struct Request {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QByteArray body;
    /// Sent as Content-Type when not empty.
    QByteArray content_type;
    QList<std::pair<QByteArray, QByteArray>> headers;
    /// The whole exchange, from sending to the last byte of the answer, must fit in this; zero means
    /// `default_timeout()`.
    std::chrono::milliseconds timeout{0};
    /// Answers larger than this fail as `Failure::too_large` without being held.
    qint64 max_answer_bytes = MAX_ANSWER_BYTES;
    /// The proxy of this request alone; unset: the system's and the environment's (`http_proxy`,
    /// `https_proxy`, `no_proxy`). `QNetworkProxy::NoProxy` goes direct.
    std::optional<QNetworkProxy> proxy;
    Redirects redirects = Redirects::same_or_safer;
    int max_redirects = 10;
    /// Lets another thread break this request off.
    std::shared_ptr<Abort> abort;

    static Request json(QByteArray method, QUrl url, QByteArray body);
    static Request form(QUrl url, const QList<std::pair<QString, QString>>& fields);
};

/// What came back.
struct Response {
    /// The final HTTP status; 0 when no complete HTTP answer arrived (see `failure` and `error`).
    int status = 0;
    QByteArray body;
    Failure failure = Failure::none;
    /// The text for logs of a failure without an answer, never holding the request's URL query or body.
    QString error;
    /// The URL that gave the final answer (after redirects).
    QUrl final_url;
    /// The answer's headers as received.
    QList<std::pair<QByteArray, QByteArray>> headers;

    /// Whether an HTTP answer arrived (any status, an error status included).
    bool answered() const { return status != 0; }
    /// No HTTP answer: the transport failed, the deadline passed, the cap was hit or the request was aborted.
    bool network_error() const { return status == 0; }
    bool timed_out() const { return failure == Failure::timed_out; }
    bool too_large() const { return failure == Failure::too_large; }
    bool aborted() const { return failure == Failure::aborted; }
    /// The value of a header of the answer (case-insensitive name), empty when absent.
    QByteArray header(const QByteArray& name) const;
};

/**
 * The response of a request that failed without an answer: the one place where the log texts of the
 * failure kinds are made. `detail` replaces the kind's own text (a transport failure's description).
 */
Response failure_response(Failure failure, const Request& request, QString detail = {});

/**
 * Sends a request through `manager` and resumes the caller on the manager's thread when the answer is
 * complete, the connection failed, the deadline passed (the request is then aborted) or the request was
 * aborted. Never throws.
 */
QCoro::Task<Response> send_async(QNetworkAccessManager& manager, Request request);

/**
 * Sends a request and blocks the calling thread until it completes, times out or is aborted. The request
 * runs on the process's network thread, so the caller's event loop is not re-entered: safe on the GUI
 * thread during start-up and on threads without an event loop. Once the application object is gone
 * (static destruction), it fails at once as aborted.
 */
Response send_blocking(Request request);

/// A network access manager of the calling thread (created on first use, destroyed with the thread).
QNetworkAccessManager& thread_network_manager();

/**
 * Starts a request whose answer the caller reads as it arrives (downloads). The reply follows the
 * request's proxy and redirect rules and is broken off by `close_requests` like every other request;
 * `nullptr` when requests are closed. The caller owns the reply and applies its own deadline;
 * `stream_failure` then names what went wrong.
 */
QNetworkReply* start_stream(QNetworkAccessManager& manager, const Request& request);
/// The failure of a finished streamed reply, with its log text in `error` (status and body not read).
Response stream_failure(QNetworkReply& reply, const Request& request);

/**
 * For the application's exit: from now on every request fails at once as aborted, and every request in
 * flight, on whatever thread, is broken off. The threads that wait for answers then end within moments
 * instead of their time-outs. Safe from any thread.
 */
void close_requests();
/// Undoes `close_requests` once nothing that was waiting for an answer runs any more.
void reopen_requests();
/// Whether `close_requests` is in force.
bool requests_closed();

/// The time-out in force for requests that use the default.
std::chrono::milliseconds default_timeout();

namespace testing {
/// Replaces the time-out of requests that use the default (tests of hanging peers); zero restores it.
void set_default_timeout(std::chrono::milliseconds timeout);
} // namespace testing

} // namespace orvane::net
