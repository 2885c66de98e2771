#pragma once

// The aggregator's state and the small containers it is built from; shared by the ingestion and
// query halves of AuditAggregator and by nothing else.

#include "core/aggregator/aggregator.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orvane::aggregator_detail {

using Json = nlohmann::ordered_json;

/// Index of a page URL in `State::page_urls`: page sets hold these instead of the URLs.
using PageId = std::uint32_t;

/// Hashes std::string and std::string_view alike, so lookups need no temporary string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <typename T>
using HashSet = std::conditional_t<std::is_same_v<T, std::string>,
                                   std::unordered_set<std::string, TextHash, std::equal_to<>>, std::unordered_set<T>>;

/**
 * A set that remembers the order of first insertion, so that every listing of it is the same
 * from one query to the next. Adding the value added last (the common case: one page files many
 * scripts under the same record) is answered without hashing.
 */
template <typename T>
class OrderedSet {
public:
    /// Adds `value` (a T, or for texts also a std::string_view); false when it was already there.
    template <typename Key>
    bool add(const Key& value)
    {
        if (!items_.empty() && items_.back() == value) {
            return false;
        }
        if (seen_.find(value) != seen_.end()) {
            return false;
        }
        seen_.emplace(value);
        items_.emplace_back(value);
        return true;
    }
    template <typename Key>
    bool contains(const Key& value) const
    {
        return seen_.find(value) != seen_.end();
    }
    bool erase(const T& value)
    {
        if (seen_.erase(value) == 0) {
            return false;
        }
        std::erase(items_, value);
        return true;
    }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const std::vector<T>& items() const { return items_; }

private:
    std::vector<T> items_;
    HashSet<T> seen_;
};

/// Records under text keys, listed in the order their keys were first used.
template <typename Record>
class KeyedRecords {
public:
    Record* find(std::string_view key)
    {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    const Record* find(std::string_view key) const
    {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    /// The record under `key`, created empty when absent; `created` tells which.
    Record& get_or_create(std::string_view key, bool& created)
    {
        if (Record* existing = find(key)) {
            created = false;
            return *existing;
        }
        created = true;
        index_.emplace(std::string(key), entries_.size());
        return entries_.emplace_back(std::string(key), Record{}).second;
    }
    const std::vector<std::pair<std::string, Record>>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, Record>> entries_;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index_;
};

struct UnmanagedTag {
    std::string name;
    std::string url;
    int severity = 0;
    std::string issue_type;
    OrderedSet<std::string> domains;
    OrderedSet<PageId> pages;
};

struct DomainRecord {
    /// At most MAX_SCRIPTS_PER_HOST URLs.
    OrderedSet<std::string> scripts;
    OrderedSet<PageId> pages_found;
    OrderedSet<std::string> managed_tags;
    /// Counted among the summary's third-party hosts (decided once, when the host is first seen).
    bool third_party = false;
};

struct DetectedVendor {
    std::string category;
    OrderedSet<std::string> ids;
};

/// Page data-layer issues of one severity and description, over all pages.
struct DataLayerIssueGroup {
    int severity = 0;
    std::string description;
    std::string example_details;
    OrderedSet<PageId> pages;
};

/// Site-wide issue records of one pillar. A record whose description repeats an earlier one of the
/// same list (regardless of case) could never be shown, since the pillar issues keep only the first
/// of each description, so it is not kept either: the list stays as long as the distinct findings
/// rather than growing with every page.
struct PillarIssueList {
    std::vector<Json> records;
    std::unordered_set<std::string, TextHash, std::equal_to<>> lowered_descriptions;

    /// Whether a record with this description may be appended; from now on it is taken.
    bool claim(std::string_view description);
};

inline constexpr std::size_t MAX_SCRIPTS_PER_HOST = 100;
inline constexpr int PILLARS = 5;

} // namespace orvane::aggregator_detail

namespace orvane {

struct AuditAggregator::State {
    using PageId = aggregator_detail::PageId;
    template <typename Record>
    using KeyedRecords = aggregator_detail::KeyedRecords<Record>;

    State();

    int total_pages = 0;
    std::int64_t total_scripts = 0;

    std::vector<std::string> page_urls;
    std::unordered_map<std::string, PageId, aggregator_detail::TextHash, std::equal_to<>> page_ids;

    KeyedRecords<aggregator_detail::UnmanagedTag> unmanaged_tags;
    KeyedRecords<aggregator_detail::DomainRecord> vendor_map;
    KeyedRecords<aggregator_detail::DetectedVendor> detected_vendors;
    /// Vendor names of every managed script of any host.
    aggregator_detail::HashSet<std::string> managed_names;
    /// Managed names and the names of the unmanaged tag records together.
    aggregator_detail::HashSet<std::string> vendor_names;
    int third_party_hosts = 0;
    /// Category of each vendor name met so far (the rule is a pure function of the name).
    std::unordered_map<std::string, std::optional<std::string>, aggregator_detail::TextHash, std::equal_to<>>
        category_cache;

    Json gtm = Json::array();
    Json tealium = Json::array();
    Json adobe_launch = Json::array();
    Json analytics = Json::object();

    /// Index 1 to 5 by pillar; index 0 unused.
    std::array<aggregator_detail::PillarIssueList, aggregator_detail::PILLARS + 1> site_wide_issues;
    std::array<std::vector<int>, aggregator_detail::PILLARS + 1> pillar_scores;
    aggregator_detail::HashSet<std::string> seen_issue_keys;
    std::vector<aggregator_detail::DataLayerIssueGroup> data_layer_issues;
    std::unordered_map<std::string, std::size_t, aggregator_detail::TextHash, std::equal_to<>> data_layer_issue_index;

    bool consent_detected = false;
    /// null until a page names a provider
    Json consent_provider;

    int pages_with_datalayer = 0;
    int pages_without_datalayer = 0;
    std::int64_t total_events = 0;
    std::int64_t duplicate_events = 0;
    std::int64_t ecommerce_events = 0;
    std::int64_t schema_inconsistencies = 0;
    double quality_score_sum = 0.0;
    std::size_t quality_score_count = 0;

    std::int64_t perf_total_scripts = 0;
    std::int64_t perf_total_blocking_scripts = 0;
    int perf_page_count = 0;
    std::int64_t max_redundant_pixels = 0;
    std::int64_t max_analytics_overlap = 0;
    std::vector<Json> performance_issues;
    std::unordered_map<std::string, std::size_t, aggregator_detail::TextHash, std::equal_to<>> performance_issue_index;

    PageId page_id(const std::string& url);
    const std::string& page_url(PageId id) const { return page_urls[id]; }
    double mean_quality_score() const
    {
        return quality_score_count == 0 ? 0.0 : quality_score_sum / static_cast<double>(quality_score_count);
    }
};

} // namespace orvane

namespace orvane::aggregator_detail {

/// Lower case of UTF-8 text by the Unicode case mapping (not only ASCII letters).
std::string unicode_lower(std::string_view text);

/// Title case: every run of cased letters starts upper-case and goes on lower-case, so a letter
/// after a digit, an apostrophe or a space starts a new run ("site missing datalayer" -> "Site
/// Missing Datalayer", "they're 2nd" -> "They'Re 2Nd").
std::string title_case(std::string_view text);

/// `value` rounded to `decimals` places as decimal text would show it, exact halves to even.
double round_half_even(double value, int decimals);

} // namespace orvane::aggregator_detail
