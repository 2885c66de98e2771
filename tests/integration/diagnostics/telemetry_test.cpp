// The telemetry service end to end: its gates, its events as the analytics service receives them
// (through our PostHog client, on a loopback capture server), and what never leaves the machine.

#include "core/config.h"
#include "core/crawl/crawl_services.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "ui/application.h"

#include "capture_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Each test starts with a project key set and the capture server as host, so whatever passes the
// gates arrives in `server`. A test asks for `telemetry()`, records through it, then calls
// `delivered()` to close the service and read what came. The service is built from the
// configuration, which is why `use_key` drops it before changing the environment, and why the next
// `telemetry()` call sees the new values.
class TelemetryTest : public ::testing::Test {
protected:
    void SetUp() override { use_key("phc_" + std::string(44, 'k')); }

    void TearDown() override
    {
        // The service goes first, while the capture server and its address still exist. The
        // environment guards follow, and the configuration is reloaded last, or the next test
        // would start from this one's key and host.
        Telemetry::reset_for_tests();
        key_.reset();
        host_.reset();
        testing::reload_app_config();
    }

    /// Points the deployment configuration at the capture server with this project key.
    void use_key(const std::string& key)
    {
        Telemetry::reset_for_tests();
        // `emplace` destroys the guard already held before it builds the new one, so a second call
        // within a test, as in the test without a key, doesn't stack one override on another.
        key_.emplace("ORVANE_POSTHOG_KEY", key);
        host_.emplace("ORVANE_POSTHOG_HOST", server.url());
        testing::reload_app_config();
    }

    /// Closes the telemetry service (which delivers what it holds within `budget`) and returns every
    /// event received.
    std::vector<nlohmann::json> delivered(std::chrono::milliseconds budget = 5s)
    {
        // Shutting down comes before reading because events may still be queued until then. Record
        // everything a test needs first: the service is closed afterwards.
        telemetry().shutdown(budget);
        return server.events();
    }

    // Keeps the order of arrival, so a test can compare both which events came and their sequence.
    static std::vector<std::string> names(const std::vector<nlohmann::json>& events)
    {
        std::vector<std::string> result;
        for (const auto& event : events) {
            result.push_back(event["event"].get<std::string>());
        }
        return result;
    }

    // Declared first and so destroyed last: the settings and logs outlive the server and the
    // environment guards below.
    test::IsolatedProfile profile;
    test::CaptureServer server;
    // Both spellings of the proxy variable are overridden for the life of the fixture, since a
    // proxy set on the developer's machine could otherwise take the requests meant for the
    // loopback server.
    test::ScopedEnv no_proxy{"http_proxy", nullptr};
    test::ScopedEnv no_upper_proxy{"HTTP_PROXY", nullptr};
    // Optional because `use_key` replaces the guards during a test and `TearDown` has to end them
    // before it reloads the configuration, earlier than their own destruction.
    std::optional<test::ScopedEnv> key_;
    std::optional<test::ScopedEnv> host_;
};

TEST_F(TelemetryTest, EventsCarryTheirNamesBasePropertiesAndDefaults)
{
    // The second argument opens the full analytics gate, which the crawl, sync and version events
    // need. Launch, update and crash events pass on the basic gate alone.
    privacy_manager()._save_consent(PrivacyMode::Standard, true, true);
    auto& service = telemetry();
    service.record_app_launch();
    service.record_app_update(QStringLiteral("0.8.0"), QStringLiteral("0.9.0"));
    service.record_crash(QStringLiteral("std::runtime_error"));
    service.record_crash(QStringLiteral("std::bad_alloc"), QStringLiteral("crawler"));
    service.record_crawl(Json{{"pages_crawled", 7}, {"duration_seconds", 12}});
    service.record_cloud_sync(true, 7);
    service.record_cloud_sync(false);
    service.record_version_check(QStringLiteral("0.9.0"));
    service.record_version_check(QStringLiteral("0.9.0"), QStringLiteral("1.0.0"), true);
    // Read before `delivered()` closes the service, to be compared with every event below.
    const QString install_id = service.install_id();
    const auto events = delivered();

    // Listed in the order of the calls above, since the loop compares by index. The crawl was
    // given two fields and arrives with six, the other four filled from defaults. An absent crash
    // component is left out entirely, whereas an unknown latest version is sent as null.
    const std::vector<std::pair<std::string, nlohmann::json>> expected = {
        {"app_launched", nlohmann::json::object()},
        {"app_updated", {{"old_version", "0.8.0"}, {"new_version", "0.9.0"}}},
        {"app_crashed", {{"error_type", "std::runtime_error"}}},
        {"app_crashed", {{"error_type", "std::bad_alloc"}, {"component", "crawler"}}},
        {"crawl_completed",
         {{"pages_crawled", 7},
          {"scripts_found", 0},
          {"unmanaged_tags", 0},
          {"duration_seconds", 12},
          {"crawl_mode", "single"},
          {"user_type", "guest"}}},
        {"cloud_sync", {{"success", true}, {"pages_synced", 7}}},
        {"cloud_sync", {{"success", false}, {"pages_synced", 0}}},
        {"version_checked", {{"current_version", "0.9.0"}, {"latest_version", nullptr}, {"update_available", false}}},
        {"version_checked", {{"current_version", "0.9.0"}, {"latest_version", "1.0.0"}, {"update_available", true}}},
    };
    // Fatal on purpose: the loop indexes `events` by the length of `expected`.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        const auto& event = events[i];
        EXPECT_EQ(event["event"], expected[i].first);
        EXPECT_EQ(event["distinct_id"], install_id.toStdString());
        nlohmann::json properties = event["properties"];
        // The version is a base property, present on events such as `app_launched` that were given
        // none.
        EXPECT_EQ(properties["app_version"], "0.9.0");
        EXPECT_FALSE(properties["os"].get<std::string>().empty());
        EXPECT_TRUE(properties["os_version"].is_string());
        EXPECT_EQ(properties["install_id"], install_id.toStdString());
        // What remains besides the base and the client's own `$` members is the event's own record.
        for (const char* base : {"app_version", "os", "os_version", "install_id", "$lib", "$ip", "$geoip_disable"}) {
            properties.erase(base);
        }
        // Compared as a whole object, so an extra property fails the test just as a missing or
        // wrong one does.
        EXPECT_EQ(properties, expected[i].second);
    }
}

// One service reference is used throughout while the settings change beneath it, so a gate cached
// at construction would show up here. Of ten recorded events three get through: the first launch,
// the crawl with 2 pages and the last crash.
TEST_F(TelemetryTest, GatesAreReadAtEveryEvent)
{
    auto& service = telemetry();
    // Defaults: basic on (absent from the settings file), full analytics off.
    EXPECT_TRUE(service.is_basic_enabled());
    EXPECT_FALSE(privacy_manager().is_telemetry_enabled());
    // With the defaults only this launch passes; the crawl, sync and version events below it need
    // full analytics.
    service.record_app_launch();
    service.record_crawl(Json{{"pages_crawled", 1}});
    service.record_cloud_sync(true, 1);
    service.record_version_check(QStringLiteral("0.9.0"));

    service.disable_basic();
    service.record_app_launch();
    service.record_crash(QStringLiteral("std::logic_error"), QStringLiteral("crawler"));
    service.record_app_update(QStringLiteral("a"), QStringLiteral("b"));
    // Full analytics opens while basic is still off, and the crawl that follows is delivered:
    // neither gate implies the other.
    privacy_manager()._save_consent(PrivacyMode::Standard, true, true);
    service.record_crawl(Json{{"pages_crawled", 2}});

    // The reverse case: analytics closes again, so the crawl with 3 pages is dropped, and basic
    // reopens for the crash.
    privacy_manager()._save_consent(PrivacyMode::Standard, false, true);
    service.record_crawl(Json{{"pages_crawled", 3}});
    service.enable_basic();
    service.record_crash(QStringLiteral("std::logic_error"));

    EXPECT_EQ(names(delivered()), (std::vector<std::string>{"app_launched", "crawl_completed", "app_crashed"}));
    // The setting was absent at the start; switching it has written an explicit boolean.
    EXPECT_TRUE(SettingsManager::get_instance().get("basic_telemetry_enabled").is_boolean());
}

TEST_F(TelemetryTest, WithoutAKeyEveryCheckRunsAndNothingLeavesTheMachine)
{
    use_key("");
    // Consent is fully open, which leaves the key as the only reason for nothing to arrive.
    privacy_manager()._save_consent(PrivacyMode::Debug, true, true);
    auto& service = telemetry();
    service.record_app_launch();
    service.record_crash(QStringLiteral("std::runtime_error"), QStringLiteral("crawler"));
    service.record_crawl(Json{{"pages_crawled", 3}});
    service.record_cloud_sync(true, 3);
    service.flush();
    service.shutdown(1s);
    // An absence can't be waited for, so a late request from the background gets this long to show
    // itself before the check.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.requests().empty());
    const std::string debug = test::read_text(profile.settings_dir() / "logs" / "debug.log");
    EXPECT_NE(debug.find("No valid PostHog API key, using NoOp client"), std::string::npos);
    // The line is logged with the NoOp client too: it shows that the event passed its gate, not
    // that anything went out.
    EXPECT_NE(debug.find("Telemetry: crawl_completed sent"), std::string::npos);
}

TEST_F(TelemetryTest, NoUrlDomainOrEmailEverLeaves)
{
    const std::string email = "analyst.jane@agency-example.org";
    const std::vector<std::string> hosts = {"www.shop-under-audit.test", "shop-under-audit.test",
                                            "checkout.shop-under-audit.test"};
    privacy_manager()._save_consent(PrivacyMode::Debug, true, true);
    // The user's identity and crawled addresses are all over the process: settings, logs, and
    // whatever a caller puts into a crawl record.
    SettingsManager::get_instance().save(Json{{"last_login_email", email}});
    logger().log(QString::fromStdString("Signed in as " + email));
    auto& service = telemetry();
    service.record_app_launch();
    // Addresses and an email stand where a mode, a user type and a count belong, and two keys are
    // not part of the event at all. The checks below expect the first three to fall back to
    // `single`, `guest` and 0.
    service.record_crawl(Json{{"pages_crawled", 4},
                              {"duration_seconds", 9},
                              {"crawl_mode", "https://" + hosts[0] + "/"},
                              {"user_type", email},
                              {"start_url", "https://" + hosts[0] + "/cart?email=" + email},
                              {"domain", hosts[1]},
                              {"scripts_found", "https://" + hosts[2] + "/tag.js"}});
    // The crawl engine's own record, through its telemetry seam.
    CrawlTelemetry().record_crawl(
        Json{{"pages_crawled", 4}, {"duration_seconds", 9}, {"user_type", "guest"}, {"crawl_mode", "full"}});
    service.record_cloud_sync(true, 4);
    service.record_crash(QStringLiteral("orvane::browser::BrowserError"), QStringLiteral("crawler"));

    const auto events = delivered();
    // Launch, two crawls, sync and crash. The crawls are therefore at index 1 (the caller's) and 2
    // (the engine's).
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1]["properties"]["crawl_mode"], "single");
    EXPECT_EQ(events[1]["properties"]["user_type"], "guest");
    EXPECT_EQ(events[1]["properties"]["scripts_found"], 0);
    EXPECT_EQ(events[2]["properties"]["crawl_mode"], "full");
    // The raw bodies are searched rather than chosen properties, so a leak through any field
    // counts, base properties included.
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.body.find(email), std::string::npos);
        EXPECT_EQ(request.body.find('@'), std::string::npos);
        EXPECT_EQ(request.body.find("http://"), std::string::npos);
        EXPECT_EQ(request.body.find("https://"), std::string::npos);
        for (const auto& host : hosts) {
            EXPECT_EQ(request.body.find(host), std::string::npos) << host;
        }
    }
}

TEST_F(TelemetryTest, UncaughtExceptionRecordsItsTypeOnly)
{
    // The handler is called directly and returns, so two crashes fit in one test. The address in
    // the message must stay in the local error log.
    global_exception_handler(std::make_exception_ptr(std::out_of_range("no page at https://www.shop.test/p/9")));
    // A thrown value needn't derive from `std::exception`; such a one has no message, and its type
    // name is still reported.
    global_exception_handler(std::make_exception_ptr(42));
    const auto events = delivered();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "app_crashed");
    EXPECT_EQ(events[0]["properties"]["error_type"], "std::out_of_range");
    // The component comes from the handler itself, as the test passes nothing but the exception.
    EXPECT_EQ(events[0]["properties"]["component"], "crawler");
    EXPECT_EQ(events[1]["properties"]["error_type"], "int");
    EXPECT_EQ(server.requests().front().body.find("shop.test"), std::string::npos);
    EXPECT_NE(test::read_text(profile.settings_dir() / "logs" / "errors.log").find("Uncaught exception: no page at"),
              std::string::npos);
}

TEST_F(TelemetryTest, InstallationIdIsCreatedOnceAndKept)
{
    // Nothing is stored until the first call of `install_id()`, which creates the id and saves it.
    EXPECT_TRUE(SettingsManager::get_instance().get("install_id").is_null());
    const QString first = telemetry().install_id();
    // The length of a UUID in text without braces: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toLower());
    EXPECT_EQ(SettingsManager::get_instance().get(setting::INSTALL_ID), first.toStdString());

    // A restart: every service is built again from the files.
    test::IsolatedProfile::reset_services();
    // `telemetry()` is asked for again, because a reference taken before the reset would belong to
    // the old service.
    EXPECT_EQ(telemetry().install_id(), first);
}

TEST_F(TelemetryTest, BurstFromSeveralThreadsIsDeliveredWhole)
{
    privacy_manager()._save_consent(PrivacyMode::Standard, true, true);
    auto& service = telemetry();
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&service, t] {
            for (int i = 0; i < PER_THREAD; ++i) {
                // Every event gets a number of its own: thread 0 sends 0 to 2499, and thread 3
                // ends at 3 * 2500 + 2499 = 9999.
                service.record_crawl(Json{{"pages_crawled", t * PER_THREAD + i}});
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Checked after the joins, when no thread can still be adding events, and before the shutdown,
    // whose budget may drop some.
    EXPECT_EQ(service.dropped(), 0u);
    // What is asked here is that nothing of the burst is lost or doubled, not how fast it leaves: ten
    // thousand events take several seconds under ThreadSanitizer, and what the exit budget cuts off
    // is dropped by design.
    const auto events = delivered(60s);
    std::set<int> pages;
    for (const auto& event : events) {
        pages.insert(event["properties"]["pages_crawled"].get<int>());
    }
    EXPECT_EQ(events.size(), std::size_t(THREADS * PER_THREAD));
    // The set catches what the total can't: one event lost and another sent twice would still add
    // up to 10000.
    EXPECT_EQ(pages.size(), std::size_t(THREADS * PER_THREAD));
}

} // namespace
} // namespace orvane
