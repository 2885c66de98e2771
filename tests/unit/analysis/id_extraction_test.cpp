/*
 * Checks how a tag or account ID is taken from a request URL for a given vendor name. Each table
 * row calls _extract_id_from_url and compares the optional result, so finding nothing is tested as
 * firmly as finding an ID. The rows follow the numbered order of the extraction rules, and several
 * exist only to show which rule wins. Every ID found must also occur in its URL when case is
 * ignored.
 */
#include "analysis_support.h"

#include "core/analysis/auditor.h"
#include "core/text_util.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct IdCase {
    const char* label;
    const char* url;
    // Passed in beside the URL because some rules depend on it. The Google Analytics parameters
    // are still recognised under "Unknown", as the proxy.example.net rows show.
    const char* vendor;
    // No value means that no ID may be reported, which is different from an empty string.
    std::optional<std::string> id;
};

class IdExtraction : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdExtraction, RulesInOrder)
{
    const auto& c = GetParam();
    const auto id = TagAuditor::_extract_id_from_url(c.url, c.vendor);
    EXPECT_EQ(id, c.id) << c.url;
    // Classification relies on this: an extracted ID, lower-cased, is always part of the
    // lower-cased URL, so authorised IDs can be matched against the URL alone.
    if (id) {
        // Rules may change the case of an ID but not compose one from separate pieces: MAIN/PROD
        // passes because main/prod stands in the URL as one run of text.
        EXPECT_NE(ascii_lower(c.url).find(ascii_lower(*id)), std::string::npos) << *id;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdExtraction,
    ::testing::Values(
        // 1: Google Tag Manager decides for every URL on its domain.
        IdCase{"gtm_id_parameter", "https://www.googletagmanager.com/gtm.js?id=gtm-abc123&l=dl", "Google Tag Manager",
               "GTM-ABC123"},
        IdCase{"gtm_id_anywhere", "https://cdn.example.com/x?id=1&c=GTM-K9Z_2", "Google Tag Manager", "GTM-K9Z"},
        IdCase{"gtm_domain_gtag_loader_has_no_id", "https://www.googletagmanager.com/gtag/js?id=g-xyz",
               "Google Analytics 4", std::nullopt},
        // 2: Google Analytics.
        IdCase{"ga_tid", "https://www.google-analytics.com/g/collect?v=2&tid=g-abc123&en=x", "Google Analytics 4",
               "G-ABC123"},
        IdCase{"ga_id_before_tid", "https://proxy.example.net/gtag/js?id=ua-1&tid=g-2", "Unknown", "UA-1"},
        IdCase{"ga_id_not_ga_falls_to_tid", "https://proxy.example.net/gtag/js?id=aw-1&tid=g-2", "Unknown", "G-2"},
        IdCase{"ga_domain_without_id", "https://www.google-analytics.com/analytics.js", "Google Analytics",
               std::nullopt},
        // 3: Google Ads, including "aw-" inside a longer word.
        IdCase{"ads_conversion_path", "https://googleads.g.doubleclick.net/pagead/conversion/aw-987/?x", "Google Ads",
               "AW-987"},
        IdCase{"aw_inside_a_word", "https://cdn.example.com/js/draw-123.js", "Unknown", "AW-123"},
        IdCase{"aw_first_with_digits", "https://cdn.example.com/draw-x/saw-42", "Unknown", "AW-42"},
        IdCase{"ads_id_parameter", "https://ads.example.com/x?id=aw-x1", "Google Ads", "AW-X1"},
        IdCase{"ads_nothing", "https://stats.g.doubleclick.net/r/collect?v=1", "Google Ads", std::nullopt},
        // 4 to 9: vendor parameters.
        IdCase{"contentsquare_pid_digits", "https://c.contentsquare.net/pageview?pid=1234abc&x=1", "ContentSquare",
               "1234"},
        IdCase{"contentsquare_pid_not_digits", "https://c.contentsquare.net/pageview?pid=abc", "ContentSquare",
               std::nullopt},
        IdCase{"heap_path", "https://heapanalytics.com/h/12345/track", "Heap Analytics", "12345"},
        IdCase{"hotjar_hj", "https://static.hotjar.com/c/hotjar-99.js?sv=6&hj=42", "Hotjar", "42"},
        IdCase{"fullstory_org", "https://rs.fullstory.com/rec/page?fs_org=o-1AB&x=1", "FullStory", "o-1ab"},
        IdCase{"mixpanel_token", "https://api-js.mixpanel.com/track/?token=ABCdef", "Mixpanel", "abcdef"},
        IdCase{"amplitude_key", "https://api2.amplitude.com/2/httpapi?api_key=k1", "Amplitude", "k1"},
        // 10: Tealium profile and environment, with its fall-through to 11.
        IdCase{"tealium_profile", "https://tags.tiqcdn.com/utag/acme/main/prod/utag.js", "Tealium iQ", "MAIN/PROD"},
        IdCase{"tealium_falls_through", "https://collect.tealiumiq.com/event?account=acme", "Tealium iQ", "acme"},
        IdCase{"tealium_nothing", "https://collect.tealiumiq.com/utag", "Tealium iQ", std::nullopt},
        // 11: the generic parameters.
        IdCase{"generic_first_parameter_wins", "https://x.example.net/p?foo=1&pid=zz&id=yy", "Unknown", "zz"},
        IdCase{"generic_numeric_is_nothing", "https://x.example.net/p?project=12.34&id=abc", "Unknown", std::nullopt},
        IdCase{"generic_with_dots", "https://x.example.net/p?id=abc.1", "Unknown", "abc.1"},
        IdCase{"generic_only_dots", "https://x.example.net/p?id=...", "Unknown", "..."},
        IdCase{"empty_value_skipped", "https://x.example.net/p?id=&account=Acme", "Unknown", "acme"},
        IdCase{"parameter_needs_separator", "https://x.example.net/p?valid=abc", "Unknown", std::nullopt},
        IdCase{"nothing_at_all", "https://x.example.net/p", "Unknown", std::nullopt}),
    test::LabelOf());

} // namespace
} // namespace orvane
