/*
 * Folds page records, one at a time, into running site-wide totals: scripts by host and vendor,
 * tag containers, consent, data-layer health, performance and the scores of each pillar.
 * add_page_result takes the mutex for the whole page and passes the record to the ingest steps,
 * which rely on that lock and write into the shared State. Small readers at the top accept absent
 * or null members and throw MalformedPageResult for a wrong type. Most facts are recorded once per
 * site, so the first page that shows an issue usually supplies its details, and reset starts over
 * with an empty State.
 */
#include "core/aggregator/aggregator.h"

#include "core/aggregator/aggregator_state.h"
#include "core/analysis/auditor.h"
#include "core/config.h"
#include "core/json_object.h"
#include "core/text_util.h"
#include "core/analysis/url_filters.h"
#include "core/vendor_hosts.h"

#include <algorithm>
#include <limits>

namespace orvane {

using aggregator_detail::PageId;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view NO_DATA_LAYER_DETAILS =
    "No standard data layer (GTM dataLayer, Tealium utag.data, or Adobe digitalData) was detected.";

// Marked noreturn so the readers below can call it in a branch and go on as if the type were
// right. A numeric url, for instance, reports "page result: url is not a text".
[[noreturn]] void malformed(std::string_view what, std::string_view expected)
{
    throw MalformedPageResult("page result: " + std::string(what) + " is not " + std::string(expected));
}

/// The map under `key` (null when absent or null).
const Json& record_at(const Json& record, std::string_view key)
{
    const Json& value = member_or_null(record, key);
    if (!value.is_null() && !value.is_object()) {
        malformed(key, "a map");
    }
    return value;
}

/// The list under `key` (null, which iterates as empty, when absent or null).
const Json& list_at(const Json& record, std::string_view key)
{
    const Json& value = member_or_null(record, key);
    if (!value.is_null() && !value.is_array()) {
        malformed(key, "a list");
    }
    return value;
}

// The fallback replaces an absent or null member, but an empty text is returned as it is. The view
// points into the record or the fallback, so anything kept beyond the page has to be copied.
std::string_view text_at(const Json& record, std::string_view key, std::string_view fallback)
{
    const Json& value = member_or_null(record, key);
    if (value.is_null()) {
        return fallback;
    }
    if (!value.is_string()) {
        malformed(key, "a text");
    }
    return value.get_ref<const std::string&>();
}

// Absent or null counts as 0; a value that whole_number cannot convert is an error rather than a
// 0.
std::int64_t integer_at(const Json& record, std::string_view key)
{
    const Json& value = member_or_null(record, key);
    if (value.is_null()) {
        return 0;
    }
    const auto number = whole_number(value);
    if (!number) {
        malformed(key, "a number");
    }
    return *number;
}

double number_at(const Json& record, std::string_view key)
{
    const Json& value = member_or_null(record, key);
    if (value.is_null()) {
        return 0.0;
    }
    if (!value.is_number()) {
        malformed(key, "a number");
    }
    return value.get<double>();
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int clamp_to_int(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Looks the text up as a view first, so a string is built only for a new entry. The set must
// support lookup by string_view.
template <typename Set>
void insert_text(Set& set, std::string_view text)
{
    if (set.find(text) == set.end()) {
        set.emplace(text);
    }
}

/// Whether `stored` holds every member of the record `item` with an equal value.
bool agrees_with(const Json& stored, const Json& item)
{
    if (!stored.is_object()) {
        return false;
    }
    // The test runs in one direction. A stored {id: A, name: B} agrees with the item {id: A}, but
    // a stored {id: A} does not agree with {id: A, name: B}, which add_unique therefore appends as
    // a second entry.
    for (const auto& [key, value] : item.items()) {
        const auto it = stored.find(key);
        if (it == stored.end() || *it != value) {
            return false;
        }
    }
    return true;
}

/// Container lists hold a handful of ids that every page repeats, so a scan is the cheap way.
void add_unique(Json& list, const Json& item)
{
    for (const Json& stored : list) {
        const bool present = item.is_object() ? agrees_with(stored, item) : (!stored.is_object() && stored == item);
        if (present) {
            return;
        }
    }
    list.push_back(item);
}

/// A record item whose `id` is the text `id`.
bool has_id(const Json& item, std::string_view id)
{
    const Json& value = member_or_null(item, "id");
    return value.is_string() && value.get_ref<const std::string&>() == id;
}

/// The details of a per-page issue record.
Json page_details(std::string_view example, const std::string& page_url)
{
    // The count of 1 and the single url describe the first page with the issue; later pages fail
    // to claim the description, so the record is not updated.
    return {{"pages_count", 1}, {"example_details", example}, {"pages", Json::array({page_url})}};
}

/// The name a vendor is listed under among the detected vendors.
std::string_view display_name(std::string_view vendor, std::string_view script_url)
{
    // The tests run in order and are case-sensitive. "Google Analytics" with a script url
    // containing "G-" is listed as "Google Analytics 4", while without it the vendor name is kept.
    // Different vendor names containing "Tealium" end up in one entry.
    if (vendor.find("gtag.js") != std::string_view::npos) {
        return "Google Ads";
    }
    if (vendor.find("Tealium") != std::string_view::npos) {
        return "Tealium iQ";
    }
    if (vendor.find("Google Analytics") != std::string_view::npos && script_url.find("G-") != std::string_view::npos) {
        return "Google Analytics 4";
    }
    return vendor;
}

// Both tests match anywhere in the host, so a marker "shop" also excludes "cdn.shop.example".
bool is_third_party_host(std::string_view host)
{
    const std::string& marker = APP_CONFIG.EXCLUDED_DOMAIN_MARKER;
    // An empty marker would exclude every host; it excludes none (as the per-page count does).
    const bool excluded = (!marker.empty() && host.find(marker) != std::string_view::npos) ||
                          host.find(vendor_hosts::LOCAL_HOST_NAME) != std::string_view::npos;
    return !excluded;
}

/// The analytics map of a fresh aggregator: one empty list per signature vendor.
Json initial_analytics()
{
    Json analytics = Json::object();
    for (const auto& row : APP_CONFIG.SIGNATURES) {
        // Lower case with underscores for spaces, as in "some_vendor" for "Some Vendor".
        // ingest_containers builds its keys the same way, and the two must stay in step or a
        // vendor would get two lists.
        std::string key = aggregator_detail::unicode_lower(row.name);
        std::replace(key.begin(), key.end(), ' ', '_');
        if (!analytics.contains(key)) {
            analytics[key] = Json::array();
        }
    }
    return analytics;
}

Json& analytics_list(Json& analytics, const std::string& key)
{
    // operator[] creates a null member for an unknown key, which is turned into a list here. An
    // ordered_json object keeps its members in a vector, so the returned reference must not be
    // used after another key is added.
    Json& list = analytics[key];
    if (list.is_null()) {
        list = Json::array();
    }
    return list;
}

} // namespace

// True the first time a description is seen, ignoring letter case. Callers add a record only after
// a successful claim, which keeps each list free of repeated descriptions.
bool aggregator_detail::PillarIssueList::claim(std::string_view description)
{
    return lowered_descriptions.emplace(unicode_lower(description)).second;
}

AuditAggregator::State::State() : analytics(initial_analytics()) {}

PageId AuditAggregator::State::page_id(const std::string& url)
{
    if (const auto it = page_ids.find(url); it != page_ids.end()) {
        return it->second;
    }
    // The id is the url's index in page_urls, so it must be taken before the push. A url seen
    // again gets its old id: total_pages counts it twice, while sets of page ids hold it once.
    const auto id = static_cast<PageId>(page_urls.size());
    page_urls.push_back(url);
    page_ids.emplace(url, id);
    return id;
}

AuditAggregator::AuditAggregator() : state_(std::make_unique<State>()) {}

AuditAggregator::~AuditAggregator() = default;

void AuditAggregator::reset()
{
    std::lock_guard lock(mutex_);
    // Replaces the whole State, so lookup caches, indexes and page ids are dropped together with
    // the totals they refer to.
    state_ = std::make_unique<State>();
}

int AuditAggregator::total_pages() const
{
    std::lock_guard lock(mutex_);
    return state_->total_pages;
}

std::int64_t AuditAggregator::total_scripts() const
{
    std::lock_guard lock(mutex_);
    return state_->total_scripts;
}

void AuditAggregator::add_page_result(const Json& page)
{
    // Held until the page is fully folded in, so a reader does not see half a page. The helpers
    // called below must not lock it again.
    std::lock_guard lock(mutex_);
    if (!page.is_object()) {
        malformed("the record", "a map");
    }
    State& s = *state_;
    const std::string url(text_at(page, "url", ""));
    const Json& performance = record_at(record_at(page, "pillar_summary"), "4_performance");
    // Read before the counters change, so a record with a malformed url or script total is refused
    // without being counted.
    const std::int64_t page_scripts = integer_at(performance, "total_scripts");

    ++s.total_pages;
    s.total_scripts += page_scripts;
    const PageId page_id = s.page_id(url);

    ingest_scripts(page, page_id);
    _update_performance_aggregates(page);

    const Json& audit_results = record_at(page, "audit_results");
    const Json& consent = record_at(audit_results, "consent");
    if (truthy(member_or_null(consent, "detected"))) {
        // One page with consent is enough for the site; later pages do not clear the flag.
        s.consent_detected = true;
        // The latest page that names a provider wins; a page without one keeps the last.
        if (const Json& provider = member_or_null(consent, "provider"); truthy(provider)) {
            s.consent_provider = provider;
        }
    }

    ingest_containers(audit_results);

    const Json& audit_data = record_at(page, "audit-data");
    const Json& events = list_at(audit_data, "events");
    // Runs after ingest_containers, so that a "Detected" placeholder listed from this page is
    // already there to be replaced by a new project id.
    ingest_contentsquare_project(events);
    ingest_data_layer(page, events, url, page_id);

    const ConsentHealth consent_health = TagAuditor::score_consent_health(consent);
    if (consent_health.severity > 0) {
        // Scored once per site: the first page with a consent problem fixes the severity and
        // details.
        _add_to_pillar_score_unique(2, consent_health.severity, "missing_cmp", consent_health.description,
                                    &consent_health.details);
    }
}

// Each script updates the record of its host. Unmanaged scripts also update a tag record, and
// scripts of known vendors with a category also update the detected vendors. The views taken here
// point into the page.
void AuditAggregator::ingest_scripts(const Json& page, PageId page_id)
{
    State& s = *state_;
    for (const Json& script : list_at(page, "scripts")) {
        if (!script.is_object()) {
            malformed("a script", "a map");
        }
        const std::string_view name = text_at(script, "name", UNKNOWN_VENDOR);
        const std::string_view script_url = text_at(script, "url", "");
        const bool managed = truthy(member_or_null(script, "is_managed"));
        const int severity = clamp_to_int(integer_at(script, "severity"));
        const std::string_view issue = text_at(script, "issue", finding_issues::NONE);
        std::string_view host = url_host_part(script_url);
        // Scripts without a host in their url share one "unknown" record, which goes through the
        // third-party test like a real host.
        if (host.empty()) {
            host = "unknown";
        }

        if (!managed) {
            // Unknown vendors are told apart by host: one record per host rather than one for all.
            const std::string unknown_key = name == UNKNOWN_VENDOR ? "Unknown_" + std::string(host) : std::string();
            bool created = false;
            auto& tag = s.unmanaged_tags.get_or_create(unknown_key.empty() ? name : unknown_key, created);
            // The first sighting fixes name, url, severity and issue; later scripts under the same
            // key add just their host and page.
            if (created) {
                tag.name = name;
                tag.url = script_url;
                // A severity of 0, which is also what an absent one reads as, becomes 7; a
                // severity of 3 stays 3.
                tag.severity = severity == 0 ? 7 : severity;
                tag.issue_type = issue;
                insert_text(s.vendor_names, name);
            }
            tag.domains.add(host);
            tag.pages.add(page_id);
        }

        bool created = false;
        auto& domain = s.vendor_map.get_or_create(host, created);
        // Judged once per host, so third_party_hosts counts distinct hosts and not scripts.
        if (created) {
            domain.third_party = is_third_party_host(host);
            s.third_party_hosts += domain.third_party ? 1 : 0;
        }
        // Limits the urls kept for one host; beyond the limit the page and managed tags are still
        // recorded.
        if (domain.scripts.size() < aggregator_detail::MAX_SCRIPTS_PER_HOST) {
            domain.scripts.add(script_url);
        }
        domain.pages_found.add(page_id);
        if (managed && domain.managed_tags.add(name)) {
            insert_text(s.managed_names, name);
            insert_text(s.vendor_names, name);
        }

        // Unknown vendors stop here, after their tag and host records are updated, and do not
        // appear among the detected vendors.
        if (name == UNKNOWN_VENDOR) {
            continue;
        }
        auto category = s.category_cache.find(name);
        if (category == s.category_cache.end()) {
            // Names without a category are cached too, so the category is looked up once per
            // distinct name.
            category = s.category_cache.emplace(std::string(name), _get_vendor_category(name)).first;
        }
        if (!category->second) {
            continue;
        }
        auto& vendor = s.detected_vendors.get_or_create(display_name(name, script_url), created);
        if (created) {
            vendor.category = *category->second;
        }
        // The id rule reads the script's own vendor name: display names merge vendors.
        if (auto id = _extract_vendor_id_from_script(name, script_url)) {
            vendor.ids.add(*id);
        } else if (vendor.ids.empty()) {
            // The placeholder goes in only while no id is known, so it is not added beside a real
            // one here.
            vendor.ids.add(std::string_view("Detected"));
        }
    }
}

void AuditAggregator::_update_performance_aggregates(const Json& page)
{
    State& s = *state_;
    const Json& performance = record_at(record_at(page, "pillar_summary"), "4_performance");
    s.perf_total_scripts += integer_at(performance, "total_scripts");
    s.perf_total_blocking_scripts += integer_at(performance, "blocking_scripts");
    ++s.perf_page_count;

    std::int64_t platforms = 0;
    for (const auto& [key, items] : record_at(record_at(page, "audit_results"), "analytics").items()) {
        if (!items.is_null() && !items.is_array()) {
            malformed("analytics " + key, "a list");
        }
        // Counts the platforms with at least one item: two filled lists and one empty list give 2.
        platforms += items.empty() ? 0 : 1;
    }
    std::int64_t overlap = integer_at(performance, "analytics_overlap");
    // The page's own figure wins when it is not 0; otherwise the number of platforms found stands
    // in. With no analytics_overlap and two platforms, the overlap is 2.
    if (overlap == 0 && platforms > 0) {
        overlap = platforms;
    }
    if (const std::int64_t redundant = integer_at(performance, "redundant_pixels"); redundant > 0) {
        s.max_redundant_pixels = std::max(s.max_redundant_pixels, redundant);
    }
    // A maximum over pages, not a sum: pages with overlaps 2, 3 and 1 leave 3.
    s.max_analytics_overlap = std::max(s.max_analytics_overlap, overlap);

    for (const Json& issue : list_at(performance, "issues")) {
        if (!issue.is_object()) {
            malformed("a performance issue", "a map");
        }
        const std::string_view description = text_at(issue, "description", "");
        if (description.empty()) {
            continue;
        }
        const auto known = s.performance_issue_index.find(description);
        if (known == s.performance_issue_index.end()) {
            // Stores the position the issue is about to take, so this has to come before the push.
            s.performance_issue_index.emplace(std::string(description), s.performance_issues.size());
            s.performance_issues.push_back(issue);
            continue;
        }
        Json& stored = s.performance_issues[known->second];
        // The first record with a description is kept and only its severity can rise: 4, then 6,
        // then 5 leaves 6.
        stored["severity"] = std::max(integer_at(stored, "severity"), integer_at(issue, "severity"));
    }
}

void AuditAggregator::ingest_containers(const Json& audit_results)
{
    State& s = *state_;
    const Json& tag_managers = record_at(audit_results, "tag_managers");
    for (const auto& [key, list] :
         {std::pair<std::string_view, Json*>{"gtm", &s.gtm}, std::pair<std::string_view, Json*>{"tealium", &s.tealium},
          std::pair<std::string_view, Json*>{"adobe_launch", &s.adobe_launch}}) {
        for (const Json& item : list_at(tag_managers, key)) {
            add_unique(*list, item);
        }
    }

    // A second pass over the same list, this time for the detected vendors. Both parts are needed
    // for an id, so account "acme" with profile "main" gives "acme/main" and an item lacking
    // either is skipped.
    for (const Json& item : list_at(tag_managers, "tealium")) {
        const std::string_view account = text_member(item, "account");
        const std::string_view profile = text_member(item, "profile");
        if (account.empty() || profile.empty()) {
            continue;
        }
        bool created = false;
        auto& vendor = s.detected_vendors.get_or_create("Tealium iQ", created);
        if (created) {
            vendor.category = "tag_managers";
        }
        vendor.ids.add(std::string(account) + "/" + std::string(profile));
    }

    for (const auto& [platform, items] : record_at(audit_results, "analytics").items()) {
        std::string key = aggregator_detail::unicode_lower(platform);
        std::replace(key.begin(), key.end(), ' ', '_');
        Json& list = analytics_list(s.analytics, key);
        if (!items.is_null() && !items.is_array()) {
            malformed("analytics " + platform, "a list");
        }
        for (const Json& item : items) {
            add_unique(list, item);
        }
    }
}

void AuditAggregator::ingest_contentsquare_project(const Json& events)
{
    State& s = *state_;
    // Events come partly from the page's own scripts: anything but a map with text members is
    // simply not a ContentSquare project event.
    for (const Json& event : events) {
        if (text_member(event, "vendor") != "ContentSquare") {
            continue;
        }
        const std::string_view project = text_member(event, "project_id");
        if (project.empty()) {
            continue;
        }
        bool created = false;
        auto& vendor = s.detected_vendors.get_or_create("ContentSquare", created);
        if (created) {
            vendor.category = "analytics";
        }
        // A real project id takes the place of the placeholder that ingest_scripts may have added.
        vendor.ids.erase("Detected");
        vendor.ids.add(project);

        Json& list = analytics_list(s.analytics, "contentsquare");
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const Json& item) { return has_id(item, project); });
        if (!listed) {
            // The placeholder is removed just when a new project id is about to be listed, so the
            // list is not left empty.
            list.erase(
                std::remove_if(list.begin(), list.end(), [](const Json& item) { return has_id(item, "Detected"); }),
                list.end());
            list.push_back(Json{{"id", project}});
        }
        // The first event with a project decides for the page; further ones are ignored.
        return;
    }
}

void AuditAggregator::ingest_data_layer(const Json& page, const Json& events, const std::string& url, PageId page_id)
{
    State& s = *state_;
    const Json& dl_health = record_at(record_at(page, "audit-data"), "dlHealth");
    if (!truthy(member_or_null(dl_health, "has_datalayer"))) {
        ++s.pages_without_datalayer;
        // Adds the score and a record whose description is derived from the key. The block below
        // adds a second record under its own description, naming the page.
        _add_to_pillar_score_unique(3, 10, "site_missing_datalayer");
        constexpr std::string_view description = "Data layer not detected";
        if (auto& site_wide = s.site_wide_issues[3]; site_wide.claim(description)) {
            site_wide.records.push_back({{"severity", 10},
                                         {"description", description},
                                         {"details", page_details(NO_DATA_LAYER_DETAILS, url)}});
        }
        // A page without a data layer does not enter the event totals or the quality average.
        return;
    }

    const Json& quality = record_at(record_at(page, "pillar_summary"), "3_data_layer_quality");
    ++s.pages_with_datalayer;
    s.total_events += static_cast<std::int64_t>(events.size());
    // Left open by the record's definition; summed over the pages with a data layer, like the events.
    s.duplicate_events += integer_at(quality, "duplicate_events");
    // Adds at most 1 per page, so this counts pages with ecommerce data and not single events.
    s.ecommerce_events += truthy(member_or_null(quality, "has_ecommerce")) ? 1 : 0;
    // An absent schema_consistent counts as inconsistent.
    s.schema_inconsistencies += truthy(member_or_null(dl_health, "schema_consistent")) ? 0 : 1;

    double score = number_at(quality, "quality_score");
    HealthScore health;
    // A score of 0, or none, is worked out again from the health record and the events. The issues
    // handled below come from that recalculation alone; a page that brings its own score adds
    // none.
    if (score == 0) {
        // Static objects let both branches below yield references, so the page's record and events
        // are not copied.
        static const Json no_record = Json::object();
        static const Json no_events = Json::array();
        health = TagAuditor::score_data_layer_health(dl_health.is_null() ? no_record : dl_health,
                                                     events.is_null() ? no_events : events, url);
        score = health.score;
    }
    s.quality_score_sum += score;
    ++s.quality_score_count;

    for (const HealthIssue& issue : health.issues) {
        // Severity is part of the key, so the same description at severities 5 and 8 forms two
        // groups. The site-wide list claims by description alone and keeps the first severity.
        const std::string group_key = std::to_string(issue.severity) + '\n' + issue.description;
        auto group = s.data_layer_issue_index.find(group_key);
        if (group == s.data_layer_issue_index.end()) {
            group = s.data_layer_issue_index.emplace(group_key, s.data_layer_issues.size()).first;
            s.data_layer_issues.push_back({issue.severity, issue.description, issue.details, {}});
        }
        s.data_layer_issues[group->second].pages.add(page_id);

        auto& site_wide = s.site_wide_issues[3];
        if (site_wide.claim(issue.description)) {
            site_wide.records.push_back({{"severity", issue.severity},
                                         {"description", issue.description},
                                         {"details", page_details(issue.details, url)}});
        }
        // Called after the claim above, so the record with the page's details comes first. If the
        // helper's derived description differs just in letter case, its own claim fails and it
        // adds only the score.
        _add_to_pillar_score_unique(3, issue.severity, issue.description);
    }
}

// Scores an issue once per site and pillar, then tries to add a matching site-wide record. pillar
// is used directly as an index into pillar_scores and site_wide_issues, so it must lie within
// both.
void AuditAggregator::_add_to_pillar_score_unique(int pillar, int severity, std::string_view issue_key,
                                                  std::optional<std::string_view> display_name, const Json* details)
{
    State& s = *state_;
    // Pillar 3 with "site_missing_datalayer" gives "3_site_missing_datalayer"; the prefix lets the
    // same issue count under another pillar as well. Repeats return below, so the first severity
    // stands.
    std::string key = std::to_string(pillar) + "_" + std::string(issue_key);
    if (s.seen_issue_keys.contains(key)) {
        return;
    }
    s.seen_issue_keys.insert(std::move(key));
    s.pillar_scores[static_cast<std::size_t>(pillar)].push_back(severity);

    std::string description;
    // An empty display name is treated like none, and the text is then made from the key with
    // spaces for underscores.
    if (display_name && !display_name->empty()) {
        description = *display_name;
    } else {
        std::string spaced(issue_key);
        std::replace(spaced.begin(), spaced.end(), '_', ' ');
        description = aggregator_detail::title_case(spaced);
    }
    auto& site_wide = s.site_wide_issues[static_cast<std::size_t>(pillar)];
    // The score is already stored at this point, so a pillar can hold more scores than records
    // when two keys share a description.
    if (!site_wide.claim(description)) {
        return;
    }
    Json record = {{"severity", severity}, {"description", std::move(description)}};
    if (details && truthy(*details)) {
        record["details"] = *details;
    } else {
        // The number of pages taken in so far, this one included: an issue first found on the
        // third page records 3, and later pages do not change it.
        record["details"] = {{"pages_count", s.total_pages},
                             {"example_details", "Finding detected during site-wide audit."}};
    }
    site_wide.records.push_back(std::move(record));
}

} // namespace orvane
