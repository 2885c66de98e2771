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

    QPointer<QNetworkReply> reply = manager.sendCustomRequest(network_request, request.method, request.body);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });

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

    CloudResponse response;
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timed_out) {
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

CloudResponse send_blocking(CloudRequest request)
{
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
