/*
 * Pins the values of APP_CONFIG, the global configuration that the tests read directly. The first
 * three tests cover fixed tables: their sizes, a few rows at known positions, the priority weights
 * and the rule severities. The last two cover values that depend on environment variables. An
 * environment change reaches APP_CONFIG through testing::reload_app_config(), so those tests set a
 * variable in a scope, reload and check, then reload again once the scope has ended, which keeps
 * the altered values out of later tests.
 */
#include "core/config.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace orvane {
namespace {

TEST(Catalogue, TablesHaveTheirShapes)
{
    EXPECT_EQ(APP_CONFIG.SIGNATURES.size(), 44u);
    EXPECT_EQ(APP_CONFIG.MANAGED_CONTAINERS.size(), 8u);
    EXPECT_EQ(APP_CONFIG.CRAWLER.INFRA_PATTERNS.size(), 19u);
    EXPECT_EQ(APP_CONFIG.CRAWLER.NOISE_PATTERNS.size(), 32u);
    EXPECT_EQ(APP_CONFIG.CRAWLER.IGNORE_EXTENSIONS.size(), 15u);
    EXPECT_EQ(APP_CONFIG.CRAWLER.USER_AGENTS.size(), 4u);
    // Fatal on failure, unlike the counts above, because the loop below indexes VENDOR_CATEGORIES
    // for five entries.
    ASSERT_EQ(APP_CONFIG.VENDOR_CATEGORIES.size(), 5u);

    const std::vector<std::string> category_order = {"tag_managers", "analytics", "media_video", "optimization",
                                                     "marketing"};
    // Runs parallel to category_order: entry i of both lists describes category i, so analytics at
    // index 1 must hold 22 keys. A category added to the table needs a new entry in both lists and
    // a new count above.
    const std::vector<std::size_t> category_sizes = {9, 22, 9, 10, 29};
    for (std::size_t i = 0; i < category_order.size(); ++i) {
        EXPECT_EQ(APP_CONFIG.VENDOR_CATEGORIES[i].name, category_order[i]);
        EXPECT_EQ(APP_CONFIG.VENDOR_CATEGORIES[i].keys.size(), category_sizes[i]) << category_order[i];
    }
}

TEST(Catalogue, RowsKeepTheirPositionsAndHosts)
{
    // One expected signature: its zero-based position, URL pattern and vendor name. Inserting a
    // signature in the middle of the table shifts the later rows and breaks these checks even when
    // no text has changed.
    struct Row {
        std::size_t index;
        const char* pattern;
        const char* vendor;
    };
    const Row rows[] = {
        {0, "www.googletagmanager.com/gtm.js", "Google Tag Manager"},
        {3, "utag", "Tealium iQ"},
        {9, "google-analytics.com/g/collect", "Google Analytics 4"},
        {10, "analytics.google.com/g/collect", "Google Analytics 4"},
        {11, "/gtag/js?id=G-", "Google Analytics 4"},
        {19, "www.googletagmanager.com/gtag/js?id=AW-", "Google Ads"},
        {42, "brightcovecdn.com", "Brightcove"},
        {43, "cloudflareinsights.com", "Cloudflare Insights"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(APP_CONFIG.SIGNATURES[row.index].pattern, row.pattern);
        EXPECT_EQ(APP_CONFIG.SIGNATURES[row.index].name, row.vendor);
    }
    EXPECT_EQ(APP_CONFIG.MANAGED_CONTAINERS[3].pattern, "tags.tiqcdn.com");
    EXPECT_EQ(APP_CONFIG.CRAWLER.NOISE_PATTERNS[8], "google.com/ccm/collect");
    EXPECT_EQ(APP_CONFIG.CRAWLER.NOISE_PATTERNS[25], "tags.tiqcdn.com/location");
    EXPECT_EQ(APP_CONFIG.CRAWLER.INFRA_PATTERNS[12], "googleapis.com/css");
    EXPECT_EQ(APP_CONFIG.CRAWLER.INFRA_PATTERNS.back(), "akamaihd.net");

    // Host values are lower case so they match lower-cased URLs; only rows 12 and 20 carry
    // upper-case query values, which matching lower-cases when the table is compiled.
    for (std::size_t i = 0; i < APP_CONFIG.SIGNATURES.size(); ++i) {
        const auto& pattern = APP_CONFIG.SIGNATURES[i].pattern;
        // The lambda takes unsigned char because std::isupper has undefined behaviour for negative
        // char values.
        const bool has_upper =
            std::any_of(pattern.begin(), pattern.end(), [](unsigned char c) { return std::isupper(c); });
        // Comparing two booleans makes the check work both ways: a capital letter in another row
        // fails, and so does losing the capitals at index 11 ("id=G-") or 19 ("id=AW-"). The
        // indices count from zero, so they are the twelfth and twentieth rows.
        EXPECT_EQ(has_upper, i == 11 || i == 19) << pattern;
    }
}

TEST(Catalogue, PriorityWeightsAndRules)
{
    EXPECT_EQ(APP_CONFIG.priority_weight("Authorized Tag Manager"), 3);
    EXPECT_EQ(APP_CONFIG.priority_weight("Managed (Verified via ID)"), 3);
    EXPECT_EQ(APP_CONFIG.priority_weight("First-Party (Hardcoded)"), 2);
    EXPECT_EQ(APP_CONFIG.priority_weight("HTML / Parser"), 2);
    EXPECT_EQ(APP_CONFIG.priority_weight("Unauthorized / Rogue"), 1);
    // A label outside the known ones gets weight 1, the same as "Unauthorized / Rogue", rather
    // than an error.
    EXPECT_EQ(APP_CONFIG.priority_weight("Something else"), 1);
    EXPECT_EQ(APP_CONFIG.GOVERNANCE_RULES.unmanaged_vendor_severity, 10);
    EXPECT_EQ(APP_CONFIG.GOVERNANCE_RULES.potential_unmanaged_severity, 7);
    EXPECT_EQ(APP_CONFIG.GOVERNANCE_RULES.privacy_consent_severity, 8);
}

TEST(Catalogue, IdentityAndDeploymentValues)
{
    EXPECT_EQ(APP_CONFIG.APP_NAME, "OrvaneCrawler");
    EXPECT_EQ(APP_CONFIG.VERSION, "0.9.0");
    EXPECT_EQ(APP_CONFIG.CRAWLER.USER_AGENT, APP_CONFIG.CRAWLER.USER_AGENTS.front());
    // The address inside the user agent is built from WEB_URL, so the expected text is composed
    // from it as well and holds for whichever deployment the run uses.
    EXPECT_EQ(APP_CONFIG.CRAWLER.USER_AGENT,
              "Orvane-Governance-Bot/1.0 (Compliance-Audit; +" + APP_CONFIG.WEB_URL + "/bot)");
    EXPECT_EQ(APP_CONFIG.CRAWLER.USER_AGENTS[3],
              "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
    {
        // The test main points the update check at a closed loopback port; the built-in value is
        // derived from the web app's URL.
        test::ScopedEnv update_url("ORVANE_UPDATE_URL", nullptr);
        // Without this reload APP_CONFIG would still hold the update address read while the
        // variable was set.
        testing::reload_app_config();
        EXPECT_EQ(APP_CONFIG.UPDATE_URL, APP_CONFIG.WEB_URL + "/assets/api/crawler-version.json");
    }
    // Runs after the scope has closed, so the configuration is rebuilt from the restored
    // environment.
    testing::reload_app_config();
    EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), APP_CONFIG.FIREBASE_STORAGE_BASE + "/OrvaneCrawler-Setup.exe?alt=media");
}

TEST(Catalogue, EnvironmentOverridesDeploymentValues)
{
    {
        test::ScopedEnv web("ORVANE_WEB_URL", "http://127.0.0.1:9");
        test::ScopedEnv marker("ORVANE_EXCLUDED_DOMAIN_MARKER", "example");
        testing::reload_app_config();
        EXPECT_EQ(APP_CONFIG.WEB_URL, "http://127.0.0.1:9");
        EXPECT_EQ(APP_CONFIG.UPDATE_URL, "http://127.0.0.1:9/assets/api/crawler-version.json");
        EXPECT_EQ(APP_CONFIG.EXCLUDED_DOMAIN_MARKER, "example");
        // An address set at run time takes the place of the one otherwise built from
        // FIREBASE_STORAGE_BASE.
        APP_CONFIG.set_download_url("http://127.0.0.1:9/setup.exe");
        EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), "http://127.0.0.1:9/setup.exe");
    }
    testing::reload_app_config();
    EXPECT_NE(APP_CONFIG.WEB_URL, "http://127.0.0.1:9");
}

} // namespace
} // namespace orvane
