/*
 * Builds the application's one configuration object from the tables written out here and from
 * settings that environment variables can override. The first call of app_config() constructs it
 * and later calls return the same object, so a changed variable has no effect until
 * reload_app_config() builds a new one. The constructor fills base endpoints before the crawl
 * settings and URLs derived from them. Afterwards only the two download URLs change, under a
 * mutex; the other fields are plain members without a lock.
 */
#include "core/config.h"

#include "deployment_defaults.h"

#include <cstdlib>
#include <memory>

namespace orvane {

namespace {

// Returns an owned copy on both paths, so the fallback may be a view of a temporary and the result
// does not depend on the environment block staying unchanged.
std::string deployment_value(const char* env_name, std::string_view fallback)
{
    // Only an unset variable takes the fallback: one that is set but empty yields an empty
    // setting.
    if (const char* value = std::getenv(env_name)) {
        return value;
    }
    return std::string(fallback);
}

// Where one fragment contains another, as "cdn.segment.com" contains "segment.com", both rows
// carry the same name; keep that when adding rows, or the name found for a URL would depend on the
// order of the search.
std::vector<PatternRow> signatures()
{
    return {
        {"www.googletagmanager.com/gtm.js", "Google Tag Manager"},
        {"gtm.js", "Google Tag Manager"},
        {"tiqcdn.com", "Tealium iQ"},
        {"utag", "Tealium iQ"},
        {"collect.tealiumiq.com", "Tealium iQ"},
        {"assets.adobedtm.com", "Adobe Launch"},
        {"cdn.segment.com", "Segment"},
        {"api.segment.io", "Segment"},
        {"launchdarkly.com", "LaunchDarkly"},
        {"google-analytics.com/g/collect", "Google Analytics 4"},
        {"analytics.google.com/g/collect", "Google Analytics 4"},
        {"/gtag/js?id=G-", "Google Analytics 4"},
        {"google-analytics.com/analytics.js", "Google Analytics"},
        {"google-analytics.com/ga.js", "Google Analytics"},
        {"heapanalytics.com", "Heap Analytics"},
        {"heap.io", "Heap Analytics"},
        {"amplitude.com", "Amplitude"},
        {"mixpanel.com", "Mixpanel"},
        {"segment.com", "Segment"},
        {"www.googletagmanager.com/gtag/js?id=AW-", "Google Ads"},
        {"googleads.g.doubleclick.net", "Google Ads"},
        {"doubleclick.net", "Google Ads"},
        {"connect.facebook.net", "Meta Pixel"},
        {"analytics.tiktok.com", "TikTok Pixel"},
        {"snap.licdn.com", "LinkedIn Insight"},
        {"px.ads.linkedin.com", "LinkedIn Ads"},
        {"bat.bing.com", "Microsoft Ads"},
        {"contentsquare.net", "ContentSquare"},
        {"c.contentsquare.net", "ContentSquare"},
        {"hotjar.com", "Hotjar"},
        {"static.hotjar.com", "Hotjar"},
        {"fullstory.com", "FullStory"},
        {"clarity.ms", "Microsoft Clarity"},
        {"rudderstack.com", "RudderStack"},
        {"intercom.io", "Intercom"},
        {"api-iam.intercom.io", "Intercom"},
        {"optimizely.com", "Optimizely"},
        {"vwo.com", "VWO"},
        {"visualwebsiteoptimizer.com", "VWO"},
        {"brightcove.com", "Brightcove"},
        {"players.brightcove.net", "Brightcove"},
        {"edge.api.brightcove.com", "Brightcove"},
        {"brightcovecdn.com", "Brightcove"},
        {"cloudflareinsights.com", "Cloudflare Insights"},
    };
}

// The names are spelled exactly as in signatures(), so rename a vendor in both tables. The
// fragments can differ: "tags.tiqcdn.com" here is narrower than "tiqcdn.com" there.
std::vector<PatternRow> managed_containers()
{
    return {
        {"gtm.js", "Google Tag Manager"},
        {"www.googletagmanager.com/gtm.js", "Google Tag Manager"},
        {"utag", "Tealium iQ"},
        {"tags.tiqcdn.com", "Tealium iQ"},
        {"collect.tealiumiq.com", "Tealium iQ"},
        {"assets.adobedtm.com", "Adobe Launch"},
        {"cdn.segment.com", "Segment"},
        {"api.segment.io", "Segment"},
    };
}

// The keys are lower-case identifiers joined by underscores, not the display names of
// signatures(): "google_tag_manager" here, "Google Tag Manager" there. No key stands in two
// categories.
std::vector<VendorCategory> vendor_categories()
{
    return {
        {"tag_managers",
         {"gtm", "segment", "tealium", "ensighten", "mparticle", "piwik_pro", "adobe_launch", "commanders_act",
          "google_tag_manager"}},
        {"analytics",
         {"ga4",
          "heap",
          "piwik",
          "hotjar",
          "looker",
          "matomo",
          "decibel",
          "powerbi",
          "tableau",
          "crazyegg",
          "mixpanel",
          "snowplow",
          "amplitude",
          "fullstory",
          "mouseflow",
          "smartlook",
          "sessioncam",
          "luckyorange",
          "contentsquare",
          "adobe_analytics",
          "google_analytics",
          "universal_analytics"}},
        {"media_video",
         {"vimeo", "wistia", "vidyard", "youtube", "jwplayer", "playbuzz", "brightcove", "brightcove_ads",
          "video_analytics"}},
        {"optimization",
         {"vwo", "qubit", "convert", "ab_tasty", "evergage", "monetate", "kameleoon", "optimizely", "dynamic_yield",
          "google_optimize"}},
        {"marketing",
         {"awin",           "adroll",         "criteo",         "adwords",          "rakuten",         "taboola",
          "appnexus",       "bing_ads",       "outbrain",       "mediamath",        "skimlinks",       "tradedesk",
          "video_ads",      "amazon_ads",     "google_ads",     "meta_pixel",       "shareasale",      "youtube_ads",
          "cj_affiliate",   "reddit_pixel",   "tiktok_pixel",   "impact_radius",    "pinterest_tag",   "twitter_pixel",
          "facebook_pixel", "snapchat_pixel", "the_trade_desk", "linkedin_insight", "perfect_audience"}},
    };
}

// Fields not assigned here keep the defaults of their declarations, such as the 15000 request
// timeout and the single concurrent page.
CrawlerConfig crawler_config(const std::string& web_url)
{
    CrawlerConfig crawler;
    // "/bot" is appended as is, so web_url should not end in a slash. The text contains "Bot",
    // which makes user_agent_looks_like_bot() return true for it.
    const std::string bot = "Orvane-Governance-Bot/1.0 (Compliance-Audit; +" + web_url + "/bot)";
    crawler.USER_AGENT = bot;
    crawler.DEFAULT_USER_AGENT = bot;
    crawler.USER_AGENTS = {
        bot,
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0",
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) Safari/605.1.15",
        "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
    };
    crawler.BLOCK_ASSETS = {"image", "font", "stylesheet"};
    crawler.TRACK_NETWORK_TYPES = {"xhr", "fetch", "beacon", "script", "ping"};
    crawler.IGNORE_PROTOCOLS = {"data:", "chrome-extension:", "about:", "blob:"};
    // ".js.map" spans two dots, so it has to be compared as a suffix: the part after the last dot
    // would be ".map" and match no row.
    crawler.IGNORE_EXTENSIONS = {".png", ".jpg", ".jpeg", ".gif",  ".css",    ".woff2", ".woff", ".ttf",
                                 ".ico", ".svg", ".vtt",  ".m3u8", ".js.map", ".eot",   ".otf"};
    // "cloudfront" and "fastly" also occur inside the longer rows "cloudfront.net" and
    // "fastly.net", so removing only a longer row would not narrow a substring match.
    crawler.INFRA_PATTERNS = {
        "transpiled.js",
        "vendor.js",
        "chunk.js",
        "polyfills.js",
        "runtime.js",
        "framework.js",
        "/cdn/",
        "/static/",
        "cloudfront",
        "fastly",
        "fonts.googleapis.com",
        "fonts.gstatic.com",
        "googleapis.com/css",
        "cloudflareinsights.com",
        "static.cloudflareinsights.com",
        "beacon.min.js",
        "cloudfront.net",
        "fastly.net",
        "akamaihd.net",
    };
    // This list overlaps others: "vendor.js" is also in INFRA_PATTERNS, and "brightcovecdn.com" is
    // also a row of signatures(). A change to one list leaves the other as it was.
    crawler.NOISE_PATTERNS = {
        "transpiled.js",
        "vendor.js",
        "chunk.js",
        "polyfills.js",
        "runtime.js",
        "framework.js",
        "jquery",
        "bootstrap",
        "google.com/ccm/collect",
        "www.google.com/ccm",
        "fonts.googleapis.com",
        "fonts.gstatic.com",
        ".ttf",
        ".woff",
        ".woff2",
        ".eot",
        ".otf",
        "css?family=",
        "cloudflareinsights.com",
        "beacon.min.js",
        "static.cloudflareinsights.com",
        ".ts",
        "brightcovecdn.com",
        "boltdns.net",
        "vjs.zencdn.net",
        "tags.tiqcdn.com/location",
        "assets/",
        "dist/",
        "/cms/",
        "/media/videos",
        "/thumbnail",
        "/images/",
    };
    return crawler;
}

// Holds null until app_config() fills it. The slot is returned by reference so that a reload can
// put a new object in the same place.
std::unique_ptr<AppConfig>& config_slot()
{
    static std::unique_ptr<AppConfig> slot;
    return slot;
}

// A function-local static is initialised on first use, so app_config() also works when called
// while another source file's globals are being initialised.
std::once_flag& config_once()
{
    static std::once_flag flag;
    return flag;
}

} // namespace

AppConfig::AppConfig()
{
    namespace dd = deployment_defaults;
    SIGNATURES = signatures();
    MANAGED_CONTAINERS = managed_containers();
    // The loader texts are lookup keys for priority_weight(), which compares them exactly,
    // including case and spaces.
    PRIORITY_WEIGHTS = {
        {"Authorized Tag Manager", 3}, {"Managed (Verified via ID)", 3}, {"First-Party (Hardcoded)", 2},
        {"HTML / Parser", 2},          {"Unauthorized / Rogue", 1},
    };
    VENDOR_CATEGORIES = vendor_categories();

    APP_NAME = "OrvaneCrawler";
    VERSION = "0.9.0";
    BUILD_DATE = "2026-04-21";
    WEB_URL = deployment_value("ORVANE_WEB_URL", dd::WEB_URL);
    // The default follows WEB_URL, so overriding the web address alone moves the update address
    // too. WEB_URL must therefore be assigned first.
    UPDATE_URL = deployment_value("ORVANE_UPDATE_URL", WEB_URL + "/assets/api/crawler-version.json");
    FIREBASE_STORAGE_BASE = deployment_value("ORVANE_FIREBASE_STORAGE_BASE", dd::FIREBASE_STORAGE_BASE);
    FIREBASE_PROJECT_ID = deployment_value("ORVANE_FIREBASE_PROJECT_ID", "talvorin");
    FIREBASE_API_KEY = deployment_value("ORVANE_FIREBASE_API_KEY", dd::FIREBASE_API_KEY);
    IDENTITY_TOOLKIT_BASE = deployment_value("ORVANE_IDENTITY_TOOLKIT_BASE", dd::IDENTITY_TOOLKIT_BASE);
    IDENTITY_TOOLKIT_V3_BASE = deployment_value("ORVANE_IDENTITY_TOOLKIT_V3_BASE", dd::IDENTITY_TOOLKIT_V3_BASE);
    SECURE_TOKEN_BASE = deployment_value("ORVANE_SECURE_TOKEN_BASE", dd::SECURE_TOKEN_BASE);
    FIRESTORE_BASE = deployment_value("ORVANE_FIRESTORE_BASE", dd::FIRESTORE_BASE);
    POSTHOG_KEY = deployment_value("ORVANE_POSTHOG_KEY", dd::POSTHOG_KEY);
    POSTHOG_HOST = deployment_value("ORVANE_POSTHOG_HOST", dd::POSTHOG_HOST);
    EXCLUDED_DOMAIN_MARKER = deployment_value("ORVANE_EXCLUDED_DOMAIN_MARKER", dd::EXCLUDED_DOMAIN_MARKER);

    CRAWLER = crawler_config(WEB_URL);

    // No lock is needed here, as no other thread can reach the object before its constructor ends.
    download_url_ = FIREBASE_STORAGE_BASE + "/OrvaneCrawler-Setup.exe?alt=media";
    portable_url_ = FIREBASE_STORAGE_BASE + "/OrvaneCrawler-Setup-Portable.zip?alt=media";
}

// "HTML / Parser" gives 2, while "html / parser" matches no row and gives 1, the same weight as
// "Unauthorized / Rogue".
int AppConfig::priority_weight(std::string_view loader) const
{
    for (const auto& row : PRIORITY_WEIGHTS) {
        if (row.loader == loader) {
            return row.weight;
        }
    }
    return 1;
}

// Returns a copy, since a reference would be read after the lock is released, while a setter may
// be changing the string.
std::string AppConfig::DOWNLOAD_URL() const
{
    std::lock_guard lock(url_mutex_);
    return download_url_;
}

std::string AppConfig::PORTABLE_URL() const
{
    std::lock_guard lock(url_mutex_);
    return portable_url_;
}

// Const because app_config() hands out a const reference; the URL members are mutable for this.
// The two URLs are set under separate locks, so a reader can see a new download URL beside the old
// portable one.
void AppConfig::set_download_url(std::string url) const
{
    std::lock_guard lock(url_mutex_);
    download_url_ = std::move(url);
}

void AppConfig::set_portable_url(std::string url) const
{
    std::lock_guard lock(url_mutex_);
    portable_url_ = std::move(url);
}

const AppConfig& app_config()
{
    // Concurrent first callers wait until one of them has built the object. If the constructor
    // throws, the flag stays unset and the next call tries again. The constructor must not itself
    // use app_config(), which would re-enter this call_once.
    std::call_once(config_once(), [] { config_slot() = std::make_unique<AppConfig>(); });
    return *config_slot();
}

void testing::reload_app_config()
{
    // Uses up the once flag first. Otherwise the next app_config() call would build again and
    // destroy the object made below.
    app_config();
    // The old object is destroyed once the new one exists, so references taken earlier dangle, and
    // URLs stored through the setters are lost.
    config_slot() = std::make_unique<AppConfig>();
}

} // namespace orvane
