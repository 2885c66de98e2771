/*
 * Turns a list of findings and a ReportContext into one HTML page with inline CSS for screen and
 * print. build_report_html first counts the findings per severity band, then appends header,
 * summary, number cards and findings table to one string in document order, and calls
 * consent_section_html before the footer. Two scales run side by side: report_band groups
 * severities into ranges for counts and colours, while severity_text names exact values for the
 * badges. Text taken from findings and JSON goes through esc before it enters a template.
 */
#include "ui/tabs/issue_report.h"

#include "core/json_text.h"
#include "ui/tabs/consent_tab.h"

#include <QLocale>

namespace orvane {

namespace {

// These colours go into inline styles. STYLE repeats teal, red and amber as literals, so a palette
// change has to be made in both places.
const QString TEAL = QStringLiteral("#008080");
const QString RED = QStringLiteral("#ef4444");
const QString ORANGE = QStringLiteral("#f97316");
const QString AMBER = QStringLiteral("#f59e0b");
const QString GREEN = QStringLiteral("#22c55e");

// Replaces angle brackets, ampersands and double quotes. Single quotes stay as they are, so the
// result belongs in element content or in double-quoted attributes.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Layout and print rules. The fixed footer repeats on every printed page; the findings table keeps
// a blank footer row of the same height on each page so no finding ever runs underneath it.
const char* const STYLE = R"(
* { box-sizing: border-box; }
body { font-family: Helvetica, Arial, sans-serif; color: #1e293b; padding: 40px; margin: 0; line-height: 1.5;
       -webkit-print-color-adjust: exact; print-color-adjust: exact; }
.accent-stripe { position: fixed; top: 0; left: 0; bottom: 0; width: 5px; background: #334155; z-index: 2; }
.header { border-bottom: 2px solid #e2e8f0; padding-bottom: 20px; margin-bottom: 30px; }
.brand-title { font-size: 14px; font-weight: 800; letter-spacing: 2px; color: #1e293b; }
.report-title { font-size: 28px; font-weight: 300; margin: 4px 0 6px 0; }
.date-line { font-size: 12px; color: #64748b; }
.summary-box { background: #f0fdfa; border-left: 4px solid #008080; padding: 16px 20px; border-radius: 8px;
               margin-bottom: 30px; font-size: 13px; color: #475569; }
.summary-box .summary-title { font-size: 14px; color: #1e293b; font-weight: bold; }
.grid { display: grid; grid-template-columns: repeat(5, 1fr); gap: 15px; margin-bottom: 40px; }
.card { background: #f8fafc; border: 1px solid #e2e8f0; border-radius: 8px; padding: 15px; text-align: center; }
.card-number { font-size: 28px; font-weight: 800; color: #008080; line-height: 1.2; }
.card-label { font-size: 11px; color: #64748b; text-transform: uppercase; letter-spacing: 0.5px; }
h2 { font-size: 18px; font-weight: 700; margin: 0; }
table { width: 100%; border-collapse: collapse; margin: 20px 0; }
th { text-align: left; padding: 12px 15px; border-bottom: 2px solid #e2e8f0; font-size: 11px; font-weight: 800;
     color: #64748b; text-transform: uppercase; letter-spacing: 0.5px; }
td { padding: 15px; border-bottom: 1px solid #eee; vertical-align: middle; }
tr { page-break-inside: avoid; break-inside: avoid; }
.finding { border-left: 2px solid #008080; padding-left: 12px; }
.pillar { font-size: 10px; color: #94a3b8; font-weight: bold; letter-spacing: 0.5px; }
.description { font-weight: bold; font-size: 14px; margin: 2px 0 4px 0; }
.recommendation { font-size: 12px; color: #475569; }
.severity-cell { width: 100px; text-align: center; }
.badge { display: inline-block; color: #ffffff; font-size: 10px; font-weight: 800; letter-spacing: 0.5px;
         padding: 4px 10px; border-radius: 12px; }
.page-spacer { display: none; }
.page-spacer td, .page-spacer th { border: none; padding: 0; height: 50px; }
.page-spacer th { height: 16px; }
.footer { margin-top: 40px; padding-top: 20px; border-top: 1px solid #e2e8f0; display: flex;
          justify-content: space-between; align-items: center; font-size: 9px; color: #94a3b8; }
.footer-right span { margin-left: 20px; }
.consent { margin-top: 30px; }
.consent-notice { background: #fffbeb; border-left: 4px solid #f59e0b; padding: 10px 16px; border-radius: 8px;
                  font-size: 12px; color: #92400e; margin: 10px 0; }
.consent-table td, .consent-table th { padding: 8px 10px; font-size: 12px; }
.consent-seen { color: #ef4444; font-weight: bold; }
.consent-vendor { font-weight: bold; }
.consent-category { font-size: 10px; color: #64748b; }
@media print {
  body { padding: 20px; }
  .accent-stripe { width: 3px; }
  .consent { page-break-before: always; break-before: page; margin-top: 0; }
  .footer { position: fixed; bottom: 0; left: 0; right: 0; margin: 0; padding: 10px 20px; background: #ffffff; }
  tfoot.page-spacer { display: table-footer-group; }
  tr.page-spacer { display: table-row; }
}
)";

} // namespace

// Matches exact values only, with no ranges: 9 and 7 both give "Info", although report_band places
// them in CRITICAL and HIGH. The issue tab's severity filter compares against these words, so
// changing one here means changing the filter entry too.
QString severity_text(int severity)
{
    switch (severity) {
    case 10:
        return QStringLiteral("Critical");
    case 8:
        return QStringLiteral("High");
    case 5:
        return QStringLiteral("Medium");
    case 3:
        return QStringLiteral("Low");
    default:
        return QStringLiteral("Info");
    }
}

// Tests the lower bounds from the top down, so the bands are 8 and up, 6 to 7, 4 to 5, and
// everything below 4, including zero and negative values. A severity of 8 is therefore in the
// CRITICAL band while its badge reads "HIGH".
ReportBand report_band(int severity)
{
    if (severity >= 8) {
        return ReportBand::CRITICAL;
    }
    if (severity >= 6) {
        return ReportBand::HIGH;
    }
    return severity >= 4 ? ReportBand::MEDIUM : ReportBand::LOW;
}

QString report_band_color(ReportBand band)
{
    switch (band) {
    case ReportBand::CRITICAL:
        return RED;
    case ReportBand::HIGH:
        return ORANGE;
    case ReportBand::MEDIUM:
        return AMBER;
    // LOW leaves the switch and shares the final return, which also covers a value outside the
    // enum. Without a default label, compilers can warn when a new band is not handled here.
    case ReportBand::LOW:
        break;
    }
    return TEAL;
}

QString build_report_html(const std::vector<IssueEntry>& findings, const ReportContext& context)
{
    // Indexed by the numeric value of ReportBand, so the array size must follow the number of
    // bands. Severities 10, 8, 5, 3 and 0 give two critical, no high, one medium and two low. Each
    // finding falls into exactly one band, so the four counts add up to the total.
    int counts[4] = {0, 0, 0, 0};
    for (const IssueEntry& finding : findings) {
        ++counts[static_cast<int>(report_band(finding.severity))];
    }
    const int critical = counts[static_cast<int>(ReportBand::CRITICAL)];
    const int high = counts[static_cast<int>(ReportBand::HIGH)];
    const int medium = counts[static_cast<int>(ReportBand::MEDIUM)];
    const int low = counts[static_cast<int>(ReportBand::LOW)];
    const int total = static_cast<int>(findings.size());

    const QString organisation = context.organisation_name;
    const QString brand_title = organisation.toUpper() + QStringLiteral(" AUDIT");
    // A fixed English locale keeps the month name in the language of the rest of the report,
    // whatever the system locale is.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QString date_line =
        QStringLiteral("Target: ") + (organisation.isEmpty() ? QStringLiteral("N/A") : organisation) +
        QStringLiteral(" • ") + english.toString(context.generated_at.date(), QStringLiteral("MMMM dd, yyyy")) +
        QStringLiteral(" • ") + QString::number(context.page_count) + QStringLiteral(" pages crawled");
    const QString footer_text = QStringLiteral("Confidential Report | Generated on ") +
                                context.generated_at.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" at ") +
                                context.generated_at.toString(QStringLiteral("HH:mm"));

    // The wording follows the worst band that has findings: critical is tested first, then high,
    // and this default stays when both are zero, also for an empty list.
    QString phrase = QStringLiteral("governance opportunities");
    QString phrase_color = TEAL;
    if (critical > 0) {
        phrase = QStringLiteral("critical vulnerabilities");
        phrase_color = RED;
    } else if (high > 0) {
        phrase = QStringLiteral("high-priority issues");
        phrase_color = ORANGE;
    }

    QString html;
    // Reserves room for the fixed parts plus about 600 characters per finding, for example 14192
    // for ten findings. This only saves reallocations; longer texts still make the string grow.
    html.reserve(8192 + static_cast<qsizetype>(findings.size()) * 600);
    html += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n"
                           "<title>Orvane Crawler Audit Report</title>\n<style>");
    // STYLE is appended directly rather than through arg(), so its percent signs are never read as
    // place markers. QLatin1String takes each byte as one character, so the style sheet must stay
    // plain ASCII.
    html += QLatin1String(STYLE);
    html += QStringLiteral("</style>\n</head>\n<body>\n<div class=\"accent-stripe\"></div>\n");

    html += QStringLiteral("<div class=\"header\">\n<div class=\"brand-title\">%1</div>\n"
                           "<div class=\"report-title\">Crawler Audit Report</div>\n"
                           "<div class=\"date-line\">%2</div>\n</div>\n")
                .arg(esc(brand_title), esc(date_line));

    // Chained arg() calls fill the lowest marker left in the text on each step. That works here
    // because the inserted phrase and colour are fixed strings without a percent sign; text from
    // data would need the single call with several arguments used for the findings.
    html += QStringLiteral("<div class=\"summary-box\"><span class=\"summary-title\">Executive Summary</span><br>"
                           "This audit identified <span style=\"color: %1; font-weight: bold;\">%2 %3</span> across "
                           "%4 total findings. Immediate remediation is recommended for Critical and High severity "
                           "issues to ensure compliance and optimal performance.</div>\n")
                .arg(phrase_color)
                .arg(critical + high)
                .arg(phrase)
                .arg(total);

    struct Card {
        int number;
        const char* label;
        QString color;
    };
    // Five cards match the five columns of the .grid rule in STYLE; a sixth would wrap onto a
    // second row. The Low card is green, while rows in the LOW band take teal from
    // report_band_color.
    const Card cards[] = {{total, "Total Issues", TEAL},
                          {critical, "Critical", RED},
                          {high, "High", ORANGE},
                          {medium, "Medium", AMBER},
                          {low, "Low", GREEN}};
    html += QStringLiteral("<div class=\"grid\">\n");
    for (const Card& card : cards) {
        html += QStringLiteral("<div class=\"card\"><div class=\"card-number\" style=\"color: %1;\">%2</div>"
                               "<div class=\"card-label\">%3</div></div>\n")
                    .arg(card.color)
                    .arg(card.number)
                    .arg(QLatin1String(card.label));
    }
    // The spacer rows are hidden on screen and appear only under the print rules. Browsers repeat
    // thead and tfoot on each printed page, so the head spacer gives a 16px gap at the top and the
    // foot spacer keeps 50px free for the fixed footer. Both span the two columns of the table, so
    // colspan must follow a change in the column count.
    html += QStringLiteral("</div>\n<h2>Detailed Audit Findings</h2>\n<table>\n<thead><tr class=\"page-spacer\"><th "
                           "colspan=\"2\"></th></tr>"
                           "<tr><th>Issue Details</th><th class=\"severity-cell\">Severity</th></tr></thead>\n"
                           "<tfoot class=\"page-spacer\"><tr><td colspan=\"2\"></td></tr></tfoot>\n<tbody>\n");
    // Rows keep the order of the caller's list; nothing is sorted here.
    for (const IssueEntry& finding : findings) {
        const QString color = report_band_color(report_band(finding.severity));
        // The arg() overload with several strings replaces all markers in one pass, so a
        // description that itself contains "%2" is not expanded again. %1 occurs twice, which
        // gives the accent border and the badge the same colour. severity_text returns fixed words
        // and needs no escaping.
        html += QStringLiteral("<tr><td><div class=\"finding\" style=\"border-left-color: %1;\">"
                               "<div class=\"pillar\">%2</div><div class=\"description\">%3</div>"
                               "<div class=\"recommendation\">%4</div></div></td>"
                               "<td class=\"severity-cell\"><span class=\"badge\" style=\"background-color: %1;\">%5"
                               "</span></td></tr>\n")
                    .arg(color, esc(finding.pillar_name.toUpper()), esc(finding.description),
                         esc(finding.recommendation), severity_text(finding.severity).toUpper());
    }
    html += QStringLiteral("</tbody>\n</table>\n");
    // Comes back already escaped, and empty when there is no consent comparison, so it is appended
    // as it is.
    html += consent_section_html(context.consent_report);

    // On screen the footer follows the content; in print the style sheet fixes it to the bottom of
    // the page.
    html += QStringLiteral("<div class=\"footer\"><div class=\"footer-left\"></div><div class=\"footer-right\">"
                           "<span>%1</span><span>•</span><span>Orvane Crawler v%2</span></div></div>\n")
                .arg(esc(footer_text), esc(context.version));
    html += QStringLiteral("</body>\n</html>\n");
    return html;
}

QString consent_section_html(const nlohmann::ordered_json& report)
{
    using Json = nlohmann::ordered_json;
    // Covers null as well as any other JSON value that is not an object.
    if (!report.is_object()) {
        return {};
    }
    // Gives an empty array for a missing key or a value of another type, so the loops below simply
    // do nothing. The result is a copy, which the range-for keeps alive for the whole loop.
    const auto list = [&report](const char* key) {
        const auto it = report.find(key);
        return it != report.end() && it->is_array() ? *it : Json::array();
    };

    QString html = QStringLiteral("<div class=\"consent\">\n<h2>Consent Comparison</h2>\n");
    for (const Json& notice : list("notices")) {
        // get() throws on a value that is not a string, so such notices are skipped.
        if (notice.is_string()) {
            html += QStringLiteral("<div class=\"consent-notice\">%1</div>\n")
                        .arg(esc(QString::fromStdString(notice.get<std::string>())));
        }
    }
    html += QStringLiteral("<table class=\"consent-table\">\n<thead><tr><th>Vendor</th><th>Before Consent</th>"
                           "<th>After Refusal</th><th>After Acceptance</th></tr></thead>\n<tbody>\n");
    // An entry that is not an object is left out, and the remaining vendors still get their rows.
    for (const Json& vendor : list("vendors")) {
        if (!vendor.is_object()) {
            continue;
        }
        QString row = QStringLiteral("<tr><td><div class=\"consent-vendor\">%1</div><div class=\"consent-category\">"
                                     "%2</div></td>")
                          .arg(esc(member_text(vendor, "name")), esc(member_text(vendor, "category")));
        // Red only where a finding flags the vendor: before consent and after refusal.
        const bool flagged = ConsentTab::is_flagged(vendor);
        // The keys must stay in the order of the table's column headings, since each one yields
        // the next cell.
        for (const char* key : {"before_consent", "after_refusal", "after_acceptance"}) {
            const auto observation = vendor.find(key);
            // A missing, null or otherwise non-object observation counts as not seen, and
            // state_text then receives a JSON null.
            const bool seen = observation != vendor.end() && observation->is_object();
            // Wrapping the key in a string_view compares characters; comparing the bare pointers
            // would not. A flagged vendor seen in all three phases gets two red cells and a plain
            // third one.
            const bool judged = seen && flagged && std::string_view(key) != "after_acceptance";
            row += QStringLiteral("<td%1>%2</td>")
                       .arg(judged ? QStringLiteral(" class=\"consent-seen\"") : QString(),
                            esc(ConsentTab::state_text(seen ? *observation : Json())));
        }
        html += row + QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</tbody>\n</table>\n<h2>Consent Findings</h2>\n<table>\n<thead><tr><th>Finding</th>"
                           "<th class=\"severity-cell\">Severity</th></tr></thead>\n<tbody>\n");
    for (const Json& finding : list("findings")) {
        // value() below throws on anything but an object, so this check has to come first.
        if (!finding.is_object()) {
            continue;
        }
        const int severity = finding.value("severity", 0);
        // A missing severity reads as 0 and gets green with an "INFO" badge. Above zero the band
        // decides: 3 gives teal, 5 amber and 8 red.
        const QString color = severity > 0 ? report_band_color(report_band(severity)) : GREEN;
        const auto pages = finding.find("pages");
        // Counts the entries of the pages array; a missing or differently typed value gives 0 and
        // reads "0 pages", while exactly one entry takes the singular.
        const int page_count = pages != finding.end() && pages->is_array() ? int(pages->size()) : 0;
        html += QStringLiteral("<tr><td><div class=\"finding\" style=\"border-left-color: %1;\">"
                               "<div class=\"description\">%2</div><div class=\"recommendation\">%3 (%4)</div>"
                               "</div></td><td class=\"severity-cell\"><span class=\"badge\" "
                               "style=\"background-color: %1;\">%5</span></td></tr>\n")
                    .arg(color, esc(member_text(finding, "finding")), esc(member_text(finding, "vendor")),
                         page_count == 1 ? QStringLiteral("1 page") : QStringLiteral("%1 pages").arg(page_count),
                         severity_text(severity).toUpper());
    }
    html += QStringLiteral("</tbody>\n</table>\n</div>\n");
    return html;
}

} // namespace orvane
