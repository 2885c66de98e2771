#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <utility>

class QNetworkAccessManager;

namespace orvane::cloud {

/// Time-out of every cloud request that does not name its own.
inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{10000};
/// Largest answer body read: the service's documents are small, so a larger answer is a fault and is
/// refused instead of being held in memory.
inline constexpr qint64 MAX_ANSWER_BYTES = 32 * 1024 * 1024;

/// One request to a cloud REST service.
struct CloudRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    QByteArray body;
    /// Sent as Content-Type when not empty.
    QByteArray content_type;
    QList<std::pair<QByteArray, QByteArray>> headers;
    /// The whole exchange, from sending to the last byte of the answer, must fit in this; zero means
    /// `default_timeout()`.
    std::chrono::milliseconds timeout{0};

    static CloudRequest json(QByteArray method, QUrl url, QByteArray body);
    static CloudRequest form(QUrl url, const QList<std::pair<QString, QString>>& fields);
};

/// What came back. `status` is 0 when no complete HTTP answer arrived; then `network_error` is set.
struct CloudResponse {
    int status = 0;
    QByteArray body;
    bool network_error = false;
    bool timed_out = false;
    /// The answer was larger than `MAX_ANSWER_BYTES` and was not read.
    bool too_large = false;
    /// Refused or broken off because the application is closing (`close_requests`).
    bool cancelled = false;
    /// A description of the network failure, never holding the request's URL or body.
    QString error;
};

/**
 * Sends a request through `manager` and resumes the caller on the manager's thread when the answer is
 * complete, the connection failed or the time-out passed (the request is then aborted). Never throws.
 */
QCoro::Task<CloudResponse> send_async(QNetworkAccessManager& manager, CloudRequest request);

/**
 * Sends a request and blocks the calling thread until it completes or times out. The request runs on
 * the process's cloud network thread, so the caller's event loop is not re-entered: safe on the GUI
 * thread during start-up and on worker threads without an event loop.
 */
CloudResponse send_blocking(CloudRequest request);

/// A network access manager of the calling thread (created on first use, destroyed with the thread).
QNetworkAccessManager& thread_network_manager();

/**
 * For the application's exit: from now on every request fails at once as cancelled, and every request
 * in flight, on whatever thread, is aborted. The threads that wait for cloud answers then end within
 * moments instead of their time-outs. Safe from any thread.
 */
void close_requests();
/// Undoes `close_requests` once nothing that was waiting for an answer runs any more.
void reopen_requests();
/// Whether `close_requests` is in force.
bool requests_closed();

namespace testing {
/// Replaces the time-out of requests that use the default (tests of hanging peers); zero restores it.
void set_default_timeout(std::chrono::milliseconds timeout);
} // namespace testing

/// The time-out in force for requests that use the default.
std::chrono::milliseconds default_timeout();

} // namespace orvane::cloud
