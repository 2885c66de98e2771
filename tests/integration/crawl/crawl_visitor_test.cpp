// The crawl's browser looks like a visitor's to the pages it audits: no automation flag in the page,
// its cross-site frames or its workers, so a consent banner that hides from automation is shown,
// found and clicked.

#include "crawl_harness.h"

#include <gmock/gmock.h>

namespace orvane::test {
namespace {

const std::string HOST = "www.visitor-shop.test";
const std::string FRAME_HOST = "widgets.framepartner.example";

class CrawlVisitorTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), HOST};
};

TEST_F(CrawlVisitorTest, PagesFramesAndWorkersSeeNoAutomationAndTheHiddenBannerIsClicked)
{
    CrawlRequest request;
    request.url = QString::fromStdString("http://" + HOST + "/visitor/");
    request.mode = CrawlMode::SinglePage;
    request.overrides = site.overrides();
    request.overrides.request_timeout_ms = 15000;
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.results.size(), 1u);

    // Each context tells what navigator.webdriver holds there through a request of its own.
    EXPECT_EQ(site.count(HOST, "/visitor/report/page-false"), 1);
    EXPECT_EQ(site.count(FRAME_HOST, "/report/frame-false"), 1);
    // Chromium's workers have no navigator.webdriver at all, for visitors too.
    EXPECT_EQ(site.count(HOST, "/visitor/report/worker-undefined"), 1);
    EXPECT_EQ(site.count_containing("/report/page-true") + site.count_containing("/report/frame-true") +
                  site.count_containing("/report/worker-true"),
              0);

    // The banner showed, so the consent step found and clicked it, and the tag it releases was captured.
    EXPECT_EQ(
        report.log_lines_with(QStringLiteral("Bypassed consent gate using selector: button:has-text('Accept All')")),
        1);
    EXPECT_EQ(site.count_containing("hotjar-1200001"), 1);
    EXPECT_TRUE(result_mentions(report.results[0], "hotjar-1200001.js"));
}

} // namespace
} // namespace orvane::test
