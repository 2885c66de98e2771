#pragma once

#include "core/consent/consent.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::consent {

/// The finding texts of the consent report.
namespace findings {
inline constexpr std::string_view TRACKS_BEFORE_CONSENT = "Tracks before consent";
inline constexpr std::string_view TRACKS_AFTER_REFUSAL = "Tracks after refusal";
inline constexpr std::string_view LOADS_ONLY_AFTER_ACCEPTANCE = "Loads only after acceptance";
} // namespace findings

/// What the consent step did on one page.
namespace steps {
inline constexpr std::string_view ACCEPTED = "accepted";
inline constexpr std::string_view REFUSED = "refused";
/// A banner was seen but offered no reject control, so it was left as it was.
inline constexpr std::string_view NO_REJECT_CONTROL = "no_reject_control";
inline constexpr std::string_view NO_BANNER = "no_banner";
/// The crawl's action is to touch nothing.
inline constexpr std::string_view UNTOUCHED = "untouched";
inline constexpr std::string_view FAILED = "failed";
} // namespace steps

/// The category the consent report gives consent platforms, which the catalogue does not list.
inline constexpr std::string_view CONSENT_PLATFORM_CATEGORY = "consent_management";

/// Who a request belongs to, as the consent report groups requests.
struct Attribution {
    std::string name;
    /// A catalogue category ("analytics", "marketing", ...), the consent platforms' own, or empty.
    std::string category;
    /// Consent platforms and tag managers' own container loads: shown, never flagged.
    bool strictly_necessary = false;
};

/// The vendor of a captured request (a consent platform, or the catalogue's vendor), or nothing
/// for the site's own resources and requests of no known vendor.
std::optional<Attribution> attribute_request(std::string_view url, std::string_view base_domain,
                                             const nlohmann::ordered_json& initiator);

/// A vendor's requests in one consent state.
struct Observation {
    std::vector<std::string> pages;
    std::size_t requests = 0;
    std::string sample_request;
};

struct VendorRow {
    std::string name;
    std::string category;
    bool strictly_necessary = true;
    std::optional<Observation> before_consent;
    std::optional<Observation> after_refusal;
    std::optional<Observation> after_acceptance;
    std::vector<std::string> findings;
};

struct Finding {
    std::string finding;
    std::string vendor;
    std::string category;
    int severity = 0;
    std::vector<std::string> pages;
    std::string sample_request;
};

struct PageStep {
    std::string url;
    /// One of `steps`; empty when the page's step was not reported.
    std::string outcome;
    std::string selector;
};

struct Run {
    Action action = Action::accept;
    std::vector<PageStep> pages;
};

/**
 * Which vendors sent requests before any consent, after a refusal and after an acceptance, with
 * the pages and a sample request of each, and the consent findings drawn from that. Built from one
 * run (one consent action) or from a refusing and an accepting run of the same pages.
 */
struct Report {
    /// Warnings that belong at the top (a bot user agent).
    std::vector<std::string> notices;
    std::string user_agent;
    bool user_agent_looks_like_bot = false;
    std::vector<Run> runs;
    std::vector<VendorRow> vendors;
    std::vector<Finding> findings;
};

void to_json(nlohmann::ordered_json& out, const Observation& observation);
void to_json(nlohmann::ordered_json& out, const VendorRow& row);
void to_json(nlohmann::ordered_json& out, const Finding& finding);
void to_json(nlohmann::ordered_json& out, const PageStep& step);
void to_json(nlohmann::ordered_json& out, const Run& run);
void to_json(nlohmann::ordered_json& out, const Report& report);

/**
 * Gathers the pages of one or two runs and builds the report. Pure: no I/O, no singletons beyond
 * the constant catalogue; feed it from one thread.
 */
class ReportBuilder {
public:
    using Json = nlohmann::ordered_json;

    ReportBuilder(std::string base_domain, std::string user_agent);

    /// Pages added from now on belong to a run of this action.
    void begin_run(Action action);
    /// A raw page record of the current run, whose request entries carry their `consent` state.
    void add_page(const Json& raw_record);
    /// What the consent step did on a page of the current run.
    void add_step(std::string url, std::string outcome, std::string selector = {});

    Report build() const;

private:
    void observe(VendorRow& row, State state, const std::string& page, const std::string& url);
    Run& current_run();

    std::string base_domain_;
    std::string user_agent_;
    std::vector<Run> runs_;
    std::vector<VendorRow> vendors_;
    std::map<std::string, std::size_t, std::less<>> vendor_index_;
};

} // namespace orvane::consent
