#include "core/cloud/cloud_http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace orvane::cloud {

namespace {

std::atomic<long long> default_timeout_override_ms{0};

std::chrono::milliseconds effective_timeout(const CloudRequest& request)
{
    return request.timeout.count() > 0 ? request.timeout : default_timeout();
}

/// Failures of the transport (connection refused or reset, time-out, TLS, proxy, a broken answer), as
/// opposed to the errors Qt derives from a status the server did send (400, 404, 503, ...).
bool is_transport_error(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

void use_system_proxies_once()
{
    static std::once_flag once;
    // Proxies as the system and the environment (http_proxy, https_proxy, no_proxy) set them.
    std::call_once(once, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
}

/// The thread that runs the blocking requests, with its own event loop and network access manager.
class CloudNetworkThread {
public:
    CloudNetworkThread()
    {
        thread_.setObjectName(QStringLiteral("cloud-network"));
        context_ = new QObject();
        context_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
        thread_.start();
    }

    ~CloudNetworkThread()
    {
        thread_.quit();
        thread_.wait();
    }

    QObject* context() const { return context_; }
    QThread* thread() { return &thread_; }

private:
    QThread thread_;
    QObject* context_ = nullptr;
};

std::mutex network_thread_mutex;
std::unique_ptr<CloudNetworkThread> network_thread;

void stop_network_thread()
{
    std::lock_guard lock(network_thread_mutex);
    network_thread.reset();
}

QObject* network_context()
{
    std::lock_guard lock(network_thread_mutex);
    if (!network_thread) {
        network_thread = std::make_unique<CloudNetworkThread>();
        // Ends the thread while the application object still exists.
        qAddPostRoutine(stop_network_thread);
    }
    return network_thread->context();
}

QCoro::Task<> fulfil(CloudRequest request, std::shared_ptr<std::promise<CloudResponse>> promise)
{
    promise->set_value(co_await send_async(thread_network_manager(), std::move(request)));
}

/// Connections that end with the scope that made them.
struct ScopedConnections {
    std::vector<QMetaObject::Connection> connections;
    ~ScopedConnections()
    {
        for (const auto& connection : connections) {
            QObject::disconnect(connection);
        }
    }
};

/// Set on a reply that `close_requests` broke off.
constexpr const char* CANCELLED_PROPERTY = "orvane_cancelled";

/// Requests in flight on every thread, so that closing can abort each on its own thread. A reply leaves
/// the set before it is deleted, and `close_requests` posts to the replies while holding the lock.
std::mutex open_requests_mutex;
bool closed = false;
std::set<QNetworkReply*> open_replies;

void forget(QNetworkReply* reply)
{
    std::lock_guard lock(open_requests_mutex);
    open_replies.erase(reply);
}

CloudResponse cancelled_response()
{
    CloudResponse response;
    response.network_error = true;
    response.cancelled = true;
    response.error = QStringLiteral("The request was cancelled: the application is closing");
    return response;
}

} // namespace

std::chrono::milliseconds default_timeout()
{
    const long long override_ms = default_timeout_override_ms.load();
    return override_ms > 0 ? std::chrono::milliseconds(override_ms) : DEFAULT_TIMEOUT;
}

namespace testing {
void set_default_timeout(std::chrono::milliseconds timeout)
{
    default_timeout_override_ms.store(timeout.count());
}
} // namespace testing

CloudRequest CloudRequest::json(QByteArray method, QUrl url, QByteArray body)
{
    CloudRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    request.content_type = QByteArrayLiteral("application/json");
    return request;
}

CloudRequest CloudRequest::form(QUrl url, const QList<std::pair<QString, QString>>& fields)
{
    CloudRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = std::move(url);
    // Every reserved character percent-encoded: a refresh token may hold '+', '/' or '='.
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    request.body = body;
    request.content_type = QByteArrayLiteral("application/x-www-form-urlencoded");
    return request;
}

QNetworkAccessManager& thread_network_manager()
{
    static QThreadStorage<QNetworkAccessManager*> managers;
    if (!managers.hasLocalData()) {
        use_system_proxies_once();
        auto* manager = new QNetworkAccessManager();
        // Answers are small JSON documents; no disk cache, no cookies worth keeping.
        manager->setAutoDeleteReplies(false);
        managers.setLocalData(manager);
    }
    return *managers.localData();
}

QCoro::Task<CloudResponse> send_async(QNetworkAccessManager& manager, CloudRequest request)
{
    QNetworkRequest network_request(request.url);
    if (!request.content_type.isEmpty()) {
        network_request.setHeader(QNetworkRequest::ContentTypeHeader, request.content_type);
    }
    for (const auto& [name, value] : request.headers) {
        network_request.setRawHeader(name, value);
    }
    network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    QPointer<QNetworkReply> reply;
    {
        std::lock_guard lock(open_requests_mutex);
        if (!closed) {
            reply = manager.sendCustomRequest(network_request, request.method, request.body);
            open_replies.insert(reply.data());
        }
    }
    if (!reply) {
        co_return cancelled_response();
    }
    QObject::connect(reply.data(), &QObject::destroyed, [raw = reply.data()] { forget(raw); });
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
        forget(r);
        r->deleteLater();
    });

    // Stops reading as soon as the answer is known to be too large: announced by its length, or grown so
    // (counted after decompression, which is what would be held).
    bool too_large = false;
    const auto check_size = [&too_large, reply] {
        if (!too_large && reply &&
            (reply->bytesAvailable() > MAX_ANSWER_BYTES ||
             reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > MAX_ANSWER_BYTES)) {
            too_large = true;
            reply->abort();
        }
    };
    // The checks refer to this call's state: they end with it, before the reply does.
    const ScopedConnections checks{
        {QObject::connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), check_size),
         QObject::connect(reply.data(), &QNetworkReply::readyRead, reply.data(), check_size)}};

    bool timed_out = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, reply.data(), [&timed_out, reply] {
        timed_out = true;
        if (reply) {
            reply->abort();
        }
    });
    deadline.start(effective_timeout(request));

    if (!reply->isFinished()) {
        co_await qCoro(reply.data()).waitForFinished();
    }
    deadline.stop();

    if (!too_large && reply->bytesAvailable() > MAX_ANSWER_BYTES) {
        too_large = true;
    }
    CloudResponse response;
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (too_large) {
        response.network_error = true;
        response.too_large = true;
        response.error = QStringLiteral("The answer is larger than %1 MiB").arg(MAX_ANSWER_BYTES / (1024 * 1024));
    } else if (error == QNetworkReply::OperationCanceledError && reply->property(CANCELLED_PROPERTY).toBool()) {
        response = cancelled_response();
    } else if (timed_out) {
        response.network_error = true;
        response.timed_out = true;
        response.error = QStringLiteral("The request timed out after %1 ms").arg(effective_timeout(request).count());
    } else if (is_transport_error(error)) {
        response.network_error = true;
        // Some of Qt's error texts quote the whole URL; its query holds the API key.
        QString text = reply->errorString();
        for (const QUrl& url : {request.url, reply->url()}) {
            const QString without_query = url.toString(QUrl::RemoveQuery);
            text.replace(url.toString(), without_query);
            text.replace(QString::fromLatin1(url.toEncoded()), without_query);
            if (url.hasQuery()) {
                text.replace(url.query(QUrl::FullyEncoded), QStringLiteral("..."));
                text.replace(url.query(QUrl::FullyDecoded), QStringLiteral("..."));
            }
        }
        response.error = QStringLiteral("%1 (%2)").arg(text).arg(static_cast<int>(error));
    } else if (!status.isValid()) {
        response.network_error = true;
        response.error = QStringLiteral("No HTTP answer");
    } else {
        response.status = status.toInt();
        response.body = reply->readAll();
    }
    co_return response;
}

void close_requests()
{
    std::lock_guard lock(open_requests_mutex);
    closed = true;
    for (QNetworkReply* reply : open_replies) {
        // On the reply's own thread; a reply deleted before then takes the posted call with it.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                reply->setProperty(CANCELLED_PROPERTY, true);
                reply->abort();
            },
            Qt::QueuedConnection);
    }
}

void reopen_requests()
{
    std::lock_guard lock(open_requests_mutex);
    closed = false;
}

bool requests_closed()
{
    std::lock_guard lock(open_requests_mutex);
    return closed;
}

CloudResponse send_blocking(CloudRequest request)
{
    if (requests_closed()) {
        return cancelled_response();
    }
    QObject* context = network_context();
    if (QThread::currentThread() == context->thread()) {
        // Blocking here would wait for the very loop that must run the request.
        CloudResponse refused;
        refused.network_error = true;
        refused.error = QStringLiteral("Blocking request on the cloud network thread");
        return refused;
    }
    const auto wait = effective_timeout(request) + std::chrono::seconds(5);
    auto promise = std::make_shared<std::promise<CloudResponse>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        context, [request = std::move(request), promise]() mutable { fulfil(std::move(request), promise); },
        Qt::QueuedConnection);
    // The request aborts itself at its time-out; the margin only guards against a stalled thread.
    if (future.wait_for(wait) != std::future_status::ready) {
        CloudResponse stalled;
        stalled.network_error = true;
        stalled.timed_out = true;
        stalled.error = QStringLiteral("The request did not complete in time");
        return stalled;
    }
    return future.get();
}

} // namespace orvane::cloud
