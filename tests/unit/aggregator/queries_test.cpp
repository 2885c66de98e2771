/*
 * Feeds hand-built page results into AuditAggregator and checks what its queries report across
 * pages: pillar issues and summary, active stack, unmanaged tags and the combined site report. A
 * test adds its pages first and queries afterwards, so the results cover the whole set. Where a
 * result is compared through dump(), key order and number format are pinned along with the values.
 * The final test replaces the builder with output of PageResultProcessor, which ties the keys
 * written by page processing to those the aggregator reads.
 */
#include "aggregator_support.h"

#include "core/analysis/page_result.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::descriptions;
using test::finding;
using test::Json;
using test::keys_of;
using test::page_url;
using test::PageBuilder;
using test::potential;
using test::shadow;

using Texts = std::vector<std::string>;

// The exclusion works on the vendor name, not the URL: the shadow Google Ads script and the
// managed one come from different hosts, yet the managed one is enough to drop the vendor from the
// pillar 1 list. Meta Pixel has no managed counterpart and stays.
TEST(PillarIssues, HardcodedGoogleAdsLeftOutWhenManagedElsewhere)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(
        PageBuilder(page_url(1))
            .script(shadow("Google Ads", "https://googleads.g.doubleclick.net/pagead/viewthroughconversion/1/"))
            .script(shadow("Meta Pixel", "https://connect.facebook.net/en_us/fbevents.js", 8))
            .script(finding("Google Ads", "https://www.googletagmanager.com/gtag/js?id=AW-1", true)));

    const Json issues = aggregator.get_pillar_issues_with_details();
    EXPECT_EQ(descriptions(issues["1"]), Texts{"Unmanaged Vendor: Meta Pixel"});
    // Still counted everywhere else.
    const Json summary = aggregator.get_pillar_summary();
    // The count is 2 because it takes in the shadow Google Ads script and Meta Pixel, so the
    // exclusion applies to the issue list and not to the totals.
    EXPECT_EQ(summary["1_tracking_integrity"]["unmanaged_vendors"], 2);
    EXPECT_EQ(summary["5_governance"]["inline_tracking"], 2);
    // Severity 8 must come before 6. These governance entries hold a page count and an example
    // text but no page list, unlike the per-vendor entries of pillar 1.
    EXPECT_EQ(issues["5"].dump(),
              R"([{"severity":8,"description":"Shadow marketing pixels detected","details":{"pages_count":1,)"
              R"("example_details":"2 unmanaged marketing pixels found."}},{"severity":6,"description":)"
              R"("Inline tracking tags detected","details":{"pages_count":1,"example_details":"2 hardcoded tags )"
              R"(found."}}])");

    // Without the managed one it is listed.
    AuditAggregator unmanaged_only;
    unmanaged_only.add_page_result(
        PageBuilder(page_url(1))
            .script(shadow("Google Ads", "https://googleads.g.doubleclick.net/pagead/viewthroughconversion/1/")));
    // The same shadow script now appears, which shows that the vendor was hidden by its managed
    // twin and not by a blanket rule for its name.
    EXPECT_EQ(descriptions(unmanaged_only.get_pillar_issues_with_details()["1"]),
              Texts{"Unmanaged Vendor: Google Ads"});
}

TEST(PillarIssues, UnmanagedVendorEntry)
{
    AuditAggregator aggregator;
    // Six pages are one more than the entry lists, and three hosts are one more than its text
    // names, so both cuts are exercised at their smallest overflow.
    for (int page = 1; page <= 6; ++page) {
        aggregator.add_page_result(PageBuilder(page_url(page))
                                       .script(potential("Hotjar", "https://static.hotjar.com/c/1.js", 7))
                                       .script(potential("Hotjar", "https://b-mirror.test/c/2.js", 7))
                                       .script(potential("Hotjar", "https://a-mirror.test/c/3.js", 7)));
    }
    // The entry is copied out of the result, so the comparison below does not depend on how long
    // the returned value lives.
    const Json entry = aggregator.get_pillar_issues_with_details()["1"][0];
    // pages_count counts pages and not scripts: 18 scripts on 6 pages give 6. The page list stops
    // at five, in the order the pages were added. Hosts are sorted before the cut, so
    // a-mirror.test and b-mirror.test are named and static.hotjar.com, although added first on
    // each page, becomes the "+1 others".
    const Json expected = {
        {"severity", 7},
        {"description", "Unmanaged Vendor: Hotjar"},
        {"details",
         {{"pages_count", 6},
          {"example_details", "Vendor inventory detected on a-mirror.test, b-mirror.test (+1 others). Scripts are "
                              "executing outside of the approved governance framework."},
          {"pages", {page_url(1), page_url(2), page_url(3), page_url(4), page_url(5)}}}}};
    EXPECT_EQ(entry, expected);
}

// With no shadow tag on the page, pillar 5 falls back to one general entry of severity 7 that
// counts the potential scripts. The exact dump also proves that GTM together with Adobe Launch
// adds no "multiple tag managers" entry.
TEST(PillarIssues, GovernanceFallbackWhenOnlyPotentialUnmanaged)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .script(potential("Hotjar", "https://static.hotjar.com/c/1.js"))
                                   .script(potential("Unknown", "https://widgets.test/w.js"))
                                   .tag_manager("gtm", {{"id", "GTM-1"}})
                                   .tag_manager("adobe_launch", "launch-prod"));
    EXPECT_EQ(aggregator.get_pillar_issues_with_details()["5"].dump(),
              R"([{"severity":7,"description":"Unmanaged vendors detected","details":{"pages_count":1,)"
              R"("example_details":"2 unmanaged vendors found."}}])");
    // Scripts built with potential() are counted as orphans, so both of them show up here as well
    // as in the governance text.
    EXPECT_EQ(aggregator.get_pillar_summary()["1_tracking_integrity"]["orphan_scripts"], 2);
}

TEST(PillarIssues, TagManagerGovernanceEntries)
{
    // The two lists are container records as a page would report them, either objects or plain
    // strings. An empty expected list means pillar 5 must hold no entry, and multiple is the
    // summary flag, which can differ from the issue list.
    struct Case {
        const char* label;
        std::vector<Json> gtm;
        std::vector<Json> tealium;
        Texts expected;
        bool multiple;
    };
    // The flag needs two different kinds of tag manager. Two GTM containers raise an issue of
    // their own but leave the flag false, and two Tealium profiles without GTM raise nothing.
    const std::vector<Case> cases = {
        {"GtmAndTealium",
         {{{"id", "GTM-1"}}},
         {{{"account", "a"}, {"profile", "b"}}},
         {"Multiple tag managers detected"},
         true},
        {"TwoGtm", {{{"id", "GTM-1"}}, "GTM-2"}, {}, {"Multiple GTM containers"}, false},
        {"OneGtm", {{{"id", "GTM-1"}}}, {}, {}, false},
        {"TealiumOnly", {}, {"tealium-main", "tealium-dev"}, {}, false},
    };
    for (const auto& c : cases) {
        PageBuilder page(page_url(1));
        for (const auto& item : c.gtm) {
            page.tag_manager("gtm", item);
        }
        for (const auto& item : c.tealium) {
            page.tag_manager("tealium", item);
        }
        // A new aggregator for each row keeps the containers of one case from adding up with those
        // of the next.
        AuditAggregator aggregator;
        aggregator.add_page_result(page);
        EXPECT_EQ(descriptions(aggregator.get_pillar_issues_with_details()["5"]), c.expected) << c.label;
        EXPECT_EQ(aggregator.get_pillar_summary()["5_governance"]["multiple_tag_managers"], c.multiple) << c.label;
    }
    AuditAggregator both;
    both.add_page_result(PageBuilder(page_url(1))
                             .tag_manager("gtm", {{"id", "GTM-1"}})
                             .tag_manager("tealium", {{"account", "a"}, {"profile", "b"}})
                             .tag_manager("tealium", "tealium-legacy"));
    // The numbers are containers per kind, with object and string records counted alike: one GTM
    // object gives 1, one Tealium object plus one Tealium string gives 2.
    EXPECT_EQ(both.get_pillar_issues_with_details()["5"][0]["details"]["example_details"],
              "GTM (1) and Tealium (2) both detected.");
}

TEST(PillarIssues, MergedCaseInsensitivelyThenSortedBySeverity)
{
    AuditAggregator aggregator;
    // The order 3, 9, 3, 4 differs from the sorted result, so the test cannot pass by keeping
    // insertion order.
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .performance_issue(3, "Some blocking scripts detected", "a")
                                   .performance_issue(9, "Critical: Extreme tag bloat", "b")
                                   .performance_issue(3, "SOME BLOCKING scripts detected", "c")
                                   .performance_issue(4, "Tag bloat detected", "d"));
    // Four issues become three because the two texts of severity 3 differ only in case, and the
    // spelling seen first is kept. The outer parentheses stop the preprocessor from splitting the
    // braced list into separate macro arguments at its commas.
    EXPECT_EQ(descriptions(aggregator.get_pillar_issues_with_details()["4"]),
              (Texts{"Critical: Extreme tag bloat", "Tag bloat detected", "Some blocking scripts detected"}));
}

TEST(ActiveStack, TagManagersFromContainersInCodePointOrder)
{
    AuditAggregator aggregator;
    // The GTM script with id GTM-Z leaves no trace in the result, because this list is built from
    // container records. The two GTM-ABC records, one object and one string, collapse into one
    // line. The free text, the number 42, the plain "other" and the Adobe object with just an id
    // yield no line.
    aggregator.add_page_result(
        PageBuilder(page_url(1))
            .script(finding("Google Tag Manager", "https://www.googletagmanager.com/gtm.js?id=GTM-Z", true))
            .tag_manager("gtm", {{"id", "GTM-ABC"}})
            .tag_manager("gtm", "GTM-ABC")
            .tag_manager("gtm", "no container id")
            .tag_manager("gtm", 42)
            .tag_manager("tealium", {{"account", "acme"}, {"profile", "main"}})
            .tag_manager("tealium", "tealium-legacy")
            .tag_manager("tealium", "Tealium Old")
            .tag_manager("tealium", "other")
            .tag_manager("adobe_launch", "Launch ENabc")
            .tag_manager("adobe_launch", {{"id", "EN1"}}));
    // Code-point order puts capitals before small letters: "Tealium Old" precedes "Tealium iQ"
    // because O sorts before i, and "tealium-legacy" comes last. A locale-aware or
    // case-insensitive sort would break this.
    EXPECT_EQ(aggregator.get_active_stack_vendors()["tag_managers"],
              Json({"Google Tag Manager (GTM-ABC)", "Launch ENabc", "Tealium Old", "Tealium iQ (acme/main)",
                    "tealium-legacy"}));
}

// Vendors are given out of order and in mixed categories, so grouping and sorting are both
// visible: Hotjar is added before Google Analytics 4 but listed after it.
TEST(ActiveStack, VendorTextsByCategory)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(
        PageBuilder(page_url(1))
            .script(finding("Google Ads", "https://googleads.g.doubleclick.net/pagead/conversion/", true))
            .script(finding("Google Ads", "https://www.googletagmanager.com/gtag/js?id=AW-77", true))
            .script(finding("Meta Pixel", "https://connect.facebook.net/en_us/fbevents.js", true))
            .script(finding("Hotjar", "https://static.hotjar.com/c/hotjar-1.js", true))
            .script(finding("Google Analytics 4", "https://www.googletagmanager.com/gtag/js?id=G-XYZ", true))
            .script(finding("Optimizely", "https://cdn.optimizely.com/js/1.js", true))
            .script(finding("Brightcove", "https://players.brightcove.net/1/default/index.min.js", true))
            .script(finding("Adobe Launch", "https://assets.adobedtm.com/launch-1.min.js", true)));
    const Json stack = aggregator.get_active_stack_vendors();
    EXPECT_EQ(keys_of(stack), (Texts{"tag_managers", "analytics", "optimization", "marketing", "media_video"}));
    // The Adobe Launch script does not fill this list, since no container was recorded on the
    // page. The key is still present with an empty array, so readers can rely on it.
    EXPECT_EQ(stack["tag_managers"], Json::array());
    EXPECT_EQ(stack["analytics"], Json({"Google Analytics 4 (G-XYZ)", "Hotjar"}));
    EXPECT_EQ(stack["optimization"], Json({"Optimizely"}));
    // Two Google Ads scripts give one line. The conversion URL has no ID and the loader has AW-77,
    // and the text with the ID replaces the bare name instead of standing beside it.
    EXPECT_EQ(stack["marketing"], Json({"Google Ads (AW-77)", "Meta Pixel"}));
    EXPECT_EQ(stack["media_video"], Json({"Brightcove"}));
}

// Severity outranks reach: Hotjar is on 20 pages and is the first vendor added, yet its severity
// of 7 puts it behind the vendors with 10.
TEST(UnmanagedDetails, SeverityThenPagesThenInsertion)
{
    AuditAggregator aggregator;
    for (int page = 1; page <= 20; ++page) {
        PageBuilder builder(page_url(page));
        builder.script(potential("Hotjar", "https://static.hotjar.com/c/1.js", 7));
        if (page <= 2) {
            builder.script(shadow("TikTok Pixel", "https://analytics.tiktok.com/p.js", 10));
        }
        // Meta Pixel and LinkedIn Insight tie on severity 10 and one page. Meta Pixel is added
        // first and must stay first, which an alphabetical tie-break would reverse.
        if (page == 1) {
            builder.script(shadow("Meta Pixel", "https://connect.facebook.net/a.js", 10))
                .script(shadow("LinkedIn Insight", "https://snap.licdn.com/li.js", 10));
        }
        aggregator.add_page_result(builder);
    }
    std::vector<std::pair<std::string, int>> order;
    for (const auto& row : aggregator.get_unmanaged_tags_details()) {
        order.emplace_back(row["name"].get<std::string>(), row["pages_count"].get<int>());
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"TikTok Pixel", 2}, {"Meta Pixel", 1}, {"LinkedIn Insight", 1}, {"Hotjar", 20}};
    EXPECT_EQ(order, expected);
}

TEST(UnmanagedDetails, DomainListCutAfterThree)
{
    AuditAggregator aggregator;
    PageBuilder page(page_url(1));
    // The hosts are deliberately unsorted. This query keeps them in the order first seen, so
    // d.test leads, whereas the pillar issue text sorts its hosts.
    for (const char* host : {"d.test", "c.test", "b.test", "a.test", "e.test"}) {
        page.script(finding("Unknown Widget", std::string("https://") + host + "/w.js"));
    }
    aggregator.add_page_result(page);
    const Json row = aggregator.get_unmanaged_tags_details()[0];
    // Five hosts minus the three shown leave "+2 more". The issue text beside it still gives the
    // full number, 5, and the URL is that of the first script.
    EXPECT_EQ(row["domain"], "d.test, c.test, b.test (+2 more)");
    EXPECT_EQ(row["issue_type"], "None (Detected on 5 domains)");
    EXPECT_EQ(row["url"], "https://d.test/w.js");
}

TEST(Summary, TrackingAndGovernanceCounts)
{
    AuditAggregator aggregator;
    PageBuilder page(page_url(1));
    // Unknown scripts are told apart by host, so twelve hosts make twelve unmanaged vendors even
    // though they share one name.
    for (int i = 0; i < 12; ++i) {
        page.script(finding("Unknown", "https://w" + std::to_string(i) + ".test/x.js"));
    }
    page.script(shadow("Meta Pixel", "https://connect.facebook.net/a.js"))
        .script(potential("Hotjar", "https://static.hotjar.com/a.js"))
        .script(finding("Hotjar", "https://static.hotjar.com/b.js", true))
        .script(finding("Google Tag Manager", "https://www.googletagmanager.com/gtm.js?id=GTM-1", true));
    aggregator.add_page_result(page);

    const Json summary = aggregator.get_pillar_summary();
    // The reference points into summary, which must stay alive as long as it is used. Reading a
    // const object does not create absent keys, so the names used here have to exist.
    const Json& tracking = summary["1_tracking_integrity"];
    // The sum is 12 unknown hosts plus Meta Pixel and Hotjar. The managed Hotjar script does not
    // cancel the unmanaged one, and the managed Google Tag Manager is left out.
    EXPECT_EQ(tracking["unmanaged_vendors"], 14);
    EXPECT_EQ(tracking["orphan_scripts"], 1);
    EXPECT_EQ(tracking["hardcoded_tags"], 1);
    // The list is capped at ten while the count above stays at 14. The assertion ends the test on
    // a wrong size, before the first element is read.
    ASSERT_EQ(tracking["unmanaged_vendor_list"].size(), 10u);
    EXPECT_EQ(tracking["unmanaged_vendor_list"][0], "Unknown_w0.test");
    // Unknown, Meta Pixel, Hotjar, Google Tag Manager.
    EXPECT_EQ(summary["5_governance"]["vendor_count"], 4);
}

TEST(SiteReport, HoldsTheSevenRecords)
{
    AuditAggregator aggregator;
    aggregator.add_page_result(PageBuilder(page_url(1))
                                   .script(shadow("Meta Pixel", "https://connect.facebook.net/a.js"))
                                   .tag_manager("gtm", {{"id", "GTM-1"}}));
    const Json report = aggregator.site_report();
    EXPECT_EQ(keys_of(report), (Texts{"pillar_summary", "pillar_issues", "active_stack", "unmanaged_tags", "vendor_map",
                                      "containers", "data_layer_stats"}));
    // Each record is compared with its own query on the same aggregator, so the report cannot
    // drift from the single queries without a failure here.
    EXPECT_EQ(report["pillar_summary"], aggregator.get_pillar_summary());
    EXPECT_EQ(report["pillar_issues"], aggregator.get_pillar_issues_with_details());
    EXPECT_EQ(report["active_stack"], aggregator.get_active_stack_vendors());
    EXPECT_EQ(report["unmanaged_tags"], aggregator.get_unmanaged_tags_details());
    EXPECT_EQ(report["vendor_map"], aggregator.get_vendor_map());
    EXPECT_EQ(report["containers"], aggregator.get_containers());
    EXPECT_EQ(report["data_layer_stats"], aggregator.get_data_layer_stats());
}

TEST(EndToEnd, ProcessedPageResults)
{
    // Page results as page processing writes them, so the two sides agree on every key.
    const PageResultProcessor processor("shop.test");
    // Builds one captured request. The parser initiator names the site's own page, so the script
    // counts as loaded by page markup and not through a tag manager.
    const auto request = [](std::int64_t order, const std::string& url, const std::string& type) {
        return Json{{"url", url},         {"type", type},
                    {"status_code", 200}, {"initiator", {{"type", "parser"}, {"url", "https://www.shop.test/"}}},
                    {"order", order},     {"body", nullptr}};
    };
    // Json::array is spelled out because a bare braced list whose elements are all string-led
    // pairs would turn into an object, and the detectors' results have to stay lists.
    Json dom = {{"tag_managers", {{"gtm", Json::array({{{"id", "GTM-ABC123"}}})}}},
                {"analytics", {{"google_analytics_4", Json::array({{{"id", "G-ABC"}}})}}},
                {"consent", {{"detected", true}, {"provider", "OneTrust"}}},
                {"data_layers", {{"has_datalayer", true}, {"gtm", true}, {"detected_type", "GTM dataLayer"}}},
                {"events", Json::array({{{"event", "page_view"}, {"type", "page_view"}}})}};
    const Json raw = {
        {"url", "https://www.shop.test/"},
        {"raw_requests", Json::array({request(1, "https://connect.facebook.net/en_us/fbevents.js", "script"),
                                      request(2, "https://static.hotjar.com/c/hotjar-1.js", "script")})},
        {"raw_dom_data", dom},
        {"consent_given", true}};
    // The result can be empty, so it is asserted before it is dereferenced below.
    const auto page = processor._process_raw_result(raw);
    ASSERT_TRUE(page);

    AuditAggregator aggregator;
    aggregator.add_page_result(*page);
    EXPECT_EQ(keys_of(aggregator.get_vendor_map()), (Texts{"connect.facebook.net", "static.hotjar.com"}));
    EXPECT_EQ(aggregator.total_scripts(), 2);
    const Json summary = aggregator.get_pillar_summary();
    EXPECT_EQ(summary["2_consent_privacy"]["cmp_provider"], "OneTrust");
    EXPECT_TRUE(summary["3_data_layer_quality"]["has_datalayer"]);
    // The expected score is read from the page itself: with a single page the site score must
    // equal the page score, whatever the scoring formula yields.
    EXPECT_EQ(summary["3_data_layer_quality"]["quality_score"],
              (*page)["pillar_summary"]["3_data_layer_quality"]["quality_score"]);
    // No GTM script is among the requests, so this name can come from nothing but the container
    // found in the DOM data.
    EXPECT_EQ(aggregator.get_active_stack_vendors()["tag_managers"], Json({"Google Tag Manager (GTM-ABC123)"}));
    EXPECT_EQ(aggregator.get_containers()["audit_results"]["analytics"]["google_analytics_4"].dump(),
              R"([{"id":"G-ABC"}])");
    EXPECT_EQ(aggregator.get_critical_issues_count(), 2);
}

} // namespace
} // namespace orvane
