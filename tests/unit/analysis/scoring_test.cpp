#include "analysis_support.h"

#include "core/analysis/auditor.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

std::vector<std::string> descriptions(const HealthScore& health)
{
    std::vector<std::string> out;
    for (const auto& issue : health.issues) {
        out.push_back(issue.description);
    }
    return out;
}

TEST(PerformanceHealth, HealthyPageHasNoIssues)
{
    const auto health = TagAuditor::score_performance_health(5, 10, 0, 0, 1);
    EXPECT_EQ(health.score, 100);
    EXPECT_TRUE(health.issues.empty());
}

TEST(PerformanceHealth, FiveComponentsWithFractionDropped)
{
    // Components 70, 70, 80, 75, 50: 69.75 is reported as 69.
    const auto health = TagAuditor::score_performance_health(12, 35, 2, 1, 0);
    EXPECT_EQ(health.score, 69);
    ASSERT_EQ(health.issues.size(), 5u);
    const std::vector<std::tuple<int, std::string, std::string>> expected = {
        {4, "Excessive third-party domains",
         "12 third-party domains detected. Each adds DNS lookup and connection overhead."},
        {4, "Tag bloat detected", "35 tags detected. Each tag adds ~50-100ms to page load."},
        {3, "Some blocking scripts detected", "2 blocking scripts (6% of total). Consider async/defer loading."},
        {4, "Redundant tracking pixels detected",
         "1 vendors loading duplicate scripts. Each duplicate wastes bandwidth."},
        {6, "No analytics platform detected",
         "No analytics platform (GA4, Adobe Analytics, etc.) detected on the site."},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(health.issues[i].severity, std::get<0>(expected[i]));
        EXPECT_EQ(health.issues[i].description, std::get<1>(expected[i]));
        EXPECT_EQ(health.issues[i].details, std::get<2>(expected[i]));
    }
    EXPECT_EQ(Json(health.issues[0]).dump(),
              R"({"severity":4,"description":"Excessive third-party domains","details":"12 third-party domains )"
              R"(detected. Each adds DNS lookup and connection overhead."})");
}

TEST(PerformanceHealth, NoScriptsMeansNoData)
{
    const auto health = TagAuditor::score_performance_health(40, 0, 9, 9, 9);
    EXPECT_EQ(health.score, 0);
    ASSERT_EQ(health.issues.size(), 1u);
    EXPECT_EQ(health.issues[0].severity, 5);
    EXPECT_EQ(health.issues[0].description, "No script data available");
    EXPECT_EQ(health.issues[0].details, "Unable to assess performance due to missing data.");
}

struct PerformanceCase {
    const char* label;
    int third_party, scripts, blocking, redundant, analytics, pages;
    int score;
    std::vector<std::string> issues;
};

class PerformanceBands : public ::testing::TestWithParam<PerformanceCase> {};

TEST_P(PerformanceBands, ScoreAndIssues)
{
    const auto& c = GetParam();
    const auto health =
        TagAuditor::score_performance_health(c.third_party, c.scripts, c.blocking, c.redundant, c.analytics, c.pages);
    EXPECT_EQ(health.score, c.score);
    EXPECT_EQ(descriptions(health), c.issues);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PerformanceBands,
    ::testing::Values(
        // Counts are averaged over the pages: 80 scripts on 4 pages are 20 a page, 100 are 25.
        PerformanceCase{"averaged_over_pages", 0, 80, 0, 0, 1, 4, 100, {}},
        PerformanceCase{"averaged_over_pages_near_limit", 0, 100, 0, 0, 1, 4, 100, {"Tag volume approaching limit"}},
        PerformanceCase{"zero_pages_uses_counts", 0, 10, 0, 0, 1, 0, 100, {}},
        PerformanceCase{"moderate_third_party_and_tag_volume",
                        6,
                        21,
                        0,
                        0,
                        1,
                        1,
                        100,
                        {"Moderate third-party dependencies", "Tag volume approaching limit"}},
        PerformanceCase{"high_bands", 25, 60, 10, 3, 3, 1, 42,
                        std::vector<std::string>{"High number of third-party domains", "Severe tag bloat",
                                                 "Multiple blocking scripts harming performance",
                                                 "Multiple redundant tracking pixels", "Analytics platform overlap"}},
        PerformanceCase{"critical_bands", 31, 81, 81, 6, 4, 1, 0,
                        std::vector<std::string>{
                            "Critical: Excessive third-party domains", "Critical: Extreme tag bloat",
                            "Critical: High percentage of blocking scripts", "Critical: Widespread redundant tracking",
                            "Critical: Excessive analytics platforms"}},
        PerformanceCase{"two_analytics_platforms", 0, 1, 0, 0, 2, 1, 95, {"Multiple analytics platforms"}}),
    test::LabelOf());

TEST(PerformanceHealth, BlockingPercentageRoundsHalfToEven)
{
    // 1 of 8 scripts is 12.5 %: written as 12.
    const auto health = TagAuditor::score_performance_health(0, 8, 1, 0, 1);
    ASSERT_EQ(health.issues.size(), 1u);
    EXPECT_EQ(health.issues[0].details, "1 blocking scripts (12% of total). Move to async or defer.");
    EXPECT_EQ(health.score, 90);
    // Averages show their whole part only: 30 domains over 4 pages is 7.5, written as 7.
    const auto averaged = TagAuditor::score_performance_health(30, 4, 0, 0, 1, 4);
    EXPECT_EQ(averaged.issues.at(0).details, "7 third-party domains detected. Consider consolidating where possible.");
}

struct DataLayerCase {
    const char* label;
    Json dl;
    Json events;
    const char* url;
    int score;
    std::vector<std::pair<int, std::string>> issues;
};

class DataLayerHealth : public ::testing::TestWithParam<DataLayerCase> {};

TEST_P(DataLayerHealth, ScoreAndIssues)
{
    const auto& c = GetParam();
    const auto health = TagAuditor::score_data_layer_health(c.dl, c.events, c.url);
    EXPECT_EQ(health.score, c.score);
    std::vector<std::pair<int, std::string>> issues;
    for (const auto& issue : health.issues) {
        issues.emplace_back(issue.severity, issue.description);
    }
    EXPECT_EQ(issues, c.issues);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DataLayerHealth,
    ::testing::Values(DataLayerCase{"absent",
                                    Json::parse(R"({"has_datalayer": false})"),
                                    Json::array(),
                                    "https://x.test/checkout",
                                    50,
                                    {{10, "No data layer detected"}}},
                      DataLayerCase{"tealium_link_event",
                                    Json::parse(R"({"tealium": true, "detected_type": "Tealium utag.data",
                          "tealium_data": {"tealium_event": "link", "page_name": "Home"}})"),
                                    Json::array(),
                                    "https://x.test/home",
                                    90,
                                    {{3, "Tealium event type is \"link\" - expected \"view\" for page load"}}},
                      DataLayerCase{"tealium_ut_event_view_with_order_on_checkout",
                                    Json::parse(R"({"tealium": true, "type": "Tealium utag.data",
                          "tealium_data": {"tealium_event": "", "ut.event": "view", "dom.title": "Pay",
                                           "_corder": "A1"}})"),
                                    Json::array(),
                                    "https://x.test/CHECKOUT",
                                    100,
                                    {}},
                      DataLayerCase{"tealium_without_event_or_page",
                                    Json::parse(R"({"has_datalayer": true, "detected_type": "Tealium utag.data"})"),
                                    Json::array(),
                                    "https://x.test/checkout/pay",
                                    50,
                                    {{5, "Tealium data layer missing event type"},
                                     {5, "Missing page identification in data layer"},
                                     {3, "Ecommerce context missing in data layer"}}},
                      DataLayerCase{"unknown_type_never_identifies_the_page",
                                    Json::parse(R"({"has_datalayer": true})"),
                                    Json::parse(R"([{"name": "page_view"}])"),
                                    "https://x.test/",
                                    80,
                                    {{5, "Missing page identification in data layer"}}},
                      DataLayerCase{"gtm_with_page_view_and_ecommerce_on_checkout",
                                    Json::parse(R"({"gtm": true, "detected_type": "GTM dataLayer"})"),
                                    Json::parse(R"([{"name": "gtm.js"}, {"name": "Page_View"},
                                      {"name": "purchase", "data": {"ecommerce": {"value": 3}}}])"),
                                    "https://x.test/checkout",
                                    100,
                                    {}},
                      DataLayerCase{
                          "gtm_invalid_structure_without_events",
                          Json::parse(R"({"has_datalayer": true, "gtm": false, "detected_type": "GTM dataLayer"})"),
                          Json::array(),
                          "https://x.test/checkout",
                          40,
                          {{10, "GTM dataLayer exists but has invalid structure"},
                           {5, "Missing page identification in data layer"},
                           {3, "Ecommerce context missing in data layer"}}},
                      DataLayerCase{"adobe",
                                    Json::parse(R"({"digitalData": true, "detected_type": "Adobe digitalData"})"),
                                    Json::array(),
                                    "https://x.test/",
                                    70,
                                    {{3, "Adobe digitalData detected but validation not implemented"},
                                     {5, "Missing page identification in data layer"}}}),
    test::LabelOf());

TEST(DataLayerHealth, TealiumIssueTextsAndTypeInDetails)
{
    const auto health = TagAuditor::score_data_layer_health(
        Json::parse(R"({"tealium": true, "detected_type": "Tealium utag.data", "tealium_data": {"ut.event": "link"}})"),
        nullptr, "https://x.test/");
    ASSERT_EQ(health.issues.size(), 2u);
    EXPECT_EQ(health.issues[0].details, "Found event: link");
    EXPECT_EQ(health.issues[1].details, "No page name, URL, or title found in Tealium utag.data.");
    EXPECT_EQ(health.score, 70);
}

TEST(ConsentHealth, MissingAndPresent)
{
    const auto missing = TagAuditor::score_consent_health(Json::parse(R"({"detected": false, "provider": null})"));
    EXPECT_EQ(missing.severity, 10);
    EXPECT_EQ(missing.description, "Consent Management Platform (CMP) Not Found");
    EXPECT_EQ(
        missing.details.dump(),
        R"({"details":"No known CMP (OneTrust, Cookiebot, Tealium Consent Manager, etc.) was detected on the site."})");
    EXPECT_EQ(TagAuditor::score_consent_health(Json::object()).severity, 10);

    const auto present = TagAuditor::score_consent_health(Json::parse(R"({"detected": true, "provider": "OneTrust"})"));
    EXPECT_EQ(present.severity, 0);
    EXPECT_FALSE(present.description.has_value());
    EXPECT_TRUE(present.details.is_null());
}

} // namespace
} // namespace orvane
