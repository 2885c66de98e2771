/*
 * Sends requests through the HTTP client to real servers on loopback and checks how each one ends:
 * the kind of failure, the log text, and whether status and body are kept. The blocking call is
 * driven through a table of failures, with a second thread breaking off requests that hang; the
 * asynchronous call is awaited with an outer limit longer than the request's own. Proxy routing
 * and the size cap have tests of their own. Closing requests affects the whole process, so a test
 * that closes them must reopen them before the next request.
 */
#include "core/net/http_client.h"

#include "cloud_peers.h"
#include "loopback_site_server.h"
#include "support/async_wait.h"
#include "support/test_support.h"

#include <httplib.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <thread>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

/// A loopback port with nothing listening.
int closed_port()
{
    // The server is given a port and releases it on return, leaving a number that was free a
    // moment ago. Call this once the test's own servers are up, or one of them could be handed the
    // same port.
    FaultServer gone;
    const std::string base = gone.base();
    return std::stoi(base.substr(base.rfind(':') + 1));
}

/// Every kind of failure the product meets, each from a real server on loopback, through the blocking
/// call the services use: the kind, the log text, and whether an answer was kept.
TEST(HttpClient, EveryFailureHasItsKindAndOneLogText)
{
    FaultServer fault;
    fault.on("/hang", FaultServer::hang());
    fault.on("/unavailable", FaultServer::answer(503, R"({"error": "down for maintenance"})"));
    // Four times the 1024-byte cap its case sets, yet far below the default cap, so only the
    // request's own limit can refuse it.
    fault.on("/large", FaultServer::raw_bytes(std::string(4096, 'x')));
    fault.on("/fine", FaultServer::answer(200, "{}"));
    QTemporaryDir site_root;
    LoopbackSiteServer tls_site(site_root.path().toStdString());
    ASSERT_TRUE(tls_site.start());

    // What a second thread does to the request while it waits: nothing, abort this one request, or
    // close all requests as the exit does.
    enum class Then { nothing, abort_it, close_requests };
    struct Case {
        const char* name;
        std::string url;
        net::Failure failure;
        const char* text; // the log text, or a part of it
        Then then = Then::nothing;
        // Zero stands for "not under test" and becomes 30 s in the loop.
        std::chrono::milliseconds timeout{0};
        qint64 cap = net::MAX_ANSWER_BYTES;
    };
    const std::vector<Case> cases{
        {"a port with nothing listening", "http://127.0.0.1:" + std::to_string(closed_port()) + "/x?key=secret",
         net::Failure::refused, "refused"},
        {"a server that never answers", fault.base() + "/hang?key=secret", net::Failure::timed_out,
         "The request timed out after 300 ms", Then::nothing, 300ms},
        {"an answer over the request's cap", fault.base() + "/large", net::Failure::too_large,
         "The answer is larger than 1024 bytes", Then::nothing, 0ms, 1024},
        {"an HTTP error status", fault.base() + "/unavailable", net::Failure::http_status, ""},
        {"a certificate nobody vouches for", "https://127.0.0.1:" + std::to_string(tls_site.https_port()) + "/",
         net::Failure::tls, "SSL"},
        {"aborted while waiting", fault.base() + "/hang", net::Failure::aborted, "The request was cancelled",
         Then::abort_it},
        {"closed for the exit while waiting", fault.base() + "/hang", net::Failure::aborted,
         "The request was cancelled: the application is closing", Then::close_requests},
        {"an answer within every limit", fault.base() + "/fine", net::Failure::none, ""},
    };
    for (const Case& c : cases) {
        net::Request request;
        request.url = QUrl(QString::fromStdString(c.url));
        // Long enough that a case about something else doesn't end as a time-out by accident.
        request.timeout = c.timeout.count() > 0 ? c.timeout : 30s;
        request.max_answer_bytes = c.cap;
        request.abort = std::make_shared<net::Abort>();
        std::thread breaker;
        if (c.then != Then::nothing) {
            // The blocking call holds this thread, so the interruption has to come from another.
            // The handle is copied into the thread, sharing ownership with the request, while `c`
            // is only referenced, which the join below makes valid.
            breaker = std::thread([&c, abort = request.abort] {
                // Gives the request time to reach the server and be waiting for its answer, so
                // that a request under way is interrupted rather than one not yet started.
                std::this_thread::sleep_for(300ms);
                c.then == Then::abort_it ? abort->abort() : net::close_requests();
            });
        }
        QElapsedTimer timer;
        timer.start();
        const net::Response response = net::send_blocking(request);
        // Joined before requests are reopened: if the call had ended early, a late
        // `close_requests()` would otherwise undo the reopening and make every later request fail.
        if (breaker.joinable()) {
            breaker.join();
        }
        if (c.then == Then::close_requests) {
            net::reopen_requests();
        }
        std::cout << "[ FIGURE   ] " << c.name << ": " << net::failure_name(response.failure).toStdString() << " after "
                  << timer.elapsed() << " ms\n";
        // An abort and a closing exit share the kind `aborted`; only the log text tells them
        // apart.
        EXPECT_EQ(response.failure, c.failure) << c.name << ": " << response.error.toStdString();
        EXPECT_TRUE(response.error.contains(QString::fromLatin1(c.text)))
            << c.name << ": " << response.error.toStdString();
        EXPECT_FALSE(response.error.contains(QStringLiteral("secret"))) << c.name;
        // An error status is still an answer: status and body are kept, and it doesn't count as a
        // network error. The other failures in the table do, and they leave the body empty.
        if (c.failure == net::Failure::http_status) {
            EXPECT_EQ(response.status, 503) << c.name;
            EXPECT_EQ(response.body, QByteArray(R"({"error": "down for maintenance"})")) << c.name;
            EXPECT_FALSE(response.network_error()) << c.name;
        } else if (c.failure == net::Failure::none) {
            EXPECT_EQ(response.status, 200) << c.name;
        } else {
            EXPECT_TRUE(response.network_error()) << c.name;
            EXPECT_FALSE(response.error.isEmpty()) << c.name;
            EXPECT_TRUE(response.body.isEmpty()) << c.name;
        }
    }

    // Aborted before it starts, and refused while requests are closed: no request leaves.
    const int before = fault.total();
    net::Request early;
    early.url = QUrl(QString::fromStdString(fault.base() + "/fine"));
    early.abort = std::make_shared<net::Abort>();
    early.abort->abort();
    EXPECT_EQ(net::send_blocking(early).failure, net::Failure::aborted);
    net::close_requests();
    // The handle was aborted for the previous check. Without dropping it, this request would fail
    // for that reason and say nothing about closed requests.
    early.abort.reset();
    EXPECT_EQ(net::send_blocking(early).failure, net::Failure::aborted);
    net::reopen_requests();
    EXPECT_EQ(fault.total(), before);
}

/// A request that names its proxy goes through it, whatever its host; the next request, naming none,
/// goes its own way and never reaches that proxy.
TEST(HttpClient, ANamedProxyRoutesThatRequestAlone)
{
    QTemporaryDir site_root;
    LoopbackSiteServer proxy(site_root.path().toStdString());
    // The server plays the proxy and echoes the host and path it was asked for, which shows that
    // the original target reached it and not the proxy's own address.
    proxy.set_handler([](const ServedRequest& request, httplib::Response& response) {
        response.set_content("routed to " + request.host + request.path, "text/plain");
        return true;
    });
    ASSERT_TRUE(proxy.start());
    FaultServer direct;
    direct.on("/batch/", FaultServer::answer(200, "{}"));

    net::Request routed;
    // Names under `.test` are reserved and don't resolve in public DNS, so the answer expected
    // here has to come through the proxy.
    routed.url = QUrl(QStringLiteral("http://shop.example.test/robots.txt"));
    routed.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(proxy.http_port()));
    // The proxy stops at the end of the test: no connection to it is kept for later requests.
    routed.headers = {{QByteArrayLiteral("Connection"), QByteArrayLiteral("close")}};
    const auto answer = net::send_blocking(routed);
    ASSERT_EQ(answer.status, 200) << answer.error.toStdString();
    EXPECT_EQ(answer.body, QByteArray("routed to shop.example.test/robots.txt"));

    // Sent after the routed request with no proxy named. One arrival at `direct` and still one at
    // the proxy show that the earlier choice didn't carry over.
    const auto plain =
        net::send_blocking(net::Request::json("POST", QUrl(QString::fromStdString(direct.base() + "/batch/")), "{}"));
    EXPECT_EQ(plain.status, 200) << plain.error.toStdString();
    EXPECT_EQ(direct.count("/batch/"), 1);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests().front().host, "shop.example.test");

    // No proxy at all: straight to the address, past a proxy the environment names.
    ScopedEnv environment_proxy("http_proxy", proxy.proxy_url());
    net::Request unrouted;
    // A closed port makes the route visible: going straight there is refused, whereas the proxy's
    // handler would have answered 200.
    unrouted.url = QUrl(QStringLiteral("http://127.0.0.1:%1/batch/").arg(closed_port()));
    unrouted.proxy = QNetworkProxy(QNetworkProxy::NoProxy);
    EXPECT_EQ(net::send_blocking(unrouted).failure, net::Failure::refused);
    EXPECT_EQ(proxy.requests().size(), 1u);
}

TEST(HttpClient, AsyncRequestsOnTheCallersThreadEndByStatusOrTimeOut)
{
    FaultServer fault;
    fault.on("/slow", FaultServer::hang());
    fault.on("/teapot", FaultServer::answer(418, R"({"error": "short and stout"})"));
    // The manager of the calling thread, used for both requests below: one timing out must not
    // spoil the next.
    auto& manager = net::thread_network_manager();

    net::Request slow;
    slow.url = QUrl(QString::fromStdString(fault.base() + "/slow?key=secret-query"));
    slow.timeout = 300ms;
    QElapsedTimer timer;
    timer.start();
    // The 10 s bound the wait itself, far above the request's 300 ms, so it is the request's own
    // limit that ends it.
    const auto timed_out = wait_for(net::send_async(manager, slow), 10s);
    std::cout << "[ FIGURE   ] a 300 ms time-out ended the request after " << timer.elapsed() << " ms\n";
    EXPECT_TRUE(timed_out.network_error() && timed_out.timed_out());
    // No answer arrived, so there is no status to report.
    EXPECT_EQ(timed_out.status, 0);
    EXPECT_FALSE(timed_out.error.contains(QStringLiteral("secret-query")));

    const auto answered = wait_for(net::send_async(
        manager, net::Request::json("POST", QUrl(QString::fromStdString(fault.base() + "/teapot")), "{}")));
    // As with the blocking call, an error status counts as answered and its body is kept.
    EXPECT_FALSE(answered.network_error());
    EXPECT_EQ(answered.status, 418);
    EXPECT_EQ(answered.body, QByteArray(R"({"error": "short and stout"})"));
}

TEST(HttpClient, AnswersLargerThanTheCapFailClearlyWithoutBeingHeld)
{
    FaultServer fault;
    struct Case {
        const char* name;
        FaultServer::Reply reply;
        bool refused;
    };
    // The first reply is one byte over the cap and the last exactly on it, so the limit is
    // inclusive. The endless one announces no length, so it can be refused only by counting what
    // arrives.
    const std::vector<Case> cases{
        {"announced by its length", FaultServer::raw_bytes(std::string(net::MAX_ANSWER_BYTES + 1, 'x')), true},
        {"without a length, never ending", FaultServer::endless(), true},
        {"exactly at the cap", FaultServer::raw_bytes(std::string(net::MAX_ANSWER_BYTES, 'x')), false},
    };
    auto& manager = net::thread_network_manager();
    for (const Case& c : cases) {
        // The same path gets a new reply in each round.
        fault.on("/large", c.reply);
        net::Request request;
        request.url = QUrl(QString::fromStdString(fault.base() + "/large"));
        // Far beyond what reading the capped amount takes: a refusal must come from the cap.
        request.timeout = 60s;
        QElapsedTimer timer;
        timer.start();
        // Longer than the request's 60 s, so a request that ran out of time would come back and be
        // reported as timed out instead of failing the wait.
        const auto response = wait_for(net::send_async(manager, request), 90s);
        std::cout << "[ FIGURE   ] " << c.name << ": ended after " << timer.elapsed() << " ms\n";
        EXPECT_EQ(response.too_large(), c.refused) << c.name;
        EXPECT_EQ(response.network_error(), c.refused) << c.name;
        EXPECT_FALSE(response.timed_out()) << c.name;
        if (c.refused) {
            // The default cap is worded in MiB, while the 1024-byte cap of the first test is given
            // in bytes.
            EXPECT_EQ(response.error, QStringLiteral("The answer is larger than 32 MiB")) << c.name;
            EXPECT_TRUE(response.body.isEmpty()) << c.name;
        } else {
            EXPECT_EQ(response.status, 200) << c.name;
            // The full 32 MiB (33,554,432 bytes) must arrive, not a body cut short at the limit.
            EXPECT_EQ(response.body.size(), net::MAX_ANSWER_BYTES) << c.name;
        }
    }
}

} // namespace
} // namespace orvane::test
