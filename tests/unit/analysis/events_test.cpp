/*
 * Checks which analytics event is read from a request URL and how percent-encoded text is decoded.
 * A table of URLs runs through detect_event_from_request, and each outcome is compared as JSON
 * text or must be absent. A separate test settles which detector wins when a URL fits two vendors.
 * The decoding table at the end covers the malformed input that URL values can carry.
 */
#include "analysis_support.h"

#include "core/analysis/auditor.h"
#include "core/text_util.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

struct EventCase {
    // Goes into the generated test name; gtest accepts only unique names made of letters, digits
    // and underscores.
    const char* label;
    std::string url;
    /// the detected event as JSON text, or empty for "nothing"
    std::string expected;
};

class EventDetection : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventDetection, ReadsTheEventFromTheUrl)
{
    const auto& c = GetParam();
    const auto event = TagAuditor::detect_event_from_request(c.url);
    if (c.expected.empty()) {
        // gtest evaluates the streamed message only when the assertion fails, so the optional is
        // dereferenced only when it holds an event.
        EXPECT_FALSE(event.has_value()) << Json(*event).dump();
        return;
    }
    ASSERT_TRUE(event.has_value());
    // Both sides are ordered JSON dumped to text, so member order is compared along with content.
    // Parsing the expectation first removes its spacing and line breaks.
    EXPECT_EQ(Json(*event).dump(), Json::parse(c.expected).dump());
}

// The Google rows fix several parsing rules. With two en parameters the last wins, and its value
// is decoded while the plus stays: caf%c3%a9+2 becomes café+2. The tracking ID stays encoded, and
// a second question mark ends the query, so en=click after it is not seen. An Adobe pe value
// without a mapping is passed on undecoded. An empty tealium_event gives "unknown", not an empty
// type.
INSTANTIATE_TEST_SUITE_P(
    Table, EventDetection,
    ::testing::Values(
        EventCase{"tealium_view", "https://collect.tealiumiq.com/event?tealium_event=view&a=1",
                  R"({"vendor": "Tealium iQ", "type": "view", "data": {}})"},
        EventCase{"tealium_event_value", "https://collect.tealiumiq.com/event?tealium_event=add_to_cart&a=1",
                  R"({"vendor": "Tealium iQ", "type": "add_to_cart", "data": {}})"},
        EventCase{"tealium_event_value_to_end", "https://tags.tiqcdn.com/event/x?tealium_event=signup",
                  R"({"vendor": "Tealium iQ", "type": "signup", "data": {}})"},
        EventCase{"tealium_link_path", "https://collect.tealiumiq.com/acme/main/link?x=1",
                  R"({"vendor": "Tealium iQ", "type": "link", "data": {}})"},
        EventCase{"tealium_empty_event_value", "https://collect.tealiumiq.com/event?tealium_event=&a=1",
                  R"({"vendor": "Tealium iQ", "type": "unknown", "data": {}})"},
        EventCase{"tealium_empty_event_value_at_end", "https://tags.tiqcdn.com/event/x?a=1&tealium_event=",
                  R"({"vendor": "Tealium iQ", "type": "unknown", "data": {}})"},
        EventCase{"tealium_unknown", "https://collect.tealiumiq.com/acme/main/2/i.gif",
                  R"({"vendor": "Tealium iQ", "type": "unknown", "data": {}})"},
        EventCase{"ga4_without_query", "https://www.google-analytics.com/g/collect",
                  R"({"vendor": "Google Analytics 4", "type": "page_view", "data": {}})"},
        EventCase{"ga4_percent_encoded_event",
                  "https://region1.google-analytics.com/g/collect?v=2&tid=g-abc%20x&en=add%20to%20cart&en=caf%c3%a9+2",
                  R"({"vendor": "Google Analytics 4", "type": "café+2", "data": {}, "tracking_id": "g-abc%20x"})"},
        EventCase{"ga4_second_host_query_ends_at_next_mark",
                  "https://analytics.google.com/g/collect?en=scroll&x?en=click",
                  R"({"vendor": "Google Analytics 4", "type": "scroll", "data": {}})"},
        EventCase{"adobe_custom_link", "https://acme.sc.omtrdc.net/b/ss/acme/1?pe=lnk_o&pev2=x",
                  R"({"vendor": "Adobe Analytics", "type": "custom_link", "data": {}})"},
        EventCase{"adobe_download_link", "https://acme.2o7.net/b/ss/x?pe=lnk_d",
                  R"({"vendor": "Adobe Analytics", "type": "download_link", "data": {}})"},
        EventCase{"adobe_other_pe", "https://edge.adobedc.net/ee/v1/interact?pe=media%20x",
                  R"({"vendor": "Adobe Analytics", "type": "media%20x", "data": {}})"},
        EventCase{"adobe_without_pe", "https://dpm.demdex.net/id?d_ver=2",
                  R"({"vendor": "Adobe Analytics", "type": "unknown", "data": {}})"},
        EventCase{"contentsquare_project",
                  "https://c.contentsquare.net/pageview?pid=1234&url=https%3a%2f%2fshop.test%2fa%3fb%3d1&v=1",
                  R"({"vendor": "ContentSquare", "type": "pageview", "data": {"url": "https://shop.test/a?b=1"},
                      "project_id": "1234", "id": "1234"})"},
        EventCase{"vendor_tag_without_collection", "https://connect.facebook.net/en_us/fbevents.js", ""},
        EventCase{"ga_loader_is_no_event", "https://www.google-analytics.com/analytics.js?en=x", ""}),
    test::LabelOf());

TEST(EventDetection, DetectorsRunInOrderAndIgnoreBodies)
{
    // A URL naming two vendors' collection hosts is Tealium's: it is tried first.
    const std::string both = "https://collect.tealiumiq.com/x?ref=www.google-analytics.com/g/collect";
    const Json body = "en=purchase";
    // Both body arguments name a GA4 event, yet the vendor must still come from the URL.
    const auto event = TagAuditor::detect_event_from_request(both, &body, &body);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->vendor, "Tealium iQ");
    // Called directly, the GA4 detector accepts the same URL, so only the order of the detectors
    // makes the result Tealium's.
    EXPECT_TRUE(TagAuditor::detect_ga4_event(both).has_value());
    EXPECT_FALSE(TagAuditor::detect_contentsquare_event(both).has_value());
    EXPECT_FALSE(TagAuditor::detect_adobe_analytics_event(both).has_value());
}

TEST(PercentDecode, Utf8WithPlusKept)
{
    // Incomplete or non-hex escapes stay as typed, while decoded bytes that are not valid UTF-8
    // become U+FFFD. A sequence cut short gives one replacement (%f0%9f%98), but the surrogate
    // %ed%a0%80 gives three, because a0 cannot follow ed. The split literals stop the hex escape
    // \xBD from taking the next letter as another digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a%20b+c", "a b+c"},
        {"%E2%82%AC%e2%82%ac", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"100%", "100%"},
        {"%zz%4", "%zz%4"},
        {"%ff%41", "\xEF\xBF\xBD"
                   "A"},
        {"%e2%82x", "\xEF\xBF\xBD"
                    "x"},
        {"%f0%9f%98", "\xEF\xBF\xBD"},
        {"%ed%a0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"caf\xC3\xA9%21", "caf\xC3\xA9!"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(percent_decode(input), expected) << input;
    }
}

} // namespace
} // namespace orvane
