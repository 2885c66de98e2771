// What a crawl captures on the fixture sites: the consent step, a consent cookie shared by later
// pages, the three loaders of a tag, and the settings the user chose.

#include "crawl_harness.h"

#include "core/analysis/auditor.h"
#include "core/settings_manager.h"

#include <gmock/gmock.h>

namespace orvane::test {
namespace {

const std::string HOST = "www.consent-shop.test";

class CrawlCaptureTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), HOST};
};

TEST_F(CrawlCaptureTest, SingleModeAuditsOnePageWithTheSavedSettings)
{
    SettingsManager::get_instance().save(
        Json{{"follow_robots", false}, {"request_timeout", 60000}, {"max_concurrent_pages", 4}});
    CrawlRequest request;
    request.url = QStringLiteral("http://www.consent-shop.test/consent/");
    request.mode = CrawlMode::SinglePage;
    request.overrides = site.overrides();
    request.overrides.follow_robots.reset(); // the saved setting decides
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.results.size(), 1u);
    const Json& page = report.results[0];
    EXPECT_EQ(page.value("url", std::string()), "http://www.consent-shop.test/consent");

    // One page, although its links were found; no robots.txt request with checking switched off.
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Found 2 new URLs from http://www.consent-shop.test/consent")), 1);
    EXPECT_EQ(site.count(HOST, "/consent/next"), 0);
    EXPECT_EQ(site.count(HOST, "/loaders"), 0);
    EXPECT_EQ(site.count_containing("robots.txt"), 0);
    EXPECT_GE(report.log_lines_with(QStringLiteral("Robots.txt checking disabled by user setting")), 1);

    // The first page gets 1.5 times the saved timeout.
    EXPECT_EQ(report.log_lines_with(QStringLiteral("First page - using extended timeout: 90000ms")), 1);
    EXPECT_EQ(report.worker_lines_with(QStringLiteral("[INFO] First page loading (may take longer)...")), 1);

    // The hidden accept buttons (earlier selectors) are passed over; the visible "Accept   All" is
    // clicked, and the tag it loads is captured in the 1 s settle.
    EXPECT_EQ(
        report.log_lines_with(QStringLiteral("Bypassed consent gate using selector: button:has-text('Accept All')")),
        1);
    EXPECT_EQ(site.count_containing("hotjar-6660001"), 0);
    EXPECT_EQ(site.count_containing("hotjar-6660002"), 0);
    EXPECT_EQ(site.count_containing("hotjar-3500001"), 1);
    EXPECT_TRUE(result_mentions(page, "hotjar-3500001.js"));
    EXPECT_EQ(loader_of(page, "hotjar-3500001.js"), loaders::FIRST_PARTY) << page.dump(2);
}

TEST_F(CrawlCaptureTest, FullCrawlSharesTheConsentCookieAndTellsTheLoadersApart)
{
    CrawlRequest request;
    request.url = QStringLiteral("http://www.consent-shop.test/consent/");
    request.overrides = site.overrides();
    request.overrides.max_concurrent_pages = 2;
    request.overrides.request_timeout_ms = 15000;
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.results.size(), 3u);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("First page - using extended timeout: 45000ms")), 1);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("First page - using extended timeout")), 1);
    EXPECT_EQ(site.count(HOST, "/consent"), 1) << "the link back from the second page is a duplicate";

    // The second page loads its tag only when the first page's consent cookie came along.
    const Json* next = report.result_for("http://www.consent-shop.test/consent/next");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(result_mentions(*next, "hotjar-3500002.js"));

    const Json* loaders_page = report.result_for("http://www.consent-shop.test/loaders");
    ASSERT_NE(loaders_page, nullptr);
    EXPECT_EQ(loader_of(*loaders_page, "connect.facebook.net/en_us/fbevents.js"), loaders::AUTHORIZED_TAG_MANAGER);
    EXPECT_EQ(loader_of(*loaders_page, "snap.licdn.com/li.lms-analytics/insight.min.js"), loaders::FIRST_PARTY);
    EXPECT_EQ(loader_of(*loaders_page, "hotjar-3500003.js"), loaders::ROGUE) << loaders_page->dump(2);
}

} // namespace
} // namespace orvane::test
