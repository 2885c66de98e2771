// Analytics events read out of collection request URLs.
#include "core/analysis/auditor.h"

#include "core/text_util.h"
#include "core/vendor_hosts.h"

namespace orvane {

namespace {

// The comparison is case-sensitive, and the detectors below hand over the URL without lower-casing
// it.
bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Holds when `path` follows directly after some occurrence of `host`. Later occurrences are tried
// too, because the first may be followed by other text, for example a port.
bool contains_host_path(std::string_view url, std::string_view host, std::string_view path)
{
    for (auto pos = url.find(host); pos != std::string_view::npos; pos = url.find(host, pos + 1)) {
        if (url.substr(pos + host.size()).starts_with(path)) {
            return true;
        }
    }
    return false;
}

/// Calls `visit(key, value)` for each "key=value" piece of the query: the text after the first
/// "?" up to the next "?", split on "&"; pieces without "=" are skipped.
template <typename Visit>
void for_each_query_pair(std::string_view url, Visit visit)
{
    const auto mark = url.find('?');
    if (mark == std::string_view::npos) {
        return;
    }
    auto query = url.substr(mark + 1);
    // Cutting at a second "?" keeps whatever follows it out of the last value.
    query = query.substr(0, query.find('?'));
    while (true) {
        const auto amp = query.find('&');
        const auto piece = query.substr(0, amp);
        // Only the first "=" splits a piece, so "a=b=c" is visited as key "a" with value "b=c",
        // and "a=" gives an empty value.
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            visit(piece.substr(0, eq), piece.substr(eq + 1));
        }
        // The last piece has no "&" behind it; it has been visited by now, and `amp + 1` would
        // wrap to zero and loop forever.
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
}

} // namespace

std::optional<DetectedEvent> TagAuditor::detect_tealium_event(std::string_view url, const Json*, const Json*)
{
    namespace vh = vendor_hosts;
    // The collect host is enough on its own, while the CDN domain also serves other paths and
    // counts only with "/event" right behind it.
    if (!contains(url, vh::TEALIUM_COLLECT_HOST) && !contains_host_path(url, vh::TEALIUM_CDN_DOMAIN, "/event")) {
        return std::nullopt;
    }
    DetectedEvent event{"Tealium iQ", "unknown", {}, {}, {}, {}};
    static constexpr std::string_view MARK = "tealium_event=";
    // Searches the whole URL rather than parsed query pairs, and the value is stored without
    // percent-decoding.
    if (const auto pos = url.find(MARK); pos != std::string_view::npos) {
        const auto rest = url.substr(pos + MARK.size());
        // An empty value names no event: the type stays "unknown".
        if (const auto value = rest.substr(0, rest.find('&')); !value.empty()) {
            event.type = std::string(value);
        }
    }
    // Runs after the parameter was read and overrides it: "/view?tealium_event=purchase" ends as
    // "view". A URL that matches both the view and the link tests is a view.
    if (contains(url, "/view") || contains(url, "event=view")) {
        event.type = "view";
    } else if (contains(url, "/link") || contains(url, "event=link")) {
        event.type = "link";
    }
    return event;
}

std::optional<DetectedEvent> TagAuditor::detect_ga4_event(std::string_view url, const Json*, const Json*)
{
    namespace vh = vendor_hosts;
    if (!contains_host_path(url, vh::GA_COLLECT_DOMAIN, "/g/collect") &&
        !contains_host_path(url, vh::GA_SECOND_COLLECT_HOST, "/g/collect")) {
        return std::nullopt;
    }
    DetectedEvent event{"Google Analytics 4", "page_view", {}, {}, {}, {}};
    // Without an "en" pair the type stays "page_view". When a key repeats, the last pair wins,
    // since each visit overwrites the field. The event name is percent-decoded, the measurement ID
    // is kept as it stands in the URL.
    for_each_query_pair(url, [&event](std::string_view key, std::string_view value) {
        if (key == "en") {
            event.type = percent_decode(value);
        } else if (key == "tid") {
            event.tracking_id = std::string(value);
        }
    });
    return event;
}

std::optional<DetectedEvent> TagAuditor::detect_adobe_analytics_event(std::string_view url, const Json*, const Json*)
{
    namespace vh = vendor_hosts;
    if (!contains(url, vh::ADOBE_AUDIENCE_MANAGER_DOMAIN) && !contains(url, vh::ADOBE_EDGE_DOMAIN) &&
        !contains(url, vh::ADOBE_OLD_COLLECT_DOMAIN) && !contains(url, vh::ADOBE_SC_COLLECT_HOST)) {
        return std::nullopt;
    }
    DetectedEvent event{"Adobe Analytics", "unknown", {}, {}, {}, {}};
    for_each_query_pair(url, [&event](std::string_view key, std::string_view value) {
        if (key != "pe") {
            return;
        }
        // Both link kinds are matched as substrings, with "lnk_o" tested first. Other values
        // become the type unchanged, and without a "pe" pair it stays "unknown".
        if (contains(value, "lnk_o")) {
            event.type = "custom_link";
        } else if (contains(value, "lnk_d")) {
            event.type = "download_link";
        } else {
            event.type = std::string(value);
        }
    });
    return event;
}

std::optional<DetectedEvent> TagAuditor::detect_contentsquare_event(std::string_view url, const Json*, const Json*)
{
    if (!contains(url, vendor_hosts::CONTENTSQUARE_COLLECT_HOST)) {
        return std::nullopt;
    }
    DetectedEvent event{"ContentSquare", "pageview", {}, {}, {}, {}};
    for_each_query_pair(url, [&event](std::string_view key, std::string_view value) {
        if (key == "pid") {
            // One parameter fills both fields, so the JSON record carries the same value under
            // "project_id" and "id".
            event.project_id = std::string(value);
            event.id = std::string(value);
        } else if (key == "url") {
            const std::string decoded = percent_decode(value);
            // `data` is a list used as a map: a repeated "url" replaces the earlier value in
            // place, which keeps the name unique. The `return` leaves only the visitor, and the
            // remaining pairs are still visited.
            for (auto& [name, existing] : event.data) {
                if (name == "url") {
                    existing = decoded;
                    return;
                }
            }
            event.data.emplace_back("url", decoded);
        }
    });
    return event;
}

std::optional<DetectedEvent> TagAuditor::detect_event_from_request(std::string_view url, const Json* request_body,
                                                                   const Json* response_body)
{
    // The order decides when a URL fits several vendors: the first detector that returns an event
    // wins and the later ones are not asked.
    for (const auto detect : {&TagAuditor::detect_tealium_event, &TagAuditor::detect_ga4_event,
                              &TagAuditor::detect_adobe_analytics_event, &TagAuditor::detect_contentsquare_event}) {
        if (auto event = detect(url, request_body, response_body)) {
            return event;
        }
    }
    return std::nullopt;
}

// `ordered_json` writes keys in insertion order, so the order of these statements is the order of
// the record. "data" is present even when empty; the three IDs appear only when set.
void to_json(nlohmann::ordered_json& out, const DetectedEvent& event)
{
    out = nlohmann::ordered_json::object();
    out["vendor"] = event.vendor;
    out["type"] = event.type;
    // `data` refers to a member inside `out`. Adding further keys to an `ordered_json` can move
    // its members, so the loop must finish before the IDs are added.
    auto& data = out["data"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : event.data) {
        data[name] = value;
    }
    if (event.tracking_id) {
        out["tracking_id"] = *event.tracking_id;
    }
    if (event.project_id) {
        out["project_id"] = *event.project_id;
    }
    if (event.id) {
        out["id"] = *event.id;
    }
}

} // namespace orvane
