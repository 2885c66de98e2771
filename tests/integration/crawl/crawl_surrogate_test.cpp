// Pages whose text holds half a UTF-16 surrogate pair - an emoji cut by the page-auditor's clip, a
// data layer, an alert and a title holding a lone half - are audited like any other page.

#include "crawl_harness.h"

#include <gmock/gmock.h>

#include <map>
#include <mutex>

namespace orvane::test {
namespace {

const std::string HOST = "www.surrogate-shop.test";
const std::string BASE = "http://www.surrogate-shop.test/surrogates";
const std::string REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

class CrawlSurrogateTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), HOST};
};

/// The data of the first data-layer event of a raw page record (what the page-auditor answered);
/// an empty map when there is none.
Json first_event_data(const Json& raw)
{
    if (!raw.is_object()) {
        return Json::object();
    }
    const Json dom = raw.value("raw_dom_data", Json::object());
    const Json events = dom.is_object() ? dom.value("events", Json::array()) : Json::array();
    if (!events.is_array() || events.empty() || !events[0].is_object()) {
        return Json::object();
    }
    const Json data = events[0].value("data", Json::object());
    return data.is_object() ? data : Json::object();
}

TEST_F(CrawlSurrogateTest, PagesHoldingHalfASurrogatePairAreEachAudited)
{
    std::mutex mutex;
    std::map<std::string, Json> raw_pages;
    CrawlRequest request;
    request.url = QString::fromStdString(BASE + "/");
    request.overrides = site.overrides();
    request.overrides.max_concurrent_pages = 2;
    request.overrides.request_timeout_ms = 15000;
    request.overrides.raw_page_observer = [&](const Json& raw) {
        const std::lock_guard lock(mutex);
        raw_pages[raw.value("url", std::string())] = raw;
    };
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty());
    for (const std::string page : {"", "/clipped", "/lone", "/dialog", "/title"}) {
        EXPECT_NE(report.result_for(BASE + page), nullptr)
            << BASE + page << " was not reported:\n"
            << report.log_lines.filter(QString::fromStdString(BASE + page)).join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(report.log_lines_with(QStringLiteral("malformed DevTools message")), 0);
    EXPECT_EQ(report.worker_lines_with(QStringLiteral("Audit failed")), 0);

    const std::lock_guard lock(mutex);
    // The clip keeps the emoji whole or leaves it out: never half of it.
    const Json clipped = first_event_data(raw_pages[BASE + "/clipped"]);
    const std::string description = clipped.value("description", std::string());
    EXPECT_TRUE(description == std::string(499, 'x'))
        << description.size() << " bytes, ending in " << testing::PrintToString(description.substr(495));
    // A lone half the page wrote itself reaches the audit as U+FFFD, the rest of the text intact.
    const Json lone = first_event_data(raw_pages[BASE + "/lone"]);
    EXPECT_EQ(lone.value("page_name", std::string()), "Lone " + REPLACEMENT) << lone.dump();
    EXPECT_EQ(lone.value("note", std::string()), REPLACEMENT + " first");
    EXPECT_EQ(lone.value("quote", std::string()), REPLACEMENT + "\"quoted\"");
    // The alert was answered: the script after it ran.
    EXPECT_EQ(first_event_data(raw_pages[BASE + "/dialog"]).value("page_name", std::string()), "Dialog");
    EXPECT_EQ(first_event_data(raw_pages[BASE + "/title"]).value("page_name", std::string()),
              "Half an emoji: " + REPLACEMENT);
}

} // namespace
} // namespace orvane::test
