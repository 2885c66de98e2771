// The processed page result and its five-pillar summary.
#include "core/analysis/page_result.h"

#include "core/config.h"
#include "core/logger.h"
#include "core/text_util.h"
#include "core/vendor_hosts.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <unordered_set>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

/// Distinct texts in order of first appearance.
class OrderedNames {
public:
    void add(std::string_view name)
    {
        if (seen_.insert(name).second) {
            names_.push_back(name);
        }
    }
    std::size_t size() const { return names_.size(); }
    const std::vector<std::string_view>& names() const { return names_; }
    bool contains(std::string_view name) const { return seen_.count(name) > 0; }

private:
    std::unordered_set<std::string_view> seen_;
    std::vector<std::string_view> names_;
};

const Json& list_or_empty(const Json& object, std::string_view key)
{
    static const Json empty_list = Json::array();
    if (object.is_object()) {
        if (const auto it = object.find(key); it != object.end()) {
            return *it;
        }
    }
    return empty_list;
}

/// The analytics map without the placeholder "Detected" entries of ContentSquare. The page-auditor
/// script runs inside the page, so its result may hold anything: only a map of lists is a page
/// result's analytics record, and any other value (which the aggregator would refuse, losing the
/// page) is left out.
Json clean_analytics(const Json& dom)
{
    const auto it = dom.find("analytics");
    if (it == dom.end() || !it->is_object()) {
        return Json::object();
    }
    Json analytics = Json::object();
    for (const auto& [vendor, items] : it->items()) {
        if (items.is_array()) {
            analytics[vendor] = items;
        }
    }
    if (const auto cs = analytics.find("contentsquare"); cs != analytics.end()) {
        Json kept = Json::array();
        for (const auto& item : *cs) {
            if (!(item.is_object() && text_member(item, "id") == "Detected")) {
                kept.push_back(item);
            }
        }
        *cs = std::move(kept);
    }
    return analytics;
}

Json consent_record(const Json& consent)
{
    Json record = Json::object();
    record["detected"] = truthy(member_or_null(consent, "detected"));
    const auto& provider = member_or_null(consent, "provider");
    record["provider"] = provider.is_string() ? provider : Json(nullptr);
    return record;
}

/// An event's type as text; a missing or null type reads as empty.
std::string event_type(const Json& event)
{
    const auto& type = member_or_null(event, "type");
    return type.is_null() ? std::string() : json_as_text(type);
}

bool contains_any(std::string_view text, std::span<const std::string_view> parts)
{
    for (const auto part : parts) {
        if (text.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

Json PageResultProcessor::_calculate_pillar_metrics(const std::vector<RequestFinding>& findings,
                                                    const std::vector<NetworkEntry>& network,
                                                    const std::vector<NetworkEvent>& network_events, const Json& dom,
                                                    std::string_view url, bool /*consent_given*/)
{
    const Json& consent = member_or_null(dom, "consent");
    const Json& data_layers = member_or_null(dom, "data_layers");
    const Json& dom_events_member = member_or_null(dom, "events");
    static const Json no_events = Json::array();
    const Json& dom_events = dom_events_member.is_array() ? dom_events_member : no_events;

    // --- Events: the page-auditor's, then the ones read from requests ---
    std::vector<std::string> types;
    types.reserve(dom_events.size() + network_events.size());
    for (const auto& event : dom_events) {
        types.push_back(event_type(event));
    }
    for (const auto& event : network_events) {
        types.push_back(event.type);
    }
    const std::size_t total_events = types.size();
    bool has_ecommerce = false;
    bool any_view = false;
    std::size_t typed = 0;
    std::unordered_set<std::string_view> distinct_types;
    for (const auto& type : types) {
        const std::string lowered = ascii_lower(type);
        has_ecommerce =
            has_ecommerce || lowered.find("ecom") != std::string::npos || lowered.find("purchase") != std::string::npos;
        any_view = any_view || lowered.find("view") != std::string::npos;
        if (!type.empty()) {
            ++typed;
            distinct_types.insert(type);
        }
    }
    const std::size_t duplicate_events = typed - distinct_types.size();

    Json tealium_event = nullptr;
    const Json& tealium_data = member_or_null(data_layers, "tealium_data");
    if (tealium_data.is_object() && !tealium_data.empty()) {
        for (const auto key : {"tealium_event", "ut.event"}) {
            if (truthy(member_or_null(tealium_data, key))) {
                tealium_event = tealium_data.at(key);
                break;
            }
        }
    }
    const bool has_datalayer = truthy(member_or_null(data_layers, "has_datalayer")) ||
                               truthy(member_or_null(data_layers, "gtm")) ||
                               truthy(member_or_null(data_layers, "tealium"));
    const bool has_page_info =
        (tealium_event.is_string() && tealium_event.get_ref<const std::string&>() == "view") || any_view;

    // --- Findings ---
    static constexpr std::string_view CONFLICTING[] = {"Google Analytics", "GA4", "Adobe Analytics", "Mixpanel",
                                                       "Amplitude"};
    static constexpr std::string_view ANALYTICS[] = {"Google Analytics", "GA4",  "Adobe Analytics", "Mixpanel",
                                                     "Amplitude",        "Heap", "ContentSquare"};
    static constexpr std::string_view SHADOW_PIXELS[] = {"Google Ads",      "Meta Pixel",    "TikTok Pixel",
                                                         "Pinterest Tag",   "Twitter Pixel", "Snapchat Pixel",
                                                         "LinkedIn Insight"};

    OrderedNames all_names;
    OrderedNames unmanaged_names;
    OrderedNames rogue_names;
    OrderedNames hardcoded_names;
    std::unordered_map<std::string_view, std::size_t> url_counts;
    std::unordered_map<std::string_view, std::unordered_set<std::string_view>> urls_by_vendor;
    int pre_consent = 0;
    int shadow_pixels = 0;
    int inline_tracking = 0;
    for (const auto& finding : findings) {
        all_names.add(finding.name);
        ++url_counts[finding.url];
        if (finding.name != UNKNOWN_VENDOR) {
            urls_by_vendor[finding.name].insert(finding.url);
        }
        if (finding.issue == finding_issues::BEFORE_CONSENT) {
            ++pre_consent;
        }
        if (finding.is_managed) {
            continue;
        }
        unmanaged_names.add(finding.name);
        if (finding.loader == loaders::ROGUE) {
            rogue_names.add(finding.name);
        }
        if (finding.loader == loaders::FIRST_PARTY) {
            hardcoded_names.add(finding.name);
            ++inline_tracking;
        }
        if (std::find(std::begin(SHADOW_PIXELS), std::end(SHADOW_PIXELS), finding.name) != std::end(SHADOW_PIXELS)) {
            ++shadow_pixels;
        }
    }
    int duplicate_scripts = 0;
    for (const auto& [script_url, count] : url_counts) {
        duplicate_scripts += count > 1 ? 1 : 0;
    }
    int redundant_pixels = 0;
    for (const auto& [vendor, urls] : urls_by_vendor) {
        redundant_pixels += urls.size() > 1 ? 1 : 0;
    }
    int conflicting = 0;
    for (const auto name : CONFLICTING) {
        conflicting += all_names.contains(name) ? 1 : 0;
    }
    int analytics_overlap = 0;
    for (const auto name : all_names.names()) {
        analytics_overlap += contains_any(name, ANALYTICS) ? 1 : 0;
    }

    // --- Network ---
    const std::string& marker = APP_CONFIG.EXCLUDED_DOMAIN_MARKER;
    std::unordered_set<std::string_view> domains;
    int blocking = 0;
    for (const auto& entry : network) {
        blocking += entry.blocking ? 1 : 0;
        // An empty marker would exclude every domain; it excludes none.
        const bool excluded = (!marker.empty() && entry.domain.find(marker) != std::string::npos) ||
                              entry.domain.find(vendor_hosts::LOCAL_HOST_NAME) != std::string::npos;
        if (!excluded) {
            domains.insert(entry.domain);
        }
    }
    const int script_count = static_cast<int>(findings.size());
    const HealthScore performance = TagAuditor::score_performance_health(
        static_cast<int>(domains.size()), script_count, blocking, redundant_pixels, analytics_overlap, 1);

    // --- The record ---
    Json result = Json::object();
    result["url"] = url;
    Json& scripts = result["scripts"] = Json::array();
    for (const auto& finding : findings) {
        scripts.push_back(finding);
    }
    Json& listed = result["network"] = Json::array();
    for (std::size_t i = 0; i < network.size() && i < MAX_NETWORK_ENTRIES; ++i) {
        listed.push_back(network[i]);
    }
    const auto tag_managers_it = dom.find("tag_managers");
    const Json tag_managers = tag_managers_it != dom.end() ? *tag_managers_it : Json::object();
    result["tag_managers"] = tag_managers;

    Json audit_results = Json::object();
    Json& containers = audit_results["tag_managers"] = Json::object();
    for (const auto key : {"gtm", "tealium", "adobe_launch"}) {
        containers[key] = list_or_empty(tag_managers, key);
    }
    audit_results["analytics"] = clean_analytics(dom);
    audit_results["consent"] = consent_record(consent);
    result["audit_results"] = std::move(audit_results);

    Json audit_data = Json::object();
    Json& event_list = audit_data["events"] = Json::array();
    for (std::size_t i = 0; i < dom_events.size() && event_list.size() < MAX_EVENTS; ++i) {
        event_list.push_back(dom_events[i]);
    }
    for (std::size_t i = 0; i < network_events.size() && event_list.size() < MAX_EVENTS; ++i) {
        event_list.push_back(network_events[i]);
    }
    audit_data["consent"] = consent_record(consent);
    Json& dl_health = audit_data["dlHealth"] = Json::object();
    dl_health["has_datalayer"] = has_datalayer;
    dl_health["has_ecommerce_events"] = has_ecommerce;
    dl_health["event_duplicates"] = duplicate_events;
    dl_health["schema_consistent"] = has_datalayer && total_events > 0;
    dl_health["has_page_info"] = has_page_info;
    dl_health["tealium_event"] = tealium_event;
    result["audit-data"] = std::move(audit_data);

    const bool cmp_detected = truthy(member_or_null(consent, "detected"));
    int managers_present = 0;
    for (const auto key : {"gtm", "tealium", "adobe_launch"}) {
        managers_present += truthy(list_or_empty(tag_managers, key)) ? 1 : 0;
    }

    Json summary = Json::object();
    Json& tracking = summary["1_tracking_integrity"] = Json::object();
    tracking["duplicate_scripts"] = duplicate_scripts;
    tracking["orphan_scripts"] = rogue_names.size();
    tracking["conflicting_analytics"] = conflicting > 1;
    tracking["hardcoded_tags"] = hardcoded_names.size();
    tracking["unmanaged_vendors"] = unmanaged_names.size();
    tracking["unmanaged_vendor_list"] = unmanaged_names.names();
    Json& consent_pillar = summary["2_consent_privacy"] = Json::object();
    consent_pillar["cmp_detected"] = cmp_detected;
    consent_pillar["pre_consent_firings"] = pre_consent;
    consent_pillar["cmp_provider"] = consent_record(consent)["provider"];
    Json& data_layer = summary["3_data_layer_quality"] = Json::object();
    data_layer["has_datalayer"] = has_datalayer;
    data_layer["total_events"] = total_events;
    data_layer["duplicate_events"] = duplicate_events;
    data_layer["has_ecommerce"] = has_ecommerce;
    data_layer["quality_score"] =
        _calculate_dl_quality_score(has_datalayer, total_events, duplicate_events, has_page_info);
    Json& perf = summary["4_performance"] = Json::object();
    perf["third_party_domains"] = domains.size();
    perf["blocking_scripts"] = blocking;
    perf["total_scripts"] = script_count;
    perf["tag_bloat_score"] = std::min(script_count, 100);
    perf["redundant_pixels"] = redundant_pixels;
    perf["analytics_overlap"] = analytics_overlap;
    perf["quality_score"] = performance.score;
    perf["issues"] = performance.issues;
    Json& governance = summary["5_governance"] = Json::object();
    governance["multiple_tag_managers"] = managers_present > 1;
    governance["shadow_pixels"] = shadow_pixels;
    governance["inline_tracking"] = inline_tracking;
    governance["vendor_count"] = all_names.size();
    result["pillar_summary"] = std::move(summary);

    const std::size_t manager_count =
        tag_managers.is_object() || tag_managers.is_array() ? tag_managers.size() : std::size_t{0};
    logger().log("Pillar summary for " + std::string(url) + ": Tracking=" + std::to_string(unmanaged_names.size()) +
                     " unmanaged, Consent=" + (cmp_detected ? "Present" : "Missing") + ", DataLayer=" +
                     (has_datalayer ? "True" : "False") + ", Performance=" + std::to_string(performance.score) +
                     "%, Governance=" + std::to_string(manager_count) + " tag managers",
                 LogLevel::Info, "Crawler");
    return result;
}

} // namespace orvane
