#include "core/net/http_client.h"

#include "core/thread_handoff.h"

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
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace orvane::net {

/// The request side of `Abort`: a reply is attached while it runs and detached before it is deleted, so
/// that an abort never posts to a deleted reply.
struct AbortAccess {
    static bool attach(Abort& abort, QNetworkReply* reply)
    {
        std::lock_guard lock(abort.mutex_);
        if (abort.aborted_) {
            return false;
        }
        abort.reply_ = reply;
        return true;
    }
    static void detach(Abort& abort, QNetworkReply* reply)
    {
        std::lock_guard lock(abort.mutex_);
        if (abort.reply_ == reply) {
            abort.reply_ = nullptr;
        }
    }
};

namespace {

std::atomic<long long> default_timeout_override_ms{0};

/// Set on a reply that was broken off on purpose (exit or the request's own abort).
constexpr const char* ABORTED_PROPERTY = "orvane_aborted";

std::chrono::milliseconds effective_timeout(const Request& request)
{
    return request.timeout.count() > 0 ? request.timeout : default_timeout();
}

/// Breaks a reply off on its own thread; a reply deleted before then takes the posted call with it.
void post_abort(QNetworkReply* reply)
{
    QMetaObject::invokeMethod(
        reply,
        handed_off([reply] {
            reply->setProperty(ABORTED_PROPERTY, true);
            reply->abort();
        }),
        Qt::QueuedConnection);
}

/// The kind of a failure of the transport, as Qt names it.
Failure failure_of(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return Failure::refused;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return Failure::host_not_found;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return Failure::timed_out;
    case QNetworkReply::SslHandshakeFailedError:
        return Failure::tls;
    case QNetworkReply::OperationCanceledError:
        return Failure::aborted;
    default:
        return Failure::other;
    }
}

/// Failures of the transport (connection refused or reset, time-out, TLS, proxy, a broken answer), as
/// opposed to the errors Qt derives from a status the server did send (400, 404, 503, ...).
bool is_transport_error(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code <= 199) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

/// Qt's text of a transport failure without the URL's query: some of Qt's texts quote the whole URL, and
/// a query may hold an API key.
QString transport_text(QNetworkReply& reply, const Request& request)
{
    QString text = reply.errorString();
    for (const QUrl& url : {request.url, reply.url()}) {
        const QString without_query = url.toString(QUrl::RemoveQuery);
        text.replace(url.toString(), without_query);
        text.replace(QString::fromLatin1(url.toEncoded()), without_query);
        if (url.hasQuery()) {
            text.replace(url.query(QUrl::FullyEncoded), QStringLiteral("..."));
            text.replace(url.query(QUrl::FullyDecoded), QStringLiteral("..."));
        }
    }
    return QStringLiteral("%1 (%2)").arg(text).arg(static_cast<int>(reply.error()));
}

} // namespace

Response failure_response(Failure failure, const Request& request, QString detail)
{
    Response response;
    response.failure = failure;
    if (!detail.isEmpty()) {
        response.error = std::move(detail);
        return response;
    }
    switch (failure) {
    case Failure::timed_out:
        response.error = QStringLiteral("The request timed out after %1 ms").arg(effective_timeout(request).count());
        break;
    case Failure::too_large:
        response.error =
            request.max_answer_bytes % (1024 * 1024) == 0
                ? QStringLiteral("The answer is larger than %1 MiB").arg(request.max_answer_bytes / (1024 * 1024))
                : QStringLiteral("The answer is larger than %1 bytes").arg(request.max_answer_bytes);
        break;
    case Failure::aborted:
        response.error = requests_closed() ? QStringLiteral("The request was cancelled: the application is closing")
                                           : QStringLiteral("The request was cancelled");
        break;
    default:
        response.error = failure_name(failure);
        break;
    }
    return response;
}

namespace {

void use_system_proxies_once()
{
    static std::once_flag once;
    // Proxies as the system and the environment (http_proxy, https_proxy, no_proxy) set them.
    std::call_once(once, [] { QNetworkProxyFactory::setUseSystemConfiguration(true); });
}

QNetworkAccessManager* new_manager()
{
    use_system_proxies_once();
    auto* manager = new QNetworkAccessManager();
    // Answers are read whole by the callers; no disk cache, no cookies worth keeping.
    manager->setAutoDeleteReplies(false);
    return manager;
}

using ProxyKey = std::tuple<int, QString, quint16, QString>;

/// The calling thread's managers for requests that name their own proxy: Qt routes per manager, so each
/// named proxy gets a manager of its own.
QNetworkAccessManager& proxy_manager(const QNetworkProxy& proxy)
{
    struct Managers {
        std::map<ProxyKey, QNetworkAccessManager*> by_proxy;
        ~Managers()
        {
            for (const auto& entry : by_proxy) {
                delete entry.second;
            }
        }
    };
    static QThreadStorage<Managers*> managers;
    if (!managers.hasLocalData()) {
        managers.setLocalData(new Managers());
    }
    auto& map = managers.localData()->by_proxy;
    const ProxyKey key{int(proxy.type()), proxy.hostName(), proxy.port(), proxy.user()};
    auto found = map.find(key);
    if (found == map.end()) {
        QNetworkAccessManager* manager = new_manager();
        manager->setProxy(proxy);
        found = map.emplace(key, manager).first;
    }
    return *found->second;
}

/// The thread that runs the blocking requests, with its own event loop and network access managers.
class NetworkThread {
public:
    NetworkThread()
    {
        thread_.setObjectName(QStringLiteral("network"));
        context_ = new QObject();
        context_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
        thread_.start();
    }

    ~NetworkThread()
    {
        thread_.quit();
        thread_.wait();
    }

    QObject* context() const { return context_; }

private:
    QThread thread_;
    QObject* context_ = nullptr;
};

std::mutex network_thread_mutex;
std::unique_ptr<NetworkThread> network_thread;

void stop_network_thread()
{
    std::lock_guard lock(network_thread_mutex);
    network_thread.reset();
}

QObject* network_context()
{
    std::lock_guard lock(network_thread_mutex);
    if (!network_thread) {
        network_thread = std::make_unique<NetworkThread>();
        // Ends the thread while the application object still exists.
        qAddPostRoutine(stop_network_thread);
    }
    return network_thread->context();
}

QCoro::Task<> fulfil(Request request, std::shared_ptr<std::promise<Response>> promise)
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

/// Requests in flight on every thread, so that closing can abort each on its own thread. A reply leaves
/// the set before it is deleted, and `close_requests` posts to the replies while holding the lock.
struct OpenRequests {
    std::mutex mutex;
    bool closed = false;
    std::set<QNetworkReply*> replies;
};

/// Never destroyed: replies are deleted on their own threads, and a thread may still delete one (and
/// leave the set) while the program's static objects are being destroyed at exit.
OpenRequests& open_requests()
{
    static OpenRequests* const requests = new OpenRequests();
    return *requests;
}

void forget(QNetworkReply* reply)
{
    OpenRequests& open = open_requests();
    std::lock_guard lock(open.mutex);
    open.replies.erase(reply);
}

QNetworkRequest network_request_for(const Request& request)
{
    QNetworkRequest network_request(request.url);
    if (!request.content_type.isEmpty()) {
        network_request.setHeader(QNetworkRequest::ContentTypeHeader, request.content_type);
    }
    for (const auto& [name, value] : request.headers) {
        network_request.setRawHeader(name, value);
    }
    switch (request.redirects) {
    case Redirects::same_or_safer:
        network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                     QNetworkRequest::NoLessSafeRedirectPolicy);
        break;
    case Redirects::any:
        network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                     QNetworkRequest::UserVerifiedRedirectPolicy);
        break;
    case Redirects::none:
        network_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        break;
    }
    network_request.setMaximumRedirectsAllowed(request.max_redirects);
    return network_request;
}

/// Sends the request and registers the reply for `close_requests` and the request's abort; null when
/// requests are closed or the request was aborted before it started.
QNetworkReply* start(QNetworkAccessManager& manager, const Request& request)
{
    QNetworkAccessManager& via = request.proxy ? proxy_manager(*request.proxy) : manager;
    OpenRequests& open = open_requests();
    std::lock_guard lock(open.mutex);
    if (open.closed || (request.abort && request.abort->aborted())) {
        return nullptr;
    }
    QNetworkReply* reply = via.sendCustomRequest(network_request_for(request), request.method, request.body);
    open.replies.insert(reply);
    if (request.abort && !AbortAccess::attach(*request.abort, reply)) {
        post_abort(reply);
    }
    if (request.redirects == Redirects::any) {
        QObject::connect(reply, &QNetworkReply::redirected, reply, &QNetworkReply::redirectAllowed);
    }
    QObject::connect(reply, &QObject::destroyed, [reply, abort = request.abort] {
        forget(reply);
        if (abort) {
            AbortAccess::detach(*abort, reply);
        }
    });
    return reply;
}

} // namespace

QString failure_name(Failure failure)
{
    switch (failure) {
    case Failure::none:
        return QStringLiteral("none");
    case Failure::timed_out:
        return QStringLiteral("time-out");
    case Failure::refused:
        return QStringLiteral("connection refused");
    case Failure::host_not_found:
        return QStringLiteral("host not found");
    case Failure::tls:
        return QStringLiteral("TLS failure");
    case Failure::http_status:
        return QStringLiteral("HTTP error status");
    case Failure::too_large:
        return QStringLiteral("answer too large");
    case Failure::aborted:
        return QStringLiteral("aborted");
    case Failure::other:
        break;
    }
    return QStringLiteral("network failure");
}

void Abort::abort()
{
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (reply_) {
        post_abort(reply_);
    }
}

bool Abort::aborted() const
{
    std::lock_guard lock(mutex_);
    return aborted_;
}

QByteArray Response::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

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

Request Request::json(QByteArray method, QUrl url, QByteArray body)
{
    Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.body = std::move(body);
    request.content_type = QByteArrayLiteral("application/json");
    return request;
}

Request Request::form(QUrl url, const QList<std::pair<QString, QString>>& fields)
{
    Request request;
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
        managers.setLocalData(new_manager());
    }
    return *managers.localData();
}

QCoro::Task<Response> send_async(QNetworkAccessManager& manager, Request request)
{
    const QString scheme = request.url.scheme().toLower();
    if (!request.url.isValid() || request.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        co_return failure_response(Failure::other, request, QStringLiteral("Unsupported URL"));
    }
    QPointer<QNetworkReply> reply = start(manager, request);
    if (!reply) {
        co_return failure_response(Failure::aborted, request);
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
        forget(r);
        r->deleteLater();
    });

    // Stops reading as soon as the answer is known to be too large: announced by its length, or grown so
    // (counted after decompression, which is what would be held).
    const qint64 cap = request.max_answer_bytes;
    bool too_large = false;
    const auto check_size = [&too_large, reply, cap] {
        if (!too_large && reply &&
            (reply->bytesAvailable() > cap || reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > cap)) {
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

    if (!too_large && reply->bytesAvailable() > cap) {
        too_large = true;
    }
    const auto error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Response response;
    if (too_large) {
        response = failure_response(Failure::too_large, request);
    } else if (error == QNetworkReply::OperationCanceledError && reply->property(ABORTED_PROPERTY).toBool()) {
        response = failure_response(Failure::aborted, request);
    } else if (timed_out) {
        response = failure_response(Failure::timed_out, request);
    } else if (is_transport_error(error)) {
        response = failure_response(failure_of(error), request, transport_text(*reply, request));
    } else if (!status.isValid()) {
        response = failure_response(Failure::other, request, QStringLiteral("No HTTP answer"));
    } else {
        response.status = status.toInt();
        response.body = reply->readAll();
        response.failure = response.status >= 400 ? Failure::http_status : Failure::none;
    }
    response.final_url = reply->url();
    response.headers = reply->rawHeaderPairs();
    co_return response;
}

QNetworkReply* start_stream(QNetworkAccessManager& manager, const Request& request)
{
    return start(manager, request);
}

Response stream_failure(QNetworkReply& reply, const Request& request)
{
    const auto error = reply.error();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    Response response;
    if (error == QNetworkReply::OperationCanceledError && reply.property(ABORTED_PROPERTY).toBool()) {
        response = failure_response(Failure::aborted, request);
    } else if (is_transport_error(error)) {
        response = failure_response(failure_of(error), request, transport_text(reply, request));
    } else if (status.isValid()) {
        response.status = status.toInt();
        response.failure = response.status >= 400 ? Failure::http_status : Failure::none;
    } else {
        response = failure_response(Failure::other, request, QStringLiteral("No HTTP answer"));
    }
    response.final_url = reply.url();
    return response;
}

void close_requests()
{
    OpenRequests& open = open_requests();
    std::lock_guard lock(open.mutex);
    open.closed = true;
    for (QNetworkReply* reply : open.replies) {
        post_abort(reply);
    }
}

void reopen_requests()
{
    OpenRequests& open = open_requests();
    std::lock_guard lock(open.mutex);
    open.closed = false;
}

bool requests_closed()
{
    OpenRequests& open = open_requests();
    std::lock_guard lock(open.mutex);
    return open.closed;
}

Response send_blocking(Request request)
{
    if (requests_closed() || (request.abort && request.abort->aborted())) {
        return failure_response(Failure::aborted, request);
    }
    if (!QCoreApplication::instance() || QCoreApplication::closingDown()) {
        // The network thread's event loop needs the application object; after it, nothing can be sent.
        return failure_response(Failure::aborted, request,
                                QStringLiteral("The request was cancelled: the application has ended"));
    }
    QObject* context = network_context();
    if (QThread::currentThread() == context->thread()) {
        // Blocking here would wait for the very loop that must run the request.
        return failure_response(Failure::other, request, QStringLiteral("Blocking request on the network thread"));
    }
    const auto wait = effective_timeout(request) + std::chrono::seconds(5);
    auto promise = std::make_shared<std::promise<Response>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        context, handed_off([request, promise]() mutable { fulfil(std::move(request), promise); }),
        Qt::QueuedConnection);
    // The request aborts itself at its time-out; the margin only guards against a stalled thread.
    if (future.wait_for(wait) != std::future_status::ready) {
        return failure_response(Failure::timed_out, request, QStringLiteral("The request did not complete in time"));
    }
    return future.get();
}

} // namespace orvane::net
