#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

namespace testing {
struct AggregatorProbe;
} // namespace testing

/// Raised by `AuditAggregator::add_page_result` when a page result holds a value of the wrong
/// kind (a list where a map is expected, a map where a text is expected, ...). What the page had
/// already contributed before the bad value stays ingested.
class MalformedPageResult : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * Combines the processed page results of one crawl into the site-wide picture: unmanaged tags,
 * the hosts vendors load from, detected vendors and their ids, tag-manager and analytics
 * containers, consent and data-layer state, performance aggregates and the de-duplicated
 * findings of each pillar.
 *
 * Every public operation holds one non-reentrant mutex for its whole run, so pages may be added
 * and queries run from any threads. Ingestion keeps indexes beside its ordered records, so adding
 * a page costs the same on page 50 as on page 1; the queries build their ordered records when
 * called. Each query returns a new record that shares nothing with the state.
 */
class AuditAggregator {
public:
    using Json = nlohmann::ordered_json;

    AuditAggregator();
    ~AuditAggregator();
    AuditAggregator(const AuditAggregator&) = delete;
    AuditAggregator& operator=(const AuditAggregator&) = delete;

    /// Back to the state of a new aggregator.
    void reset();

    /**
     * Ingests one processed page result. Missing members take their defaults; a page with none of
     * them still counts as a page without data layer and without CMP. Throws MalformedPageResult
     * for a member of the wrong kind.
     */
    void add_page_result(const Json& page);

    // --- Queries ---

    /// The five pillar records (`1_tracking_integrity` ... `5_governance`) with site-wide values.
    Json get_pillar_summary() const;
    /// Pillar "1" to "5", each a list of issue records {severity, description, details}, unique
    /// by description regardless of case and sorted by severity, highest first.
    Json get_pillar_issues_with_details() const;
    /// {tag_managers, analytics, optimization, marketing, media_video}: sorted display texts.
    Json get_active_stack_vendors() const;
    /// One record per unmanaged tag {name, domain, url, pages_count, pages, severity, issue_type},
    /// by severity then page count, highest first.
    Json get_unmanaged_tags_details() const;
    /// Host -> {scripts, pages_found, managed_tags, script_count, page_count}, hosts in the order
    /// first seen.
    Json get_vendor_map() const;
    /// {tag_managers {gtm, tealium, adobe_launch}, audit_results {analytics}}. A copy: the caller
    /// may read it on any thread while pages keep arriving.
    Json get_containers() const;
    /// Pillar number ("1" to "5") -> severities of its unique findings; pillars without any are
    /// left out.
    Json get_pillar_scores() const;
    /// Data-layer counters with `average_quality_score` and `quality_rating`.
    Json get_data_layer_stats() const;
    /// The number of unmanaged tag records.
    int get_critical_issues_count() const;

    /**
     * The site-wide records of the crawl so far, taken at one moment: {pillar_summary,
     * pillar_issues, active_stack, unmanaged_tags (the details list), vendor_map, containers,
     * data_layer_stats}.
     */
    Json site_report() const;

    // --- Counters the main window reads ---

    int total_pages() const;
    std::int64_t total_scripts() const;

    // --- Rules (pure; no state) ---

    /// "tag_managers", "analytics", "optimization", "marketing" or "media_video" for a vendor
    /// name, or nothing for a vendor outside the categories.
    static std::optional<std::string> _get_vendor_category(std::string_view vendor_name);
    /// The container, property or project id a script's URL carries, read by the rule for its
    /// vendor name.
    static std::optional<std::string> _extract_vendor_id_from_script(std::string_view vendor_name,
                                                                     std::string_view script_url);
    /// "Excellent" (80+), "Good" (60+), "Fair" (40+), "Poor" (20+) or "Critical".
    static std::string _get_quality_rating(double score);

private:
    struct State;
    friend struct testing::AggregatorProbe;

    // The helpers below run only while `mutex_` is held and never take it.
    void _add_to_pillar_score_unique(int pillar, int severity, std::string_view issue_key,
                                     std::optional<std::string_view> display_name = std::nullopt,
                                     const Json* details = nullptr);
    void _update_performance_aggregates(const Json& page);
    void ingest_scripts(const Json& page, std::uint32_t page_id);
    void ingest_containers(const Json& audit_results);
    void ingest_contentsquare_project(const Json& events);
    void ingest_data_layer(const Json& page, const Json& events, const std::string& url, std::uint32_t page_id);

    Json pillar_summary_locked() const;
    Json pillar_issues_locked() const;
    Json active_stack_locked() const;
    Json unmanaged_details_locked() const;
    Json vendor_map_locked() const;
    Json containers_locked() const;
    Json data_layer_stats_locked() const;

    mutable std::mutex mutex_;
    std::unique_ptr<State> state_;
};

} // namespace orvane
