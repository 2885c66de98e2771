// The aggregator's queries: the ordered records the views, exports and cloud sync read, built
// from the state when asked for.
#include "core/aggregator/aggregator.h"

#include "core/aggregator/aggregator_state.h"
#include "core/analysis/auditor.h"
#include "core/json_object.h"
#include "core/text_util.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane {

using aggregator_detail::OrderedSet;
using aggregator_detail::PageId;
using aggregator_detail::UnmanagedTag;

namespace {

using Json = nlohmann::ordered_json;

// Caps the page URLs listed with unmanaged tags and data-layer issues. The `pages_count` beside
// such a list still gives the full number, so a tag seen on 40 pages lists 5 URLs and counts 40.
// The vendor map does not use this cap.
constexpr std::size_t MAX_LISTED_PAGES = 5;
// Caps only the keys in `unmanaged_vendor_list`; the counters next to it cover every unmanaged
// tag.
constexpr std::size_t SUMMARY_VENDOR_LIST = 10;

// Case-sensitive: a caller that wants to ignore case lowers the text first, as `stack_text` does.
bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Saturates instead of wrapping, so a value of 3,000,000,000 becomes 2,147,483,647 rather than a
// negative number.
int clamp_to_int(std::int64_t value)
{
    return static_cast<int>(
        std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/// Up to `limit` page URLs of a page set.
Json page_list(const std::vector<std::string>& page_urls, const OrderedSet<PageId>& pages,
               std::size_t limit = std::numeric_limits<std::size_t>::max())
{
    // The default `limit` is the largest size_t, so leaving it out lists the whole set.
    const std::size_t count = std::min(limit, pages.size());
    Json::array_t out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // A page id is an index into `page_urls`. The access is unchecked, so each id in the set
        // must belong to a URL already stored there.
        out.emplace_back(page_urls[pages.items()[i]]);
    }
    return Json(std::move(out));
}

/// The texts as a JSON list, room reserved up front.
Json text_list(const std::vector<std::string>& texts)
{
    Json::array_t out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        out.emplace_back(text);
    }
    return Json(std::move(out));
}

/// The first `shown` texts joined by ", ", then " (+n <rest_word>)" for the n texts beyond them.
std::string shortened_list(const std::vector<std::string>& texts, std::size_t shown, std::string_view rest_word)
{
    // With `shown` = 2 and the word "others", the texts a, b, c, d give "a, b (+2 others)", while
    // a, b give "a, b". An empty list gives an empty string. The order is the caller's, so sort
    // beforehand where a fixed order matters.
    std::string out;
    for (std::size_t i = 0; i < std::min(shown, texts.size()); ++i) {
        out += i == 0 ? "" : ", ";
        out += texts[i];
    }
    if (texts.size() > shown) {
        out += " (+" + std::to_string(texts.size() - shown) + " " + std::string(rest_word) + ")";
    }
    return out;
}

// Gives every pillar issue the same three members in the same order. `finish_issue_list` depends
// on two of them: it de-duplicates by `description` and sorts by `severity`. Taking Json by value
// lets callers pass plain numbers and strings.
Json issue_entry(Json severity, Json description, Json details)
{
    JsonObjectBuilder entry(3);
    entry.add("severity", std::move(severity))
        .add("description", std::move(description))
        .add("details", std::move(details));
    return entry.build();
}

/// Details naming the pages an issue was seen on.
Json page_details(std::size_t pages_count, std::string example, Json pages)
{
    // `pages_count` is passed separately because `pages` may already be cut to the listing cap, so
    // its length is not the real count.
    JsonObjectBuilder details(3);
    details.add("pages_count", pages_count).add("example_details", std::move(example)).add("pages", std::move(pages));
    return details.build();
}

// The form for issues that have a page count but no page list: unlike `page_details`, it has no
// `pages` member.
Json summary_details(int pages_count, std::string example)
{
    return {{"pages_count", pages_count}, {"example_details", std::move(example)}};
}

// Reads the severity as a double so that whole and fractional numbers compare alike. A missing or
// non-numeric severity counts as 0 and sorts behind the positive ones instead of throwing inside
// the sort.
double severity_of(const Json& entry)
{
    const Json& severity = member_or_null(entry, "severity");
    return severity.is_number() ? severity.get<double>() : 0.0;
}

/// Keeps the first entry of each description (regardless of case), then orders the entries by
/// severity, highest first, equal severities in their listed order.
void finish_issue_list(std::vector<Json>& entries)
{
    // De-duplication runs before the sort, so the listing order decides which entry survives, not
    // the severity: "Slow page" with severity 5 followed by "slow page" with severity 8 keeps the
    // entry with 5. Code that fills the lists must therefore add the preferred entry first.
    std::unordered_set<std::string> seen;
    std::vector<Json> kept;
    kept.reserve(entries.size());
    for (Json& entry : entries) {
        if (seen.insert(aggregator_detail::unicode_lower(text_member(entry, "description"))).second) {
            // The lowered key is a separate string made before this move, so emptying the entry
            // does not disturb `seen`. Skipped duplicates are dropped when `entries` is replaced
            // at the end.
            kept.push_back(std::move(entry));
        }
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Json& a, const Json& b) { return severity_of(a) > severity_of(b); });
    entries = std::move(kept);
}

// Compares the exact text, case included, and keeps the first-added order. The search is linear,
// which suits the short display lists it is used for.
void add_once(std::vector<std::string>& list, std::string text)
{
    if (std::find(list.begin(), list.end(), text) == list.end()) {
        list.push_back(std::move(text));
    }
}

// Decides whether an id is shown beside a vendor that has no wording of its own in `stack_text`.
// "12345" and "GTM-AB1" pass, "abc" does not. The emptiness test is needed because `all_of` is
// true for an empty range.
bool is_listed_id(std::string_view id)
{
    const bool digits =
        !id.empty() && std::all_of(id.begin(), id.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    return digits || id.starts_with("GTM-") || id.starts_with("AW-") || id.starts_with("G-");
}

/// The active-stack text of a detected vendor of the four script-found categories.
std::string stack_text(const std::string& name, const OrderedSet<std::string>& ids)
{
    // Vendor names may arrive as keys such as "google_ads" or as display names such as "Google
    // Ads". Both spellings are tested, so that they end in the same text and `add_once` can merge
    // them.
    const std::string lowered = aggregator_detail::unicode_lower(name);
    const bool google_ads = contains(lowered, "google_ads") || name == "Google Ads";
    const bool google_analytics = contains(lowered, "google_analytics") || contains(lowered, "ga4");
    std::string base = name;
    if (google_ads || contains(lowered, "adwords")) {
        base = "Google Ads";
    } else if (google_analytics || name == "Google Analytics 4") {
        base = "Google Analytics 4";
    }
    // The ids carry no order; the first one found is shown.
    const auto id = std::find_if(ids.items().begin(), ids.items().end(),
                                 [](const std::string& candidate) { return candidate != "Detected"; });
    // Reached with an empty id set or one holding nothing but the marker "Detected": the vendor is
    // then shown by its base name without brackets.
    if (id == ids.items().end()) {
        return base;
    }
    if (contains(lowered, "contentsquare")) {
        return "ContentSquare (" + *id + ")";
    }
    if (google_ads) {
        return "Google Ads (" + *id + ")";
    }
    if (google_analytics) {
        return "Google Analytics 4 (" + *id + ")";
    }
    // Other vendors show an id only when it has a listed form. A vendor X with id "12345" becomes
    // "X (12345)", with id "abc" just "X".
    if (is_listed_id(*id)) {
        return name + " (" + *id + ")";
    }
    return base;
}

// Takes its own copy to sort; callers move their list in. The returned vector converts to a JSON
// array, which is empty for an empty list.
Json sorted_texts(std::vector<std::string> texts)
{
    // Plain code-point order: std::string compares bytes as unsigned, and UTF-8 keeps that order.
    std::sort(texts.begin(), texts.end());
    return texts;
}

} // namespace

// --- Public queries: each holds the lock for its whole run ---

Json AuditAggregator::get_pillar_summary() const
{
    // The return value is fully built before the guard is destroyed, so the record is complete
    // when another thread can next change the state. The same holds for the other public queries.
    std::lock_guard lock(mutex_);
    return pillar_summary_locked();
}

Json AuditAggregator::get_pillar_issues_with_details() const
{
    std::lock_guard lock(mutex_);
    return pillar_issues_locked();
}

Json AuditAggregator::get_active_stack_vendors() const
{
    std::lock_guard lock(mutex_);
    return active_stack_locked();
}

Json AuditAggregator::get_unmanaged_tags_details() const
{
    std::lock_guard lock(mutex_);
    return unmanaged_details_locked();
}

Json AuditAggregator::get_vendor_map() const
{
    std::lock_guard lock(mutex_);
    return vendor_map_locked();
}

Json AuditAggregator::get_containers() const
{
    std::lock_guard lock(mutex_);
    return containers_locked();
}

Json AuditAggregator::get_pillar_scores() const
{
    std::lock_guard lock(mutex_);
    Json scores = Json::object();
    // Pillars are numbered from 1 and index the array directly, so slot 0 is not read. Counting
    // upwards also fixes the key order, since ordered_json keeps insertion order.
    for (int pillar = 1; pillar <= aggregator_detail::PILLARS; ++pillar) {
        const auto& severities = state_->pillar_scores[static_cast<std::size_t>(pillar)];
        if (!severities.empty()) {
            scores[std::to_string(pillar)] = severities;
        }
    }
    return scores;
}

Json AuditAggregator::get_data_layer_stats() const
{
    std::lock_guard lock(mutex_);
    return data_layer_stats_locked();
}

int AuditAggregator::get_critical_issues_count() const
{
    std::lock_guard lock(mutex_);
    // Counts every unmanaged tag record whatever its severity, and reads the size directly instead
    // of building the details list.
    return static_cast<int>(state_->unmanaged_tags.size());
}

Json AuditAggregator::site_report() const
{
    std::lock_guard lock(mutex_);
    // Calls the `_locked` builders and not the public queries: those would lock `mutex_` again on
    // the same thread, which a std::mutex does not allow. Holding one lock across all seven also
    // keeps the sections consistent, with no page arriving between them.
    Json report = Json::object();
    report["pillar_summary"] = pillar_summary_locked();
    report["pillar_issues"] = pillar_issues_locked();
    report["active_stack"] = active_stack_locked();
    report["unmanaged_tags"] = unmanaged_details_locked();
    report["vendor_map"] = vendor_map_locked();
    report["containers"] = containers_locked();
    report["data_layer_stats"] = data_layer_stats_locked();
    return report;
}

// --- Record builders: the caller holds the lock ---

Json AuditAggregator::pillar_summary_locked() const
{
    const State& s = *state_;
    int orphans = 0;
    int hardcoded = 0;
    int inline_tracking = 0;
    Json vendor_list = Json::array();
    for (const auto& [key, tag] : s.unmanaged_tags.entries()) {
        // The three tests are independent, not a chain: a tag whose issue type matches more than
        // one of them adds to each matching counter.
        orphans += tag.issue_type == finding_issues::POTENTIAL_UNMANAGED ? 1 : 0;
        hardcoded += contains(tag.issue_type, "Hardcoded") ? 1 : 0;
        inline_tracking += tag.issue_type == finding_issues::SHADOW_TAG ? 1 : 0;
        if (vendor_list.size() < SUMMARY_VENDOR_LIST) {
            vendor_list.push_back(key);
        }
    }

    Json summary = Json::object();
    summary["1_tracking_integrity"] = {{"duplicate_scripts", 0},
                                       {"orphan_scripts", orphans},
                                       {"conflicting_analytics", false},
                                       {"hardcoded_tags", hardcoded},
                                       {"unmanaged_vendors", s.unmanaged_tags.size()},
                                       {"unmanaged_vendor_list", std::move(vendor_list)}};
    summary["2_consent_privacy"] = {
        {"cmp_detected", s.consent_detected}, {"pre_consent_firings", 0}, {"cmp_provider", s.consent_provider}};
    // `quality_score` drops the fraction, so a mean of 79.9 gives 79, and it is 0 when no page has
    // been scored. `data_layer_stats_locked` reports the same mean with one decimal, so the two
    // figures can differ slightly.
    summary["3_data_layer_quality"] = {
        {"has_datalayer", s.pages_with_datalayer > 0},
        {"total_events", s.total_events},
        {"duplicate_events", s.duplicate_events},
        {"has_ecommerce", s.ecommerce_events > 0},
        {"quality_score", s.quality_score_count == 0 ? 0 : static_cast<int>(s.mean_quality_score())}};

    // The lower bound of 1 avoids a division by zero before any page has brought performance data;
    // the averages are then the totals divided by 1.
    const auto pages = static_cast<double>(std::max(s.perf_page_count, 1));
    // The cast cuts the fraction off: 100 scripts over 3 pages average 33.3 and become 33. The
    // value then feeds the score, `total_scripts` and `tag_bloat_score`.
    const int average_scripts =
        clamp_to_int(static_cast<std::int64_t>(static_cast<double>(s.perf_total_scripts) / pages));
    const int average_blocking =
        clamp_to_int(static_cast<std::int64_t>(static_cast<double>(s.perf_total_blocking_scripts) / pages));
    // The counts are already per-page averages: they are scored as one page, not divided again.
    const HealthScore performance = TagAuditor::score_performance_health(
        s.third_party_hosts, average_scripts, average_blocking, clamp_to_int(s.max_redundant_pixels),
        clamp_to_int(s.max_analytics_overlap), 1);
    Json performance_issues = Json::array();
    for (const auto& issue : performance.issues) {
        performance_issues.push_back(issue);
    }
    // `blocking_scripts` and `total_scripts` are per-page averages, while `redundant_pixels` and
    // `analytics_overlap` are the maxima kept in the state. `tag_bloat_score` is the average
    // script count capped at 100: 33 stays 33, 140 becomes 100.
    summary["4_performance"] = {
        {"third_party_domains", s.third_party_hosts}, {"blocking_scripts", average_blocking},
        {"total_scripts", average_scripts},           {"tag_bloat_score", std::min(average_scripts, 100)},
        {"redundant_pixels", s.max_redundant_pixels}, {"analytics_overlap", s.max_analytics_overlap},
        {"quality_score", performance.score},         {"issues", std::move(performance_issues)}};
    // `multiple_tag_managers` needs both a GTM and a Tealium container. Several GTM containers
    // alone leave it false; `pillar_issues_locked` reports that case as its own issue.
    summary["5_governance"] = {{"multiple_tag_managers", !s.gtm.empty() && !s.tealium.empty()},
                               {"shadow_pixels", 0},
                               {"inline_tracking", inline_tracking},
                               {"vendor_count", s.vendor_names.size()}};
    return summary;
}

Json AuditAggregator::pillar_issues_locked() const
{
    const State& s = *state_;
    // One list per pillar, with an extra slot 0 left empty so that the pillar number is the index.
    // The blocks below only append; de-duplication and sorting wait until all lists are filled.
    std::array<std::vector<Json>, aggregator_detail::PILLARS + 1> lists;

    // Pillar 1: one entry per unmanaged tag. A hard-coded Google Ads tag is not reported as
    // unmanaged when Google Ads also runs through a tag manager somewhere on the site.
    const bool google_ads_managed = s.managed_names.contains(std::string_view("Google Ads"));
    // Both counters are collected while walking the tags for pillar 1 and used further down for
    // the pillar 5 entries.
    int shadow_pixels = 0;
    int inline_tags = 0;
    for (const auto& [key, tag] : s.unmanaged_tags.entries()) {
        const bool hardcoded = tag.issue_type == finding_issues::SHADOW_TAG;
        if (hardcoded) {
            ++inline_tags;
            for (const std::string_view pixel : {"Meta Pixel", "Google Ads", "LinkedIn Insight", "TikTok Pixel"}) {
                // The four names differ, so a tag adds at most 1 here.
                shadow_pixels += tag.name == pixel ? 1 : 0;
            }
        }
        // This skip comes after the counting above, so a Google Ads tag left out of pillar 1 still
        // counts in the pillar 5 totals.
        if (tag.name == "Google Ads" && hardcoded && google_ads_managed) {
            continue;
        }
        // Sorts a copy, because the state is read-only here and its own order must stay. The two
        // hosts named in the text are thus the alphabetically first ones, whatever order the pages
        // arrived in.
        std::vector<std::string> hosts = tag.domains.items();
        std::sort(hosts.begin(), hosts.end());
        lists[1].push_back(
            issue_entry(tag.severity, "Unmanaged Vendor: " + tag.name,
                        page_details(tag.pages.size(),
                                     "Vendor inventory detected on " + shortened_list(hosts, 2, "others") +
                                         ". Scripts are executing outside of the approved governance framework.",
                                     page_list(s.page_urls, tag.pages, MAX_LISTED_PAGES))));
    }

    // Pillar 3: the page data-layer issues, or else a word on the average quality.
    for (const auto& group : s.data_layer_issues) {
        lists[3].push_back(issue_entry(group.severity, group.description,
                                       page_details(group.pages.size(), group.example_details,
                                                    page_list(s.page_urls, group.pages, MAX_LISTED_PAGES))));
    }
    // Used only when no page reported a concrete data-layer issue. A mean of 0, which is also what
    // having no scores has to look like here, and a perfect 100 add nothing.
    if (s.data_layer_issues.empty() && s.pages_with_datalayer > 0) {
        const double mean = s.mean_quality_score();
        if (mean > 0 && mean < 100) {
            const auto rounded = static_cast<long long>(aggregator_detail::round_half_even(mean, 0));
            lists[3].push_back(
                issue_entry(5, "Data layer quality needs improvement",
                            summary_details(s.pages_with_datalayer,
                                            "Average data layer quality score is " + std::to_string(rounded) +
                                                "%. Review implementation for missing events or structure issues.")));
        }
    }

    // Site-wide findings go in after the entries built above, so in pillars 1 and 3 an entry from
    // above wins when the descriptions match. In pillars 4 and 5 they come first and win over the
    // entries added below.
    for (int pillar = 1; pillar <= aggregator_detail::PILLARS; ++pillar) {
        const auto& records = s.site_wide_issues[static_cast<std::size_t>(pillar)].records;
        lists[static_cast<std::size_t>(pillar)].insert(lists[static_cast<std::size_t>(pillar)].end(), records.begin(),
                                                       records.end());
    }

    // Reads the issues recorded in the state, whereas `pillar_summary_locked` scores the averages
    // anew, so the two lists need not match. A missing severity becomes 5, a missing description a
    // general text and missing details an empty string. No page set is kept per issue, so the page
    // count is that of the whole crawl.
    for (const Json& issue : s.performance_issues) {
        const Json& severity = member_or_null(issue, "severity");
        const Json& description = member_or_null(issue, "description");
        const Json& example = member_or_null(issue, "details");
        Json details = {{"pages_count", s.total_pages}, {"example_details", example.is_null() ? Json("") : example}};
        lists[4].push_back(issue_entry(severity.is_null() ? Json(5) : severity,
                                       description.is_null() ? Json("Performance issue") : description,
                                       std::move(details)));
    }

    // Pillar 5: governance entries from the containers and the unmanaged tags.
    auto& governance = lists[5];
    const auto gtm = static_cast<int>(s.gtm.size());
    const auto tealium = static_cast<int>(s.tealium.size());
    // The branches exclude each other: 2 GTM and 1 Tealium container give only the "Multiple tag
    // managers" entry, and 2 GTM containers without Tealium give "Multiple GTM containers".
    if (gtm > 0 && tealium > 0) {
        governance.push_back(
            issue_entry(7, "Multiple tag managers detected",
                        summary_details(s.total_pages, "GTM (" + std::to_string(gtm) + ") and Tealium (" +
                                                           std::to_string(tealium) + ") both detected.")));
    } else if (gtm > 1) {
        governance.push_back(
            issue_entry(5, "Multiple GTM containers",
                        summary_details(s.total_pages, std::to_string(gtm) + " different GTM containers detected.")));
    }
    if (shadow_pixels > 0) {
        governance.push_back(issue_entry(
            8, "Shadow marketing pixels detected",
            summary_details(s.total_pages, std::to_string(shadow_pixels) + " unmanaged marketing pixels found.")));
    }
    if (inline_tags > 0) {
        governance.push_back(
            issue_entry(6, "Inline tracking tags detected",
                        summary_details(s.total_pages, std::to_string(inline_tags) + " hardcoded tags found.")));
    }
    // A fallback for an otherwise empty list. `governance` refers to `lists[5]`, which already
    // holds the site-wide findings of pillar 5, so a single one of those is enough to suppress
    // this entry.
    if (governance.empty() && s.unmanaged_tags.size() > 0) {
        governance.push_back(issue_entry(
            7, "Unmanaged vendors detected",
            summary_details(s.total_pages, std::to_string(s.unmanaged_tags.size()) + " unmanaged vendors found.")));
    }

    Json out = Json::object();
    // Writes all five keys, with an empty array for a pillar without issues, unlike
    // `get_pillar_scores`, which leaves such pillars out.
    for (int pillar = 1; pillar <= aggregator_detail::PILLARS; ++pillar) {
        auto& list = lists[static_cast<std::size_t>(pillar)];
        finish_issue_list(list);
        out[std::to_string(pillar)] = Json(std::move(list));
    }
    return out;
}

Json AuditAggregator::active_stack_locked() const
{
    const State& s = *state_;
    // Tag managers come from the containers the pages reported, never from scripts.
    std::vector<std::string> tag_managers;
    // An item may be an object or a plain string. An object needs both account and profile to be
    // shown: "acme" and "main" give "Tealium iQ (acme/main)", and with either one empty the item
    // is skipped.
    for (const Json& item : s.tealium) {
        if (item.is_object()) {
            const std::string_view account = text_member(item, "account");
            const std::string_view profile = text_member(item, "profile");
            if (!account.empty() && !profile.empty()) {
                add_once(tag_managers, "Tealium iQ (" + std::string(account) + "/" + std::string(profile) + ")");
            }
        } else if (item.is_string() && contains_lowered(item.get_ref<const std::string&>(), "tealium")) {
            add_once(tag_managers, item.get<std::string>());
        }
    }
    // Both item forms lead to the same wording, so an object with id "GTM-AB1" and the string
    // "GTM-AB1" become one entry through `add_once`.
    for (const Json& item : s.gtm) {
        if (item.is_object()) {
            if (const std::string_view id = text_member(item, "id"); !id.empty()) {
                add_once(tag_managers, "Google Tag Manager (" + std::string(id) + ")");
            }
        } else if (item.is_string() && contains(item.get_ref<const std::string&>(), "GTM-")) {
            add_once(tag_managers, "Google Tag Manager (" + item.get<std::string>() + ")");
        }
    }
    for (const Json& item : s.adobe_launch) {
        if (item.is_string()) {
            add_once(tag_managers, item.get<std::string>());
        }
    }

    std::vector<std::string> analytics;
    std::vector<std::string> optimization;
    std::vector<std::string> marketing;
    std::vector<std::string> media_video;
    for (const auto& [name, vendor] : s.detected_vendors.entries()) {
        // A vendor of any other category gets no list and is left out. That includes the category
        // "tag_managers", whose list is filled from the containers above.
        std::vector<std::string>* list = vendor.category == "analytics"      ? &analytics
                                         : vendor.category == "optimization" ? &optimization
                                         : vendor.category == "marketing"    ? &marketing
                                         : vendor.category == "media_video"  ? &media_video
                                                                             : nullptr;
        if (list) {
            // Different vendor names can produce the same text: "google_ads" and "Google Ads",
            // both without an id, each become "Google Ads" and are listed once.
            add_once(*list, stack_text(name, vendor.ids));
        }
    }

    return {{"tag_managers", sorted_texts(std::move(tag_managers))},
            {"analytics", sorted_texts(std::move(analytics))},
            {"optimization", sorted_texts(std::move(optimization))},
            {"marketing", sorted_texts(std::move(marketing))},
            {"media_video", sorted_texts(std::move(media_video))}};
}

Json AuditAggregator::unmanaged_details_locked() const
{
    const State& s = *state_;
    // Sorts pointers to avoid copying whole records. They stay valid because the held lock keeps
    // the state unchanged until the function returns.
    std::vector<const UnmanagedTag*> tags;
    tags.reserve(s.unmanaged_tags.size());
    for (const auto& [key, tag] : s.unmanaged_tags.entries()) {
        tags.push_back(&tag);
    }
    // Severity decides first and the page count only breaks ties: severity 8 on 1 page comes
    // before severity 7 on 30 pages. The stable sort leaves full ties in the order of the state.
    std::stable_sort(tags.begin(), tags.end(), [](const UnmanagedTag* a, const UnmanagedTag* b) {
        if (a->severity != b->severity) {
            return a->severity > b->severity;
        }
        return a->pages.size() > b->pages.size();
    });

    Json out = Json::array();
    for (const UnmanagedTag* tag : tags) {
        // The page count comes from the full set, not from the capped `pages` list. `domain` names
        // at most three hosts in their stored order: five hosts give "a, b, c (+2 more)", and
        // `issue_type` then ends with "(Detected on 5 domains)".
        out.push_back(
            {{"name", tag->name},
             {"domain", shortened_list(tag->domains.items(), 3, "more")},
             {"url", tag->url},
             {"pages_count", tag->pages.size()},
             {"pages", page_list(s.page_urls, tag->pages, MAX_LISTED_PAGES)},
             {"severity", tag->severity},
             {"issue_type", tag->issue_type + " (Detected on " + std::to_string(tag->domains.size()) + " domains)"}});
    }
    return out;
}

Json AuditAggregator::vendor_map_locked() const
{
    const State& s = *state_;
    // Fills the underlying ordered map directly, because `operator[]` on an ordered_json object
    // searches all earlier keys and would make the cost grow with the square of the number of
    // hosts.
    Json::object_t hosts;
    hosts.reserve(s.vendor_map.size());
    for (const auto& [host, record] : s.vendor_map.entries()) {
        JsonObjectBuilder entry(5);
        entry.add("scripts", text_list(record.scripts.items()))
            .add("pages_found", page_list(s.page_urls, record.pages_found))
            .add("managed_tags", text_list(record.managed_tags.items()))
            .add("script_count", record.scripts.size())
            .add("page_count", record.pages_found.size());
        // Hosts are unique keys already: appended without a search.
        hosts.emplace_back(host, entry.build());
    }
    return Json(std::move(hosts));
}

Json AuditAggregator::containers_locked() const
{
    const State& s = *state_;
    // The doubled braces around a single member matter: `{{"analytics", x}}` is an object with one
    // key, while `{"analytics", x}` on its own would become a two-element array.
    return {{"tag_managers", {{"gtm", s.gtm}, {"tealium", s.tealium}, {"adobe_launch", s.adobe_launch}}},
            {"audit_results", {{"analytics", s.analytics}}}};
}

Json AuditAggregator::data_layer_stats_locked() const
{
    const State& s = *state_;
    const double mean = s.mean_quality_score();
    // Without any scored page the average is written as the integer 0, otherwise as a
    // floating-point number. The rating is given the unrounded mean, so it does not depend on the
    // rounding of the displayed value.
    return {{"pages_with_datalayer", s.pages_with_datalayer},
            {"pages_without_datalayer", s.pages_without_datalayer},
            {"total_events", s.total_events},
            {"duplicate_events", s.duplicate_events},
            {"ecommerce_events", s.ecommerce_events},
            {"schema_inconsistencies", s.schema_inconsistencies},
            {"average_quality_score",
             s.quality_score_count == 0 ? Json(0) : Json(aggregator_detail::round_half_even(mean, 1))},
            {"quality_rating", _get_quality_rating(mean)}};
}

} // namespace orvane
