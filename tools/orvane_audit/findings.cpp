/*
 * Rates findings by severity band and turns site reports into findings, counts and a JUnit report.
 * site_findings flattens a report's pillar issues, and count_findings sorts them into bands
 * through band_of. page_finding_keys runs the same aggregation on a single page, so that its keys
 * can be matched with the site's findings. junit_report uses those keys to place each finding
 * under the pages that show it. It works in two passes, first building the suites and totals, then
 * writing the XML.
 */
#include "findings.h"

#include "core/aggregator/aggregator.h"
#include "core/text_util.h"

#include <QDateTime>
#include <QHostInfo>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

namespace orvane::audit {

using Json = nlohmann::ordered_json;

// These names are also what band_from_name accepts and what the JUnit failures carry as their
// type, so changing one changes the command line and the report.
const char* band_name(Band band)
{
    switch (band) {
    case Band::critical:
        return "critical";
    case Band::high:
        return "high";
    case Band::medium:
        return "medium";
    case Band::low:
        return "low";
    }
    return "low";
}

// The lowest severity that belongs to the band. The upper end is implied by the next band's floor,
// so high covers 8 and 9.
int band_floor(Band band)
{
    switch (band) {
    case Band::critical:
        return 10;
    case Band::high:
        return 8;
    case Band::medium:
        return 5;
    case Band::low:
        return 3;
    }
    return 3;
}

// Matches the exact lower-case name; "High" or an empty text gives no band.
std::optional<Band> band_from_name(const QString& name)
{
    for (const Band band : BANDS) {
        if (name == QLatin1String(band_name(band))) {
            return band;
        }
    }
    return std::nullopt;
}

// The first floor reached wins, which relies on BANDS running from critical down to low. Severity
// 9 misses 10 but reaches 8, so it is high; 2 reaches no floor and has no band.
std::optional<Band> band_of(int severity)
{
    for (const Band band : BANDS) {
        if (severity >= band_floor(band)) {
            return band;
        }
    }
    return std::nullopt;
}

int BandCounts::at_or_above(Band band) const
{
    int total = 0;
    for (const Band b : BANDS) {
        // A smaller enum value is a more severe band. With 1 critical, 2 high and 4 medium, asking
        // for high gives 3.
        if (static_cast<int>(b) <= static_cast<int>(band)) {
            total += (*this)[b];
        }
    }
    return total;
}

// The ordered JSON type keeps the keys in BANDS order, and bands with no findings are written as
// 0.
Json BandCounts::to_json() const
{
    Json counts_json = Json::object();
    for (const Band band : BANDS) {
        counts_json[band_name(band)] = (*this)[band];
    }
    return counts_json;
}

// Gives a text such as "1 critical, 0 high, 4 medium, 2 low", zeros included.
QString BandCounts::describe() const
{
    QStringList parts;
    for (const Band band : BANDS) {
        parts << QStringLiteral("%1 %2").arg((*this)[band]).arg(QLatin1String(band_name(band)));
    }
    return parts.join(QStringLiteral(", "));
}

namespace {

// A missing or non-numeric severity becomes 0, which falls below the lowest band. Fractions are
// cut, not rounded: 7.9 becomes 7 and so counts as medium.
int severity_of(const Json& issue)
{
    const auto it = issue.find("severity");
    if (it == issue.end() || !it->is_number()) {
        return 0;
    }
    return it->is_number_integer() ? it->get<int>() : static_cast<int>(it->get<double>());
}

/// The example text of an issue's details: `example_details` of a record, the text itself, or the
/// consent finding's `details` record text.
std::string example_of(const Json& issue)
{
    const auto it = issue.find("details");
    if (it == issue.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_object()) {
        std::string example = std::string(text_member(*it, "example_details"));
        return example.empty() ? std::string(text_member(*it, "details")) : example;
    }
    return {};
}

// Entries of an unexpected shape are skipped, so one malformed issue does not cost the rest of the
// report.
std::vector<Finding> findings_of(const Json& pillar_issues)
{
    std::vector<Finding> findings;
    if (!pillar_issues.is_object()) {
        return findings;
    }
    for (const auto& [pillar, issues] : pillar_issues.items()) {
        if (!issues.is_array()) {
            continue;
        }
        for (const Json& issue : issues) {
            if (!issue.is_object()) {
                continue;
            }
            // atoi reads the digits at the start of the key, so "3_data_layer_quality" gives
            // pillar 3; a key without leading digits gives 0.
            findings.push_back(Finding{std::atoi(pillar.c_str()), severity_of(issue),
                                       std::string(text_member(issue, "description")), example_of(issue)});
        }
    }
    return findings;
}

/// XML 1.0 has no place for most control characters: they would make the whole report unreadable.
QString xml_text(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Each refused character is replaced by one question mark, so the text keeps its length.
        // Tab, line feed and carriage return are the control characters below 0x20 that XML 1.0
        // allows.
        clean += (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF ? QChar(u'?') : c;
    }
    return clean;
}

// Writes three decimals with a point whatever the locale; a negative duration becomes "0.000".
QString seconds_text(double seconds)
{
    return QString::number(std::max(0.0, seconds), 'f', 3);
}

} // namespace

// A report without pillar issues gives an empty list, not an error.
std::vector<Finding> site_findings(const Json& site_report)
{
    const auto it = site_report.find("pillar_issues");
    return it == site_report.end() ? std::vector<Finding>{} : findings_of(*it);
}

// Findings below severity 3 have no band and are left out, so the counts can add up to less than
// the number of findings.
BandCounts count_findings(const std::vector<Finding>& findings)
{
    BandCounts counts;
    for (const Finding& finding : findings) {
        if (const auto band = band_of(finding.severity)) {
            ++counts[*band];
        }
    }
    return counts;
}

// Pillar and lower-cased description identify a finding, so the same issue matches even if its
// capitals differ between page and site. Severity is not part of the key.
FindingKey finding_key(int pillar, const std::string& description)
{
    std::string lower = description;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {pillar, lower};
}

// Feeds the page to an aggregator of its own, so the descriptions are built the same way as for a
// whole site and the keys can be compared.
std::set<FindingKey> page_finding_keys(const Json& page_result)
{
    std::set<FindingKey> keys;
    AuditAggregator alone;
    try {
        alone.add_page_result(page_result);
    } catch (const std::exception&) {
        // What the page contributed before its bad member still counts, as in the site report.
    }
    for (const Finding& finding : findings_of(alone.get_pillar_issues_with_details())) {
        keys.insert(finding_key(finding.pillar, finding.description));
    }
    return keys;
}

// Each site becomes a suite and each of its pages a case. Findings below the gate are left out of
// the report, not listed as passed.
QByteArray junit_report(const std::vector<SiteRecord>& sites, std::optional<Band> gate)
{
    // Without a gate, each finding that has a band counts as a failure.
    const Band threshold = gate.value_or(Band::low);
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QString hostname = QHostInfo::localHostName();

    struct Case {
        QString name;
        // Points into the findings of the sites argument, which stays unchanged until the report
        // is written.
        std::vector<const Finding*> failures;
    };
    struct Suite {
        const SiteRecord* site;
        std::vector<Case> cases;
        int failures = 0;
    };
    std::vector<Suite> suites;
    int total_tests = 0;
    int total_failures = 0;
    int total_errors = 0;
    for (const SiteRecord& site : sites) {
        Suite suite{&site, {}, 0};
        // A site that could not be audited gets a single case and counts as an error, not a
        // failure; its pages and findings are not looked at.
        if (!site.error.isEmpty()) {
            suite.cases.push_back(Case{QStringLiteral("audit"), {}});
            ++total_errors;
        } else {
            std::vector<const Finding*> gated;
            for (const Finding& finding : site.findings) {
                if (const auto band = band_of(finding.severity);
                    band && static_cast<int>(*band) <= static_cast<int>(threshold)) {
                    gated.push_back(&finding);
                }
            }
            // Marks the findings that at least one page has claimed; the others go into the
            // site-wide case below.
            std::vector<bool> shown(gated.size(), false);
            // A page without gated findings still gets its case, which then reads as passed. A
            // finding seen on several pages fails each of them: with A on both of two pages and B
            // on neither, there are 3 cases and 3 failures.
            for (const auto& [url, keys] : site.pages) {
                Case page_case{QString::fromStdString(url), {}};
                for (std::size_t i = 0; i < gated.size(); ++i) {
                    if (keys.count(finding_key(gated[i]->pillar, gated[i]->description)) != 0) {
                        page_case.failures.push_back(gated[i]);
                        shown[i] = true;
                    }
                }
                suite.cases.push_back(std::move(page_case));
            }
            // Takes in findings that no single page shows by itself, so they are not lost from the
            // report. The case is added just when there are some, so it never appears as passed.
            Case rest{QStringLiteral("site-wide findings"), {}};
            for (std::size_t i = 0; i < gated.size(); ++i) {
                if (!shown[i]) {
                    rest.failures.push_back(gated[i]);
                }
            }
            if (!rest.failures.empty()) {
                suite.cases.push_back(std::move(rest));
            }
        }
        for (const Case& c : suite.cases) {
            suite.failures += static_cast<int>(c.failures.size());
        }
        total_tests += static_cast<int>(suite.cases.size());
        total_failures += suite.failures;
        suites.push_back(std::move(suite));
    }

    // The totals are attributes of the root element, which is written before the suites; hence the
    // separate pass above.
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("testsuites"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("orvane-audit"));
    writer.writeAttribute(QStringLiteral("tests"), QString::number(total_tests));
    writer.writeAttribute(QStringLiteral("failures"), QString::number(total_failures));
    writer.writeAttribute(QStringLiteral("errors"), QString::number(total_errors));
    double total_seconds = 0;
    for (const SiteRecord& site : sites) {
        total_seconds += site.seconds;
    }
    writer.writeAttribute(QStringLiteral("time"), seconds_text(total_seconds));
    int id = 0;
    for (const Suite& suite : suites) {
        const SiteRecord& site = *suite.site;
        const bool failed_site = !site.error.isEmpty();
        writer.writeStartElement(QStringLiteral("testsuite"));
        writer.writeAttribute(QStringLiteral("name"), xml_text(site.site));
        writer.writeAttribute(QStringLiteral("id"), QString::number(id++));
        writer.writeAttribute(QStringLiteral("package"), QStringLiteral("orvane-audit"));
        writer.writeAttribute(QStringLiteral("hostname"), hostname);
        writer.writeAttribute(QStringLiteral("timestamp"), timestamp);
        writer.writeAttribute(QStringLiteral("tests"), QString::number(suite.cases.size()));
        writer.writeAttribute(QStringLiteral("failures"), QString::number(suite.failures));
        writer.writeAttribute(QStringLiteral("errors"), QString::number(failed_site ? 1 : 0));
        writer.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
        writer.writeAttribute(QStringLiteral("time"), seconds_text(site.seconds));
        for (const Case& c : suite.cases) {
            writer.writeStartElement(QStringLiteral("testcase"));
            writer.writeAttribute(QStringLiteral("name"), xml_text(c.name));
            writer.writeAttribute(QStringLiteral("classname"), xml_text(site.site));
            // Durations are known per site and not per page, so the cases carry zero and the suite
            // holds the time.
            writer.writeAttribute(QStringLiteral("time"), seconds_text(0));
            // A failed site has just the "audit" case, and its failure list is empty, so a case
            // never holds both an error and failures.
            if (failed_site) {
                writer.writeStartElement(QStringLiteral("error"));
                writer.writeAttribute(QStringLiteral("message"), xml_text(site.error));
                writer.writeAttribute(QStringLiteral("type"), QStringLiteral("audit-failed"));
                writer.writeCharacters(xml_text(site.error));
                writer.writeEndElement();
            }
            for (const Finding* finding : c.failures) {
                const Band band = band_of(finding->severity).value_or(Band::low);
                writer.writeStartElement(QStringLiteral("failure"));
                writer.writeAttribute(QStringLiteral("message"),
                                      xml_text(QString::fromStdString(finding->description)));
                writer.writeAttribute(QStringLiteral("type"), QLatin1String(band_name(band)));
                // The example is inserted last, because a "%1" inside it would otherwise be taken
                // for a place marker by a later arg call.
                writer.writeCharacters(xml_text(QStringLiteral("Pillar %1, severity %2: %3")
                                                    .arg(finding->pillar)
                                                    .arg(finding->severity)
                                                    .arg(QString::fromStdString(finding->example))));
                writer.writeEndElement();
            }
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

} // namespace orvane::audit
