#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvane {

/// One row of an ordered pattern table: a lower-case URL fragment and the name it stands for.
struct PatternRow {
    std::string pattern;
    std::string name;
};

struct WeightRow {
    std::string loader;
    int weight;
};

struct GovernanceRules {
    int unmanaged_vendor_severity = 10;
    int potential_unmanaged_severity = 7;
    int privacy_consent_severity = 8;
    int missing_cmp_severity = 10;
    int data_layer_missing_severity = 10;
};

struct VendorCategory {
    std::string name;
    std::vector<std::string> keys;
};

/// The crawl's fixed constants and URL filter lists.
struct CrawlerConfig {
    int REQUEST_TIMEOUT = 15000;
    bool FOLLOW_ROBOT_TEXT = true;
    int MAX_CONCURRENT_PAGES = 1;
    bool HEADLESS_MODE = true;
    std::string USER_AGENT;
    std::string DEFAULT_USER_AGENT;
    std::vector<std::string> USER_AGENTS;
    std::vector<std::string> BLOCK_ASSETS;
    std::vector<std::string> TRACK_NETWORK_TYPES;
    std::vector<std::string> IGNORE_PROTOCOLS;
    std::vector<std::string> IGNORE_EXTENSIONS;
    std::vector<std::string> INFRA_PATTERNS;
    std::vector<std::string> NOISE_PATTERNS;
};

/**
 * The application's fixed configuration: vendor tables, crawl constants, identity and endpoints.
 *
 * Everything is constant after start-up except the two download URLs, which the update service
 * replaces at run time (hence their locked accessors). Deployment values (web app, Firebase and
 * PostHog endpoints and keys, the excluded domain marker) take their build-time defaults and can
 * be overridden by environment variables of the same name prefixed with "ORVANE_".
 */
struct AppConfig {
    std::vector<PatternRow> SIGNATURES;
    std::vector<PatternRow> MANAGED_CONTAINERS;
    std::vector<WeightRow> PRIORITY_WEIGHTS;
    GovernanceRules GOVERNANCE_RULES;
    std::vector<VendorCategory> VENDOR_CATEGORIES;
    CrawlerConfig CRAWLER;

    std::string APP_NAME;
    std::string VERSION;
    std::string BUILD_DATE;
    std::string WEB_URL;
    std::string UPDATE_URL;
    std::string FIREBASE_STORAGE_BASE;
    std::string FIREBASE_PROJECT_ID;
    std::string FIREBASE_API_KEY;

    // Deployment endpoints of the cloud and analytics services.
    std::string IDENTITY_TOOLKIT_BASE;
    std::string IDENTITY_TOOLKIT_V3_BASE;
    std::string SECURE_TOKEN_BASE;
    std::string FIRESTORE_BASE;
    std::string POSTHOG_KEY;
    std::string POSTHOG_HOST;
    std::string EXCLUDED_DOMAIN_MARKER;

    /// Weight of a loader text; any loader not in `PRIORITY_WEIGHTS` weighs 1.
    int priority_weight(std::string_view loader) const;

    std::string DOWNLOAD_URL() const;
    std::string PORTABLE_URL() const;
    void set_download_url(std::string url) const;
    void set_portable_url(std::string url) const;

    /// Builds the configuration from the tables and the current environment.
    AppConfig();
    AppConfig(const AppConfig&) = delete;
    AppConfig& operator=(const AppConfig&) = delete;

private:
    mutable std::mutex url_mutex_;
    mutable std::string download_url_;
    mutable std::string portable_url_;
};

/// The process-wide configuration, built on first use.
const AppConfig& app_config();

namespace testing {
/// Rebuilds the process-wide configuration from the current environment. Tests only: callers
/// must make sure no other thread reads the configuration meanwhile.
void reload_app_config();
} // namespace testing

} // namespace orvane

/// The catalogue as every part of the program names it.
#define APP_CONFIG (::orvane::app_config())
