/*
 * Pins the small rules the aggregator applies to single values: vendor name to category, vendor
 * and URL to ID, score to rating, plus title casing and rounding. The functions are called
 * directly, without an aggregator or pages. The vendor rules run as parameterised tables, and one
 * of these tables is also compared with APP_CONFIG.SIGNATURES, so a vendor added there needs a row
 * here too.
 */
#include "aggregator_support.h"

#include "core/config.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace orvane {
namespace {

using test::LabelOf;

// The label becomes part of the test name, so it must be unique within its table and hold no
// spaces or punctuation. An empty category means that the vendor is placed nowhere.
struct CategoryCase {
    const char* label;
    const char* vendor;
    std::optional<std::string> category;
};

class VendorCategory : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(VendorCategory, Rule)
{
    EXPECT_EQ(AuditAggregator::_get_vendor_category(GetParam().vendor), GetParam().category);
}

// Defined ahead of the table that copies it, because objects in one source file are initialised in
// the order they are written.
const std::optional<std::string> NONE;

// Serves both as test parameters and as the list checked against the catalogue below. Rows with
// NONE are recognised vendors without a category, and close names can differ: LinkedIn Insight is
// marketing, LinkedIn Ads is not.
const std::vector<CategoryCase> SIGNATURE_VENDORS = {
    CategoryCase{"GoogleTagManager", "Google Tag Manager", "tag_managers"},
    CategoryCase{"TealiumIQ", "Tealium iQ", "tag_managers"},
    CategoryCase{"AdobeLaunch", "Adobe Launch", "tag_managers"},
    CategoryCase{"Segment", "Segment", "tag_managers"},
    CategoryCase{"GoogleAnalytics4", "Google Analytics 4", "analytics"},
    CategoryCase{"GoogleAnalytics", "Google Analytics", "analytics"},
    CategoryCase{"HeapAnalytics", "Heap Analytics", "analytics"},
    CategoryCase{"Amplitude", "Amplitude", "analytics"},
    CategoryCase{"Mixpanel", "Mixpanel", "analytics"},
    CategoryCase{"ContentSquare", "ContentSquare", "analytics"},
    CategoryCase{"Hotjar", "Hotjar", "analytics"},
    CategoryCase{"FullStory", "FullStory", "analytics"},
    CategoryCase{"GoogleAds", "Google Ads", "marketing"},
    CategoryCase{"MetaPixel", "Meta Pixel", "marketing"},
    CategoryCase{"TikTokPixel", "TikTok Pixel", "marketing"},
    CategoryCase{"LinkedInInsight", "LinkedIn Insight", "marketing"},
    CategoryCase{"Optimizely", "Optimizely", "optimization"},
    CategoryCase{"VWO", "VWO", "optimization"},
    CategoryCase{"Brightcove", "Brightcove", "media_video"},
    CategoryCase{"LaunchDarkly", "LaunchDarkly", NONE},
    CategoryCase{"LinkedInAds", "LinkedIn Ads", NONE},
    CategoryCase{"MicrosoftAds", "Microsoft Ads", NONE},
    CategoryCase{"MicrosoftClarity", "Microsoft Clarity", NONE},
    CategoryCase{"RudderStack", "RudderStack", NONE},
    CategoryCase{"Intercom", "Intercom", NONE},
    CategoryCase{"CloudflareInsights", "Cloudflare Insights", NONE}};

INSTANTIATE_TEST_SUITE_P(SignatureVendors, VendorCategory, ::testing::ValuesIn(SIGNATURE_VENDORS), LabelOf{});

// Names from outside the signature catalogue show how loose the matching is. A longer name can
// match a shorter key, as AdWords Remarketing does, and a shorter name can match a longer entry,
// as Video does. A gtag.js suffix is dropped before the lookup, so when nothing else is left there
// is no key to search with.
INSTANTIATE_TEST_SUITE_P(
    OtherNames, VendorCategory,
    ::testing::Values(
        // The media entry "video_analytics" does not claim analytics names, but still matches itself.
        CategoryCase{"SomeAnalyticsNotVideo", "Some Analytics", NONE},
        CategoryCase{"VideoAnalyticsItself", "Video Analytics", "media_video"},
        CategoryCase{"VideoIsPartOfVideoAnalytics", "Video", "media_video"},
        CategoryCase{"GtagJsNameIsGoogleAds", "Google Ads (gtag.js)", "marketing"},
        CategoryCase{"AdwordsKey", "AdWords Remarketing", "marketing"},
        CategoryCase{"VideoHostBeforeTable", "YouTube Embed", "media_video"},
        CategoryCase{"ExactNameInLowerCase", "Adobe Analytics", "analytics"},
        // A name that leaves no key at all belongs to no category.
        CategoryCase{"OnlyGtagJs", "gtag.js", NONE}, CategoryCase{"OnlyBrackets", "()", NONE}),
    LabelOf{});

// Comparing sets makes row order irrelevant and counts a vendor with several signatures once. A
// name missing on either side fails the test.
TEST(VendorCategory, TableNamesEverySignatureVendor)
{
    std::set<std::string> catalogue;
    for (const auto& row : APP_CONFIG.SIGNATURES) {
        catalogue.insert(row.name);
    }
    std::set<std::string> table;
    for (const auto& row : SIGNATURE_VENDORS) {
        table.insert(row.vendor);
    }
    EXPECT_EQ(table, catalogue);
}

// The id is the exact text expected back, including its case, and is empty when the URL offers
// none for that vendor.
struct IdCase {
    const char* label;
    const char* vendor;
    const char* url;
    std::optional<std::string> id;
};

class VendorId : public ::testing::TestWithParam<IdCase> {};

TEST_P(VendorId, FirstMatchingRowDecides)
{
    EXPECT_EQ(AuditAggregator::_extract_vendor_id_from_script(GetParam().vendor, GetParam().url), GetParam().id);
}

// Case depends on the row: aw-123 becomes AW-123, while Google Optimize keeps Abc-1 as written.
// The parameter name may be the tail of a longer one, so cid=ab yields AB for GTM. A parameter
// without a usable value is passed over for a later one: id=&id=gtm-9 gives GTM-9 and pid=x&pid=7
// gives 7. A Tealium path needs a slash after its second segment, so /utag/acme/main alone gives
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, VendorId,
    ::testing::Values(
        IdCase{"GoogleAdsIdParameter", "Google Ads", "https://www.googletagmanager.com/gtag/js?id=aw-123&x=1",
               "AW-123"},
        IdCase{"GoogleAdsInPath", "Google Ads", "https://googleads.g.doubleclick.net/pagead/AW-987/x", "AW-987"},
        IdCase{"GoogleAdsNoId", "Google Ads", "https://googleads.g.doubleclick.net/pagead/conversion/123/", NONE},
        IdCase{"GtmIdUpperCased", "Google Tag Manager", "https://www.googletagmanager.com/gtm.js?id=gtm-abc",
               "GTM-ABC"},
        IdCase{"GtmIdEndOfLongerName", "Google Tag Manager", "https://x.test/gtm.js?x=1&cid=ab&y=2", "AB"},
        IdCase{"GtmEmptyIdSkipped", "Google Tag Manager", "https://x.test/gtm.js?id=&id=gtm-9", "GTM-9"},
        IdCase{"ContentSquarePid", "ContentSquare", "https://c.contentsquare.net/pageview?pid=42&uu=x", "42"},
        IdCase{"ContentSquareFirstPidWithDigits", "ContentSquare", "https://c.contentsquare.net/x?pid=x&pid=7", "7"},
        IdCase{"Ga4MeasurementIdAnyCase", "Google Analytics 4", "https://www.googletagmanager.com/gtag/js?id=g-ab12c",
               "G-AB12C"},
        IdCase{"GaNameWithG", "Google Analytics", "https://x.test/collect?v=2&tid=G-XYZ9", "G-XYZ9"},
        IdCase{"Ga4TidFallback", "GA4", "https://x.test/collect?tid=g-_x&v=1", "G-_X"},
        IdCase{"GaWithoutMeasurementId", "Google Analytics", "https://www.google-analytics.com/analytics.js", NONE},
        IdCase{"TealiumUtagPath", "Tealium iQ", "https://tags.tiqcdn.com/utag/acme/main/prod/utag.js", "acme/main"},
        IdCase{"TealiumCdnPath", "Tealium iQ", "https://tags.tiqcdn.com/acme/web/prod/x.js", "acme/web"},
        IdCase{"TealiumSecondSegmentUnended", "Tealium iQ", "https://cdn.test/utag/acme/main", NONE},
        IdCase{"OtherGoogleAsWritten", "Google Optimize", "https://x.test/opt.js?cid=Abc-1&z=2", "Abc-1"},
        IdCase{"OtherVendor", "Meta Pixel", "https://connect.facebook.net/x?id=123", NONE}),
    LabelOf{});

TEST(QualityRating, Bands)
{
    // Lower bounds are inclusive: 80 is Excellent and 79.9 is Good. The pairs at 60, 40 and 20
    // probe the lower bands from their edges.
    const std::vector<std::pair<double, std::string>> cases = {{100, "Excellent"}, {80, "Excellent"},  {79.9, "Good"},
                                                               {60, "Good"},       {59.9, "Fair"},     {40, "Fair"},
                                                               {20, "Poor"},       {19.9, "Critical"}, {0, "Critical"}};
    for (const auto& [score, rating] : cases) {
        EXPECT_EQ(AuditAggregator::_get_quality_rating(score), rating) << score;
    }
}

TEST(TitleCase, RunsOfCasedLetters)
{
    // A letter is capitalised when the character before it is not a letter, and other letters are
    // lowered. The apostrophe and the digit therefore both start a new run, giving They'Re and
    // 2Nd, and GTM becomes Gtm. Accented letters follow the same rule, so the function cannot work
    // on ASCII bytes alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"site missing datalayer", "Site Missing Datalayer"},
        {"missing cmp", "Missing Cmp"},
        {"they're 2nd", "They'Re 2Nd"},
        {"GTM dataLayer exists", "Gtm Datalayer Exists"},
        {"été ÉTÉ", "Été Été"},
    };
    for (const auto& [text, title] : cases) {
        EXPECT_EQ(aggregator_detail::title_case(text), title);
    }
}

TEST(RoundHalfEven, DecimalDisplay)
{
    // A tie goes to the even neighbour, so 84.5 falls to 84 while 85.5 rises to 86. Rounding
    // halves upwards would give 85 for the first.
    EXPECT_EQ(aggregator_detail::round_half_even(84.5, 0), 84.0);
    EXPECT_EQ(aggregator_detail::round_half_even(85.5, 0), 86.0);
    // 85.25 is exact in binary, so this is a true tie and the even digit 2 wins. The next value,
    // 66.666..., is no tie and rounds up normally.
    EXPECT_EQ(aggregator_detail::round_half_even(85.25, 1), 85.2);
    EXPECT_EQ(aggregator_detail::round_half_even(200.0 / 3.0, 1), 66.7);
}

} // namespace
} // namespace orvane
