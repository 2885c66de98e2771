/*
 * Drives a real `PostHogClient` against loopback servers and checks both what arrives and the
 * client's own counters. In the tests that send, events go from `capture` into a queue and a
 * sending thread posts them as batches, so a test calls `flush` and then `wait_until_idle` before
 * it reads the server's records. The capture server shows deliveries and retries, while a closed
 * port, a delayed server and a mute listener show that exit stays within its time. Events that are
 * not delivered must turn up in one of the two drop counters.
 */
#include "analytics/posthog_client.h"
#include "core/net/http_client.h"

#include "capture_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <iostream>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

/// Short waits so retries and batching show within a test's time.
PostHogOptions quick_options()
{
    // Fields not set here, among them the batch size and the queue bound, keep the defaults of
    // `PostHogOptions`; tests that need other values change their own copy.
    PostHogOptions options;
    options.flush_interval = 50ms;
    options.initial_backoff = 20ms;
    options.max_backoff = 100ms;
    options.request_timeout = 2000ms;
    return options;
}

// Each test gets its own server and an environment in which neither spelling of the proxy variable
// comes from the machine. Clients live in the test bodies, so they are destroyed before this
// server goes away.
class PostHogClientTest : public ::testing::Test {
protected:
    test::CaptureServer server;
    test::ScopedEnv no_proxy{"http_proxy", nullptr};
    test::ScopedEnv no_upper_proxy{"HTTP_PROXY", nullptr};
    const std::string key = "phc_" + std::string(44, 'k');
};

TEST_F(PostHogClientTest, SendsBatchesInTheCaptureApiShapePlainAndGzip)
{
    for (const bool gzip : {false, true}) {
        SCOPED_TRACE(gzip ? "gzip" : "plain");
        test::CaptureServer local;
        auto options = quick_options();
        options.gzip = gzip;
        PostHogClient client(options);
        client.set_debug(false);
        // The added slash checks the joining of address and path: the request must still arrive at
        // `/batch/`, without a doubled slash.
        client.initialize(key, local.url() + "/");
        client.capture("install-1", "app_launched", Json{{"app_version", "0.9.0"}, {"os", "Linux"}});
        client.capture("install-1", "cloud_sync", Json{{"success", true}, {"pages_synced", 3}});
        client.capture("install-1", "no_properties");
        // The single request expected below relies on all three captures reaching the queue before
        // a periodic flush sends the first ones by themselves.
        client.flush();
        ASSERT_TRUE(client.wait_until_idle(5s));

        const auto requests = local.requests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests.back();
        EXPECT_EQ(request.path, "/batch/");
        EXPECT_EQ(request.content_type, "application/json");
        // A header that was not sent reads as an empty string, so the plain round also proves that
        // no encoding is claimed.
        EXPECT_EQ(request.content_encoding, gzip ? "gzip" : "");

        const auto body = nlohmann::json::parse(request.body);
        EXPECT_EQ(body["api_key"], key);
        ASSERT_EQ(body["batch"].size(), 3u);
        const auto& first = body["batch"][0];
        EXPECT_EQ(first["event"], "app_launched");
        EXPECT_EQ(first["distinct_id"], "install-1");
        EXPECT_EQ(first["properties"]["app_version"], "0.9.0");
        EXPECT_EQ(first["properties"]["os"], "Linux");
        // Anonymised client address: none stored, no location derived.
        EXPECT_TRUE(first["properties"]["$ip"].is_null());
        EXPECT_EQ(first["properties"]["$geoip_disable"], true);
        // UTC with exactly three digits of milliseconds, as in 2026-01-01T10:00:00.123Z.
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(QString::fromStdString(first["timestamp"].get<std::string>()))
                        .hasMatch());
        // The usual text form of a UUID: 32 hexadecimal digits and four hyphens, without braces.
        EXPECT_EQ(first["uuid"].get<std::string>().size(), 36u);
        EXPECT_EQ(first["type"], "capture");
        EXPECT_EQ(body["batch"][1]["properties"]["pages_synced"], 3);
        EXPECT_EQ(body["batch"][2]["properties"].size(), 3u) << "only the client's own members";
        client.shutdown(1s);
        const auto stats = client.stats();
        EXPECT_EQ(stats.delivered, 3u);
        EXPECT_EQ(stats.dropped_undelivered, 0u);
    }
}

TEST_F(PostHogClientTest, RetriesTooManyRequestsAndServerErrorsThenDelivers)
{
    // Three failures and then the server's default 200 make four requests, which uses up the first
    // attempt and all three retries. One retry fewer in the client would lose the event.
    server.answer_with({503, 429, 500});
    PostHogClient client(quick_options());
    client.set_debug(false);
    client.initialize(key, server.url());
    client.capture("id", "app_launched");
    client.flush();
    ASSERT_TRUE(client.wait_until_idle(5s));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // The same event each time, not a new one per attempt.
    std::set<std::string> uuids;
    for (const auto& request : requests) {
        uuids.insert(nlohmann::json::parse(request.body)["batch"][0]["uuid"].get<std::string>());
    }
    EXPECT_EQ(uuids.size(), 1u);
    EXPECT_EQ(client.stats().delivered, 1u);
}

TEST_F(PostHogClientTest, GivesUpAfterBoundedRetriesAndDropsRejectedBatchesAtOnce)
{
    struct Case {
        std::vector<int> answers;
        std::size_t expected_requests;
    };
    const Case cases[] = {
        {{400}, 1},                // malformed: retrying would not help
        {{401}, 1},                // wrong project key
        {{503, 503, 503, 503}, 4}, // first attempt plus three retries
        {{429, 429, 429, 429}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        test::CaptureServer local;
        // Once the queued answers are used up the server says 200, so one attempt too many would
        // succeed. For {400}, a wrong retry would show both as a second request and as a delivered
        // event.
        local.answer_with(c.answers);
        PostHogClient client(quick_options());
        client.set_debug(false);
        client.initialize(key, local.url());
        client.capture("id", "app_crashed", Json{{"error_type", "RuntimeError"}});
        client.flush();
        ASSERT_TRUE(client.wait_until_idle(5s));
        EXPECT_EQ(local.requests().size(), c.expected_requests);
        EXPECT_EQ(client.stats().delivered, 0u);
        EXPECT_EQ(client.stats().dropped_undelivered, 1u);
    }
}

TEST_F(PostHogClientTest, ServiceDownForTheWholeRunStaysBoundedAndExitsWithinItsBudget)
{
    // A port with nothing listening: every attempt is refused.
    int dead_port = 0;
    {
        // Starting and destroying a server yields a port number that was free a moment ago and
        // that nothing listens on now.
        test::CaptureServer closed;
        dead_port = closed.port();
    }
    auto options = quick_options();
    options.max_queue_size = 500;
    PostHogClient client(options);
    client.set_debug(false);
    client.initialize(key, "http://127.0.0.1:" + std::to_string(dead_port));
    for (int i = 0; i < 5000; ++i) {
        client.capture("id", "app_launched", Json{{"n", i}});
    }
    const auto stats = client.stats();
    EXPECT_EQ(stats.captured, 5000u);
    EXPECT_GT(stats.dropped_queue_full, 0u);
    // What is not yet dropped can only be queued or in the batch being sent. With a batch size of
    // 100, for example, at least 5000 - 500 - 100 = 4400 events must already be counted as
    // dropped.
    EXPECT_GE(stats.dropped_queue_full + stats.dropped_undelivered, 5000u - 500u - options.batch_size)
        << "at most the queue bound and one batch in flight are held";

    const auto started = std::chrono::steady_clock::now();
    // Shutdown has to count whatever is still queued as undelivered, or the sum checked below
    // would fall short of 5000. The 3 s limit is looser than the 300 ms budget so that a busy
    // machine does not fail the test.
    client.shutdown(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "exit is not held up by an unreachable service";
    const auto after = client.stats();
    EXPECT_EQ(after.delivered, 0u);
    EXPECT_EQ(after.dropped_queue_full + after.dropped_undelivered, 5000u) << "every event accounted for";
}

TEST_F(PostHogClientTest, SlowServiceDoesNotHoldUpShutdown)
{
    // The delay and the 30 s request timeout both lie far beyond the 3 s limit, so neither an
    // answer nor a timeout can end the wait in time. The server looks at its stop flag every 10 ms
    // while delaying, so its own teardown does not take the full 10 s.
    server.set_delay(10s);
    auto options = quick_options();
    options.request_timeout = 30s;
    PostHogClient client(options);
    client.set_debug(false);
    client.initialize(key, server.url());
    client.capture("id", "app_launched");
    client.flush();
    std::this_thread::sleep_for(200ms); // the request is now waiting for its answer

    const auto started = std::chrono::steady_clock::now();
    client.shutdown(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

/**
 * A loopback port that never answers. Open, it takes connections into its queue (the client's connect
 * succeeds and its request waits for an answer); full, its queue is taken up first, so that a further
 * connect never completes.
 */
class BlackHole {
public:
    // Nothing here calls `accept`, so connections stay in the kernel's queue for the life of the
    // object. If a socket call in the condition fails, the constructor returns early with `port_`
    // at 0 and no fillers.
    explicit BlackHole(bool full)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which lets the kernel choose one; `getsockname`
        // then writes the chosen port back, and the fillers connect to that same address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, full ? 0 : 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // With a backlog of 0 Linux still completes one connection, so several fillers are needed
        // to take up the queue. The loop does not run when the hole is open.
        for (int i = 0; full && i < 4; ++i) {
            // The fillers must not block: a blocking connect beyond the full queue would hang the
            // constructor. A connect still in progress is the expected outcome, so its result is
            // not examined.
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
            fillers_.push_back(filler);
        }
        // Gives the fillers' handshakes time to occupy the queue before a client tries to connect.
        std::this_thread::sleep_for(100ms);
    }
    // The fillers stay open until here because closing them earlier could free a place in the
    // queue and let a client's connect complete.
    ~BlackHole()
    {
        for (const int filler : fillers_) {
            ::close(filler);
        }
        ::close(listener_);
    }
    // The object owns raw descriptors; a copy would close the same numbers a second time.
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

/// At exit the request in flight is broken off, whether it was waiting for an answer or still inside its
/// connect: by the client's own `shutdown` (the sending thread has then ended) or by the application's
/// exit closing every request (the batch is then dropped at once, without retries).
TEST_F(PostHogClientTest, ExitBreaksOffTheRequestWhetherConnectingOrWaiting)
{
    enum class Exit { client_shutdown, requests_closed };
    struct Case {
        const char* name;
        bool full;
        Exit exit;
    };
    const std::vector<Case> cases{
        {"shutdown, waiting for an answer that never comes", false, Exit::client_shutdown},
        {"shutdown, inside a connect that never completes", true, Exit::client_shutdown},
        {"requests closed, inside a connect that never completes", true, Exit::requests_closed},
    };
    for (const Case& c : cases) {
        // Declared before the client, so the client is destroyed first and the port keeps its
        // behaviour for as long as the client exists.
        BlackHole hole(c.full);
        auto options = quick_options();
        // Far beyond the test: only breaking the request off ends it in time.
        options.request_timeout = 60s;
        PostHogClient client(options);
        client.set_debug(false);
        client.initialize(key, hole.url());
        client.capture("id", "app_launched");
        client.flush();
        std::this_thread::sleep_for(300ms);
        // The pause lets the sending thread enter the request. The counter already reads 1 while
        // that request is unfinished, which confirms there is something to break off.
        EXPECT_EQ(client.stats().requests, 1u) << c.name;

        const auto started = std::chrono::steady_clock::now();
        if (c.exit == Exit::client_shutdown) {
            client.shutdown(200ms);
            EXPECT_TRUE(client.sender_ended()) << c.name;
        } else {
            net::close_requests();
            // An EXPECT lets the test go on to `reopen_requests` even after a failure. The switch
            // takes no client and acts on the whole process, so returning early would leave
            // requests closed for the tests that follow.
            EXPECT_TRUE(client.wait_until_idle(30s)) << c.name;
            net::reopen_requests();
            EXPECT_EQ(client.stats().requests, 1u) << c.name << ": a request broken off at exit is not retried";
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cout << "[ FIGURE   ] " << c.name << ": ended after " << took.count() << " ms\n";
        // Half of the 60 s request timeout, so a pass shows that the request was broken off and
        // did not simply run out.
        EXPECT_LT(took, 30s) << c.name;
        EXPECT_EQ(client.stats().dropped_undelivered, 1u) << c.name;
    }
}

TEST_F(PostHogClientTest, BurstFromSeveralThreadsBelowTheBoundLosesNothing)
{
    PostHogClient client(quick_options());
    client.set_debug(false);
    client.initialize(key, server.url());
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // `t` is captured by value because the loop changes it while earlier threads are running;
        // the client is shared on purpose, since concurrent `capture` calls are what is tested.
        threads.emplace_back([&client, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                client.capture("id", "crawl_completed", Json{{"thread", t}, {"n", i}});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    client.flush();
    ASSERT_TRUE(client.wait_until_idle(30s));

    const auto events = server.accepted_events();
    ASSERT_EQ(events.size(), std::size_t(THREADS * PER_THREAD));
    // The total and the number of distinct pairs must both be 10000. One lost event and one sent
    // twice would keep the total right but leave only 9999 pairs.
    std::set<std::pair<int, int>> seen;
    for (const auto& event : events) {
        seen.emplace(event["properties"]["thread"].get<int>(), event["properties"]["n"].get<int>());
    }
    EXPECT_EQ(seen.size(), std::size_t(THREADS * PER_THREAD));
    EXPECT_EQ(client.stats().dropped_queue_full, 0u);
    for (const auto& request : server.requests()) {
        // `quick_options` leaves the batch size alone, so the default is the limit that applies to
        // this client.
        EXPECT_LE(nlohmann::json::parse(request.body)["batch"].size(), PostHogOptions{}.batch_size);
    }
}

TEST_F(PostHogClientTest, NothingIsSentBeforeInitialisationOrWithoutAUsableConfiguration)
{
    PostHogClient client(quick_options());
    // Captured before any address or key is known, this event must neither be sent nor make the
    // client count as initialised.
    client.capture("id", "app_launched");
    client.flush();
    EXPECT_FALSE(client.initialized());
    EXPECT_THROW(client.initialize("", server.url()), std::invalid_argument);
    EXPECT_THROW(client.initialize(key, "ftp://127.0.0.1/"), std::invalid_argument);
    EXPECT_THROW(client.initialize(key, "not a url"), std::invalid_argument);
    EXPECT_FALSE(client.initialized());
    // Three times the 50 ms flush interval, so that a periodic flush that wrongly sends would have
    // had its chance to show.
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
} // namespace orvane
