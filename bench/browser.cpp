// Prints what the automation layer costs: Chromium start-up, context and page creation,
// navigation of a small local page to DOMContentLoaded, DevTools round trips on one session, and
// the layer's own share of a call (measured against an in-process peer that answers at once).

#include "core/browser/browser.h"
#include "core/browser/browser_context.h"
#include "core/browser/connection.h"
#include "core/browser/page.h"
#include "core/browser/session.h"
#include "core/crawl/playwright_manager.h"
#include "core/browser/transport.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace orvane::browser;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps fractions of a millisecond: a duration cast to whole milliseconds would lose the detail
// that short samples need.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in order. An even count
// averages the two middle values: ten samples give the mean of sorted indexes 4 and 5, five
// samples give index 2. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// A keep-alive HTTP server with one small page, on loopback.
class PageServer : public QTcpServer {
public:
    PageServer()
    {
        // No port is given, so the system picks a free one; url() reads it back through
        // serverPort().
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains the queue, since several connections may be waiting by the time the signal is
            // handled.
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

private:
    static void answer(QTcpSocket* socket)
    {
        // Bytes are kept per socket between readyRead signals, because a request head can arrive
        // in pieces.
        QByteArray& pending = buffers()[socket];
        pending += socket->readAll();
        qsizetype end;
        // A blank line ends a request head. One read may hold several requests, so the loop
        // answers each complete one and leaves an unfinished tail for the next signal. Bodies are
        // not parsed, which suits the plain GETs the benchmark causes.
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray request = pending.left(end);
            pending.remove(0, end + 4);
            // A prefix match, so "/page?sample=3" gets the page too; other paths get the 404.
            const bool page = request.startsWith("GET /page");
            const QByteArray body = page ? QByteArrayLiteral("<!doctype html><title>bench</title><p>A small page.</p>"
                                                             "<script>window.ready = 1;</script>")
                                         : QByteArrayLiteral("not found");
            // The connection stays open after the reply, so Content-Length is what tells the
            // browser where the body ends.
            socket->write(
                (page ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n") : QByteArrayLiteral("HTTP/1.1 404 Not Found\r\n")) +
                "Content-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
    }
    static QHash<QTcpSocket*, QByteArray>& buffers()
    {
        static QHash<QTcpSocket*, QByteArray> map;
        return map;
    }
};

/// Answers every command at once from inside the process, so a call costs only the layer itself
/// (JSON in and out, correlation, deadline bookkeeping, resumption through the event loop).
class EchoTransport : public Transport {
public:
    void send(const QByteArray& message) override
    {
        const Json command = Json::parse(message.toStdString());
        Json reply = {{"id", command["id"]}, {"result", {{"result", {{"type", "number"}, {"value", 1}}}}}};
        // The session id is echoed only if the command had one, so the reply is addressed just as
        // the command was.
        if (command.contains("sessionId")) {
            reply["sessionId"] = command["sessionId"];
        }
        const QByteArray text = QByteArray::fromStdString(reply.dump());
        // The zero timer delivers the reply from the event loop after send() has returned, not
        // from inside the caller's own call. With this as context object, a pending reply is
        // dropped if the transport is destroyed first.
        QTimer::singleShot(0, this, [this, text] { emit message_received(text); });
    }
    void close() override { closed_ = true; }
    bool is_closed() const override { return closed_; }

private:
    bool closed_ = false;
};

// Awaits each reply before sending the next command, so the rate is the inverse of one round trip:
// 3000 calls in 1500 ms give 2000 per second. The session pointer is taken by value, which keeps
// the session alive in the coroutine frame across suspensions.
QCoro::Task<double> round_trips_per_second(std::shared_ptr<Session> session, int calls)
{
    const Json params = {{"expression", "1"}, {"returnByValue", true}};
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        auto reply = session->call("Runtime.evaluate", params);
        co_await reply;
    }
    co_return calls / (ms_since(start) / 1000.0);
}

// Sends all the commands before awaiting the first reply, so waiting times overlap. Replies are
// awaited in sending order, but the clock stops only once all are in, whatever order they arrive
// in.
QCoro::Task<double> pipelined_calls_per_second(std::shared_ptr<Session> session, int calls)
{
    const Json params = {{"expression", "1"}, {"returnByValue", true}};
    std::vector<Deferred<Json>> replies;
    replies.reserve(static_cast<std::size_t>(calls));
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        replies.push_back(session->call("Runtime.evaluate", params));
    }
    for (auto& reply : replies) {
        co_await reply;
    }
    co_return calls / (ms_since(start) / 1000.0);
}

QCoro::Task<int> run()
{
    constexpr int LAUNCHES = 5;
    constexpr int SAMPLES = 10;
    constexpr int CALLS = 3000;

    PageServer server;
    std::vector<double> launches;
    for (int i = 0; i < LAUNCHES; ++i) {
        const auto start = Clock::now();
        auto launching = Browser::launch(orvane::PlaywrightManager::launch_options());
        auto browser = co_await launching;
        // Recorded before the close, so shutdown is not counted; awaiting the close then keeps one
        // browser's shutdown out of the next launch's time.
        launches.push_back(ms_since(start));
        auto closing = browser->close();
        co_await closing;
    }
    std::printf("Chromium launch to first reply (median of %d):        %8.1f ms\n", LAUNCHES, median(launches));

    // This launch is untimed; the one browser serves all the samples and the round trips below.
    auto launching = Browser::launch(orvane::PlaywrightManager::launch_options());
    auto browser = co_await launching;
    std::vector<double> creations;
    std::vector<double> navigations;
    for (int i = 0; i < SAMPLES; ++i) {
        // Each sample gets a new context, so a page load does not profit from what an earlier
        // sample's context had stored.
        const auto start = Clock::now();
        auto creating_context = browser->new_context();
        auto context = co_await creating_context;
        auto creating_page = context->new_page();
        auto page = co_await creating_page;
        creations.push_back(ms_since(start));

        const auto navigation_start = Clock::now();
        auto navigating = page->goto_url(server.url(QStringLiteral("/page?sample=%1").arg(i)));
        co_await navigating;
        navigations.push_back(ms_since(navigation_start));
        auto closing = context->close();
        co_await closing;
    }
    std::printf("Context + page creation (median of %d):              %8.1f ms\n", SAMPLES, median(creations));
    std::printf("Small local page to DOMContentLoaded (median of %d): %8.1f ms\n", SAMPLES, median(navigations));

    auto creating_context = browser->new_context();
    auto context = co_await creating_context;
    auto creating_page = context->new_page();
    auto page = co_await creating_page;
    auto navigating = page->goto_url(server.url(QStringLiteral("/page")));
    co_await navigating;
    auto opening = page->new_cdp_session();
    auto session = co_await opening;
    auto sequential = round_trips_per_second(session, CALLS);
    const double chromium_rtt = co_await sequential;
    auto pipelined = pipelined_calls_per_second(session, CALLS);
    const double chromium_pipelined = co_await pipelined;
    std::printf("Runtime.evaluate round trips, one session:           %8.0f per s (%.1f us each)\n", chromium_rtt,
                1e6 / chromium_rtt);
    std::printf("Runtime.evaluate pipelined, one session:             %8.0f per s\n", chromium_pipelined);
    // Chromium is closed before the in-process measurement, so it does not compete for the
    // processor there.
    auto closing = browser->close();
    co_await closing;

    auto connection = Connection::create(std::make_unique<EchoTransport>(), std::chrono::seconds(30));
    auto echo = connection->adopt_session("bench", "page", "bench-target");
    // Ten times as many calls, 30000, because each one is far cheaper without a browser behind it.
    auto layer_only = round_trips_per_second(echo, CALLS * 10);
    const double layer_rtt = co_await layer_only;
    std::printf("Layer alone (in-process peer), one session:          %8.0f per s (%.1f us each)\n", layer_rtt,
                1e6 / layer_rtt);
    co_return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Stays 1 unless the coroutine finishes normally, so an exception ends the process with a
    // failure code.
    int status = 1;
    // The task starts at once and runs to its first suspension; app.exec() below drives the rest,
    // and either callback ends that loop.
    auto benchmark = run();
    auto finished = benchmark.then(
        [&](int code) {
            status = code;
            QCoreApplication::quit();
        },
        [&](const std::exception& error) {
            std::fprintf(stderr, "benchmark failed: %s\n", error.what());
            QCoreApplication::quit();
        });
    app.exec();
    return status;
}
