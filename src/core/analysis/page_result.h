#pragma once

#include "core/analysis/auditor.h"
#include "core/analysis/url_filters.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

/// One captured request as the Network tab lists it.
struct NetworkEntry {
    std::string url;
    std::string domain;
    std::string type;
    std::int64_t status = 0;
    std::string vendor;
    std::string loader;
    /// nullopt when the request has no finding (written as the text "Unknown")
    std::optional<bool> is_managed;
    bool blocking = false;
};
/// {url, domain, type, status, vendor, loader, is_managed, blocking}
void to_json(nlohmann::ordered_json& out, const NetworkEntry& entry);

/// The network entry of a captured request and its finding (null when it has none).
NetworkEntry make_network_entry(std::string_view url, std::string_view type, std::int64_t status,
                                const RequestFinding* finding);

/// A detected analytics event as the page result lists it.
struct NetworkEvent {
    std::string vendor;
    std::string type;
    /// the request's capture position, not a time
    std::int64_t timestamp = 0;
    std::optional<std::string> project_id;
    std::optional<std::string> tracking_id;
    std::optional<std::string> id;
    /// present only when the detected event carried parameters
    std::optional<std::vector<std::pair<std::string, std::string>>> data;
};
/// {vendor, type, timestamp, then project_id / tracking_id / id where non-empty, then data if present}
void to_json(nlohmann::ordered_json& out, const NetworkEvent& event);

NetworkEvent make_network_event(const DetectedEvent& detected, std::int64_t order);

/// Raised when a raw page record cannot be processed (its page-auditor result is not a map); the
/// crawl engine lets it end the crawl through the scan worker's error path.
class PageProcessingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * Turns a raw page record into the processed page result: findings, network entries and events,
 * the page-auditor's containers and analytics, and the page's five-pillar summary.
 *
 * Holds what the crawl engine knows about the crawl (base domain, authorised IDs) and where its
 * diagnostic lines go. Pure apart from the one INFO pillar-summary line written to the logger;
 * safe to use from any thread.
 */
class PageResultProcessor {
public:
    using Json = nlohmann::ordered_json;

    explicit PageResultProcessor(std::string base_domain = {}, std::vector<std::string> authorized_ids = {},
                                 LogSink log = {});

    /**
     * The processed page result of a raw page record (url, new_urls, raw_requests, raw_dom_data,
     * consent_given), or nothing when there is no record (null or empty). Members that are absent
     * take their defaults. Throws PageProcessingError when `raw_dom_data` is present but not a map,
     * or when the record itself is not a map.
     */
    std::optional<Json> _process_raw_result(const Json& raw) const;

    /// The first page URL found in the page-auditor events, then in its consent record, that is
    /// not a network endpoint; `fallback` when there is none.
    std::string _extract_real_page_url(const Json& dom, std::string_view fallback) const;

    /**
     * Assembles the processed page result from findings (already sorted by execution order), all
     * network entries (only the first 100 are listed; all are counted), the network events and
     * the page-auditor result; logs the INFO pillar-summary line.
     */
    static Json _calculate_pillar_metrics(const std::vector<RequestFinding>& findings,
                                          const std::vector<NetworkEntry>& network,
                                          const std::vector<NetworkEvent>& network_events, const Json& dom,
                                          std::string_view url, bool consent_given);

    static int _calculate_dl_quality_score(bool has_datalayer, std::size_t event_count, std::size_t duplicate_events,
                                           bool has_page_info);

    static constexpr std::size_t MAX_NETWORK_ENTRIES = 100;
    static constexpr std::size_t MAX_EVENTS = 50;

private:
    void log(std::string_view message, LogLevel level) const;

    std::string base_domain_;
    std::vector<std::string> authorized_ids_;
    LogSink log_;
};

} // namespace orvane
