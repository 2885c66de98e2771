// The two crawls of a consent comparison as the runner and the desktop program run them: what the
// second crawl visits, and the report of the crawls that ran.

#include "core/consent/consent_compare.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using namespace consent;

const std::string HOME = "http://www.shop.test/";
const std::string NEXT = "http://www.shop.test/next";
const std::string META = "https://connect.facebook.net/en_us/fbevents.js";
const std::string HOTJAR = "https://static.hotjar.com/c/hotjar-1.js?sv=6";

// A page record with one request, reduced to what these tests need. The state is the consent in
// force when the request was sent, and the report sorts vendors by it.
Json page(const std::string& url, const std::string& request, const char* state)
{
    return Json{{"url", url},
                {"raw_requests", Json::array({Json{{"url", request}, {"initiator", nullptr}, {"consent", state}}})}};
}

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

TEST(ConsentComparison, TheAcceptingCrawlVisitsExactlyThePagesTheRefusingCrawlAudited)
{
    Comparison comparison("shop.test", "Mozilla/5.0 Chrome/123.0.0.0");
    // A reference to the comparison's own crawl: steps and records sent to it here are what the
    // accepting crawl and the report are later built from.
    Pass& refusing = comparison.refusing();
    EXPECT_EQ(refusing.action(), Action::refuse);
    EXPECT_TRUE(refusing.page_list().empty()) << "the first crawl finds its own pages";
    // Records arrive in the order pages finish, from the crawl thread; a step may belong to a page
    // whose capture failed afterwards and so was never audited.
    refusing.step_observer()(q(NEXT), steps::NO_BANNER, {});
    refusing.record_observer()(page(NEXT, META, "refused"));
    refusing.step_observer()(q(HOME), steps::REFUSED, QStringLiteral("#reject"));
    refusing.record_observer()(page(HOME, META, "not_given"));
    refusing.step_observer()(QStringLiteral("http://www.shop.test/broken"), steps::REFUSED, QStringLiteral("#x"));

    // Asked for after the refusing crawl has delivered its records, because its page list is taken
    // from them.
    Pass* accepting = comparison.accepting();
    ASSERT_NE(accepting, nullptr);
    EXPECT_EQ(accepting, comparison.accepting()) << "asked twice, the same crawl";
    EXPECT_EQ(accepting->action(), Action::accept);
    // The order is that of the records, with the second page first. The broken page had a step but
    // no record, so it is not visited again.
    EXPECT_EQ(accepting->page_list(), (std::vector<QString>{q(NEXT), q(HOME)}));
    accepting->record_observer()(page(HOME, HOTJAR, "accepted"));
    // Here the step follows its record, while in the refusing crawl it came before it; the report
    // joins the two by address either way.
    accepting->step_observer()(q(HOME), steps::ACCEPTED, QStringLiteral("#accept"));

    const Json report = comparison.report();
    ASSERT_EQ(report["runs"].size(), 2u);
    EXPECT_EQ(report["runs"][0]["action"], "refuse");
    // The broken page is missing here too, and an empty selector is written as null.
    EXPECT_EQ(report["runs"][0]["pages"], Json::parse(R"([
        {"url": "http://www.shop.test/next", "consent_step": "no_banner", "selector": null},
        {"url": "http://www.shop.test/", "consent_step": "refused", "selector": "#reject"}])"));
    EXPECT_EQ(report["runs"][1]["action"], "accept");
    // The accepting crawl was given two pages but delivered one, and the report lists just that
    // one.
    EXPECT_EQ(report["runs"][1]["pages"], Json::parse(R"([
        {"url": "http://www.shop.test/", "consent_step": "accepted", "selector": "#accept"}])"));
    // The first vendor was requested before a choice on one page and after a refusal on the other,
    // so it gets both findings. The second appears in the accepting crawl alone.
    EXPECT_EQ(report["vendors"][0]["findings"], Json::parse(R"(["Tracks before consent", "Tracks after refusal"])"));
    EXPECT_EQ(report["vendors"][1]["findings"], Json::parse(R"(["Loads only after acceptance"])"));
}

TEST(ConsentComparison, ARefusingCrawlThatAuditedNothingLeavesNothingToCompare)
{
    Comparison comparison("shop.test", "Orvane-Crawler/1.0 (+bot)");
    // A step without a page record does not count as an audited page. There is then nothing to
    // visit again, and the accepting crawl is a null pointer.
    comparison.refusing().step_observer()(q(HOME), steps::FAILED, {});
    EXPECT_EQ(comparison.accepting(), nullptr);
    const Report report = comparison.report();
    // The report can still be drawn: it holds the refusing run with no pages, and the notice that
    // comes from the user agent alone.
    ASSERT_EQ(report.runs.size(), 1u);
    EXPECT_EQ(report.runs[0].action, Action::refuse);
    EXPECT_TRUE(report.runs[0].pages.empty());
    EXPECT_EQ(report.notices, std::vector<std::string>{std::string(BOT_USER_AGENT_NOTICE)});
}

} // namespace
} // namespace orvane
