#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <vector>

namespace orvane {

/// One finding of the issues tab's store.
struct IssueEntry {
    int pillar_id = 0;
    QString pillar_name;
    int severity = 0;
    QString description;
    int pages_count = 0;
    QString recommendation;
};

/// The severity text of an exact value: "Critical" (10), "High" (8), "Medium" (5), "Low" (3), else "Info".
QString severity_text(int severity);

/// The severity bands of the audit report: counts, colours and row accents.
enum class ReportBand { CRITICAL, HIGH, MEDIUM, LOW };

ReportBand report_band(int severity);
/// The band colour of row accents and badges.
QString report_band_color(ReportBand band);

/// What the report shows beside the findings.
struct ReportContext {
    QString organisation_name;
    int page_count = 0;
    QDateTime generated_at;
    QString version;
    /// The consent comparison of the crawl (`consent::Report` as JSON), or null when none ran.
    nlohmann::ordered_json consent_report = nullptr;
};

/**
 * The audit report as one self-contained HTML document: header, executive summary, severity grid
 * and one row per finding in the given order, then the consent comparison when there is one. Every
 * text taken from data is HTML-escaped.
 */
QString build_report_html(const std::vector<IssueEntry>& findings, const ReportContext& context);

/// The consent comparison's section of the report: its notices, the vendors with their three consent
/// states, and its findings; empty for a null report.
QString consent_section_html(const nlohmann::ordered_json& report);

} // namespace orvane
