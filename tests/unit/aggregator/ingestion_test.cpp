/*
 * Feeds hand-built pages to an aggregator and checks what its queries return, from an aggregator
 * with no pages up to pages of the wrong shape. Each test builds its own aggregators, so nothing
 * carries over between tests. Within a test the order of the add_page_result calls matters,
 * because some results keep what the first page said while others add up, average or take a later
 * value. Many expectations compare dumped JSON text, which also fixes key order and number format.
 * Ids and categories of detected vendors are read through Probe, the other results through the
 * aggregator's own methods.
 */
#include "aggregator_support.h"

#include "core/config.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::finding;
using test::Json;
using test::keys_of;
using test::page_url;
using test::PageBuilder;
using test::potential;
using test::shadow;
using Probe = testing::AggregatorProbe;

// Compared character for character with the details of the missing-CMP finding, so a change of
// wording in the aggregator has to be repeated here.
const std::string NO_CMP_TEXT =
    "No known CMP (OneTrust, Cookiebot, Tealium Consent Manager, etc.) was detected on the site.";

// Queries a const aggregator before a page has come in, which pins the defaults: zero counters,
// empty lists and a null provider. Because the object is const, these queries have to work without
// a call that prepares them.
TEST(EmptyAggregator, EveryQueryAnswers)
{
    const AuditAggregator aggregator;

    const Json summary = aggregator.get_pillar_summary();
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"1_tracking_integrity", "2_consent_privacy",
                                                          "3_data_layer_quality", "4_performance", "5_governance"}));
    EXPECT_EQ(summary["1_tracking_integrity"].dump(),
              R"({"duplicate_scripts":0,"orphan_scripts":0,"conflicting_analytics":false,"hardcoded_tags":0,)"
              R"("unmanaged_vendors":0,"unmanaged_vendor_list":[]})");
    EXPECT_EQ(summary["2_consent_privacy"].dump(),
              R"({"cmp_detected":false,"pre_consent_firings":0,"cmp_provider":null})");
    EXPECT_EQ(summary["3_data_layer_quality"].dump(),
              R"({"has_datalayer":false,"total_events":0,"duplicate_events":0,"has_ecommerce":false,)"
              R"("quality_score":0})");
    // This is the one section that is not blank without data: it carries an issue saying so. That
    // issue exists in the summary only, as list 4 of the pillar issues checked below is still
    // empty.
    EXPECT_EQ(summary["4_performance"].dump(),
              R"({"third_party_domains":0,"blocking_scripts":0,"total_scripts":0,"tag_bloat_score":0,)"
              R"("redundant_pixels":0,"analytics_overlap":0,"quality_score":0,"issues":[{"severity":5,)"
              R"("description":"No script data available","details":"Unable to assess performance due to )"
              R"(missing data."}]})");
    EXPECT_EQ(summary["5_governance"].dump(),
              R"({"multiple_tag_managers":false,"shadow_pixels":0,"inline_tracking":0,"vendor_count":0})");

    EXPECT_EQ(aggregator.get_pillar_issues_with_details().dump(), R"({"1":[],"2":[],"3":[],"4":[],"5":[]})");
    EXPECT_EQ(aggregator.get_active_stack_vendors().dump(),
              R"({"tag_managers":[],"analytics":[],"optimization":[],"marketing":[],"media_video":[]})");
    EXPECT_EQ(aggregator.get_unmanaged_tags_details(), Json::array());
    EXPECT_EQ(aggregator.get_vendor_map(), Json::object());
    EXPECT_EQ(aggregator.get_pillar_scores(), Json::object());
    EXPECT_EQ(aggregator.get_critical_issues_count(), 0);
    // With no pages there is nothing to average, and the score is the integer 0. A floating-point
    // zero would be dumped as 0.0 and fail this comparison.
    EXPECT_EQ(aggregator.get_data_layer_stats().dump(),
              R"({"pages_with_datalayer":0,"pages_without_datalayer":0,"total_events":0,"duplicate_events":0,)"
              R"("ecommerce_events":0,"schema_inconsistencies":0,"average_quality_score":0,)"
              R"("quality_rating":"Critical"})");

    // One empty analytics list per signature vendor, in the table's order.
    const Json containers = aggregator.get_containers();
    EXPECT_EQ(containers["tag_managers"].dump(), R"({"gtm":[],"tealium":[],"adobe_launch":[]})");
    const Json& analytics = containers["audit_results"]["analytics"];
    const auto keys = keys_of(analytics);
    // The count is fixed, so adding or removing a signature vendor means changing it. It is an
    // ASSERT because the lines below read the first two keys, which must exist.
    ASSERT_EQ(keys.size(), 26u);
    EXPECT_EQ(keys.front(), "google_tag_manager");
    EXPECT_EQ(keys[1], "tealium_iq");
    EXPECT_NE(std::find(keys.begin(), keys.end(), "google_analytics_4"), keys.end());
    EXPECT_NE(std::find(keys.begin(), keys.end(), "contentsquare"), keys.end());
    for (const auto& [key, list] : analytics.items()) {
        EXPECT_EQ(list, Json::array()) << key;
    }
}

// Takes the full report of an unused aggregator as the reference, fills the aggregator with one
// page that touches scripts, containers, consent, data layer and performance, and expects the same
// text after reset.
TEST(Reset, ForgetsEverything)
{
    AuditAggregator aggregator;
    const std::string fresh = aggregator.site_report().dump();
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .script(shadow("Meta Pixel", "https://connect.facebook.net/en_us/fbevents.js"))
                                   .script(finding("Google Ads", "https://googleads.g.doubleclick.net/x?id=AW-1", true))
                                   .tag_manager("gtm", {{"id", "GTM-1"}})
                                   .analytics("Adobe Analytics", {"acme"})
                                   .consent("OneTrust")
                                   .data_layer(0)
                                   .performance_issue(4, "Tag bloat detected", "x"));
    // Shows that the page left a trace in the report. Without this check the comparison after
    // reset would also pass if ingestion had done nothing.
    ASSERT_NE(aggregator.site_report().dump(), fresh);
    aggregator.reset();
    EXPECT_EQ(aggregator.site_report().dump(), fresh);
    EXPECT_EQ(aggregator.total_pages(), 0);
    EXPECT_EQ(aggregator.get_pillar_scores(), Json::object());
}

// Missing fields are accepted, in contrast to fields of the wrong type, which raise. The second
// page is an empty object without even a URL and still counts as a page without a data layer.
TEST(Ingestion, PageWithoutScriptsStillCounts)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1)));
    aggregator.add_page_result(Json::object());
    EXPECT_EQ(aggregator.total_pages(), 2);
    EXPECT_EQ(aggregator.total_scripts(), 0);
    EXPECT_EQ(aggregator.get_data_layer_stats()["pages_without_datalayer"], 2);
    // Both pages lack a CMP and a data layer, yet pillars 2 and 3 hold a single 10 each: a
    // repeated finding is scored once.
    EXPECT_EQ(aggregator.get_pillar_scores().dump(), R"({"2":[10],"3":[10]})");
    EXPECT_EQ(aggregator.get_vendor_map(), Json::object());
}

// A named vendor is one entry however many hosts serve it, while scripts named Unknown are told
// apart by host. The port is part of the host, and a URL without an authority falls under the host
// name unknown. Page 2 repeats Meta Pixel from a second host and Unknown from a known one, so six
// scripts give four entries.
TEST(Ingestion, UnmanagedTagsOnePerVendorAndOnePerUnknownHost)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .script(shadow("Meta Pixel", "https://connect.facebook.net/a.js", 0))
                                   .script(finding("Unknown", "https://a.widgets.test/x.js"))
                                   .script(finding("Unknown", "https://b.widgets.test:8443/y.js"))
                                   .script(finding("Unknown", "no-authority.js")));
    aggregator.add_page_result(PageBuilder(page_url(2))
                                   .script(potential("Meta Pixel", "https://cdn.fb-mirror.test/b.js", 10))
                                   .script(finding("Unknown", "https://a.widgets.test/z.js")));

    EXPECT_EQ(aggregator.get_pillar_summary()["1_tracking_integrity"]["unmanaged_vendor_list"],
              Json({"Meta Pixel", "Unknown_a.widgets.test", "Unknown_b.widgets.test:8443", "Unknown_unknown"}));
    const Json details = aggregator.get_unmanaged_tags_details();
    ASSERT_EQ(details.size(), 4u);
    // The first script of a key decides name, URL, severity (7 for 0) and issue; later ones add hosts and pages.
    EXPECT_EQ(details[0].dump(),
              R"({"name":"Meta Pixel","domain":"connect.facebook.net, cdn.fb-mirror.test",)"
              R"("url":"https://connect.facebook.net/a.js","pages_count":2,)"
              R"("pages":["https://www.shop.test/page-1","https://www.shop.test/page-2"],"severity":7,)"
              R"x("issue_type":"Hardcoded / Shadow Tag (Detected on 2 domains)"})x");
    EXPECT_EQ(details[1]["name"], "Unknown");
    EXPECT_EQ(details[1]["domain"], "a.widgets.test");
    EXPECT_EQ(details[1]["pages_count"], 2);
    EXPECT_EQ(aggregator.get_critical_issues_count(), 4);
    // The vendor map is keyed by host, so Meta Pixel appears under both of its hosts here although
    // it is one unmanaged tag. Hosts stand in the order they were first seen, which puts the host
    // from page 2 last.
    EXPECT_EQ(keys_of(aggregator.get_vendor_map()),
              (std::vector<std::string>{"connect.facebook.net", "a.widgets.test", "b.widgets.test:8443", "unknown",
                                        "cdn.fb-mirror.test"}));
}

// Page 1 fills a host with a hundred URLs, n=0 to n=99. Page 2 then brings one new URL, n=100, and
// one the host already has, n=5.
TEST(Ingestion, HostKeepsAtMostHundredScriptUrls)
{
    AuditAggregator aggregator;
    PageBuilder first(page_url(1));
    for (int i = 0; i < 100; ++i) {
        first.script(finding("Google Tag Manager", "https://gtm.test/gtm.js?n=" + std::to_string(i), true));
    }
    aggregator.add_page_result(first);
    aggregator.add_page_result(PageBuilder(page_url(2))
                                   .script(finding("Google Tag Manager", "https://gtm.test/gtm.js?n=100", true))
                                   .script(finding("Google Tag Manager", "https://gtm.test/gtm.js?n=5", true)));

    const Json host = aggregator.get_vendor_map()["gtm.test"];
    // The limit applies to the stored URLs only. The URL n=100 is dropped and n=99 stays last, but
    // page 2 is still listed for the host and the script total still reaches 100 + 2.
    EXPECT_EQ(host["script_count"], 100);
    EXPECT_EQ(host["scripts"].size(), 100u);
    EXPECT_EQ(host["scripts"].back(), "https://gtm.test/gtm.js?n=99");
    EXPECT_EQ(host["pages_found"], Json({page_url(1), page_url(2)}));
    EXPECT_EQ(host["page_count"], 2);
    EXPECT_EQ(host["managed_tags"], Json({"Google Tag Manager"}));
    EXPECT_EQ(aggregator.total_scripts(), 102);
}

// A vendor found without an id gets the placeholder Detected. A real id found later in a script
// URL is added beside it, whereas a ContentSquare project event replaces it.
TEST(DetectedVendors, PlaceholderUntilAnIdAndOnlyAProjectEventRemovesIt)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(
        PageBuilder(page_url(1))
            .script(finding("Hotjar", "https://static.hotjar.com/c/hotjar-1.js", true))
            .script(finding("Google Ads", "https://googleads.g.doubleclick.net/pagead/conversion/", true))
            .script(finding("ContentSquare", "https://t.contentsquare.net/uxa/tag.js", true))
            .analytics("contentsquare", {{{"id", "Detected"}}, "cs-text"}));
    // The Hotjar script was ingested with an address that contains a number, but that is not taken
    // as an id. For ContentSquare, the analytics record with the id Detected adds no second
    // placeholder.
    EXPECT_EQ(Probe::vendor_ids(aggregator, "Hotjar"), std::vector<std::string>{"Detected"});
    EXPECT_EQ(Probe::vendor_ids(aggregator, "ContentSquare"), std::vector<std::string>{"Detected"});

    aggregator.add_page_result(
        PageBuilder(page_url(2))
            .script(finding("Google Ads", "https://googleads.g.doubleclick.net/pagead/AW-123/", true))
            .event({{"vendor", "ContentSquare"}, {"type", "pageview"}, {"project_id", ""}})
            .event({{"vendor", "ContentSquare"}, {"type", "pageview"}, {"project_id", "42"}})
            .event({{"vendor", "ContentSquare"}, {"type", "pageview"}, {"project_id", "43"}}));
    // Google Ads keeps its placeholder next to AW-123. For ContentSquare the empty project id is
    // ignored, 42 takes the place of the placeholder, and 43 is not added once a project is known.
    EXPECT_EQ(Probe::vendor_ids(aggregator, "Google Ads"), (std::vector<std::string>{"Detected", "AW-123"}));
    EXPECT_EQ(Probe::vendor_ids(aggregator, "ContentSquare"), std::vector<std::string>{"42"});
    // The container list follows the same replacement: the record with the id Detected is gone and
    // the record for 42 is appended. The plain text entry is not a record and stays where it was.
    EXPECT_EQ(aggregator.get_containers()["audit_results"]["analytics"]["contentsquare"].dump(),
              R"(["cs-text",{"id":"42"}])");

    // A project first seen in an event creates the vendor.
    AuditAggregator other;
    // The event has no type here, so vendor and project_id are enough for it to be recognised.
    other.add_page_result(PageBuilder(page_url(1)).event({{"vendor", "ContentSquare"}, {"project_id", "7"}}));
    EXPECT_EQ(Probe::vendor_ids(other, "ContentSquare"), std::vector<std::string>{"7"});
    EXPECT_EQ(Probe::vendor_category(other, "ContentSquare"), "analytics");
    EXPECT_EQ(other.get_active_stack_vendors()["analytics"], Json({"ContentSquare (7)"}));
}

// Checks the name under which a script's vendor is stored, which can differ from the name in the
// finding. A Google Analytics URL with a G- id is filed as Google Analytics 4, and Tealium Collect
// is filed as Tealium iQ.
TEST(DetectedVendors, DisplayNames)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(
        PageBuilder(page_url(1))
            .script(finding("Google Analytics", "https://www.google-analytics.com/g/collect?v=2&tid=G-ABC123", true))
            .script(finding("Google Analytics", "https://www.google-analytics.com/analytics.js", true))
            .script(finding("Tealium Collect", "https://tags.tiqcdn.com/utag/acme/main/prod/utag.js", true))
            .script(finding("Microsoft Clarity", "https://www.clarity.ms/tag/abc", false))
            .script(finding("Unknown", "https://widgets.test/w.js", false)));

    EXPECT_EQ(Probe::vendor_ids(aggregator, "Google Analytics 4"), std::vector<std::string>{"G-ABC123"});
    EXPECT_EQ(Probe::vendor_ids(aggregator, "Google Analytics"), std::vector<std::string>{"Detected"});
    // The id rule reads the script's own name, which is not "Tealium iQ" here.
    EXPECT_EQ(Probe::vendor_ids(aggregator, "Tealium iQ"), std::vector<std::string>{"Detected"});
    EXPECT_EQ(Probe::vendor_category(aggregator, "Tealium iQ"), "tag_managers");
    // The Clarity and Unknown findings were built with false as their last argument and leave no
    // detected vendor at all, so there is no category to return.
    EXPECT_EQ(Probe::vendor_category(aggregator, "Microsoft Clarity"), std::nullopt);
    EXPECT_EQ(Probe::vendor_category(aggregator, "Unknown"), std::nullopt);
    // An entry shows its id in brackets, but the placeholder is never shown as one. Google
    // Analytics comes first although its script was the second on the page.
    EXPECT_EQ(aggregator.get_active_stack_vendors()["analytics"],
              Json({"Google Analytics", "Google Analytics 4 (G-ABC123)"}));
}

// One page with a data layer is followed by three without. The absence shows up twice in the issue
// list, as a site-wide finding and as a page record, but only once in the scores.
TEST(DataLayer, PagesWithoutOne)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1)).data_layer(85));
    for (int page = 2; page <= 4; ++page) {
        aggregator.add_page_result(PageBuilder(page_url(page)));
    }
    EXPECT_EQ(aggregator.get_data_layer_stats()["pages_without_datalayer"], 3);
    EXPECT_EQ(aggregator.get_pillar_scores()["3"], Json({10}));

    const Json pillar3 = aggregator.get_pillar_issues_with_details()["3"];
    // The entries are read by index below, so the size has to be right first; the dump is printed
    // if it is not.
    ASSERT_EQ(pillar3.size(), 3u) << pillar3.dump();
    // The unique finding counts the pages seen when it was recorded (page 2 is the second page);
    // the per-page record keeps the first page without a data layer.
    EXPECT_EQ(pillar3[0].dump(), R"({"severity":10,"description":"Site Missing Datalayer","details":{"pages_count":2,)"
                                 R"("example_details":"Finding detected during site-wide audit."}})");
    EXPECT_EQ(pillar3[1].dump(),
              R"({"severity":10,"description":"Data layer not detected","details":{"pages_count":1,)"
              R"("example_details":"No standard data layer (GTM dataLayer, Tealium utag.data, or Adobe )"
              R"(digitalData) was detected.","pages":["https://www.shop.test/page-2"]}})");
    EXPECT_EQ(pillar3[2]["description"], "Data layer quality needs improvement");
}

// A page score of 0 is treated as not yet scored, and the aggregator works one out itself. Three
// such pages at 80 each therefore average 80, not 0.
TEST(DataLayer, ZeroScoreIsScoredHereAndIssuesMergeAcrossPages)
{
    AuditAggregator aggregator;
    for (int page = 1; page <= 3; ++page) {
        aggregator.add_page_result(PageBuilder(page_url(page)).data_layer(0));
    }
    // A data layer of unknown type has no page identification: 100 - 20.
    const Json stats = aggregator.get_data_layer_stats();
    EXPECT_EQ(stats["pages_with_datalayer"], 3);
    EXPECT_EQ(stats["average_quality_score"], 80.0);
    EXPECT_EQ(stats["quality_rating"], "Excellent");
    EXPECT_EQ(aggregator.get_pillar_scores()["3"], Json({5}));

    // Listed once for all three pages; the title-case twin of the unique finding is merged away.
    EXPECT_EQ(aggregator.get_pillar_issues_with_details()["3"].dump(),
              R"([{"severity":5,"description":"Missing page identification in data layer","details":{)"
              R"("pages_count":3,"example_details":"No page name, URL, or title found in Unknown.","pages":[)"
              R"("https://www.shop.test/page-1","https://www.shop.test/page-2","https://www.shop.test/page-3"]}}])");
}

// Pages 1 and 2 bring the scores 84 and 85, and page 3 has no data layer. Counters are summed over
// the pages.
TEST(DataLayer, AverageQualityAndSummedCounters)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1)).data_layer(84, true, 2));
    aggregator.add_page_result(PageBuilder(page_url(2)).event({{"event", "page_view"}}).data_layer(85, false, 1));
    aggregator.add_page_result(PageBuilder(page_url(3)));

    const Json stats = aggregator.get_data_layer_stats();
    // (84 + 85) / 2 is 84.5. Page 3 is left out of the average; counting it as 0 would give about
    // 56.3.
    EXPECT_EQ(stats["average_quality_score"], 84.5);
    EXPECT_EQ(stats["total_events"], 1);
    EXPECT_EQ(stats["duplicate_events"], 3);
    EXPECT_EQ(stats["ecommerce_events"], 1);
    EXPECT_EQ(stats["schema_inconsistencies"], 1);
    const Json quality = aggregator.get_pillar_summary()["3_data_layer_quality"];
    // The summary holds the rounded whole number, while the statistics above keep the exact 84.5.
    EXPECT_EQ(quality.dump(), R"({"has_datalayer":true,"total_events":1,"duplicate_events":3,"has_ecommerce":true,)"
                              R"("quality_score":84})");

    // 84.5 is shown as 84: halves go to the even neighbour.
    const Json pillar3 = aggregator.get_pillar_issues_with_details()["3"];
    // The page count is 2 because the average rests on the two pages that have a data layer, not
    // on all three.
    const Json expected = {{"severity", 5},
                           {"description", "Data layer quality needs improvement"},
                           {"details",
                            {{"pages_count", 2},
                             {"example_details", "Average data layer quality score is 84%. Review implementation "
                                                 "for missing events or structure issues."}}}};
    EXPECT_EQ(pillar3.back(), expected);
}

// The missing-CMP finding from page 1 is not withdrawn when page 2 reports a CMP, so the summary
// says detected while pillar 2 still lists the finding.
TEST(Consent, CmpOnSecondPageOnly)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1)));
    aggregator.add_page_result(PageBuilder(page_url(2)).consent("OneTrust"));
    aggregator.add_page_result(PageBuilder(page_url(3)).consent(nullptr));
    aggregator.add_page_result(PageBuilder(page_url(4)));

    // The null consent on page 3 and its absence on page 4 do not erase the provider seen on page
    // 2.
    EXPECT_EQ(aggregator.get_pillar_summary()["2_consent_privacy"].dump(),
              R"({"cmp_detected":true,"pre_consent_firings":0,"cmp_provider":"OneTrust"})");
    // Json::array makes the outer level a list of one element. This finding's details hold just a
    // text, with no page count.
    const Json expected = Json::array({{{"severity", 10},
                                        {"description", "Consent Management Platform (CMP) Not Found"},
                                        {"details", {{"details", NO_CMP_TEXT}}}}});
    EXPECT_EQ(aggregator.get_pillar_issues_with_details()["2"], expected);
    EXPECT_EQ(aggregator.get_pillar_scores()["2"], Json({10}));

    aggregator.add_page_result(PageBuilder(page_url(5)).consent("Cookiebot"));
    // A later page that names a provider does replace the earlier one.
    EXPECT_EQ(aggregator.get_pillar_summary()["2_consent_privacy"]["cmp_provider"], "Cookiebot");
}

// A new item counts as already present if a stored record contains all of its fields with equal
// values. The test is one-sided: a record with id and name absorbs a later one with the id alone,
// but in the opposite order both are kept. Text matches equal text only.
TEST(Containers, AddUniqueRule)
{
    // first and second arrive on separate pages, so each case checks the comparison with what an
    // earlier page stored.
    struct Case {
        const char* label;
        Json first;
        Json second;
        Json expected;
    };
    const std::vector<Case> cases = {
        {"SubsetRecordIsPresent",
         {{"id", "GTM-1"}, {"name", "x"}},
         {{"id", "GTM-1"}},
         Json::parse(R"([{"id":"GTM-1","name":"x"}])")},
        {"SupersetRecordIsNew",
         {{"id", "GTM-1"}},
         {{"id", "GTM-1"}, {"name", "x"}},
         Json::parse(R"([{"id":"GTM-1"},{"id":"GTM-1","name":"x"}])")},
        {"RecordNeverEqualsText", {{"id", "GTM-1"}}, "GTM-1", Json::parse(R"([{"id":"GTM-1"},"GTM-1"])")},
        {"EqualTexts", "GTM-1", "GTM-1", Json::parse(R"(["GTM-1"])")},
        {"DifferentValue", {{"id", "GTM-1"}}, {{"id", "GTM-2"}}, Json::parse(R"([{"id":"GTM-1"},{"id":"GTM-2"}])")},
    };
    for (const auto& c : cases) {
        AuditAggregator aggregator;
        aggregator.add_page_result(PageBuilder(page_url(1)).tag_manager("gtm", c.first));
        aggregator.add_page_result(PageBuilder(page_url(2)).tag_manager("gtm", c.second));
        EXPECT_EQ(aggregator.get_containers()["tag_managers"]["gtm"].dump(), Json(c.expected).dump()) << c.label;
    }
}

// Analytics names are brought to lower case with underscores before they are used as keys, so
// Google Analytics 4 and google_analytics_4 share one list and G-1 is kept once.
TEST(Containers, AnalyticsKeysAndTealiumIds)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .analytics("Google Analytics 4", {{{"id", "G-1"}}})
                                   .analytics("Adobe Analytics", {"acme-prod"})
                                   .tag_manager("tealium", {{"account", "acme"}, {"profile", "main"}})
                                   .tag_manager("tealium", {{"account", "acme"}, {"profile", ""}}));
    aggregator.add_page_result(
        PageBuilder(page_url(2)).analytics("google_analytics_4", {{{"id", "G-1"}}, {{"id", "G-2"}}}));

    const Json analytics = aggregator.get_containers()["audit_results"]["analytics"];
    EXPECT_EQ(analytics["google_analytics_4"].dump(), R"([{"id":"G-1"},{"id":"G-2"}])");
    EXPECT_EQ(keys_of(analytics).back(), "adobe_analytics");
    // The id is built as account/profile. The second Tealium record has an empty profile and gives
    // no id, not even a partial one.
    EXPECT_EQ(Probe::vendor_ids(aggregator, "Tealium iQ"), std::vector<std::string>{"acme/main"});
    EXPECT_EQ(Probe::vendor_category(aggregator, "Tealium iQ"), "tag_managers");
}

// Page 1 states 40 scripts and page 2 states 60, far more than the script entries they carry, so
// the figures below can only come from the stated counts.
TEST(Performance, SummaryScoresThePerPageAveragesAsOnePage)
{
    // Read from the configuration, so that the second script's host contains the excluded text
    // whatever its value is.
    const std::string marker = APP_CONFIG.EXCLUDED_DOMAIN_MARKER;
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .script(finding("Unknown", "https://www.shop.test/a.js"))
                                   .script(finding("Unknown", "https://cdn." + marker + ".example/b.js"))
                                   .script(finding("Unknown", "http://localhost:8080/c.js"))
                                   .script(finding("Meta Pixel", "https://connect.facebook.net/d.js"))
                                   .total_scripts(40)
                                   .performance_counts(4, 3, 0)
                                   .analytics("ga4", {"G-1"})
                                   .analytics("hotjar", {"1"})
                                   .performance_issue(4, "Tag bloat detected", "40 tags detected."));
    aggregator.add_page_result(PageBuilder(page_url(2))
                                   .total_scripts(60)
                                   .performance_counts(6, 1, 1)
                                   .performance_issue(7, "Tag bloat detected", "60 tags detected.")
                                   .performance_issue(2, "Moderate third-party dependencies", "6 domains"));

    const Json performance = aggregator.get_pillar_summary()["4_performance"];
    EXPECT_EQ(performance["third_party_domains"], 2);
    // The mean of the stated counts, (40 + 60) / 2. Blocking scripts are averaged in the same way,
    // (4 + 6) / 2 = 5.
    EXPECT_EQ(performance["total_scripts"], 50);
    EXPECT_EQ(performance["blocking_scripts"], 5);
    EXPECT_EQ(performance["tag_bloat_score"], 50);
    // Redundant pixels are not averaged: pages with 3 and 1 give 3, where the mean would be 2.
    EXPECT_EQ(performance["redundant_pixels"], 3);
    // Page 1 reports no overlap but two analytics platforms.
    EXPECT_EQ(performance["analytics_overlap"], 2);
    // 50 scripts a page is bloat; divided by the page count again it would be 25 and pass.
    EXPECT_EQ(performance["issues"][0]["description"], "Tag bloat detected");
    EXPECT_EQ(performance["issues"][0]["details"], "50 tags detected. Each tag adds ~50-100ms to page load.");
    // The site total is the sum of the stated counts, 40 + 60, and not the number of script
    // entries.
    EXPECT_EQ(aggregator.total_scripts(), 100);

    // The two bloat issues merge into one with the severity 7 of page 2 and the text of page 1.
    // The dependency issue has a page count of 2 although page 2 alone reports it, since the count
    // is the number of pages seen by then.
    const Json pillar4 = aggregator.get_pillar_issues_with_details()["4"];
    EXPECT_EQ(pillar4.dump(),
              R"([{"severity":7,"description":"Tag bloat detected","details":{"pages_count":2,)"
              R"("example_details":"40 tags detected."}},{"severity":2,"description":"Moderate third-party )"
              R"(dependencies","details":{"pages_count":2,"example_details":"6 domains"}}])");
}

// Each case is a page with one wrongly shaped part. pages_after records how far ingestion got: 0
// if the page was refused before it was counted, 1 if it was counted first and the error came
// later.
TEST(Malformed, RaisesAndKeepsWhatWasIngested)
{
    struct Case {
        const char* label;
        Json page;
        int pages_after;
    };
    // A bad URL or an impossible count is found before the page is counted, errors in scripts or
    // audit results afterwards. The unsigned case is 2^64 - 1, which fits an unsigned 64-bit
    // integer but is above the signed maximum of 2^63 - 1.
    const std::vector<Case> cases = {
        {"NotAMap", Json::array(), 0},
        {"UrlNotText", {{"url", 5}}, 0},
        {"ScriptsAMap", {{"url", "u"}, {"scripts", {{"a", 1}}}}, 1},
        {"ScriptNotAMap", {{"url", "u"}, {"scripts", {"x"}}}, 1},
        {"ScriptNameNotText", {{"url", "u"}, {"scripts", {{{"name", 3}}}}}, 1},
        {"AuditResultsAList", {{"url", "u"}, {"audit_results", {1, 2}}}, 1},
        {"AnalyticsItemsNotAList", {{"url", "u"}, {"audit_results", {{"analytics", {{"ga4", "G-1"}}}}}}, 1},
        // A count no 64-bit integer holds is no number: converting it would be undefined.
        {"CountBeyondRange", {{"url", "u"}, {"pillar_summary", {{"4_performance", {{"total_scripts", 1e300}}}}}}, 0},
        {"CountBeyondRangeUnsigned",
         {{"url", "u"}, {"pillar_summary", {{"4_performance", {{"total_scripts", 18446744073709551615u}}}}}}, 0},
    };
    for (const auto& c : cases) {
        AuditAggregator aggregator;
        EXPECT_THROW(aggregator.add_page_result(c.page), MalformedPageResult) << c.label;
        // The lock was released and the page's first steps stay.
        EXPECT_EQ(aggregator.total_pages(), c.pages_after) << c.label;
        // A valid page must still be accepted and counted after the exception, on top of whatever
        // the failed one left behind.
        aggregator.add_page_result(PageBuilder(page_url(1)));
        EXPECT_EQ(aggregator.total_pages(), c.pages_after + 1) << c.label;
    }
}

// Unlike malformed scripts, odd events do not raise. A plain text, a numeric project id and a
// vendor given as a list are each passed over as project events, yet all three are included in the
// event total.
TEST(Malformed, OddEventsAreNoProjectEvents)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .event("page_view")
                                   .event({{"vendor", "ContentSquare"}, {"project_id", 42}})
                                   .event({{"vendor", {1}}, {"project_id", "9"}})
                                   .data_layer(0));
    EXPECT_TRUE(Probe::vendor_ids(aggregator, "ContentSquare").empty());
    EXPECT_EQ(aggregator.get_data_layer_stats()["total_events"], 3);
}

} // namespace
} // namespace orvane
