#pragma once

#include <string_view>

// Hosts of outside parties that the analysis rules name directly (the same values the catalogue's
// tables are written with). All lower case, so they match lower-cased URLs.
namespace orvane::vendor_hosts {

inline constexpr std::string_view GTM_SCRIPT_HOST = "www.googletagmanager.com";
inline constexpr std::string_view GTM_DOMAIN = "googletagmanager.com";
inline constexpr std::string_view TEALIUM_CDN_DOMAIN = "tiqcdn.com";
inline constexpr std::string_view TEALIUM_TAG_CDN_HOST = "tags.tiqcdn.com";
inline constexpr std::string_view TEALIUM_COLLECT_HOST = "collect.tealiumiq.com";
inline constexpr std::string_view ADOBE_LAUNCH_HOST = "assets.adobedtm.com";
inline constexpr std::string_view SEGMENT_CDN_HOST = "cdn.segment.com";
inline constexpr std::string_view GA_COLLECT_DOMAIN = "google-analytics.com";
inline constexpr std::string_view GA_SECOND_COLLECT_HOST = "analytics.google.com";
inline constexpr std::string_view DOUBLECLICK_DOMAIN = "doubleclick.net";
inline constexpr std::string_view GOOGLE_AD_SERVICES_DOMAIN = "googleadservices.com";
inline constexpr std::string_view GOOGLE_MAIN_DOMAIN = "google.com";
inline constexpr std::string_view CONTENTSQUARE_COLLECT_HOST = "c.contentsquare.net";
inline constexpr std::string_view ADOBE_AUDIENCE_MANAGER_DOMAIN = "demdex.net";
inline constexpr std::string_view ADOBE_EDGE_DOMAIN = "adobedc.net";
inline constexpr std::string_view ADOBE_OLD_COLLECT_DOMAIN = "2o7.net";
inline constexpr std::string_view ADOBE_SC_COLLECT_HOST = "sc.omtrdc.net";

/// The loopback host's name: requests to it are never counted as third-party.
inline constexpr std::string_view LOCAL_HOST_NAME = "localhost";

} // namespace orvane::vendor_hosts
