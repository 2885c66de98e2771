// The audit report: the document built from the issue store, and the export flow that prints it
// to a real PDF through the web engine (checked with pdftotext).

#include "ui/tabs/issue_report.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/report_printer.h"

#include "core/config.h"
#include "support/test_support.h"
#include "tabs_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using test::SeenDialog;

// Builds a finding as the tab would store it: the pillar's name and recommendation come from the
// IssueTab look-ups, so a test picks just severity, text and pillar. The page count is fixed at 1.
IssueEntry finding(int severity, const QString& description, int pillar = 1)
{
    return {pillar, IssueTab::pillar_name(pillar), severity, description, 1, IssueTab::recommendation(pillar)};
}

// A fixed report context, so header and footer can be compared word for word. The day, month and
// hour have one digit to show the zero padding: "March 05" in the header, "2025-03-05 at 09:07" in
// the footer. With no organisation the report names its target "N/A".
ReportContext context_at(const QString& organisation = {})
{
    return {organisation, 12, QDateTime(QDate(2025, 3, 5), QTime(9, 7)), QStringLiteral("0.9.0")};
}

/// The words of a PDF as pdftotext reads them, white space folded; empty, with a failure, when it
/// cannot be read.
QString pdf_text(const QString& pdf)
{
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) {
        ADD_FAILURE() << "pdftotext (poppler-utils) is needed to read the report";
        return {};
    }
    QProcess reader;
    // The "-" makes pdftotext write to standard output, so no text file has to be cleaned up.
    reader.start(pdftotext, {pdf, QStringLiteral("-")});
    // Also false when the process could not start, so both cases end in this failure. The limit is
    // 30 seconds.
    if (!reader.waitForFinished(30000)) {
        ADD_FAILURE() << "pdftotext did not finish";
        return {};
    }
    // Folding line breaks and runs of spaces into one space lets the tests look for a phrase even
    // where the page layout wrapped it.
    return QString::fromUtf8(reader.readAllStandardOutput()).simplified();
}

// The text of the report as a reader sees it: the head and the tags removed, entities decoded.
QString visible_text(const QString& html)
{
    QString text = html;
    // The head goes first and with its content, because stripping tags alone would leave the title
    // and the style rules behind as text. The dot has to match line breaks here, as a head may
    // span several lines.
    text.remove(QRegularExpression(QStringLiteral("<head>.*</head>"), QRegularExpression::DotMatchesEverythingOption));
    // A tag becomes a space, not nothing, so that "<td>A</td><td>B</td>" reads "A B" and not "AB".
    // This has to run before the entities are decoded: otherwise an escaped "&lt;img&gt;" would
    // turn into a tag and be removed, and the escaping test could not find it.
    text.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // The ampersand is decoded last. Done first, it would turn "&amp;lt;" into "&lt;" and then
    // into "<", one decoding too many.
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text.simplified();
}

// Collects the severity badges in document order, so the result can be compared with the order of
// the findings. The capture stops at the next "<", so a badge holding nested markup would not be
// matched.
QStringList badges(const QString& html)
{
    QStringList texts;
    static const QRegularExpression badge(QStringLiteral("<span class=\"badge\"[^>]*>([^<]*)</span>"));
    for (auto it = badge.globalMatch(html); it.hasNext();) {
        texts << it.next().captured(1);
    }
    return texts;
}

// Reads the summary cards in document order, each as "label=count colour", for example "Critical=1
// #ef4444". The pattern wants the label directly after the number and a lowercase six-digit
// colour, so a change to that markup makes cards drop out of the list.
QStringList card_numbers(const QString& html)
{
    QStringList numbers;
    static const QRegularExpression card(
        QStringLiteral("<div class=\"card-number\" style=\"color: (#[0-9a-f]{6});\">(\\d+)</div>"
                       "<div class=\"card-label\">([^<]*)</div>"));
    for (auto it = card.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        // The colour comes first in the markup, but the label leads in the result, to make a
        // failed comparison readable.
        numbers << match.captured(3) + u'=' + match.captured(2) + u' ' + match.captured(1);
    }
    return numbers;
}

// One finding for each band: 10 is Critical, 7 High, 5 Medium and 2 Low, so each card counts 1 and
// the total is 4. Bands and badge texts are separate scales, which is why 7 counts as High on a
// card yet has an INFO badge.
TEST(AuditReport, BandsCountsAndBadges)
{
    const std::vector<IssueEntry> findings = {finding(10, QStringLiteral("A")), finding(7, QStringLiteral("B")),
                                              finding(5, QStringLiteral("C")), finding(2, QStringLiteral("D"))};
    const QString html = build_report_html(findings, context_at(QStringLiteral("Acme")));
    EXPECT_EQ(card_numbers(html), (QStringList{QStringLiteral("Total Issues=4 #008080"),
                                               QStringLiteral("Critical=1 #ef4444"), QStringLiteral("High=1 #f97316"),
                                               QStringLiteral("Medium=1 #f59e0b"), QStringLiteral("Low=1 #22c55e")}));
    // The badge shows the severity text of the exact value, not the band.
    EXPECT_EQ(badges(html), (QStringList{QStringLiteral("CRITICAL"), QStringLiteral("INFO"), QStringLiteral("MEDIUM"),
                                         QStringLiteral("INFO")}));
    // The sentence says 2 where the Critical card says 1: its number takes in the High finding (7)
    // as well as the Critical one (10), while the wording follows the worst finding.
    EXPECT_TRUE(html.contains(QStringLiteral("<span style=\"color: #ef4444; font-weight: bold;\">2 critical "
                                             "vulnerabilities</span> across 4 total findings.")));
    // Row accents follow the band: 7 is High (orange), 2 is Low (teal).
    EXPECT_EQ(html.count(QStringLiteral("border-left-color: #f97316;")), 1);
    // Matching on the border property keeps the teal of the "Total Issues" card out of the count.
    // The Low card is green, but the Low row is teal.
    EXPECT_EQ(html.count(QStringLiteral("border-left-color: #008080;")), 1);
}

// The worst finding picks the wording and colour, and the number counts the findings of 6 and
// above. So {9, 6} gives "2 critical vulnerabilities", {6, 7, 2} gives "2 high-priority issues",
// and {5, 3, 1} falls back to the governance wording with 0. An empty store takes that same
// fallback, with a total of 0.
TEST(AuditReport, SummaryPhrase)
{
    struct Case {
        std::vector<int> severities;
        const char* phrase;
    };
    const Case cases[] = {
        {{5, 3, 1}, "<span style=\"color: #008080; font-weight: bold;\">0 governance opportunities</span> across 3"},
        {{6, 7, 2}, "<span style=\"color: #f97316; font-weight: bold;\">2 high-priority issues</span> across 3"},
        {{9, 6}, "<span style=\"color: #ef4444; font-weight: bold;\">2 critical vulnerabilities</span> across 2"},
        {{}, "<span style=\"color: #008080; font-weight: bold;\">0 governance opportunities</span> across 0"},
    };
    for (const Case& c : cases) {
        std::vector<IssueEntry> findings;
        for (int severity : c.severities) {
            findings.push_back(finding(severity, QStringLiteral("x")));
        }
        // Each phrase runs on into "across N", so the total is checked together with the wording.
        EXPECT_TRUE(build_report_html(findings, context_at()).contains(QLatin1String(c.phrase))) << c.phrase;
    }
}

// The two findings are in neither severity order (3 before 10) nor pillar order (4 before 2), so
// sorting the rows by either, most severe or lowest pillar first, would swap them and fail the
// test.
TEST(AuditReport, HeaderFooterAndOrder)
{
    const std::vector<IssueEntry> findings = {finding(3, QStringLiteral("First seen"), 4),
                                              finding(10, QStringLiteral("Second seen"), 2)};
    // An empty organisation gives "N/A" as target and leaves nothing in front of "AUDIT".
    const QString anonymous = visible_text(build_report_html(findings, context_at()));
    EXPECT_TRUE(anonymous.startsWith(QStringLiteral("AUDIT Crawler Audit Report Target: N/A • March 05, 2025 • 12 "
                                                    "pages crawled Executive Summary")))
        << anonymous.toStdString();
    // Checked on the raw document, because visible_text folds away the space that stays in front
    // of "AUDIT" when there is no organisation.
    EXPECT_TRUE(
        build_report_html(findings, context_at()).contains(QStringLiteral("<div class=\"brand-title\"> AUDIT</div>")));
    // Rows in store order, not by severity.
    EXPECT_LT(anonymous.indexOf(QStringLiteral("PERFORMANCE First seen")),
              anonymous.indexOf(QStringLiteral("CONSENT & PRIVACY Second seen")));
    EXPECT_TRUE(anonymous.endsWith(QStringLiteral("Confidential Report | Generated on 2025-03-05 at 09:07 • Orvane "
                                                  "Crawler v0.9.0")))
        << anonymous.toStdString();

    const QString html = build_report_html(findings, context_at(QStringLiteral("Trailhead Outfitters")));
    // The brand line puts the organisation in capitals, while the target line keeps it as given.
    EXPECT_TRUE(visible_text(html).startsWith(QStringLiteral("TRAILHEAD OUTFITTERS AUDIT Crawler Audit Report Target: "
                                                             "Trailhead Outfitters •")));
    EXPECT_TRUE(html.contains(QStringLiteral("<meta charset=\"UTF-8\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<title>Orvane Crawler Audit Report</title>")));
    // A doctype has to come before the rest of the document, or a browser engine lays the page out
    // in quirks mode.
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
}

// Puts markup into the pillar name, description, recommendation and organisation, then checks both
// sides: the raw document holds none of it as tags, and the visible text still shows what was
// given. The entry is written out by hand because finding() would fill in the pillar's own name
// and recommendation.
TEST(AuditReport, DataTextsAreEscaped)
{
    // The "%1 %2" at the end looks like QString::arg placeholders. If the document were filled by
    // chained arg() calls, a later call would replace them inside the data, so they have to come
    // out unchanged.
    const QString markup = QStringLiteral("<img src=x onerror=alert(1)> & <b>bold</b> \"q\" %1 %2");
    const std::vector<IssueEntry> findings = {
        {1, QStringLiteral("<i>Pillar</i>"), 10, markup, 1, QStringLiteral("Fix <this>")}};
    const QString html = build_report_html(findings, context_at(QStringLiteral("A&B <Org>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>bold")));
    EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<this>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<Org>")));
    const QString text = visible_text(html);
    EXPECT_TRUE(text.contains(markup)) << text.toStdString();
    // Also fixes the order of the steps: capitals first, then escaping. The other way round "&lt;"
    // would become "&LT;", which visible_text does not decode, and the text would not match.
    EXPECT_TRUE(text.contains(QStringLiteral("A&B <ORG> AUDIT")));
    EXPECT_TRUE(text.contains(QStringLiteral("<I>PILLAR</I>")));
}

// Drives the export button of a tab filled with four findings, with the temporary folder
// redirected to one the test can inspect. Member order matters: temp_dir is derived from dir, and
// the tab comes last, so it is built after the profile and destroyed before the folder and the
// environment go.
class ReportExportTest : public ::testing::Test {
protected:
    test::IsolatedProfile profile;
    QTemporaryDir dir;
    QString temp_dir = dir.filePath(QStringLiteral("tmp"));
    // Held by pointer because it can be set only once the folder exists, and because one test
    // swaps it for a path that cannot be written to.
    std::unique_ptr<test::ScopedEnv> tmp_env;
    IssueTab tab;

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(temp_dir));
        // On Unix, Qt takes its temporary path from TMPDIR. The folder starts empty, so a file
        // found there later was left by the export.
        tmp_env = std::make_unique<test::ScopedEnv>("TMPDIR", temp_dir.toStdString());
        // The export button reads this property: a tab with findings that is signed out shows a
        // warning instead of the save dialog.
        tab.setProperty("is_authenticated", true);
        // Keys are pillar ids, values are lists of records. Severities 10 and 7 make up the "2
        // critical vulnerabilities across 4 total findings" expected in the PDF, and the script
        // tag in a description has to come out there as plain text.
        Json issues = {
            {"1",
             {{{"severity", 10},
               {"description", "Unmanaged Vendor: <script>alert('x')</script> & Co"},
               {"details", {{"pages_count", 3}}}},
              {{"severity", 7}, {"description", "Unmanaged Vendor: Criteo"}, {"details", {{"pages_count", 1}}}}}},
            {"3", {{{"severity", 5}, {"description", "Data layer quality needs improvement"}}}},
            {"4", {{{"severity", 2}, {"description", "Too many third-party domains"}}}}};
        tab.update_with_page_result(Json{{"pages_count", 12}}, issues);
    }

    // Lists plain files only, so a subfolder created in the temporary folder does not count as a
    // leftover.
    QStringList temp_files() const { return QDir(temp_dir).entryList(QDir::Files | QDir::NoDotAndDotDot); }

    // Clicks "Export PDF", answers the save dialog and returns the messages shown until the export ended.
    std::vector<SeenDialog> run_export(const QString& pdf_path, bool expect_outcome)
    {
        // Has to exist before the click: a modal message would otherwise wait for a user and block
        // the test.
        test::MessageCloser messages;
        // Connected before the click, so that a signal sent while click() is still running is
        // counted too.
        QSignalSpy finished(&tab, &IssueTab::export_finished);
        auto save = std::make_shared<SeenDialog>();
        // Set up before the click, because the dialog opens inside it. An empty path stands for a
        // cancelled dialog. The record is shared, so the pending answer can fill it in while this
        // function keeps it to check the title and the file filter.
        test::answer_save_dialog(pdf_path, save);
        tab.export_btn->click();
        EXPECT_EQ(save->title, QStringLiteral("Save Report"));
        EXPECT_EQ(save->text, QStringLiteral("PDF Files (*.pdf)"));
        // The count is looked at first because wait() returns true only for a new signal and would
        // run into its 60 seconds if the export had already ended. A cancelled export has no
        // outcome to wait for.
        if (expect_outcome) {
            // The outcome's message is modal: it has been shown and closed once the signal arrives.
            EXPECT_TRUE(finished.count() > 0 || finished.wait(60000));
        }
        return messages.seen;
    }
};

TEST_F(ReportExportTest, NothingToExportAndSignedOut)
{
    // A tab of its own, since the fixture's tab has findings. It is signed out as well, which
    // shows that the check for an empty store comes before the one for authentication.
    IssueTab empty;
    empty.setProperty("is_authenticated", false);
    auto seen = std::make_shared<SeenDialog>();
    test::close_next_message(seen);
    empty.export_btn->click();
    EXPECT_EQ(seen->kind, QStringLiteral("info"));
    EXPECT_EQ(seen->title, QStringLiteral("Nothing to export"));
    EXPECT_EQ(seen->text, QStringLiteral("There are no issues to export. Please run a crawl first."));

    tab.setProperty("is_authenticated", false);
    // The same record is used again: its kind has to change from "info" to "warning", so a second
    // message that failed to appear would be noticed.
    test::close_next_message(seen);
    tab.export_btn->click();
    EXPECT_EQ(seen->kind, QStringLiteral("warning"));
    EXPECT_EQ(seen->title, QStringLiteral("Authentication Required"));
    EXPECT_TRUE(temp_files().isEmpty());
}

TEST_F(ReportExportTest, CancelledSaveDialogWritesNoTemporaryFile)
{
    run_export(QString(), false);
    // Lets events queued by the click run, so that a file written late would still be seen.
    QApplication::processEvents();
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(u' ').toStdString();
}

TEST_F(ReportExportTest, UnwritableTemporaryFileIsReported)
{
    // The old value is released before the new one is made. A plain assignment would build the new
    // object first and destroy the old one afterwards, so the old one's clean-up would run after
    // the new path was set.
    tmp_env.reset();
    // This folder is not created, so the temporary document cannot be opened for writing and the
    // export fails before there is anything to print.
    tmp_env = std::make_unique<test::ScopedEnv>("TMPDIR", dir.filePath(QStringLiteral("missing/folder")).toStdString());
    const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
    const std::vector<SeenDialog> seen = run_export(pdf, true);
    // Stops here when no message came, as front() on an empty vector is undefined.
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.front().kind, QStringLiteral("error"));
    EXPECT_EQ(seen.front().title, QStringLiteral("Export Failed"));
    EXPECT_EQ(seen.front().text, QStringLiteral("Could not write the report file."));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(ReportExportTest, PrintsARealPdf)
{
    // The path has a space and a subfolder, and the success message has to repeat it unchanged.
    const QString pdf = dir.filePath(QStringLiteral("out/Audit Report.pdf"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("out"))));
    const std::vector<SeenDialog> seen = run_export(pdf, true);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.front().kind, QStringLiteral("success"));
    EXPECT_EQ(seen.front().title, QStringLiteral("Export Successful"));
    EXPECT_EQ(seen.front().text, QStringLiteral("Report saved successfully to:\n") + pdf);
    ASSERT_TRUE(QFile::exists(pdf));
    // Runs queued events first, so that clean-up left to the event loop can finish before the
    // folder is checked.
    QApplication::processEvents();
    EXPECT_TRUE(temp_files().isEmpty()) << temp_files().join(u' ').toStdString();

    const QString text = pdf_text(pdf);
    ASSERT_FALSE(text.isEmpty());
    // Texts from the header, the summary, the rows and the footer, so a page that printed only in
    // part fails. The whole extracted text is added to a failure, since the PDF goes away with the
    // temporary folder.
    for (const QString& expected :
         {QStringLiteral("Crawler Audit Report"), QStringLiteral("Target: N/A"), QStringLiteral("12 pages crawled"),
          QStringLiteral("Executive Summary"), QStringLiteral("2 critical vulnerabilities across 4 total findings"),
          QStringLiteral("Detailed Audit Findings"), QStringLiteral("TRACKING INTEGRITY"),
          QStringLiteral("Unmanaged Vendor: <script>alert('x')</script> & Co"), QStringLiteral("CRITICAL"),
          QStringLiteral("Data layer quality needs improvement"), QStringLiteral("MEDIUM"),
          QStringLiteral("Orvane Crawler v") + QString::fromStdString(APP_CONFIG.VERSION)}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n" << text.toStdString();
    }
    // Both are findings of pillar 1, and they keep the order in which the snapshot listed them.
    EXPECT_LT(text.indexOf(QStringLiteral("<script>alert")), text.indexOf(QStringLiteral("Unmanaged Vendor: Criteo")));
    EXPECT_FALSE(text.contains(QStringLiteral("Consent Comparison"))) << "no comparison ran";
}

TEST_F(ReportExportTest, AConsentComparisonAddsItsSection)
{
    Json consent = test::sample_consent_report("Orvane-Crawler/1.0 (+https://orvane.example/bot)");
    // A vendor name is data: printed as text.
    consent["vendors"][1]["name"] = "<b>Tag</b> & Co";
    // The tab gets a function, not the report itself. The lambda holds its own copy, so the data
    // stays valid however long the tab keeps it.
    tab.set_consent_source([consent] { return consent; });
    const QString pdf = dir.filePath(QStringLiteral("consent.pdf"));
    const std::vector<SeenDialog> seen = run_export(pdf, true);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen.front().kind, QStringLiteral("success"));

    const QString text = pdf_text(pdf);
    ASSERT_FALSE(text.isEmpty());
    // The comparison is an addition at the end: it follows the findings and does not replace them.
    EXPECT_LT(text.indexOf(QStringLiteral("Detailed Audit Findings")),
              text.indexOf(QStringLiteral("Consent Comparison")));
    // The text comes out column by column: each part is looked for on its own.
    for (const QString& expected :
         {QStringLiteral("Consent Comparison the user agent looks like a bot: consent banners may be hidden"),
          QStringLiteral("BEFORE CONSENT AFTER REFUSAL AFTER ACCEPTANCE"), QStringLiteral("Meta Pixel marketing"),
          QStringLiteral("<b>Tag</b> & Co tag_managers"), QStringLiteral("✓ 2 pages"),
          QStringLiteral("Consent Findings"), QStringLiteral("Tracks before consent HIGH Meta Pixel (1 page)"),
          QStringLiteral("Loads only after acceptance INFO Hotjar (2 pages)")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n---\n" << text.toStdString();
    }
}

// Works on the printer directly, without the tab, because the document has to vanish between being
// written and being loaded, and the button gives no chance to step in there.
TEST_F(ReportExportTest, DocumentThatCannotLoadIsReportedAndCleanedUp)
{
    ReportPrinter printer;
    ASSERT_TRUE(printer.write_document(QStringLiteral("<html><body>x</body></html>")));
    const QString written = printer.temp_path();
    ASSERT_TRUE(written.endsWith(QStringLiteral(".html")));
    ASSERT_TRUE(QFile::exists(written));
    // With the file gone, loading its path fails, which leads to the LOAD_FAILED outcome without
    // any faked web engine.
    QFile::remove(written);
    QSignalSpy finished(&printer, &ReportPrinter::finished);
    printer.print_to(dir.filePath(QStringLiteral("never.pdf")));
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(finished.front().at(0).value<ReportPrinter::Outcome>(), ReportPrinter::Outcome::LOAD_FAILED);
    // An empty path shows that the printer has let go of its document after the failure, just as
    // it should hold one after write_document.
    EXPECT_TRUE(printer.temp_path().isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("never.pdf"))));
}

} // namespace
} // namespace orvane
