/*
 * Makes the JSON input for aggregator tests and reads results back out of it. The finding helpers
 * make script entries, and PageBuilder places them in a complete page result through calls that
 * can be chained. Most calls change just the members they name and leave related totals and scores
 * alone, so a test can describe any mix of numbers, but a few depend on what was added earlier.
 * AggregatorProbe goes past the aggregator's queries and reads its state under its lock.
 */
#pragma once

#include "core/aggregator/aggregator.h"
#include "core/aggregator/aggregator_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace orvane::testing {

/// Reads what no query shows: the ids kept for a detected vendor.
struct AggregatorProbe {
    // An unknown vendor gives an empty list, just like a known vendor without ids; vendor_category
    // tells the two apart, since it returns nullopt only for the unknown one.
    static std::vector<std::string> vendor_ids(const AuditAggregator& aggregator, std::string_view vendor)
    {
        // Held until the ids are copied, because `record` points into the guarded state.
        std::lock_guard lock(aggregator.mutex_);
        const auto* record = aggregator.state_->detected_vendors.find(vendor);
        return record ? record->ids.items() : std::vector<std::string>{};
    }
    static std::optional<std::string> vendor_category(const AuditAggregator& aggregator, std::string_view vendor)
    {
        std::lock_guard lock(aggregator.mutex_);
        const auto* record = aggregator.state_->detected_vendors.find(vendor);
        return record ? std::optional(record->category) : std::nullopt;
    }
};

} // namespace orvane::testing

namespace orvane::test {

using Json = nlohmann::ordered_json;

/// A request finding as page result processing writes it.
inline Json finding(const std::string& name, const std::string& url, bool managed = false, int severity = 0,
                    const std::string& issue = "None")
{
    // `managed` sets three members together: true gives the tag manager loader, is_managed true
    // and weight 3; false gives the first-party loader and weight 2. page_detected is present but
    // null.
    return {{"name", name},
            {"page_detected", nullptr},
            {"url", url},
            {"loader", managed ? "Authorized Tag Manager" : "First-Party (Hardcoded)"},
            {"is_managed", managed},
            {"issue", issue},
            {"pillar", 1},
            {"severity", severity},
            {"execution_order", 1},
            {"priority_weight", managed ? 3 : 2}};
}

/// A hard-coded (shadow) tag finding.
inline Json shadow(const std::string& name, const std::string& url, int severity = 10)
{
    // Unmanaged, so it carries weight 2 and the first-party loader; only the issue text and the
    // severity differ from a plain finding.
    return finding(name, url, false, severity, "Hardcoded / Shadow Tag");
}

/// A finding loaded by an unrecognised script.
inline Json potential(const std::string& name, const std::string& url, int severity = 7)
{
    return finding(name, url, false, severity, "Potential Unmanaged");
}

/// A processed page result with every member present, built up by the calls below; by default a
/// page without scripts, data layer or CMP.
class PageBuilder {
public:
    explicit PageBuilder(const std::string& url)
    {
        // The setters below rely on these members. Lists start as explicit empty arrays, since an
        // empty brace pair would not give an array, and the later operator[] calls would silently
        // create a misspelt key.
        page_ = {
            {"url", url},
            {"scripts", Json::array()},
            {"network", Json::array()},
            {"tag_managers", Json::object()},
            {"audit_results",
             {{"tag_managers", {{"gtm", Json::array()}, {"tealium", Json::array()}, {"adobe_launch", Json::array()}}},
              {"analytics", Json::object()},
              {"consent", {{"detected", false}, {"provider", nullptr}}}}},
            {"audit-data",
             {{"events", Json::array()},
              {"consent", {{"detected", false}, {"provider", nullptr}}},
              {"dlHealth",
               {{"has_datalayer", false},
                {"has_ecommerce_events", false},
                {"event_duplicates", 0},
                {"schema_consistent", false},
                {"has_page_info", false},
                {"tealium_event", nullptr}}}}},
            {"pillar_summary",
             {{"1_tracking_integrity", Json::object()},
              {"2_consent_privacy", Json::object()},
              {"3_data_layer_quality",
               {{"has_datalayer", false},
                {"total_events", 0},
                {"duplicate_events", 0},
                {"has_ecommerce", false},
                {"quality_score", 20}}},
              {"4_performance",
               {{"third_party_domains", 0},
                {"blocking_scripts", 0},
                {"total_scripts", 0},
                {"tag_bloat_score", 0},
                {"redundant_pixels", 0},
                {"analytics_overlap", 0},
                {"quality_score", 0},
                {"issues", Json::array()}}},
              {"5_governance", Json::object()}}}};
    }

    PageBuilder& script(Json finding)
    {
        page_["scripts"].push_back(std::move(finding));
        // Recounted from the array at each call, so total_scripts() has to come after the last
        // script(): total_scripts(40) followed by a first script() leaves 1.
        performance()["total_scripts"] = page_["scripts"].size();
        return *this;
    }
    PageBuilder& scripts(const std::vector<Json>& findings)
    {
        for (const auto& item : findings) {
            // Goes through script() to keep the total in step; an empty list changes nothing.
            script(item);
        }
        return *this;
    }
    /// A data layer with the page's quality score (0 makes the aggregator score it itself).
    PageBuilder& data_layer(int quality_score, bool has_ecommerce = false, int duplicate_events = 0)
    {
        page_["audit-data"]["dlHealth"]["has_datalayer"] = true;
        // True only if events were added before this call, so event() has to come first when a
        // test wants a consistent schema.
        page_["audit-data"]["dlHealth"]["schema_consistent"] = !page_["audit-data"]["events"].empty();
        auto& quality = page_["pillar_summary"]["3_data_layer_quality"];
        quality["has_datalayer"] = true;
        quality["quality_score"] = quality_score;
        quality["has_ecommerce"] = has_ecommerce;
        quality["duplicate_events"] = duplicate_events;
        return *this;
    }
    PageBuilder& consent(Json provider)
    {
        // Replaces the consent entry under audit_results; the one under audit-data stays
        // undetected. A null provider describes a consent platform that was detected but not
        // named.
        page_["audit_results"]["consent"] = {{"detected", true}, {"provider", std::move(provider)}};
        return *this;
    }
    PageBuilder& tag_manager(const std::string& kind, Json item)
    {
        // Appends, so repeated calls add up. A kind outside the three prepared ones starts as
        // null, which push_back turns into an array.
        page_["audit_results"]["tag_managers"][kind].push_back(std::move(item));
        return *this;
    }
    PageBuilder& analytics(const std::string& platform, Json items)
    {
        // Replaces the platform's entry, so a second call for the same platform discards the
        // first.
        page_["audit_results"]["analytics"][platform] = std::move(items);
        return *this;
    }
    PageBuilder& event(Json event)
    {
        // Leaves the event totals and schema_consistent as they are.
        page_["audit-data"]["events"].push_back(std::move(event));
        return *this;
    }
    PageBuilder& performance_counts(int blocking, int redundant, int overlap)
    {
        performance()["blocking_scripts"] = blocking;
        performance()["redundant_pixels"] = redundant;
        performance()["analytics_overlap"] = overlap;
        return *this;
    }
    PageBuilder& total_scripts(int count)
    {
        // Overrides the count without adding entries, which lets a test describe a page with many
        // scripts cheaply.
        performance()["total_scripts"] = count;
        return *this;
    }
    PageBuilder& performance_issue(int severity, const std::string& description, const std::string& details)
    {
        performance()["issues"].push_back({{"severity", severity}, {"description", description}, {"details", details}});
        return *this;
    }

    // Returns a copy, so the same builder can be changed further to make a variant.
    Json build() const { return page_; }
    // Lets a finished chain be passed where a Json is expected, without calling build().
    operator Json() const { return page_; }

private:
    // A reference into `page_`, so writes through it change the page itself.
    Json& performance() { return page_["pillar_summary"]["4_performance"]; }

    Json page_;
};

/// The page URL of test page `n`.
inline std::string page_url(int n)
{
    return "https://www.shop.test/page-" + std::to_string(n);
}

inline std::vector<std::string> descriptions(const Json& issues)
{
    std::vector<std::string> out;
    for (const auto& issue : issues) {
        // An issue without a description gives an empty text, so positions still match those in
        // `issues`.
        out.push_back(issue.value("description", ""));
    }
    return out;
}

inline std::vector<std::string> keys_of(const Json& object)
{
    // ordered_json keeps insertion order, so a test can compare the order of the members as well
    // as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

/// Names each case of a parameterised table after its `label`.
struct LabelOf {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& case_info) const
    {
        // Becomes part of the test name, so labels must be unique within a table and use only
        // letters, digits and underscores.
        return case_info.param.label;
    }
};

} // namespace orvane::test
