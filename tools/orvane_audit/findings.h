#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane::audit {

/**
 * The severity bands of the findings feed: a finding counts in the highest band whose floor it
 * reaches (critical 10, high 8, medium 5, low 3); below 3 it is informational and never gates.
 */
enum class Band { critical = 0, high = 1, medium = 2, low = 3 };

inline constexpr std::array<Band, 4> BANDS = {Band::critical, Band::high, Band::medium, Band::low};

const char* band_name(Band band);
int band_floor(Band band);
/// "critical", "high", "medium" or "low"; nothing for any other text.
std::optional<Band> band_from_name(const QString& name);
/// The band a severity falls in; nothing for an informational one.
std::optional<Band> band_of(int severity);

/// Findings of a site report counted per band.
struct BandCounts {
    std::array<int, 4> counts{};

    int& operator[](Band band) { return counts[static_cast<std::size_t>(band)]; }
    int operator[](Band band) const { return counts[static_cast<std::size_t>(band)]; }
    /// Findings in `band` or any band above it.
    int at_or_above(Band band) const;
    /// {"critical": n, "high": n, "medium": n, "low": n}
    nlohmann::ordered_json to_json() const;
    /// "1 critical, 2 high, 0 medium, 4 low"
    QString describe() const;
};

/// One finding of a site report's pillar issues.
struct Finding {
    int pillar = 0;
    int severity = 0;
    std::string description;
    std::string example;
};

/// Every finding of a site report's `pillar_issues`, pillar by pillar, in list order.
std::vector<Finding> site_findings(const nlohmann::ordered_json& site_report);
BandCounts count_findings(const std::vector<Finding>& findings);

/// The key under which a page's own findings are matched with the site's: pillar and the
/// description in lower case (the aggregator merges descriptions regardless of case).
using FindingKey = std::pair<int, std::string>;
FindingKey finding_key(int pillar, const std::string& description);
/// The findings one page would give on its own: what its testcase in the JUnit report lists.
std::set<FindingKey> page_finding_keys(const nlohmann::ordered_json& page_result);

/// What the JUnit report needs of one audited site.
struct SiteRecord {
    QString site;
    /// Each audited page's URL with its own findings, in the order the pages were audited.
    std::vector<std::pair<std::string, std::set<FindingKey>>> pages;
    std::vector<Finding> findings;
    /// Why the site could not be audited; empty when it was.
    QString error;
    double seconds = 0;
};

/**
 * A JUnit XML document: one testsuite per site, one testcase per audited page, and a failure per
 * finding at or above `gate` that the page shows. Findings of the site report that no single page
 * shows (they arise from pages together) go to a testcase of their own, "site-wide findings", so
 * that the report fails exactly when the gate does. A site that could not be audited gets one
 * testcase with an error. Without a gate every band fails.
 */
QByteArray junit_report(const std::vector<SiteRecord>& sites, std::optional<Band> gate);

} // namespace orvane::audit
