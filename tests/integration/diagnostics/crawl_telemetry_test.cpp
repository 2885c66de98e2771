// A real crawl in Chromium with full analytics on: the crawl engine's own record reaches the
// analytics service (the loopback capture server), and no captured body names a crawled host,
// a URL or the user's e-mail address.

#include "core/config.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include "capture_server.h"
#include "crawl_harness.h"
#include "demo_audit.h"

#include <httplib.h>

#include <set>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

TEST(CrawlTelemetryTest, CrawlRecordLeavesWithoutHostsUrlsOrEmail)
{
    IsolatedProfile profile;
    CaptureServer analytics;
    CrawlSite site{fixture_path("sites")};
    // The crawl reaches its site through the test proxy; the analytics service is reached directly.
    ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
    ScopedEnv key{"ORVANE_POSTHOG_KEY", "phc_" + std::string(44, 'c')};
    ScopedEnv host{"ORVANE_POSTHOG_HOST", analytics.url()};
    testing::reload_app_config();
    Telemetry::reset_for_tests();

    const std::string email = "jane.analyst@agency-example.org";
    SettingsManager::get_instance().save(Json{{"last_login_email", email}});
    privacy_manager()._save_consent(PrivacyMode::Debug, true, true);
    logger().log(QString::fromStdString("Signed in as " + email));

    CrawlRequest request;
    request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
    request.overrides = site.overrides();
    const CrawlReport report = run_crawl(request);
    ASSERT_TRUE(report.finished);
    ASSERT_FALSE(report.results.empty());
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Telemetry recorded: ")), 1);

    telemetry().shutdown(5s);
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 1u);
    const auto& properties = events[0]["properties"];
    EXPECT_EQ(events[0]["event"], "crawl_completed");
    EXPECT_EQ(properties["pages_crawled"], int(report.results.size()));
    EXPECT_EQ(properties["crawl_mode"], "full");
    EXPECT_EQ(properties["user_type"], "guest");
    EXPECT_TRUE(properties["duration_seconds"].is_number_integer());

    std::set<std::string> crawled_hosts = {"fixture-shop.test"};
    for (const auto& served : site.server().requests()) {
        crawled_hosts.insert(served.host);
    }
    for (const auto& captured : analytics.requests()) {
        EXPECT_EQ(captured.body.find(email), std::string::npos);
        EXPECT_EQ(captured.body.find('@'), std::string::npos);
        EXPECT_EQ(captured.body.find("http://"), std::string::npos);
        EXPECT_EQ(captured.body.find("https://"), std::string::npos);
        for (const auto& crawled : crawled_hosts) {
            EXPECT_EQ(captured.body.find(crawled), std::string::npos) << crawled;
        }
    }
    Telemetry::reset_for_tests();
}

/// The demo sends its robots.txt requests to its own server, which stops with the run; telemetry keeps the
/// machine's route (here a proxy that the environment names) and never goes to the demo server.
TEST(CrawlTelemetryTest, DemoRoutesOnlyItsRobotsTxtThroughItsServer)
{
    IsolatedProfile profile;
    QTemporaryDir proxy_root;
    LoopbackSiteServer machine_proxy(proxy_root.path().toStdString());
    machine_proxy.set_handler([](const ServedRequest& request, httplib::Response& response) {
        response.set_content(R"({"status": 1})", "application/json");
        return request.path == "/batch/";
    });
    ASSERT_TRUE(machine_proxy.start());
    ScopedEnv proxy{"http_proxy", machine_proxy.proxy_url()};
    ScopedEnv no_proxy{"no_proxy", nullptr};
    ScopedEnv key{"ORVANE_POSTHOG_KEY", "phc_" + std::string(44, 'c')};
    // A name only the machine's proxy knows: loopback addresses never go through a proxy.
    ScopedEnv host{"ORVANE_POSTHOG_HOST", "http://analytics.example.test"};
    testing::reload_app_config();
    Telemetry::reset_for_tests();
    privacy_manager()._save_consent(PrivacyMode::Debug, true, true);

    audit::DemoSite demo;
    QString error;
    ASSERT_TRUE(demo.start(error)) << error.toStdString();
    audit::RunOptions options;
    demo.apply(options);
    CrawlRequest request;
    request.url = options.url;
    request.mode = CrawlMode::SinglePage;
    request.overrides.chromium_executable = test_chromium();
    request.overrides.headless = true;
    request.overrides.follow_robots = true;
    request.overrides.chromium_args = options.chromium_flags;
    request.overrides.robots_proxy = options.robots_proxy;
    const CrawlReport report = run_crawl(request);
    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.results.size(), 1u);
    telemetry().shutdown(5s);

    int robots_requests = 0;
    for (const auto& served : demo.server().requests()) {
        robots_requests += served.path == "/robots.txt" && served.host == audit::DemoSite::HOST ? 1 : 0;
        EXPECT_NE(served.path, "/batch/") << "telemetry reached the demo server";
        EXPECT_NE(served.host, "analytics.example.test");
    }
    EXPECT_EQ(robots_requests, 1);
    int batches = 0;
    for (const auto& served : machine_proxy.requests()) {
        EXPECT_EQ(served.host, "analytics.example.test") << served.path;
        batches += served.path == "/batch/" ? 1 : 0;
    }
    EXPECT_EQ(batches, 1);
    Telemetry::reset_for_tests();
}

} // namespace
} // namespace orvane::test
