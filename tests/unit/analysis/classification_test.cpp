/*
 * Checks how TagAuditor turns one network request into a finding, or into nothing, from its URL,
 * initiator, authorised IDs and consent state. A table of cases is run through process_request and
 * the finding is compared field by field. Smaller tests then cover the pieces behind that
 * decision: the infrastructure flag, the JSON form of a finding, the walk over initiator stacks,
 * the signature catalogue with its loader weights, and the test for tag manager containers.
 */
#include "analysis_support.h"

#include "core/analysis/auditor.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::Json;
using test::parser_initiator;
using test::script_initiator;

// Given as a bare domain, while the site's URLs below use the www host, so the cases also rely on
// subdomains counting as the site's own.
constexpr const char* SITE = "example.com";
const std::string SITE_APP = "https://www.example.com/assets-bundle/app.min.js";
// The container ID is in lower case on purpose, so that the authorised ID cases can show matching
// against both the URL text and the upper-cased ID taken from it.
const std::string GTM_LOADER = "https://www.googletagmanager.com/gtm.js?id=gtm-abc123";
const std::string META_PIXEL = "https://connect.facebook.net/en_us/fbevents.js";

// The two string views do not own their text. They must refer to constants that outlive the table,
// as the loader and issue names used in the rows do.
struct Expect {
    std::string name;
    std::string_view loader;
    bool managed;
    std::string_view issue;
    int pillar;
    int severity;
    int weight;
};

// An empty expect means the request must produce no finding. The initiator is held by value
// because the request under test takes its address.
struct ClassificationCase {
    const char* label;
    std::string url;
    Json initiator;
    std::vector<std::string> authorized_ids;
    bool consent_active;
    std::optional<Expect> expect;
};

class Classification : public ::testing::TestWithParam<ClassificationCase> {};

TEST_P(Classification, FindingMatchesTheRules)
{
    const auto& c = GetParam();
    RequestToClassify request(c.url, SITE);
    // An arbitrary number, checked again at the end to show that it is passed through unchanged.
    request.execution_order = 4;
    // The pointer is set even when the case has no initiator, and then it leads to a JSON null.
    // Null and an empty object are different inputs: null gives the HTML parser as loader with
    // weight 2, while an empty object is rogue with weight 1.
    request.initiator = &c.initiator;
    // An ID can match in two ways: GTM-ABC123 equals the ID extracted from the loader URL, and
    // gtm-abc123 is found in the URL text. GTM-ZZZ999 matches neither, and the container then
    // keeps its HTML parser loader with weight 2 instead of 3.
    request.authorized_ids = c.authorized_ids;
    request.page_url = "https://www.example.com/shop";
    request.consent_active = c.consent_active;
    const auto finding = TagAuditor::process_request(request);
    // Both sides must agree on whether there is a finding. Being a fatal assertion, it also
    // protects the dereferences of finding and c.expect further down.
    ASSERT_EQ(finding.has_value(), c.expect.has_value());
    // Reached by ordinary site resources, by library noise without a vendor and by infrastructure
    // URLs. Infrastructure wins over a vendor signature: /static/gtm.js on the Google host gives
    // nothing. A site URL under /tags/ is still reported.
    if (!finding) {
        return;
    }
    const auto& e = *c.expect;
    // Signatures match as plain substrings, so "outage-report" is named Tealium iQ because it
    // contains "utag". A URL on an outside host without a matching signature is named Unknown.
    EXPECT_EQ(finding->name, e.name);
    // A tag manager anywhere in the stack outranks the other callers. In the deep chain case the
    // top frame belongs to another party and the first parent to the site, but GTM in the second
    // parent still makes the loader authorised.
    EXPECT_EQ(finding->loader, e.loader);
    // There are three routes to true in the table: the URL is itself a container loader, a tag
    // manager is in the stack, or an authorised ID matches. A container stays managed even when
    // the site's own script loads it.
    EXPECT_EQ(finding->is_managed, e.managed);
    // Before consent a managed pixel gets the consent issue, though its severity stays 0. A
    // container loaded at the same moment is exempt, since it keeps NONE.
    EXPECT_EQ(finding->issue, e.issue);
    // Pillar and severity move together in the table: managed tags have 5 and 0, unmanaged tags of
    // a known vendor 1 and 10, and unmanaged Unknown ones 5 and 7.
    EXPECT_EQ(finding->pillar, e.pillar);
    EXPECT_EQ(finding->severity, e.severity);
    // The weight follows the loader alone: 3 for an authorised tag manager or a verified ID, 2 for
    // first-party and HTML parser, 1 for rogue.
    EXPECT_EQ(finding->priority_weight, e.weight);
    // Matching ignores case, but the finding must carry the URL exactly as it was requested.
    EXPECT_EQ(finding->url, c.url);
    EXPECT_EQ(finding->execution_order, 4);
    EXPECT_EQ(finding->page_detected, "https://www.example.com/shop");
}

using namespace loaders;
using namespace finding_issues;

// Neighbouring rows usually change one input, so that a failure points to one rule. For gtag/js
// loaders the ID prefix picks the vendor: G- and ua- give Google Analytics 4, aw- gives Google
// Ads, and tid works in place of id on a host outside Google. For Tealium the path matters more
// than the file name: utag.js under /utag/ is a managed container, while a collect URL that merely
// mentions utag.js is a shadow tag.
INSTANTIATE_TEST_SUITE_P(
    Rules, Classification,
    ::testing::Values(
        ClassificationCase{"gtm_container_with_first_party_stack",
                           GTM_LOADER,
                           script_initiator({SITE_APP}),
                           {},
                           true,
                           Expect{"Google Tag Manager", FIRST_PARTY, true, NONE, 5, 0, 2}},
        ClassificationCase{"pixel_via_gtm",
                           META_PIXEL,
                           script_initiator({"https://www.googletagmanager.com/gtm.js?id=gtm-abc123"}),
                           {},
                           true,
                           Expect{"Meta Pixel", AUTHORIZED_TAG_MANAGER, true, NONE, 5, 0, 3}},
        ClassificationCase{
            "pixel_via_gtm_deep_in_async_chain",
            META_PIXEL,
            script_initiator({"https://cdn.other-party.net/loader.js"},
                             {{SITE_APP, SITE_APP}, {"https://www.googletagmanager.com/GTM.JS?id=GTM-ABC123"}}),
            {},
            true,
            Expect{"Meta Pixel", AUTHORIZED_TAG_MANAGER, true, NONE, 5, 0, 3}},
        ClassificationCase{"pixel_by_site_script",
                           META_PIXEL,
                           script_initiator({SITE_APP}),
                           {},
                           true,
                           Expect{"Meta Pixel", FIRST_PARTY, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"pixel_by_other_party",
                           META_PIXEL,
                           script_initiator({"https://cdn.other-party.net/loader.js"}),
                           {},
                           true,
                           Expect{"Meta Pixel", ROGUE, false, SHADOW_TAG, 1, 10, 1}},
        ClassificationCase{"pixel_empty_initiator_object_is_rogue",
                           META_PIXEL,
                           Json::object(),
                           {},
                           true,
                           Expect{"Meta Pixel", ROGUE, false, SHADOW_TAG, 1, 10, 1}},
        ClassificationCase{"parser_initiator_of_site_document",
                           META_PIXEL,
                           parser_initiator("https://www.example.com/shop"),
                           {},
                           true,
                           Expect{"Meta Pixel", FIRST_PARTY, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"unknown_outside_host_without_initiator",
                           "https://tracker.unknown-party.io/p?x=1",
                           nullptr,
                           {},
                           true,
                           Expect{"Unknown", HTML_PARSER, false, POTENTIAL_UNMANAGED, 5, 7, 2}},
        ClassificationCase{
            "site_resource_is_no_finding", "https://www.example.com/api/cart.json", nullptr, {}, true, std::nullopt},
        ClassificationCase{"site_tag_path_is_a_finding",
                           "https://www.example.com/tags/custom.js",
                           nullptr,
                           {},
                           true,
                           Expect{"Unknown", HTML_PARSER, false, POTENTIAL_UNMANAGED, 5, 7, 2}},
        ClassificationCase{"noise_without_vendor_is_no_finding",
                           "https://cdn.elsewhere.net/lib/jquery.min.js",
                           nullptr,
                           {},
                           true,
                           std::nullopt},
        ClassificationCase{"infrastructure_with_vendor_signature_is_no_finding",
                           "https://www.googletagmanager.com/static/gtm.js",
                           nullptr,
                           {},
                           true,
                           std::nullopt},
        ClassificationCase{"cloudflare_insights_is_infrastructure",
                           "https://static.cloudflareinsights.com/beacon.js",
                           nullptr,
                           {},
                           true,
                           std::nullopt},
        ClassificationCase{"gtag_loader_ga4_any_case",
                           "https://www.googletagmanager.com/gtag/js?id=G-ABC123",
                           nullptr,
                           {},
                           true,
                           Expect{"Google Analytics 4", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"gtag_loader_ads",
                           "https://www.googletagmanager.com/gtag/js?id=aw-123456",
                           nullptr,
                           {},
                           true,
                           Expect{"Google Ads", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"gtag_loader_on_any_host_uses_tid",
                           "https://proxy.example.org/gtag/js?x=1&tid=ua-77",
                           nullptr,
                           {},
                           true,
                           Expect{"Google Analytics 4", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"utag_inside_a_word_is_tealium",
                           "https://status.vendorpage.org/outage-report",
                           nullptr,
                           {},
                           true,
                           Expect{"Tealium iQ", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"tealium_loader_is_container",
                           "https://tags.tiqcdn.com/utag/acme/main/prod/utag.js",
                           nullptr,
                           {},
                           true,
                           Expect{"Tealium iQ", HTML_PARSER, true, NONE, 5, 0, 2}},
        ClassificationCase{"tealium_collect_is_not_container",
                           "https://collect.tealiumiq.com/event?utag.js",
                           nullptr,
                           {},
                           true,
                           Expect{"Tealium iQ", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"adobe_launch_loader_is_container",
                           "https://assets.adobedtm.com/launch-en123.min.js",
                           script_initiator({SITE_APP}),
                           {},
                           true,
                           Expect{"Adobe Launch", FIRST_PARTY, true, NONE, 5, 0, 2}},
        ClassificationCase{"segment_loader_is_container",
                           "https://cdn.segment.com/analytics.js/v1/key/analytics.min.js",
                           nullptr,
                           {},
                           true,
                           Expect{"Segment", HTML_PARSER, true, NONE, 5, 0, 2}},
        ClassificationCase{"authorized_id_upper_case_matches_extracted_id",
                           GTM_LOADER,
                           nullptr,
                           {"GTM-ABC123"},
                           true,
                           Expect{"Google Tag Manager", MANAGED_VIA_ID, true, NONE, 5, 0, 3}},
        ClassificationCase{"authorized_id_lower_case_matches_url",
                           GTM_LOADER,
                           nullptr,
                           {"gtm-abc123"},
                           true,
                           Expect{"Google Tag Manager", MANAGED_VIA_ID, true, NONE, 5, 0, 3}},
        ClassificationCase{"authorized_id_of_other_container_changes_nothing",
                           GTM_LOADER,
                           nullptr,
                           {"GTM-ZZZ999"},
                           true,
                           Expect{"Google Tag Manager", HTML_PARSER, true, NONE, 5, 0, 2}},
        ClassificationCase{"empty_authorized_id_matches_nothing",
                           META_PIXEL,
                           nullptr,
                           {""},
                           true,
                           Expect{"Meta Pixel", HTML_PARSER, false, SHADOW_TAG, 1, 10, 2}},
        ClassificationCase{"google_ads_through_gtag_loader_stack",
                           "https://googleads.g.doubleclick.net/pagead/viewthroughconversion/123/?x=1",
                           script_initiator({"https://www.googletagmanager.com/gtag/js?id=aw-123"}),
                           {},
                           true,
                           Expect{"Google Ads", AUTHORIZED_TAG_MANAGER, true, NONE, 5, 0, 3}},
        ClassificationCase{"google_ads_through_tealium_cdn_stack",
                           "https://googleads.g.doubleclick.net/pagead/conversion/123/",
                           script_initiator({"https://other.tiqcdn.com/loader.js"}),
                           {},
                           true,
                           Expect{"Google Ads", AUTHORIZED_TAG_MANAGER, true, NONE, 5, 0, 3}},
        ClassificationCase{"managed_tag_before_consent_is_flagged_without_severity",
                           META_PIXEL,
                           script_initiator({"https://www.googletagmanager.com/gtm.js?id=gtm-abc123"}),
                           {},
                           false,
                           Expect{"Meta Pixel", AUTHORIZED_TAG_MANAGER, true, BEFORE_CONSENT, 5, 0, 3}},
        ClassificationCase{"container_before_consent_is_not_flagged",
                           GTM_LOADER,
                           nullptr,
                           {},
                           false,
                           Expect{"Google Tag Manager", HTML_PARSER, true, NONE, 5, 0, 2}}),
    test::LabelOf());

// The same pixel URL is sent twice, first with the caller's flag and then without it, so the flag
// alone accounts for the missing finding.
TEST(Classification, InfrastructureFlagFromCallerSkipsTheRequest)
{
    RequestToClassify infrastructure(META_PIXEL, SITE);
    infrastructure.consent_active = true;
    infrastructure.is_infra = true;
    EXPECT_FALSE(TagAuditor::process_request(infrastructure));
    const auto finding = TagAuditor::process_request(RequestToClassify(META_PIXEL, SITE));
    ASSERT_TRUE(finding);
    // No page URL was set on the request, and this must stay an absent value, which the JSON
    // record writes as null.
    EXPECT_FALSE(finding->page_detected.has_value());
    // Consent defaults to "not given": an unmanaged tag keeps its governance issue first.
    EXPECT_EQ(finding->issue, finding_issues::SHADOW_TAG);
}

TEST(Classification, FindingRecordHasItsMembersInOrder)
{
    // The mixed-case host still has to match the lower-case signature. No initiator is set, which
    // is why the record names the HTML parser as loader with weight 2.
    RequestToClassify request("https://Connect.Facebook.net/X", SITE);
    request.execution_order = 9;
    const auto finding = TagAuditor::process_request(request);
    ASSERT_TRUE(finding);
    const Json record = *finding;
    // Parsing into ordered_json keeps the keys in the order written here. The default nlohmann
    // type would sort them and make the order check pointless.
    const Json expected = Json::parse(R"({"name": "Meta Pixel", "page_detected": null,
        "url": "https://Connect.Facebook.net/X", "loader": "HTML / Parser", "is_managed": false,
        "issue": "Hardcoded / Shadow Tag", "pillar": 1, "severity": 10, "execution_order": 9,
        "priority_weight": 2})");
    // Comparing the dumped text pins the member order as well as the values, so adding or moving a
    // field in the record fails this test.
    EXPECT_EQ(record.dump(), expected.dump());
}

TEST(StackUrls, WalksFramesParentsAndInitiatorUrl)
{
    // The first parent has no frames but has a parent of its own, so the walk must go on through
    // an empty stack to reach B.example.
    Json initiator = script_initiator({"https://A.example/One.js", "", "https://a.example/one.js"},
                                      {{}, {"https://B.example/Two.js"}});
    // Set at the top level of the initiator, outside the stack, and expected after the frames of
    // the whole chain.
    initiator["url"] = "https://Page.example/";
    // URLs come back in lower case, from the innermost stack outwards. Duplicates are kept: One.js
    // occurs twice in different case and yields two equal entries.
    EXPECT_EQ(TagAuditor::get_stack_urls(initiator),
              (std::vector<std::string>{"https://a.example/one.js", "https://a.example/one.js",
                                        "https://b.example/two.js", "https://page.example/"}));
    EXPECT_TRUE(TagAuditor::get_stack_urls(nullptr).empty());
    EXPECT_TRUE(TagAuditor::get_stack_urls(Json::parse(R"({"type": "other"})")).empty());
    // Members of the wrong JSON type, a number for the frames and an array for the parent, count
    // as absent and must not throw.
    EXPECT_TRUE(TagAuditor::get_stack_urls(Json::parse(R"({"stack": {"callFrames": 3, "parent": [1]}})")).empty());
}

// These checks are tied to positions, so inserting or reordering a signature shifts the indexes
// and the sizes used below.
TEST(Catalogue, SignatureListsAndWeights)
{
    const auto all = TagAuditor::get_all_signatures();
    // Fatal on purpose, since the lookups that follow would read out of range in a shorter list.
    ASSERT_EQ(all.size(), 52u);
    EXPECT_EQ(all.front(), "www.googletagmanager.com/gtm.js");
    EXPECT_EQ(all[11], "/gtag/js?id=G-");
    EXPECT_EQ(all[44], "gtm.js");
    EXPECT_EQ(all.back(), "api.segment.io");

    // The compiled list holds 44 patterns in lower case: entry 11 reads g- where the full list has
    // G-. The full list is 8 entries longer, and its index 44, "gtm.js", is the first position the
    // compiled list does not reach.
    const auto& compiled = TagAuditor::COMPILED_SIGNATURES();
    ASSERT_EQ(compiled.size(), 44u);
    EXPECT_EQ(compiled[11].pattern, "/gtag/js?id=g-");
    EXPECT_EQ(compiled[19].pattern, "www.googletagmanager.com/gtag/js?id=aw-");
    EXPECT_EQ(compiled[19].name, "Google Ads");

    // The loader names are spelled out as text instead of using the constants, so a changed
    // wording fails here. A name that is not recognised gets 1, the same weight as a rogue loader.
    for (const auto& [loader, weight] : std::vector<std::pair<std::string, int>>{{"Authorized Tag Manager", 3},
                                                                                 {"Managed (Verified via ID)", 3},
                                                                                 {"First-Party (Hardcoded)", 2},
                                                                                 {"HTML / Parser", 2},
                                                                                 {"Unauthorized / Rogue", 1},
                                                                                 {"anything else", 1}}) {
        EXPECT_EQ(TagAuditor::calculate_script_priority(loader), weight) << loader;
    }
}

// Both vendor and URL have to fit. The gtm.js address counts for Google Tag Manager but not when
// the vendor is Google Ads, and the GTM ns.html page is no container although the vendor is right.
TEST(Catalogue, ActualContainerTests)
{
    struct Row {
        const char* vendor;
        const char* url;
        bool container;
    };
    // For Tealium, utag.sync.js and utag.v.js count as loaders but the numbered utag.12.js does
    // not, and /event/ rules out even utag.js. Adobe Launch needs a script, so a GIF from the same
    // host is refused. The upper-case GTM.JS row shows that case is ignored.
    for (const auto& row : std::initializer_list<Row>{
             {"Google Tag Manager", "https://x.example/GTM.JS", true},
             {"Google Tag Manager", "https://www.googletagmanager.com/ns.html?id=gtm-1", false},
             {"Tealium iQ", "https://tags.tiqcdn.com/utag/a/b/prod/utag.sync.js", true},
             {"Tealium iQ", "https://tags.tiqcdn.com/utag/a/b/prod/utag.v.js", true},
             {"Tealium iQ", "https://tags.tiqcdn.com/event/utag.js", false},
             {"Tealium iQ", "https://tags.tiqcdn.com/utag/a/b/prod/utag.12.js", false},
             {"Adobe Launch", "https://assets.adobedtm.com/abc/launch.js", true},
             {"Adobe Launch", "https://assets.adobedtm.com/abc/image.gif", false},
             {"Segment", "https://cdn.segment.com/analytics.js/v1/k/analytics.min.js", true},
             {"Google Ads", "https://www.googletagmanager.com/gtm.js", false},
         }) {
        // Rows have no label, so vendor and URL are printed to identify the one that failed.
        EXPECT_EQ(TagAuditor::_is_actual_container(row.vendor, row.url), row.container) << row.vendor << " " << row.url;
    }
}

} // namespace
} // namespace orvane
