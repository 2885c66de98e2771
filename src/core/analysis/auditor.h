#pragma once

#include "core/config.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

/// The five ways a request can have been loaded, as findings name them.
namespace loaders {
inline constexpr std::string_view AUTHORIZED_TAG_MANAGER = "Authorized Tag Manager";
inline constexpr std::string_view MANAGED_VIA_ID = "Managed (Verified via ID)";
inline constexpr std::string_view FIRST_PARTY = "First-Party (Hardcoded)";
inline constexpr std::string_view HTML_PARSER = "HTML / Parser";
inline constexpr std::string_view ROGUE = "Unauthorized / Rogue";
} // namespace loaders

/// The governance issues a finding can carry.
namespace finding_issues {
inline constexpr std::string_view NONE = "None";
inline constexpr std::string_view SHADOW_TAG = "Hardcoded / Shadow Tag";
inline constexpr std::string_view POTENTIAL_UNMANAGED = "Potential Unmanaged";
inline constexpr std::string_view BEFORE_CONSENT = "Privacy: Fired Before Consent";
} // namespace finding_issues

inline constexpr std::string_view UNKNOWN_VENDOR = "Unknown";

/**
 * The verdict on one captured request.
 *
 * `name`, `loader` and `issue` view texts that live as long as the program (the auditor's
 * compiled tables or the constants above); do not point them at shorter-lived strings.
 */
struct RequestFinding {
    std::string_view name = UNKNOWN_VENDOR;
    std::optional<std::string> page_detected;
    std::string url;
    std::string_view loader = loaders::HTML_PARSER;
    bool is_managed = false;
    std::string_view issue = finding_issues::NONE;
    int pillar = 5;
    int severity = 0;
    std::int64_t execution_order = 0;
    int priority_weight = 1;
};
/// The finding record: name, page_detected, url, loader, is_managed, issue, pillar, severity,
/// execution_order, priority_weight.
void to_json(nlohmann::ordered_json& out, const RequestFinding& finding);

/// One health problem found by a scorer.
struct HealthIssue {
    int severity = 0;
    std::string description;
    std::string details;
};
/// {severity, description, details}
void to_json(nlohmann::ordered_json& out, const HealthIssue& issue);

/// A pillar score from 0 to 100 (higher is healthier) and its issues in the order found.
struct HealthScore {
    int score = 0;
    std::vector<HealthIssue> issues;
};

/// The consent verdict: severity 0 with no description and null details when a CMP is present.
struct ConsentHealth {
    int severity = 0;
    std::optional<std::string> description;
    /// null, or the map {"details": text}
    nlohmann::ordered_json details;
};

/// An analytics event read out of a collection request's URL.
struct DetectedEvent {
    std::string vendor;
    std::string type;
    /// Event parameters in the order set (only ContentSquare fills it, with "url").
    std::vector<std::pair<std::string, std::string>> data;
    std::optional<std::string> tracking_id;
    std::optional<std::string> project_id;
    std::optional<std::string> id;
};
/// {vendor, type, data, then tracking_id / project_id / id where set}
void to_json(nlohmann::ordered_json& out, const DetectedEvent& event);

/// One captured request as the classification reads it, with what is known of its page.
struct RequestToClassify {
    RequestToClassify(std::string_view url, std::string_view page_domain) : url(url), page_domain(page_domain) {}

    std::string_view url;
    /// The crawl's base domain.
    std::string_view page_domain;
    std::int64_t execution_order = 0;
    /// The DevTools Protocol initiator object; none when absent or null.
    const nlohmann::ordered_json* initiator = nullptr;
    /// The container IDs that count as managed (empty entries are ignored).
    std::span<const std::string> authorized_ids;
    /// The page the request was seen on, recorded in the finding.
    std::optional<std::string_view> page_url;
    bool consent_active = false;
    /// Infrastructure requests never become findings.
    bool is_infra = false;
};

/**
 * Classifies captured requests, scores pillar health and detects analytics events.
 *
 * Stateless: every operation is a pure function of its arguments and the constant catalogue,
 * whose pattern tables are compiled once on first use and never change afterwards, so all of it
 * may be called from any thread without locks.
 */
class TagAuditor {
public:
    using Json = nlohmann::ordered_json;

    TagAuditor() = delete;

    // --- Request classification ---

    /// The finding for one request, or nothing for infrastructure, noise and the site's own resources.
    static std::optional<RequestFinding> process_request(const RequestToClassify& request);

    /// The lower-cased URLs of the initiator's call frames, walking the whole asynchronous parent
    /// chain, then the initiator's own URL.
    static std::vector<std::string> get_stack_urls(const Json& initiator);
    /// Every signature pattern, then every managed-container pattern, as written in the catalogue.
    static std::vector<std::string> get_all_signatures();
    static int calculate_script_priority(std::string_view loader);
    /// Whether the URL is the container loader script itself rather than a tag it fired.
    static bool _is_actual_container(std::string_view vendor, std::string_view url);
    /// The vendor account, container or project ID the URL carries, if any.
    static std::optional<std::string> _extract_id_from_url(std::string_view url, std::string_view vendor);
    /// The signature table with lower-cased patterns, in catalogue order.
    static std::vector<PatternRow> compile_patterns();
    /// The table `compile_patterns` built when the auditor was first used.
    static const std::vector<PatternRow>& COMPILED_SIGNATURES();

    // --- Health scoring ---

    static HealthScore score_performance_health(int third_party_count, int script_count, int blocking_count,
                                                int redundant_count, int analytics_count, int pages_analyzed = 1);
    /// `dl_data`: a data-layer map (has_datalayer, gtm, tealium, digitalData, detected_type, type,
    /// tealium_data); `events`: a list of event maps (name, data); `url`: the page URL.
    static HealthScore score_data_layer_health(const Json& dl_data, const Json& events, std::string_view url);
    /// `consent`: a map with `detected`.
    static ConsentHealth score_consent_health(const Json& consent);

    // --- Event detection (the bodies are accepted for the callers' sake; no detector reads them) ---

    static std::optional<DetectedEvent> detect_event_from_request(std::string_view url,
                                                                  const Json* request_body = nullptr,
                                                                  const Json* response_body = nullptr);
    static std::optional<DetectedEvent> detect_tealium_event(std::string_view url, const Json* request_body = nullptr,
                                                             const Json* response_body = nullptr);
    static std::optional<DetectedEvent> detect_ga4_event(std::string_view url, const Json* request_body = nullptr,
                                                         const Json* response_body = nullptr);
    static std::optional<DetectedEvent> detect_adobe_analytics_event(std::string_view url,
                                                                     const Json* request_body = nullptr,
                                                                     const Json* response_body = nullptr);
    static std::optional<DetectedEvent> detect_contentsquare_event(std::string_view url,
                                                                   const Json* request_body = nullptr,
                                                                   const Json* response_body = nullptr);
};

namespace auditor_detail {
/// `_extract_id_from_url` for a URL that is already lower-cased.
std::optional<std::string> extract_id_lowered(std::string_view lowered_url, std::string_view vendor);
/// Rule 2 of the ID table alone: a Google Analytics `id`/`tid` beginning "G-" or "UA-".
std::optional<std::string> google_analytics_id(std::string_view lowered_url);
} // namespace auditor_detail

} // namespace orvane
