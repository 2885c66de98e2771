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
    // The set decides whether a name is new and the vector keeps its place. Neither copies the
    // text, so the strings behind the views must outlive this object.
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

// Returns a reference into `object`, or to a shared empty array when the key is missing or
// `object` is not a JSON object. The value found is handed back whatever its type, so callers must
// not assume an array.
const Json& list_or_empty(const Json& object, std::string_view key)
{
    // Static, so the returned reference stays valid after the call.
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
    // `find` on a JSON value that is not an object gives `end()`, so an odd `dom` ends in the
    // empty map too.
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
    // The key stays even when its list ends up empty. Two items with the ids "Detected" and "77"
    // leave a list holding the second; items that are not objects are kept as they are.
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

// Reduces the auditor's consent value to a fixed shape: both keys are present whatever came in,
// `detected` is a plain boolean, and a provider that is not a string becomes null.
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

// Case-sensitive substring test that stops at the first part found; with no parts the answer is
// false.
bool contains_any(std::string_view text, std::span<const std::string_view> parts)
{
    for (const auto part : parts) {
        if (text.find(part) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

/// What the page's events say: the page-auditor's events and the ones read from requests, and the
/// data layers the page-auditor found.
struct EventFacts {
    // Counts events without a type as well, unlike `duplicates`.
    std::size_t total = 0;
    // Typed events beyond the first of their type: "view", "view", "click" give 3 - 2 = 1.
    std::size_t duplicates = 0;
    bool has_ecommerce = false;
    bool has_datalayer = false;
    bool has_page_info = false;
    // Keeps the JSON value as found, so it may be something other than a string; null when no
    // usable value exists.
    Json tealium_event = nullptr;

    // Gathers the types from both sources into one list first, so that the same tests and the same
    // duplicate count cover them together. `dom_events` is expected to be an array, which the
    // caller ensures.
    EventFacts(const Json& dom_events, const std::vector<NetworkEvent>& network_events, const Json& data_layers)
    {
        std::vector<std::string> types;
        types.reserve(dom_events.size() + network_events.size());
        for (const auto& event : dom_events) {
            types.push_back(event_type(event));
        }
        for (const auto& event : network_events) {
            types.push_back(event.type);
        }
        total = types.size();
        bool any_view = false;
        std::size_t typed = 0;
        // These views point into `types`, which must not grow or change once this set is being
        // filled. They keep the original case, so "View" and "view" are two distinct types even
        // though the keyword tests above them ignore case.
        std::unordered_set<std::string_view> distinct_types;
        for (const auto& type : types) {
            const std::string lowered = ascii_lower(type);
            has_ecommerce = has_ecommerce || lowered.find("ecom") != std::string::npos ||
                            lowered.find("purchase") != std::string::npos;
            any_view = any_view || lowered.find("view") != std::string::npos;
            // Untyped events stay out of the comparison; otherwise two of them would look like a
            // repeated type.
            if (!type.empty()) {
                ++typed;
                distinct_types.insert(type);
            }
        }
        // Cannot wrap below zero, because each distinct type was counted in `typed` at least once.
        duplicates = typed - distinct_types.size();

        const Json& tealium_data = member_or_null(data_layers, "tealium_data");
        if (tealium_data.is_object() && !tealium_data.empty()) {
            // The order sets the preference: "ut.event" is read when "tealium_event" gives no
            // truthy value.
            for (const auto key : {"tealium_event", "ut.event"}) {
                if (truthy(member_or_null(tealium_data, key))) {
                    tealium_event = tealium_data.at(key);
                    break;
                }
            }
        }
        // One truthy sign of a data layer is enough.
        has_datalayer = truthy(member_or_null(data_layers, "has_datalayer")) ||
                        truthy(member_or_null(data_layers, "gtm")) || truthy(member_or_null(data_layers, "tealium"));
        // The Tealium value must be exactly "view", while an event type need just contain it, so
        // "page_view" counts as an event type but not as the Tealium value. The `is_string` test
        // has to come first because `get_ref` throws on another type.
        has_page_info =
            (tealium_event.is_string() && tealium_event.get_ref<const std::string&>() == "view") || any_view;
    }
};

/// What the findings say about vendors and how they were loaded. Names point into the findings.
struct FindingFacts {
    OrderedNames all_names;
    OrderedNames unmanaged_names;
    OrderedNames rogue_names;
    OrderedNames hardcoded_names;
    // Counts findings, managed ones included.
    int pre_consent = 0;
    // Counts findings, not vendors: three unmanaged requests of one listed pixel add 3.
    int shadow_pixels = 0;
    // Counts the same first-party findings whose distinct names go to `hardcoded_names`, so it is
    // never smaller than that list.
    int inline_tracking = 0;
    // Number of URLs seen more than once, not of surplus requests: a URL seen five times adds 1.
    int duplicate_scripts = 0;
    // Number of known vendors that were reached through two or more different URLs.
    int redundant_pixels = 0;
    int conflicting = 0;
    int analytics_overlap = 0;

    // One pass over the findings fills the name lists and the per-finding counters; the totals
    // that need the complete picture, such as repeated URLs, are worked out from the maps and name
    // lists afterwards.
    explicit FindingFacts(const std::vector<RequestFinding>& findings)
    {
        // Compared with whole names, whereas `ANALYTICS` is searched for inside names. A name such
        // as "Mixpanel EU" would therefore add to the overlap but not to the conflicts.
        static constexpr std::string_view CONFLICTING[] = {"Google Analytics", "GA4", "Adobe Analytics", "Mixpanel",
                                                           "Amplitude"};
        static constexpr std::string_view ANALYTICS[] = {"Google Analytics", "GA4",  "Adobe Analytics", "Mixpanel",
                                                         "Amplitude",        "Heap", "ContentSquare"};
        static constexpr std::string_view SHADOW_PIXELS[] = {"Google Ads",      "Meta Pixel",    "TikTok Pixel",
                                                             "Pinterest Tag",   "Twitter Pixel", "Snapchat Pixel",
                                                             "LinkedIn Insight"};

        std::unordered_map<std::string_view, std::size_t> url_counts;
        std::unordered_map<std::string_view, std::unordered_set<std::string_view>> urls_by_vendor;
        for (const auto& finding : findings) {
            all_names.add(finding.name);
            ++url_counts[finding.url];
            // Unknown vendors share one name, so grouping their unrelated URLs would report them
            // as a single vendor with redundant pixels.
            if (finding.name != UNKNOWN_VENDOR) {
                urls_by_vendor[finding.name].insert(finding.url);
            }
            if (finding.issue == finding_issues::BEFORE_CONSENT) {
                ++pre_consent;
            }
            // Everything above this point covers managed and unmanaged findings; everything below
            // it in the loop covers unmanaged ones.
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
            if (std::find(std::begin(SHADOW_PIXELS), std::end(SHADOW_PIXELS), finding.name) !=
                std::end(SHADOW_PIXELS)) {
                ++shadow_pixels;
            }
        }
        for (const auto& [script_url, count] : url_counts) {
            duplicate_scripts += count > 1 ? 1 : 0;
        }
        for (const auto& [vendor, urls] : urls_by_vendor) {
            redundant_pixels += urls.size() > 1 ? 1 : 0;
        }
        for (const auto name : CONFLICTING) {
            conflicting += all_names.contains(name) ? 1 : 0;
        }
        // Runs over distinct names, so a vendor adds at most 1 however many requests it made or
        // parts it matches.
        for (const auto name : all_names.names()) {
            analytics_overlap += contains_any(name, ANALYTICS) ? 1 : 0;
        }
    }
};

/// The third-party domains the page reached (our own and excluded hosts left out) and the requests
/// that blocked rendering. Domains point into the network entries.
struct NetworkFacts {
    std::unordered_set<std::string_view> domains;
    int blocking = 0;

    explicit NetworkFacts(const std::vector<NetworkEntry>& network)
    {
        const std::string& marker = APP_CONFIG.EXCLUDED_DOMAIN_MARKER;
        for (const auto& entry : network) {
            // Counted before the exclusion test, so blocking requests to excluded hosts are
            // included although their domains are not.
            blocking += entry.blocking ? 1 : 0;
            // An empty marker would exclude every domain; it excludes none.
            const bool excluded = (!marker.empty() && entry.domain.find(marker) != std::string::npos) ||
                                  entry.domain.find(vendor_hosts::LOCAL_HOST_NAME) != std::string::npos;
            if (!excluded) {
                domains.insert(entry.domain);
            }
        }
    }
};

// Turns the finding facts into counts of distinct vendors, except `duplicate_scripts`, which
// counts URLs.
Json tracking_pillar(const FindingFacts& found)
{
    Json tracking = Json::object();
    tracking["duplicate_scripts"] = found.duplicate_scripts;
    tracking["orphan_scripts"] = found.rogue_names.size();
    // One analytics tool cannot conflict with itself, so at least two of the listed names must be
    // present.
    tracking["conflicting_analytics"] = found.conflicting > 1;
    tracking["hardcoded_tags"] = found.hardcoded_names.size();
    tracking["unmanaged_vendors"] = found.unmanaged_names.size();
    // The JSON strings copy the viewed text, so the result no longer depends on the findings.
    tracking["unmanaged_vendor_list"] = found.unmanaged_names.names();
    return tracking;
}

Json consent_pillar(const FindingFacts& found, const Json& consent)
{
    Json pillar = Json::object();
    pillar["cmp_detected"] = truthy(member_or_null(consent, "detected"));
    pillar["pre_consent_firings"] = found.pre_consent;
    // Goes through `consent_record` so that the provider follows the same string-or-null rule as
    // in the audit sections.
    pillar["cmp_provider"] = consent_record(consent)["provider"];
    return pillar;
}

// The score comes in from the caller; the remaining values are copied from the event facts.
Json data_layer_pillar(const EventFacts& events, int quality_score)
{
    Json data_layer = Json::object();
    data_layer["has_datalayer"] = events.has_datalayer;
    data_layer["total_events"] = events.total;
    data_layer["duplicate_events"] = events.duplicates;
    data_layer["has_ecommerce"] = events.has_ecommerce;
    data_layer["quality_score"] = quality_score;
    return data_layer;
}

Json performance_pillar(const FindingFacts& found, const NetworkFacts& reached, int script_count,
                        const HealthScore& health)
{
    Json perf = Json::object();
    perf["third_party_domains"] = reached.domains.size();
    perf["blocking_scripts"] = reached.blocking;
    perf["total_scripts"] = script_count;
    // Capped, so 140 findings give a score of 100 while `total_scripts` still says 140.
    perf["tag_bloat_score"] = std::min(script_count, 100);
    perf["redundant_pixels"] = found.redundant_pixels;
    perf["analytics_overlap"] = found.analytics_overlap;
    perf["quality_score"] = health.score;
    perf["issues"] = health.issues;
    return perf;
}

Json governance_pillar(const FindingFacts& found, const Json& tag_managers)
{
    int managers_present = 0;
    // A missing manager reads as an empty list, and the flag below needs two or more of these
    // three.
    for (const auto key : {"gtm", "tealium", "adobe_launch"}) {
        managers_present += truthy(list_or_empty(tag_managers, key)) ? 1 : 0;
    }
    Json governance = Json::object();
    governance["multiple_tag_managers"] = managers_present > 1;
    governance["shadow_pixels"] = found.shadow_pixels;
    governance["inline_tracking"] = found.inline_tracking;
    // Distinct finding names, with the unknown-vendor name counted as one if it occurs.
    governance["vendor_count"] = found.all_names.size();
    return governance;
}

/// The page-auditor's events then the request events, 50 at most.
Json event_list(const Json& dom_events, const std::vector<NetworkEvent>& network_events, std::size_t limit)
{
    Json events = Json::array();
    // Both loops stop on the size of the shared output, so the page-auditor's events take
    // precedence. With a limit of 50 and 48 such events, two request events still fit.
    for (std::size_t i = 0; i < dom_events.size() && events.size() < limit; ++i) {
        events.push_back(dom_events[i]);
    }
    for (std::size_t i = 0; i < network_events.size() && events.size() < limit; ++i) {
        events.push_back(network_events[i]);
    }
    return events;
}

Json data_layer_health(const EventFacts& events)
{
    Json health = Json::object();
    health["has_datalayer"] = events.has_datalayer;
    health["has_ecommerce_events"] = events.has_ecommerce;
    health["event_duplicates"] = events.duplicates;
    // Needs a data layer and at least one event from either source.
    health["schema_consistent"] = events.has_datalayer && events.total > 0;
    health["has_page_info"] = events.has_page_info;
    health["tealium_event"] = events.tealium_event;
    return health;
}

} // namespace

// Works in two stages. It first derives the event, finding and network facts from the complete
// inputs, then assembles the result from them. The finding and network facts hold views into
// `findings` and `network`, so those must stay unchanged until the summary is built.
Json PageResultProcessor::_calculate_pillar_metrics(const std::vector<RequestFinding>& findings,
                                                    const std::vector<NetworkEntry>& network,
                                                    const std::vector<NetworkEvent>& network_events, const Json& dom,
                                                    std::string_view url, bool /*consent_given*/)
{
    const Json& consent = member_or_null(dom, "consent");
    const Json& dom_events_member = member_or_null(dom, "events");
    // Static, so `dom_events` can be bound by reference in both cases without copying the event
    // list.
    static const Json no_events = Json::array();
    const Json& dom_events = dom_events_member.is_array() ? dom_events_member : no_events;

    const EventFacts events(dom_events, network_events, member_or_null(dom, "data_layers"));
    const FindingFacts found(findings);
    const NetworkFacts reached(network);
    // Each finding counts as one script here, repeated URLs included.
    const int script_count = static_cast<int>(findings.size());
    const HealthScore performance =
        TagAuditor::score_performance_health(static_cast<int>(reached.domains.size()), script_count, reached.blocking,
                                             found.redundant_pixels, found.analytics_overlap, 1);

    // The ordered JSON type keeps insertion order, so the order of the assignments below is the
    // order of the keys in the output.
    Json result = Json::object();
    result["url"] = url;
    // An ordered JSON object stores its members in a vector, so adding a key can move the existing
    // ones. `scripts` must therefore not be used after "network" is added to `result`.
    Json& scripts = result["scripts"] = Json::array();
    for (const auto& finding : findings) {
        scripts.push_back(finding);
    }
    Json& listed = result["network"] = Json::array();
    // The cut affects the listing alone; the domain and blocking counts were taken from all
    // entries.
    for (std::size_t i = 0; i < network.size() && i < MAX_NETWORK_ENTRIES; ++i) {
        listed.push_back(network[i]);
    }
    const auto tag_managers_it = dom.find("tag_managers");
    // Copied as found, whatever its type. The audit section below instead always has the three
    // known keys.
    const Json tag_managers = tag_managers_it != dom.end() ? *tag_managers_it : Json::object();
    result["tag_managers"] = tag_managers;

    Json audit_results = Json::object();
    // This reference is valid until the next key is added to `audit_results`, so the containers
    // are filled before "analytics" is set.
    Json& containers = audit_results["tag_managers"] = Json::object();
    for (const auto key : {"gtm", "tealium", "adobe_launch"}) {
        containers[key] = list_or_empty(tag_managers, key);
    }
    audit_results["analytics"] = clean_analytics(dom);
    audit_results["consent"] = consent_record(consent);
    result["audit_results"] = std::move(audit_results);

    Json audit_data = Json::object();
    // Shortened for output, while the totals in `events` cover the full lists.
    audit_data["events"] = event_list(dom_events, network_events, MAX_EVENTS);
    audit_data["consent"] = consent_record(consent);
    audit_data["dlHealth"] = data_layer_health(events);
    result["audit-data"] = std::move(audit_data);

    Json summary = Json::object();
    summary["1_tracking_integrity"] = tracking_pillar(found);
    summary["2_consent_privacy"] = consent_pillar(found, consent);
    summary["3_data_layer_quality"] =
        data_layer_pillar(events, _calculate_dl_quality_score(events.has_datalayer, events.total, events.duplicates,
                                                              events.has_page_info));
    summary["4_performance"] = performance_pillar(found, reached, script_count, performance);
    summary["5_governance"] = governance_pillar(found, tag_managers);
    result["pillar_summary"] = std::move(summary);

    const bool cmp_detected = truthy(member_or_null(consent, "detected"));
    // JSON `size()` is 1 for a string, number or boolean, so values that are not containers are
    // made to count as 0. This counts the members present, whereas the governance pillar tests
    // three fixed keys for a truthy value.
    const std::size_t manager_count =
        tag_managers.is_object() || tag_managers.is_array() ? tag_managers.size() : std::size_t{0};
    logger().log("Pillar summary for " + std::string(url) +
                     ": Tracking=" + std::to_string(found.unmanaged_names.size()) +
                     " unmanaged, Consent=" + (cmp_detected ? "Present" : "Missing") + ", DataLayer=" +
                     (events.has_datalayer ? "True" : "False") + ", Performance=" + std::to_string(performance.score) +
                     "%, Governance=" + std::to_string(manager_count) + " tag managers",
                 LogLevel::Info, "Crawler");
    return result;
}

} // namespace orvane
