// Pillar health: performance, data layer and consent scores with their issue texts.
#include "core/analysis/auditor.h"

#include "core/text_util.h"

#include <algorithm>
#include <cmath>

namespace orvane {

namespace {

// The cast drops the fraction, so the figure in an issue text can sit below the value that was
// compared: an average of 10.4 is shown as "10" yet falls in the band above 10.
std::string whole(double value)
{
    return std::to_string(static_cast<long long>(value));
}

// One scored part of the performance pillar: 0 to 100 points, plus at most one issue explaining
// them. The issue is independent of the points, so a full score can still carry a mild warning.
struct Component {
    int score = 100;
    std::optional<HealthIssue> issue;
};

// Takes the average per page, not the site total. Upper bounds belong to the lower band and the
// unrounded value is compared: 52 domains over 5 pages give 10.4, which misses the first band and
// scores 70 with severity 4.
Component third_party_component(double t)
{
    const std::string n = whole(t);
    if (t <= 10) {
        Component c{100, std::nullopt};
        // Between 5 and 10 the issue is advice: it is reported but costs no points.
        if (t > 5) {
            c.issue = HealthIssue{2, "Moderate third-party dependencies",
                                  n + " third-party domains detected. Consider consolidating where possible."};
        }
        return c;
    }
    if (t <= 20) {
        return {70, HealthIssue{4, "Excessive third-party domains",
                                n + " third-party domains detected. Each adds DNS lookup and connection overhead."}};
    }
    if (t <= 30) {
        return {40, HealthIssue{7, "High number of third-party domains",
                                n + " third-party domains detected. Significantly impacts page load time."}};
    }
    return {0, HealthIssue{9, "Critical: Excessive third-party domains",
                           n + " third-party domains detected. Severe performance impact expected."}};
}

// Same shape as the third-party bands, with limits of 30, 50 and 80 tags per page. Above 20 a
// warning appears while the score stays at 100, so 25 tags give severity 2 and no deduction.
Component tag_bloat_component(double s)
{
    const std::string n = whole(s);
    if (s <= 30) {
        Component c{100, std::nullopt};
        if (s > 20) {
            c.issue = HealthIssue{2, "Tag volume approaching limit",
                                  n + " tags detected. Consider auditing for unused tags."};
        }
        return c;
    }
    if (s <= 50) {
        return {70, HealthIssue{4, "Tag bloat detected", n + " tags detected. Each tag adds ~50-100ms to page load."}};
    }
    if (s <= 80) {
        return {40, HealthIssue{7, "Severe tag bloat", n + " tags detected. Review tag governance immediately."}};
    }
    return {0, HealthIssue{9, "Critical: Extreme tag bloat",
                           n + " tags detected. Severe performance degradation expected."}};
}

// Scored by the share of scripts that block, not by their number; the count appears in the text
// alone. With b = 2 and s = 16 the share is 12.5%, which scores 50, and the text reads "2 blocking
// scripts (12% of total)" because the half rounds to the even 12.
Component blocking_component(double b, double s)
{
    // Without scripts the share is taken as 0, which avoids a division by zero and yields the full
    // score.
    const double p = s > 0 ? b / s * 100 : 0.0;
    // The exact comparison is sound because a count of 0 divides to exactly 0. A tiny positive
    // share still drops to 80, even where the text rounds it to 0%.
    if (p == 0) {
        return {100, std::nullopt};
    }
    // Halves round to even, as the percentages of the reports always have.
    const std::string head =
        whole(b) + " blocking scripts (" + std::to_string(static_cast<long long>(std::nearbyint(p))) + "% of total). ";
    if (p <= 10) {
        return {80, HealthIssue{3, "Some blocking scripts detected", head + "Consider async/defer loading."}};
    }
    if (p <= 25) {
        return {50, HealthIssue{6, "Multiple blocking scripts harming performance", head + "Move to async or defer."}};
    }
    return {0,
            HealthIssue{9, "Critical: High percentage of blocking scripts", head + "Severe render-blocking impact."}};
}

// Works on a plain count of vendors, not an average, so the bands do not move with the number of
// pages: 1 or 2 score 75, 3 to 5 score 40, and 6 or more score 0.
Component redundancy_component(int redundant)
{
    const std::string n = std::to_string(redundant);
    if (redundant == 0) {
        return {100, std::nullopt};
    }
    if (redundant <= 2) {
        return {75, HealthIssue{4, "Redundant tracking pixels detected",
                                n + " vendors loading duplicate scripts. Each duplicate wastes bandwidth."}};
    }
    if (redundant <= 5) {
        return {40, HealthIssue{7, "Multiple redundant tracking pixels",
                                n + " vendors loading duplicate scripts. Review tag firing rules."}};
    }
    return {0, HealthIssue{9, "Critical: Widespread redundant tracking",
                           n + " vendors loading duplicate scripts. Significant performance impact."}};
}

// One platform is the ideal and departures on both sides lose points. Having none scores 50, which
// ranks between two platforms (70) and three (40); four or more reach the default branch.
Component analytics_component(int analytics)
{
    const std::string n = std::to_string(analytics);
    switch (analytics) {
    case 0:
        return {50, HealthIssue{6, "No analytics platform detected",
                                "No analytics platform (GA4, Adobe Analytics, etc.) detected on the site."}};
    case 1:
        return {100, std::nullopt};
    case 2:
        return {70, HealthIssue{4, "Multiple analytics platforms",
                                n + " analytics platforms detected. Consider consolidating to reduce overhead."}};
    case 3:
        return {40, HealthIssue{7, "Analytics platform overlap",
                                n + " analytics platforms detected. Each adds ~200ms to page load."}};
    default:
        return {0, HealthIssue{9, "Critical: Excessive analytics platforms",
                               n + " analytics platforms detected. Severe performance and data inconsistency risk."}};
    }
}

/// The first truthy member among `keys` of a map, or null.
const nlohmann::ordered_json& first_set_member(const nlohmann::ordered_json& object,
                                               std::initializer_list<std::string_view> keys)
{
    // Gives the not-found case an object that outlives the call, since the function returns a
    // reference and a local null would dangle.
    static const nlohmann::ordered_json none;
    for (const auto key : keys) {
        const auto& value = member_or_null(object, key);
        // A key that is present but not truthy does not end the search, so a later key can still
        // supply the value. The order of `keys` is therefore their precedence.
        if (truthy(value)) {
            return value;
        }
    }
    return none;
}

} // namespace

// Averages the first three counts per page, scores five components and blends them by weight. For
// 5 pages with 60 third parties, 200 scripts, 10 blocking, 1 redundant vendor and 1 analytics
// platform, the components are 70, 70, 80, 75 and 100; the weighted sum is 77.25 and the score 77.
HealthScore TagAuditor::score_performance_health(int third_party_count, int script_count, int blocking_count,
                                                 int redundant_count, int analytics_count, int pages_analyzed)
{
    // Must come before the components: with no scripts, the tag and blocking parts would both
    // report a perfect 100 for a site nobody could measure.
    if (script_count == 0) {
        return {0, {{5, "No script data available", "Unable to assess performance due to missing data."}}};
    }
    double t = third_party_count;
    double s = script_count;
    double b = blocking_count;
    // With no page count the raw totals are used as they are, which also avoids dividing by zero.
    if (pages_analyzed > 0) {
        t /= pages_analyzed;
        s /= pages_analyzed;
        b /= pages_analyzed;
    }
    // The position in this array decides which weight below applies and the order in which issues
    // are listed, so the array and the weighted sum must change together.
    const Component components[] = {third_party_component(t), tag_bloat_component(s), blocking_component(b, s),
                                    redundancy_component(redundant_count), analytics_component(analytics_count)};
    HealthScore result;
    for (const auto& component : components) {
        if (component.issue) {
            result.issues.push_back(*component.issue);
        }
    }
    // Summed left to right in this order so the fraction dropped is the same on every platform.
    const double weighted = components[0].score * 0.25 + components[1].score * 0.25 + components[2].score * 0.20 +
                            components[3].score * 0.15 + components[4].score * 0.15;
    // The weights add up to 1, so the sum stays within the components' range; the cast then drops
    // the fraction instead of rounding.
    result.score = std::clamp(static_cast<int>(weighted), 0, 100);
    return result;
}

// Starts at 100 and deducts per problem, each deduction paired with an issue. A Tealium layer
// without an event type or page name, on a checkout URL without order data, ends at 100 - 20 - 20
// - 10 = 50.
HealthScore TagAuditor::score_data_layer_health(const Json& dl_data, const Json& events, std::string_view url)
{
    HealthScore result{100, {}};
    // Any one of these markers counts as a data layer; which kind it is gets decided separately
    // from the type text.
    const bool present = truthy(member_or_null(dl_data, "has_datalayer")) || truthy(member_or_null(dl_data, "gtm")) ||
                         truthy(member_or_null(dl_data, "tealium")) || truthy(member_or_null(dl_data, "digitalData"));
    if (!present) {
        result.score -= 50;
        result.issues.push_back(
            {APP_CONFIG.GOVERNANCE_RULES.data_layer_missing_severity, "No data layer detected",
             "No standard data layer (GTM dataLayer, Tealium utag.data, or Adobe digitalData) was detected."});
        result.score = std::clamp(result.score, 0, 100);
        // Leaving here keeps a missing layer at 50, without further deductions for page or
        // ecommerce details it could not have.
        return result;
    }

    std::string_view dl_type = text_member(dl_data, "detected_type");
    if (dl_type.empty()) {
        dl_type = text_member(dl_data, "type");
    }
    if (dl_type.empty()) {
        // This name matches none of the branches below, so such a layer loses no points for
        // structure but does lose 20 for page identification.
        dl_type = "Unknown";
    }
    const auto& tealium = member_or_null(dl_data, "tealium_data");
    // True when the member's text in some event contains one of the words. The text is lowered but
    // the words are not, so they must be passed in lower case. Matching is by substring:
    // "PageView" satisfies "page".
    auto any_event = [&events](std::string_view member, std::initializer_list<std::string_view> words) {
        if (!events.is_array()) {
            return false;
        }
        for (const auto& event : events) {
            if (!event.is_object()) {
                continue;
            }
            const auto it = event.find(member);
            const std::string text = ascii_lower(it == event.end() ? std::string() : json_as_text(*it));
            for (const auto word : words) {
                if (text.find(word) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    };

    if (dl_type == "GTM dataLayer") {
        // Reached when another marker, such as has_datalayer, proved the layer present while the
        // gtm member is not truthy.
        if (!truthy(member_or_null(dl_data, "gtm"))) {
            result.score -= 30;
            result.issues.push_back({10, "GTM dataLayer exists but has invalid structure",
                                     "window.dataLayer is present but not in expected array format."});
        }
    } else if (dl_type == "Tealium utag.data") {
        const auto& event = first_set_member(tealium, {"tealium_event", "ut.event"});
        // A missing event costs 20, while an event with any name but exactly "view" costs 10. The
        // comparison is case-sensitive, so "View" loses the 10 points too.
        if (!truthy(event)) {
            result.score -= 20;
            result.issues.push_back({5, "Tealium data layer missing event type",
                                     "utag.data exists but no tealium_event or ut.event found."});
        } else if (const std::string name = json_as_text(event); name != "view") {
            result.score -= 10;
            result.issues.push_back({3, "Tealium event type is \"" + name + "\" - expected \"view\" for page load",
                                     "Found event: " + name});
        }
    } else if (dl_type == "Adobe digitalData") {
        result.score -= 10;
        result.issues.push_back({3, "Adobe digitalData detected but validation not implemented",
                                 "Custom validation needed for Adobe implementation."});
    }

    // Only the GTM and Tealium types have lookups here; for others both flags stay false. An Adobe
    // layer therefore ends at 100 - 10 - 20 = 70, or 60 on a checkout URL.
    bool has_page_info = false;
    bool has_ecommerce = false;
    if (dl_type == "GTM dataLayer") {
        has_page_info = any_event("name", {"page", "view"});
        has_ecommerce = any_event("data", {"ecommerce"});
    } else if (dl_type == "Tealium utag.data") {
        has_page_info = truthy(first_set_member(tealium, {"page_name", "dom.title"}));
        has_ecommerce = truthy(first_set_member(tealium, {"_corder", "_ctotal", "_cprod"}));
    }
    if (!has_page_info) {
        result.score -= 20;
        result.issues.push_back({5, "Missing page identification in data layer",
                                 "No page name, URL, or title found in " + std::string(dl_type) + "."});
    }
    // Absent ecommerce data matters just where "checkout" occurs somewhere in the URL, in any
    // letter case; elsewhere it goes unreported.
    if (!has_ecommerce && ascii_lower(url).find("checkout") != std::string::npos) {
        result.score -= 10;
        result.issues.push_back(
            {3, "Ecommerce context missing in data layer", "Checkout page without ecommerce data in data layer."});
    }
    result.score = std::clamp(result.score, 0, 100);
    return result;
}

// Depends on the `detected` flag alone: a truthy flag returns the default-constructed result, and
// anything else, including an absent flag, produces the finding with its configured severity.
ConsentHealth TagAuditor::score_consent_health(const Json& consent)
{
    if (truthy(member_or_null(consent, "detected"))) {
        return {};
    }
    ConsentHealth health;
    health.severity = APP_CONFIG.GOVERNANCE_RULES.missing_cmp_severity;
    health.description = "Consent Management Platform (CMP) Not Found";
    health.details = Json::object();
    health.details["details"] =
        "No known CMP (OneTrust, Cookiebot, Tealium Consent Manager, etc.) was detected on the site.";
    return health;
}

// Found by the JSON library through argument-dependent lookup when an issue is converted. Members
// appear in the output in the order they are assigned here.
void to_json(nlohmann::ordered_json& out, const HealthIssue& issue)
{
    out = nlohmann::ordered_json::object();
    out["severity"] = issue.severity;
    out["description"] = issue.description;
    out["details"] = issue.details;
}

} // namespace orvane
