/*
 * Converts a raw page record into the lists from which the page's pillar summary is calculated.
 * The page URL is settled first, because the page domain and the classification of every request
 * depend on it. Each request that is a map then yields a network entry and, where recognised, an
 * event and a finding. Entries and events are kept per request, while findings are merged per URL
 * and sorted by execution order before all three lists are handed to the summary step. The
 * conversion helpers shorten long texts and leave out empty identifiers, so the output is not a
 * verbatim copy of the capture.
 */
#include "core/analysis/page_result.h"

#include "core/analysis/pattern_matcher.h"
#include "core/config.h"
#include "core/json_object.h"
#include "core/text_util.h"

#include <algorithm>
#include <unordered_map>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

std::int64_t integer_member(const Json& object, std::string_view key, std::int64_t fallback)
{
    // A number beyond the 64-bit range is as unreadable as a text.
    return whole_number(member_or_null(object, key)).value_or(fallback);
}

const char* python_bool(bool value)
{
    return value ? "True" : "False";
}

/// Infrastructure test on the request URL as captured (no case folding).
const MultiPatternMatcher& infra_matcher()
{
    // Built on the first call and shared afterwards; the language makes this initialisation
    // thread-safe, which matters because pages may be processed on several threads.
    static const MultiPatternMatcher matcher(APP_CONFIG.CRAWLER.INFRA_PATTERNS, false);
    return matcher;
}

} // namespace

NetworkEntry make_network_entry(std::string_view url, std::string_view type, std::int64_t status,
                                const RequestFinding* finding)
{
    NetworkEntry entry;
    entry.url = utf8_prefix(url, 150);
    // Read from the full URL, so the cut to 150 above cannot truncate the host.
    const auto host = url_host_part(url);
    entry.domain = host.empty() ? std::string("unknown") : std::string(utf8_prefix(host, 100));
    entry.type = type;
    entry.status = status;
    if (finding) {
        entry.vendor = utf8_prefix(finding->name, 50);
        entry.loader = finding->loader;
        entry.is_managed = finding->is_managed;
    } else {
        entry.vendor = UNKNOWN_VENDOR;
        entry.loader = UNKNOWN_VENDOR;
    }
    // Decided by the request type alone; how the script tag loads it plays no part.
    entry.blocking = type == "script";
    return entry;
}

void to_json(Json& out, const NetworkEntry& entry)
{
    // is_managed can come out as a boolean or as a text, so readers of this member must accept
    // both.
    out = JsonObjectBuilder(8)
              .add("url", entry.url)
              .add("domain", entry.domain)
              .add("type", entry.type)
              .add("status", entry.status)
              .add("vendor", entry.vendor)
              .add("loader", entry.loader)
              .add("is_managed", entry.is_managed ? Json(*entry.is_managed) : Json(UNKNOWN_VENDOR))
              .add("blocking", entry.blocking)
              .build();
}

NetworkEvent make_network_event(const DetectedEvent& detected, std::int64_t order)
{
    NetworkEvent event;
    event.vendor = detected.vendor;
    event.type = detected.type;
    event.timestamp = order;
    // Turns an empty text into no value, which later makes to_json omit the key instead of writing
    // an empty string.
    auto non_empty = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    event.project_id = non_empty(detected.project_id);
    event.tracking_id = non_empty(detected.tracking_id);
    event.id = non_empty(detected.id);
    if (!detected.data.empty()) {
        // Only the members the data-layer views know are kept.
        static constexpr std::string_view KEPT[] = {"page_name", "event_category", "event_action", "currency", "value"};
        // Created before filtering, so parameters that are all unknown still give an empty map,
        // written as "data": {}. An event without parameters has no data member at all.
        auto& data = event.data.emplace();
        // Looping over the kept names first fixes the output order whatever order the parameters
        // arrived in; when a name is repeated, its first value wins.
        for (const auto key : KEPT) {
            for (const auto& [name, value] : detected.data) {
                if (name == key) {
                    data.emplace_back(name, value);
                    break;
                }
            }
        }
    }
    return event;
}

void to_json(Json& out, const NetworkEvent& event)
{
    out = Json::object();
    out["vendor"] = event.vendor;
    out["type"] = event.type;
    out["timestamp"] = event.timestamp;
    if (event.project_id) {
        out["project_id"] = *event.project_id;
    }
    if (event.tracking_id) {
        out["tracking_id"] = *event.tracking_id;
    }
    if (event.id) {
        out["id"] = *event.id;
    }
    if (event.data) {
        // The reference is usable because nothing more is added to `out` after it: ordered_json
        // stores members in a vector, and a further insertion could move them.
        auto& data = out["data"] = Json::object();
        for (const auto& [name, value] : *event.data) {
            data[name] = value;
        }
    }
}

PageResultProcessor::PageResultProcessor(std::string base_domain, std::vector<std::string> authorized_ids, LogSink log)
    : base_domain_(std::move(base_domain)), authorized_ids_(std::move(authorized_ids)), log_(std::move(log))
{}

void PageResultProcessor::log(std::string_view message, LogLevel level) const
{
    if (log_) {
        log_(message, level);
    }
}

std::string PageResultProcessor::_extract_real_page_url(const Json& dom, std::string_view fallback) const
{
    const auto& events = member_or_null(dom, "events");
    if (events.is_array()) {
        for (const auto& event : events) {
            const auto page_url = text_member(event, "page_url");
            // Events are tried in list order and the consent record is consulted only if none
            // qualifies. A page_url that is itself a network endpoint is passed over, since it
            // would repeat the problem being corrected.
            if (!page_url.empty() && !_is_network_endpoint(page_url, log_)) {
                log("Extracted real URL from events: " + std::string(page_url), LogLevel::Debug);
                return std::string(page_url);
            }
        }
    }
    const auto consent_url = text_member(member_or_null(dom, "consent"), "page_url");
    if (!consent_url.empty() && !_is_network_endpoint(consent_url, log_)) {
        log("Extracted real URL from consent data: " + std::string(consent_url), LogLevel::Debug);
        return std::string(consent_url);
    }
    // Handing back the fallback unchanged lets the caller see, by comparing the two texts, that
    // nothing better was found.
    return std::string(fallback);
}

std::optional<Json> PageResultProcessor::_process_raw_result(const Json& raw) const
{
    // Tested before the map check so that an empty record counts as no record, not as a malformed
    // one that throws.
    if (!truthy(raw)) {
        log("No raw result to process", LogLevel::Warning);
        return std::nullopt;
    }
    if (!raw.is_object()) {
        throw PageProcessingError("Raw page record is not a map");
    }
    static const Json empty_object = Json::object();
    static const Json empty_list = Json::array();

    std::string url(text_member(raw, "url"));
    const auto& listed_requests = member_or_null(raw, "raw_requests");
    const Json& requests = listed_requests.is_array() ? listed_requests : empty_list;
    const Json* dom = &empty_object;
    if (const auto it = raw.find("raw_dom_data"); it != raw.end()) {
        // An absent member means an empty result, but a member that is present and null is not a
        // map and throws.
        if (!it->is_object()) {
            throw PageProcessingError("Page auditor result is not a map (" + std::string(it->type_name()) + ")");
        }
        dom = &*it;
    }
    const bool consent_given = truthy(member_or_null(raw, "consent_given"));
    if (log_) {
        log("Processing raw result for " + url + ": " + std::to_string(requests.size()) +
                " requests, consent=" + python_bool(consent_given),
            LogLevel::Debug);
    }

    if (_is_network_endpoint(url, log_)) {
        std::string real_url = _extract_real_page_url(*dom, url);
        if (real_url != url) {
            log("Corrected URL from network endpoint to real page: " + url + " -> " + real_url, LogLevel::Debug);
            url = std::move(real_url);
        }
    }
    // Must follow the URL correction, or the domain of a network endpoint would be used as the
    // page's own. A base domain given at construction takes precedence.
    const std::string page_domain = base_domain_.empty() ? base_domain(url) : base_domain_;

    std::vector<RequestFinding> findings;
    // Maps a request URL to its index in `findings`. The keys are views into `raw`, which outlives
    // the map, so no URL text is copied.
    std::unordered_map<std::string_view, std::size_t> finding_by_url;
    std::vector<NetworkEntry> network;
    std::vector<NetworkEvent> events;
    findings.reserve(requests.size());
    finding_by_url.reserve(requests.size());
    network.reserve(requests.size());

    for (const auto& request : requests) {
        if (!request.is_object()) {
            continue;
        }
        const std::string_view request_url = text_member(request, "url");
        const std::string_view type = text_member(request, "type", "unknown");
        const std::int64_t status = integer_member(request, "status_code", 0);
        const std::int64_t order = integer_member(request, "order", 0);
        const Json& initiator = member_or_null(request, "initiator");
        const Json& body = member_or_null(request, "body");
        const bool infra = !infra_matcher().scan(request_url).empty();

        RequestToClassify classified(request_url, page_domain);
        classified.execution_order = order;
        classified.initiator = &initiator;
        classified.authorized_ids = authorized_ids_;
        classified.page_url = url;
        classified.consent_active = consent_given;
        classified.is_infra = infra;
        auto finding = TagAuditor::process_request(classified);
        // Each request's own entry and event; the finding itself then joins the per-URL list.
        network.push_back(make_network_entry(request_url, type, status, finding ? &*finding : nullptr));
        // Runs whether or not the request has a finding, and repeated URLs are not merged: two
        // hits to one endpoint give two events.
        if (auto detected = TagAuditor::detect_event_from_request(request_url, &body)) {
            events.push_back(make_network_event(*detected, order));
        }
        if (finding) {
            // findings.size() is the index the new finding will take if the URL is new. For a
            // repeat the heavier finding replaces the stored one in its slot: weights 3 then 5
            // keep the second, and equal weights keep the first.
            const auto [slot, inserted] = finding_by_url.try_emplace(request_url, findings.size());
            if (inserted) {
                findings.push_back(std::move(*finding));
            } else if (finding->priority_weight > findings[slot->second].priority_weight) {
                findings[slot->second] = std::move(*finding);
            }
        }
    }

    // Sorting has to wait until the loop ends, because it invalidates the stored indexes. Being
    // stable, it keeps first-seen order among equal positions, such as requests without an order,
    // which default to 0.
    std::stable_sort(findings.begin(), findings.end(), [](const RequestFinding& a, const RequestFinding& b) {
        return a.execution_order < b.execution_order;
    });
    if (log_) {
        log("Processed " + std::to_string(findings.size()) + " scripts, " + std::to_string(network.size()) +
                " network requests, " + std::to_string(events.size()) + " events for " + url,
            LogLevel::Debug);
    }
    return _calculate_pillar_metrics(findings, network, events, *dom, url, consent_given);
}

// Adds four parts worth at most 30, 30, 20 and 20. A data layer with 4 events, 1 duplicate and
// page info scores 30 + 20 + 15 + 20 = 85. A page with nothing at all still gets 20 for having no
// duplicates.
int PageResultProcessor::_calculate_dl_quality_score(bool has_datalayer, std::size_t event_count,
                                                     std::size_t duplicate_events, bool has_page_info)
{
    std::size_t score = 0;
    if (has_datalayer) {
        score += 30;
    }
    if (event_count > 0) {
        // Five points per event, reaching the cap of 30 at the sixth.
        score += std::min<std::size_t>(event_count * 5, 30);
    }
    // Each duplicate takes 5 of the 20 points. The test for 4 or more also protects the unsigned
    // subtraction, which would wrap to a huge number from 5 duplicates on.
    score += duplicate_events == 0 ? 20 : (duplicate_events >= 4 ? 0 : 20 - duplicate_events * 5);
    if (has_page_info) {
        score += 20;
    }
    return static_cast<int>(std::min<std::size_t>(score, 100));
}

} // namespace orvane
