/*
 * Checks how the raw record of one crawled page becomes the page result with its scripts, network
 * list, events and pillar summary. The helpers build requests and records in the shape the
 * processor reads, and nearly every test passes one to _process_raw_result and inspects the
 * returned JSON. Small tests isolate deduplication, list caps, URL correction, malformed input and
 * log lines. One large page then ties the findings, counts and scores together.
 */
#include "analysis_support.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/page_result.h"
#include "core/logger.h"

#include <QObject>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using test::Json;
using test::parser_initiator;
using test::script_initiator;

const std::string PAGE = "https://www.example.com/products";
// Lies on the site's own host, so a request started by it is credited to first-party code when the
// base domain is example.com.
const std::string SITE_APP = "https://www.example.com/js/app.min.js";
// A request started by this script is credited to the authorised tag manager.
const std::string GTM_LOADER = "https://www.googletagmanager.com/gtm.js?id=gtm-abc123";

// Builds one captured request. The order comes back as a finding's execution_order and as the
// timestamp of a network event, and a null initiator ends up as the "HTML / Parser" loader.
Json request(std::int64_t order, const std::string& url, const std::string& type, Json initiator = nullptr)
{
    return {{"url", url},     {"type", type},   {"status_code", 200}, {"initiator", std::move(initiator)},
            {"order", order}, {"body", nullptr}};
}

// Wraps requests and page data into a full record. The page data defaults to an empty object
// because an explicit null there makes the processor throw. Consent is set to given, so a test for
// tags firing before consent has to switch it off.
Json raw_record(const std::string& url, Json requests, Json dom = Json::object())
{
    return {{"url", url},
            {"new_urls", Json::array()},
            {"raw_requests", std::move(requests)},
            {"raw_dom_data", std::move(dom)},
            {"consent_given", true}};
}

// Returns the keys in iteration order, so a comparison also checks the order in which the members
// were written.
std::vector<std::string> keys_of(const Json& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

/// Collects the diagnostic lines a processor sends to its sink.
struct LogLines {
    std::vector<std::pair<std::string, std::string>> lines;
    // The returned function holds a pointer to this object. Declare the LogLines before the
    // processor that uses it, so that it is destroyed later, and do not move it in between.
    LogSink sink()
    {
        return [this](std::string_view message, LogLevel level) {
            // The message arrives as a view, so it is copied into a string that outlives the call.
            lines.emplace_back(std::string(log_level_name(level)), std::string(message));
        };
    }
};

TEST(PageResult, EmptyPage)
{
    const PageResultProcessor processor("example.com");
    const auto result = processor._process_raw_result(raw_record(PAGE, Json::array()));
    ASSERT_TRUE(result);
    EXPECT_EQ(keys_of(*result), (std::vector<std::string>{"url", "scripts", "network", "tag_managers", "audit_results",
                                                          "audit-data", "pillar_summary"}));
    EXPECT_TRUE((*result)["scripts"].empty());
    EXPECT_TRUE((*result)["network"].empty());
    // A page without scripts scores 0 with an issue that says why, so missing data does not look
    // like a perfect result.
    const Json& perf = (*result)["pillar_summary"]["4_performance"];
    EXPECT_EQ(perf["quality_score"], 0);
    EXPECT_EQ(perf["third_party_domains"], 0);
    ASSERT_EQ(perf["issues"].size(), 1u);
    EXPECT_EQ(perf["issues"][0]["description"], "No script data available");
    EXPECT_EQ((*result)["audit_results"].dump(),
              R"({"tag_managers":{"gtm":[],"tealium":[],"adobe_launch":[]},"analytics":{},)"
              R"("consent":{"detected":false,"provider":null}})");
    EXPECT_EQ((*result)["audit-data"].dump(),
              R"({"events":[],"consent":{"detected":false,"provider":null},"dlHealth":{"has_datalayer":false,)"
              R"("has_ecommerce_events":false,"event_duplicates":0,"schema_consistent":false,)"
              R"("has_page_info":false,"tealium_event":null}})");
    // The 20 points come only from having no duplicate events; every other component is zero.
    EXPECT_EQ((*result)["pillar_summary"]["3_data_layer_quality"]["quality_score"], 20);
}

// Two requests for the same URL that differ only in who started them, with the order and loader of
// the one that must survive as a finding.
struct DedupCase {
    const char* label;
    Json first_initiator;
    Json second_initiator;
    std::int64_t kept_order;
    std::string kept_loader;
};

class PageDeduplication : public ::testing::TestWithParam<DedupCase> {};

TEST_P(PageDeduplication, HigherWeightReplacesStrictly)
{
    const auto& c = GetParam();
    const std::string pixel = "https://connect.facebook.net/en_us/fbevents.js";
    const Json requests = {request(0, pixel, "script", c.first_initiator),
                           request(1, pixel, "script", c.second_initiator)};
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(PAGE, requests));
    ASSERT_TRUE(result);
    ASSERT_EQ((*result)["scripts"].size(), 1u);
    EXPECT_EQ((*result)["scripts"][0]["execution_order"], c.kept_order);
    EXPECT_EQ((*result)["scripts"][0]["loader"], c.kept_loader);
    // Deduplication applies to the findings alone; the network list keeps both requests.
    EXPECT_EQ((*result)["network"].size(), 2u);
}

// The first two rows swap the initiators, so the tag manager must win whichever request comes
// first. In the third, a tie must keep order 0; replacing on equal weight would give order 1.
INSTANTIATE_TEST_SUITE_P(Weights, PageDeduplication,
                         ::testing::Values(DedupCase{"tag_manager_replaces_site_code", script_initiator({SITE_APP}),
                                                     script_initiator({GTM_LOADER}), 1, "Authorized Tag Manager"},
                                           DedupCase{"site_code_does_not_replace_tag_manager",
                                                     script_initiator({GTM_LOADER}), script_initiator({SITE_APP}), 0,
                                                     "Authorized Tag Manager"},
                                           DedupCase{"equal_weight_keeps_the_first", script_initiator({SITE_APP}),
                                                     nullptr, 0, "First-Party (Hardcoded)"}),
                         test::LabelOf());

TEST(PageResult, NetworkListIsCappedButCountsCoverAllRequests)
{
    Json requests = Json::array();
    for (int i = 0; i < 130; ++i) {
        // Each request has its own host, so any count that stops at the cap shows up as 100
        // instead of 130.
        requests.push_back(request(i, "https://h" + std::to_string(i) + ".thirdparty.net/lib.js", "script"));
    }
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(PAGE, requests));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["network"].size(), 100u);
    EXPECT_EQ((*result)["network"][99]["url"], "https://h99.thirdparty.net/lib.js");
    EXPECT_EQ((*result)["scripts"].size(), 130u);
    const Json& perf = (*result)["pillar_summary"]["4_performance"];
    EXPECT_EQ(perf["blocking_scripts"], 130);
    // Subdomains count separately: all 130 hosts share thirdparty.net, yet the result is 130.
    EXPECT_EQ(perf["third_party_domains"], 130);
    EXPECT_EQ(perf["total_scripts"], 130);
    // The score stops at 100, although there are 130 scripts.
    EXPECT_EQ(perf["tag_bloat_score"], 100);
}

TEST(PageResult, EventsAreCappedButCountedInFull)
{
    Json dom = Json::object();
    for (int i = 0; i < 60; ++i) {
        // The event names are all different while the types repeat after 40, so 60 events give 60
        // - 40 = 20 duplicates, and that count can come only from the type. The first push turns
        // the missing member into an array.
        dom["events"].push_back({{"event", "e" + std::to_string(i)}, {"type", "custom_" + std::to_string(i % 40)}});
    }
    Json requests = Json::array();
    for (int i = 0; i < 5; ++i) {
        // The five steps have distinct types, so they raise the total to 65 but add no duplicates.
        requests.push_back(request(
            i, "https://www.google-analytics.com/g/collect?v=2&tid=g-1&en=step%20" + std::to_string(i), "ping"));
    }
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(PAGE, requests, dom));
    ASSERT_TRUE(result);
    const Json& events = (*result)["audit-data"]["events"];
    ASSERT_EQ(events.size(), 50u);
    // Page events come before network events in the list, so the cut at 50 leaves e49 as the last
    // entry.
    EXPECT_EQ(events[49]["event"], "e49");
    const Json& dl = (*result)["pillar_summary"]["3_data_layer_quality"];
    EXPECT_EQ(dl["total_events"], 65);
    EXPECT_EQ(dl["duplicate_events"], 20);
    EXPECT_EQ((*result)["audit-data"]["dlHealth"]["event_duplicates"], 20);
}

TEST(PageResult, NetworkEventsWhenThePageHasFewEvents)
{
    // Order 3 returns as the timestamp, and %5f is decoded, which makes the type sign_up.
    const Json requests = {request(3, "https://www.google-analytics.com/g/collect?tid=g-77&en=sign%5fup", "ping")};
    // The additional pair of braces makes events a list with one object; without it, events would
    // be the object itself.
    const Json dom = {{"events", {{{"type", "page_view"}}}}};
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(PAGE, requests, dom));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["audit-data"]["events"].dump(),
              R"([{"type":"page_view"},{"vendor":"Google Analytics 4","type":"sign_up","timestamp":3,)"
              R"("tracking_id":"g-77"}])");
}

// The expected values fit a sum of four parts: 30 for a data layer, 5 per event up to 30, 20 less
// 5 per duplicate but not below 0, and 20 for the last flag. For example, (true, 3, 0, true) gives
// 30 + 15 + 20 + 20 = 85, and (false, 1, 7, false) gives 0 + 5 + 0 + 0 = 5.
TEST(DataLayerQuality, Components)
{
    EXPECT_EQ(PageResultProcessor::_calculate_dl_quality_score(true, 3, 0, true), 85);
    EXPECT_EQ(PageResultProcessor::_calculate_dl_quality_score(false, 0, 0, false), 20);
    EXPECT_EQ(PageResultProcessor::_calculate_dl_quality_score(true, 12, 0, true), 100);
    EXPECT_EQ(PageResultProcessor::_calculate_dl_quality_score(true, 2, 2, false), 50);
    EXPECT_EQ(PageResultProcessor::_calculate_dl_quality_score(false, 1, 7, false), 5);
}

// A recorded page URL, the page data that may hold a better one, and the URL the result must
// carry.
struct UrlCorrectionCase {
    const char* label;
    std::string url;
    Json dom;
    std::string expected;
};

class UrlCorrection : public ::testing::TestWithParam<UrlCorrectionCase> {};

TEST_P(UrlCorrection, CollectionEndpointIsReplacedByThePageUrl)
{
    const auto& c = GetParam();
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(c.url, Json::array(), c.dom));
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["url"], c.expected);
}

// Events are searched in order before the consent data. In the first row the empty URL and the
// /collect address are passed over, since one endpoint must not replace another, and the third
// event supplies the page. A candidate that is itself an endpoint leaves the recorded URL in
// place, and a URL that already looks like a page is not replaced even when an event names
// another.
INSTANTIATE_TEST_SUITE_P(
    Sources, UrlCorrection,
    ::testing::Values(
        UrlCorrectionCase{"from_event", "https://www.google-analytics.com/g/collect?v=2",
                          Json::parse(R"({"events": [{"page_url": ""}, {"page_url": "https://x.example.com/collect"},
                                                     {"page_url": "https://www.example.com/real"}]})"),
                          "https://www.example.com/real"},
        UrlCorrectionCase{
            "from_consent", "https://www.example.com/api/track",
            Json::parse(R"({"events": [{"type": "x"}], "consent": {"page_url": "https://www.example.com/c"}})"),
            "https://www.example.com/c"},
        UrlCorrectionCase{"nothing_better", "https://www.example.com/event/1",
                          Json::parse(R"({"consent": {"page_url": "https://ad.doubleclick.net/x"}})"),
                          "https://www.example.com/event/1"},
        UrlCorrectionCase{"page_is_kept", "https://www.example.com/about",
                          Json::parse(R"({"events": [{"page_url": "https://www.example.com/other"}]})"),
                          "https://www.example.com/about"}),
    test::LabelOf());

TEST(PageResult, MissingRecordAndMalformedAuditorResult)
{
    LogLines log;
    const PageResultProcessor processor("example.com", {}, log.sink());
    // Null and an empty object both mean that there is no record: the result is empty and each
    // call logs a line, without an exception.
    EXPECT_FALSE(processor._process_raw_result(nullptr).has_value());
    EXPECT_FALSE(processor._process_raw_result(Json::object()).has_value());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], (std::pair<std::string, std::string>{"WARNING", "No raw result to process"}));

    // Page data that is present but not an object is an error, even when it is null. Leaving the
    // member out is accepted, as the record parsed further down shows.
    for (const Json& dom : {Json(nullptr), Json::array(), Json("text")}) {
        Json raw = raw_record(PAGE, Json::array());
        raw["raw_dom_data"] = dom;
        EXPECT_THROW(processor._process_raw_result(raw), PageProcessingError) << dom.dump();
    }
    EXPECT_THROW(processor._process_raw_result(Json::array({1})), PageProcessingError);

    // Absent members take their defaults; odd entries are passed over.
    const auto result = processor._process_raw_result(
        Json::parse(R"({"url": "https://www.example.com/", "raw_requests": [7, {"order": 1}, {"url": "data:x"}]})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(
        (*result)["network"].dump(),
        R"([{"url":"","domain":"unknown","type":"unknown","status":0,"vendor":"Unknown","loader":"HTML / Parser",)"
        R"("is_managed":false,"blocking":false},{"url":"data:x","domain":"unknown","type":"unknown",)"
        R"("status":0,"vendor":"Unknown","loader":"HTML / Parser","is_managed":false,"blocking":false}])");

    // Numbers no 64-bit integer holds take the default like any unreadable member.
    const auto beyond = processor._process_raw_result(Json::parse(
        R"({"url": "https://www.example.com/", "raw_requests": [{"url": "https://www.example.com/a.js", "order": 1e300,)"
        R"( "status_code": 18446744073709551615}]})"));
    ASSERT_TRUE(beyond);
    EXPECT_EQ((*beyond)["network"][0]["status"], 0);

    // Analytics entries of the page-auditor result that are not lists are left out, so the page
    // result stays one the aggregator takes.
    Json odd = raw_record(PAGE, Json::array());
    odd["raw_dom_data"] = Json::parse(R"({"analytics": {"ga4": "G-1", "adobe_analytics": ["acme"], "x": {"a": 1}}})");
    const auto kept = processor._process_raw_result(odd);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["audit_results"]["analytics"].dump(), R"({"adobe_analytics":["acme"]})");
    // Feeding the cleaned result to the real aggregator checks that the two agree on its shape.
    AuditAggregator aggregator;
    EXPECT_NO_THROW(aggregator.add_page_result(*kept));
    // When analytics as a whole is a list, it is replaced by an empty object, so readers can rely
    // on the type.
    odd["raw_dom_data"] = Json::parse(R"({"analytics": ["G-1"]})");
    EXPECT_EQ((*processor._process_raw_result(odd))["audit_results"]["analytics"], Json::object());
}

TEST(PageResult, NetworkEntryTruncatesByCharacters)
{
    std::string url = "https://h\xC3\xA9st.example.org/" + std::string(120, 'b') + "\xE2\x82\xAC";
    for (int i = 0; i < 10; ++i) {
        url += "\xC3\xA9";
    }
    // 25 + 120 + 1 + 4 characters make the first 150: 26 + 120 + 3 + 8 bytes.
    const auto entry = make_network_entry(url, "xhr", 204, nullptr);
    // A cut after 150 bytes would fall inside a two-byte é: the text before the first of them is
    // 26 + 120 + 3 = 149 bytes long.
    EXPECT_EQ(entry.url, url.substr(0, 157));
    EXPECT_EQ(entry.domain, "h\xC3\xA9st.example.org");
    EXPECT_FALSE(entry.blocking);
    // The domain drops the user name and password but keeps the port.
    EXPECT_EQ(make_network_entry("http://user:pw@host:81/x", "script", 0, nullptr).domain, "host:81");
}

/// A page with every kind of finding, checked against values worked out by hand.
TEST(PageResult, PillarSummaryOfARealisticPage)
{
    // Shared by requests 1, 9 and 10, which must all be credited to the tag manager. Request 9
    // repeats the URL of request 2, which site code started, so it replaces that finding.
    const Json gtm_stack = script_initiator({GTM_LOADER, GTM_LOADER}, {{"https://www.googletagmanager.com/gtm.js"}});
    // Twelve requests lead to nine findings: 2 is replaced by 9, while the site's own API call (5)
    // and the last script (11) produce none. All twelve still appear in the network list.
    const Json requests = {
        request(0, GTM_LOADER, "script", parser_initiator(PAGE)),
        request(1, "https://region1.google-analytics.com/g/collect?v=2&tid=g-xyz&en=page_view", "ping", gtm_stack),
        request(2, "https://connect.facebook.net/en_us/fbevents.js", "script", script_initiator({SITE_APP})),
        request(3, "https://connect.facebook.net/signals/config/123?v=2", "script",
                script_initiator({"https://connect.facebook.net/en_us/fbevents.js"})),
        request(4, "https://pixel.adnet.io/p?id=abc", "fetch", script_initiator({SITE_APP})),
        request(5, "https://www.example.com/api/cart", "fetch", script_initiator({SITE_APP})),
        request(6, "https://c.contentsquare.net/pageview?pid=987&url=https%3a%2f%2fwww.example.com", "beacon"),
        request(7, "http://localhost:8080/tags/x.js", "script"),
        request(8, "https://api.orvane.example/v1/x", "fetch"),
        request(9, "https://connect.facebook.net/en_us/fbevents.js", "script", gtm_stack),
        request(10, "https://static.hotjar.com/c/hotjar-1.js?sv=7", "script", gtm_stack),
        request(11, "https://static.cloudflareinsights.com/beacon.min.js", "script"),
    };
    // The four page events contain page_view twice. The contentsquare list mixes a placeholder ID,
    // a real ID and a bare string to show which entries are filtered out.
    const Json dom = Json::parse(R"({
        "events": [{"event": "gtm.js", "type": "gtm.js"}, {"type": "page_view"}, {"type": "purchase"},
                   {"type": "page_view"}],
        "consent": {"detected": true, "provider": "OneTrust"},
        "data_layers": {"has_datalayer": true, "gtm": true, "detected_type": "GTM dataLayer"},
        "tag_managers": {"gtm": [{"id": "GTM-ABC123"}], "tealium": [], "adobe_launch": ["launch-x"]},
        "analytics": {"contentsquare": [{"id": "Detected"}, {"id": "987"}, "Detected"], "ga4": [{"id": "G-XYZ"}]}
    })");

    QStringList console;
    // A lambda connected without a receiver object runs directly in the emitting thread.
    const auto connection =
        QObject::connect(&logger(), &OrvaneLogger::log_signal, [&console](const QString& line) { console << line; });
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw_record(PAGE, requests, dom));
    // The lambda refers to a local variable, so the connection must end before the test returns.
    // Doing this ahead of the first ASSERT matters, because a failing ASSERT returns at once.
    QObject::disconnect(connection);
    ASSERT_TRUE(result);

    std::vector<std::pair<std::int64_t, std::string>> scripts;
    for (const auto& finding : (*result)["scripts"]) {
        scripts.emplace_back(finding["execution_order"].get<std::int64_t>(),
                             finding["name"].get<std::string>() + " / " + finding["loader"].get<std::string>());
    }
    // The surviving Meta Pixel finding stands at its own order 9, after 8, and does not take over
    // the place of request 2. Request 3 was started by the pixel script itself, which is neither
    // site code nor a tag manager, so it is the unauthorised one.
    EXPECT_EQ(scripts, (std::vector<std::pair<std::int64_t, std::string>>{
                           {0, "Google Tag Manager / First-Party (Hardcoded)"},
                           {1, "Google Analytics 4 / Authorized Tag Manager"},
                           {3, "Meta Pixel / Unauthorized / Rogue"},
                           {4, "Unknown / First-Party (Hardcoded)"},
                           {6, "ContentSquare / HTML / Parser"},
                           {7, "Unknown / HTML / Parser"},
                           {8, "Unknown / HTML / Parser"},
                           {9, "Meta Pixel / Authorized Tag Manager"},
                           {10, "Hotjar / Authorized Tag Manager"},
                       }));

    // The six events are four from the page and two from requests 1 and 6. page_view occurs three
    // times, giving two duplicates, while "pageview" is a different type. The data layer score is
    // 30 + 30 + 10 + 20 = 90. The nine findings name eight different hosts, as two of them share
    // connect.facebook.net, and six vendors with "Unknown" counted as one. Seven blocking scripts
    // against nine findings make 78%.
    const Json expected_summary = Json::parse(R"({
        "1_tracking_integrity": {"duplicate_scripts": 0, "orphan_scripts": 1, "conflicting_analytics": false,
            "hardcoded_tags": 1, "unmanaged_vendors": 3,
            "unmanaged_vendor_list": ["Meta Pixel", "Unknown", "ContentSquare"]},
        "2_consent_privacy": {"cmp_detected": true, "pre_consent_firings": 0, "cmp_provider": "OneTrust"},
        "3_data_layer_quality": {"has_datalayer": true, "total_events": 6, "duplicate_events": 2,
            "has_ecommerce": true, "quality_score": 90},
        "4_performance": {"third_party_domains": 8, "blocking_scripts": 7, "total_scripts": 9, "tag_bloat_score": 9,
            "redundant_pixels": 1, "analytics_overlap": 2, "quality_score": 71, "issues": [
            {"severity": 2, "description": "Moderate third-party dependencies",
             "details": "8 third-party domains detected. Consider consolidating where possible."},
            {"severity": 9, "description": "Critical: High percentage of blocking scripts",
             "details": "7 blocking scripts (78% of total). Severe render-blocking impact."},
            {"severity": 4, "description": "Redundant tracking pixels detected",
             "details": "1 vendors loading duplicate scripts. Each duplicate wastes bandwidth."},
            {"severity": 4, "description": "Multiple analytics platforms",
             "details": "2 analytics platforms detected. Consider consolidating to reduce overhead."}]},
        "5_governance": {"multiple_tag_managers": true, "shadow_pixels": 1, "inline_tracking": 1, "vendor_count": 6}
    })");
    // Indented dumps have one member per line, so gtest can show a mismatch as a line-by-line
    // difference.
    EXPECT_EQ((*result)["pillar_summary"].dump(2), expected_summary.dump(2));

    // An object whose ID is just "Detected" is removed, but the plain string "Detected" stays.
    EXPECT_EQ((*result)["audit_results"]["analytics"].dump(),
              R"({"contentsquare":[{"id":"987"},"Detected"],"ga4":[{"id":"G-XYZ"}]})");
    EXPECT_EQ((*result)["tag_managers"], dom["tag_managers"]);
    EXPECT_EQ((*result)["audit-data"]["dlHealth"].dump(),
              R"({"has_datalayer":true,"has_ecommerce_events":true,"event_duplicates":2,"schema_consistent":true,)"
              R"("has_page_info":true,"tealium_event":null})");
    const Json& events = (*result)["audit-data"]["events"];
    ASSERT_EQ(events.size(), 6u);
    // Index 5 follows the four page events and the GA4 event of request 1. Its timestamp is the
    // request's order, and the pid value fills both ID members.
    EXPECT_EQ(events[5].dump(),
              R"({"vendor":"ContentSquare","type":"pageview","timestamp":6,"project_id":"987","id":"987","data":{}})");

    const Json& network = (*result)["network"];
    ASSERT_EQ(network.size(), 12u);
    // This request is not a finding, so loader and is_managed both hold the text "Unknown".
    // Readers of is_managed must therefore accept a string as well as a boolean.
    EXPECT_EQ(network[5].dump(), R"({"url":"https://www.example.com/api/cart","domain":"www.example.com",)"
                                 R"("type":"fetch","status":200,"vendor":"Unknown","loader":"Unknown",)"
                                 R"("is_managed":"Unknown","blocking":false})");
    // The entry keeps the loader of request 2 itself, although its finding was replaced by request
    // 9.
    EXPECT_EQ(network[2]["loader"], "First-Party (Hardcoded)");
    EXPECT_EQ(network[11]["vendor"], "Unknown");

    ASSERT_FALSE(console.isEmpty());
    // Only the end of the line is compared, so whatever precedes the level does not matter.
    EXPECT_TRUE(console.last().endsWith(
        QStringLiteral("[INFO] Pillar summary for https://www.example.com/products: Tracking=3 unmanaged, "
                       "Consent=Present, DataLayer=True, Performance=71%, Governance=3 tag managers")))
        << console.last().toStdString();
}

TEST(PageResult, ConsentNotGivenAndTealiumEvent)
{
    // The provider is a number on purpose: a value that is not text must come out as null.
    Json raw =
        raw_record(PAGE, {request(0, "https://connect.facebook.net/x.js", "script", script_initiator({GTM_LOADER}))},
                   Json::parse(R"({"data_layers": {"tealium": true, "tealium_data": {"ut.event": "view"}},
                                          "consent": {"detected": false, "provider": 7}})"));
    // Consent is withdrawn after the record is built, because raw_record sets it to given.
    raw["consent_given"] = false;
    const auto result = PageResultProcessor("example.com")._process_raw_result(raw);
    ASSERT_TRUE(result);
    const Json& summary = (*result)["pillar_summary"];
    // The pixel counts as fired before consent even though an authorised tag manager loaded it.
    EXPECT_EQ(summary["2_consent_privacy"].dump(),
              R"({"cmp_detected":false,"pre_consent_firings":1,"cmp_provider":null})");
    EXPECT_EQ((*result)["audit-data"]["dlHealth"]["tealium_event"], "view");
    EXPECT_EQ((*result)["audit-data"]["dlHealth"]["has_page_info"], true);
    // Tealium data alone counts as a data layer: 30 for it, 0 for no events, 20 for no duplicates
    // and 20 for page information give 70.
    EXPECT_EQ(summary["3_data_layer_quality"]["quality_score"], 70);
}

TEST(PageResult, DiagnosticLinesGoToTheSink)
{
    LogLines log;
    // The empty base domain forces the processor to work out for itself which hosts belong to the
    // site.
    const PageResultProcessor processor("", {}, log.sink());
    const Json dom = Json::parse(R"({"events": [{"page_url": "https://www.shop.test/home"}]})");
    const Json requests = {request(0, "https://www.shop.test/tags/t.js", "script"),
                           request(1, "https://cdn.shop.test/app.js", "script")};
    // The recorded URL is a collection endpoint, so this run also passes through the URL
    // correction and its log lines.
    const auto result = processor._process_raw_result(raw_record("https://www.shop.test/collect?x", requests, dom));
    ASSERT_TRUE(result);
    // Without a base domain the page's own host stands in for it: its tag path is a finding, the
    // other subdomain's script is the site's own.
    EXPECT_EQ((*result)["scripts"].size(), 1u);
    // The whole list is compared, so an added, missing or reordered line fails the test. Only the
    // closing line uses the corrected URL alone; the first still shows the recorded one. Its count
    // of 0 events does not include the entry in the page data, and the pillar summary line does
    // not reach the sink.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DEBUG", "Processing raw result for https://www.shop.test/collect?x: 2 requests, consent=True"},
        {"DEBUG", "Identified network endpoint: https://www.shop.test/collect?x..."},
        {"DEBUG", "Extracted real URL from events: https://www.shop.test/home"},
        {"DEBUG", "Corrected URL from network endpoint to real page: https://www.shop.test/collect?x -> "
                  "https://www.shop.test/home"},
        {"DEBUG", "Processed 1 scripts, 2 network requests, 0 events for https://www.shop.test/home"},
    };
    EXPECT_EQ(log.lines, expected);
}

} // namespace
} // namespace orvane
