// Fills the five result tabs from the fixture crawl of the demo shop, routed the way the main window
// routes page results, and writes a screenshot of each (plus the pillar details, the parameter
// inspector and the PDF report with its page images) to <build>/screenshots/tabs.

#include "support/product_stylesheet.h"
#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/issue_report.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/overview_tab.h"
#include "ui/tabs/parameter_inspector.h"
#include "ui/tabs/pillar_details_dialog.h"
#include "ui/tabs/report_printer.h"
#include "ui/tabs/scripts_tab.h"

#include "core/config.h"
#include "support/test_support.h"
#include "tabs_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Both macros must expand to string literals, because QStringLiteral accepts nothing else. The
// first locates the icons in the source tree, the second is the folder that receives the images
// and reports.
const QString SOURCE_DIR = QStringLiteral(ORVANE_SOURCE_DIR);
const QString OUT_DIR = QStringLiteral(ORVANE_SCREENSHOT_DIR);

// Reads one page result per line. Blank lines are skipped because parsing an empty string throws.
// A file that cannot be opened gives an empty list, which the caller's check of the page count
// catches.
std::vector<Json> fixture_pages()
{
    std::vector<Json> pages;
    std::ifstream in(test::fixture_path("tabs/demo_crawl.jsonl"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            pages.push_back(Json::parse(line));
        }
    }
    return pages;
}

// Holds the results of the whole crawl, and the tests pass the same object with each page.
Json fixture_aggregate()
{
    return Json::parse(test::read_text(test::fixture_path("tabs/demo_aggregate.json")));
}

// The fallback applies when the key is absent. A key that is present with a null or another
// non-string value makes value() throw. The std::string around the fallback makes value() return a
// std::string, which is then read as UTF-8.
QString text_or(const Json& record, const char* key, const char* fallback)
{
    return QString::fromStdString(record.value(key, std::string(fallback)));
}

class ResultWindow : public QTabWidget {
public:
    // The tabs are created without a parent. addTab in the constructor hands them to the tab
    // widget, which deletes them, so they must not be deleted separately.
    OverviewTab* overview = new OverviewTab();
    NetworkTab* network = new NetworkTab();
    ScriptsTab* scripts = new ScriptsTab();
    DataLayerTab* datalayer = new DataLayerTab();
    IssueTab* issues = new IssueTab();

    ResultWindow()
    {
        auto icon = [](const char* name) {
            return QIcon(SOURCE_DIR + QStringLiteral("/src/resources/icons/") + QLatin1String(name));
        };
        addTab(overview, icon("overview.svg"), QStringLiteral("Overview"));
        addTab(network, icon("network.svg"), QStringLiteral("Network"));
        addTab(scripts, icon("scripts.svg"), QStringLiteral("Scripts"));
        addTab(datalayer, icon("datalayer.svg"), QStringLiteral("DataLayer"));
        addTab(issues, icon("issues.svg"), QStringLiteral("Issues"));
        // A fixed size keeps the screenshots comparable between runs.
        resize(1440, 900);
    }

    // The main window's handling of one processed page result (sorting off, rows, aggregate views).
    void add_page(const Json& result, int pages_count, const Json& aggregate)
    {
        // With sorting on, a table widget may move a row as soon as the cell of its sort column is
        // set, and the remaining cells of that entry would land in another row. Sorting therefore
        // stays off until the page has been added completely.
        const std::vector<QTableWidget*> tables = {network->table, scripts->table, datalayer->table};
        for (QTableWidget* table : tables) {
            table->setSortingEnabled(false);
        }
        // Kept as a local copy because it is read twice: for the script rows, and further down to
        // find the page of the events.
        const Json scripts_list = result.value("scripts", Json::array());
        for (const Json& finding : scripts_list) {
            scripts->add_script_entry(finding);
        }
        const QString page_url = text_or(result, "url", "Unknown");
        for (const Json& entry : result.value("network", Json::array())) {
            // is_managed is passed on as JSON, so a value that is not a boolean reaches the tab
            // unchanged. blocking and status are converted to bool and int here, with false and
            // 200 when they are missing.
            network->add_network_entry(text_or(entry, "url", ""), text_or(entry, "domain", "unknown"),
                                       text_or(entry, "type", "unknown"), text_or(entry, "vendor", "Unknown"),
                                       text_or(entry, "loader", "N/A"), entry.value("is_managed", Json(false)),
                                       entry.value("blocking", false), page_url, entry.value("status", 200));
        }
        // Events are filed under the page URL unless a script finding names a page. The first
        // non-empty page_detected wins: with the values "", "A" and "B", the events go to A.
        QString events_page = page_url;
        for (const Json& finding : scripts_list) {
            if (!finding.value("page_detected", std::string()).empty()) {
                events_page = text_or(finding, "page_detected", "");
                break;
            }
        }
        // value() returns copies, so the loop runs over its own array and not over part of the
        // temporary "audit-data" object. A page without audit data adds no events.
        for (const Json& event : result.value("audit-data", Json::object()).value("events", Json::array())) {
            datalayer->add_event(event, events_page);
        }
        // The aggregate is const, and operator[] on a const object requires the key to exist. The
        // fixture must therefore contain these five entries.
        overview->update_stats(pages_count, aggregate["vendor_map"], aggregate["containers"],
                               aggregate["pillar_issues"], aggregate["pillar_summary"], aggregate["active_stack"]);
        // The page result is const, so the running page count goes into a copy, where the issue
        // tab reads it.
        Json page = result;
        page["pages_count"] = pages_count;
        issues->update_with_page_result(page, aggregate["pillar_issues"]);
        // Switching sorting back on puts the new rows in order in one go.
        for (QTableWidget* table : tables) {
            table->setSortingEnabled(true);
        }
    }
};

// Pending events are processed first so that layout changes and filters have taken effect before
// the widget is captured. The suffix of the name selects the image format. A failed save is
// reported, but the remaining images are still written.
void save(QWidget* widget, const QString& name)
{
    QApplication::processEvents();
    const QString path = OUT_DIR + u'/' + name;
    EXPECT_TRUE(widget->grab().save(path)) << path.toStdString();
}

class RenderTabs : public ::testing::Test {
protected:
    // The stylesheet applies to the whole application, so it is loaded once for the suite and
    // removed again at the end, which keeps it from affecting other suites.
    static void SetUpTestSuite()
    {
        QDir().mkpath(OUT_DIR);
        ASSERT_TRUE(test::apply_product_stylesheet());
    }
    static void TearDownTestSuite() { test::clear_product_stylesheet(); }

    // The test framework creates a new fixture object per test, so each test starts with its own
    // profile.
    test::IsolatedProfile profile;
};

TEST_F(RenderTabs, EveryTabAfterTheFixtureCrawl)
{
    const std::vector<Json> pages = fixture_pages();
    ASSERT_EQ(pages.size(), 6U);
    const Json aggregate = fixture_aggregate();
    ResultWindow window;
    window.show();
    int pages_count = 0;
    std::size_t scripts = 0;
    std::size_t requests = 0;
    std::size_t events = 0;
    // The expected totals are summed from the fixture itself. The page count passed along rises
    // from 1 to 6, while the aggregate stays that of the finished crawl.
    for (const Json& page : pages) {
        window.add_page(page, ++pages_count, aggregate);
        scripts += page["scripts"].size();
        requests += page["network"].size();
        events += page["audit-data"]["events"].size();
    }
    // One row per record: nothing may be merged or dropped, even when pages repeat the same script
    // or request.
    EXPECT_EQ(window.scripts->table->rowCount(), static_cast<int>(scripts));
    EXPECT_EQ(window.network->table->rowCount(), static_cast<int>(requests));
    EXPECT_EQ(window.datalayer->table->rowCount(), static_cast<int>(events));
    EXPECT_EQ(window.overview->total_pages_label->text(), QStringLiteral("6"));
    EXPECT_EQ(window.overview->score_label(1)->text(), QStringLiteral("10%"));
    EXPECT_EQ(window.issues->issues().size(), 12U);

    window.setCurrentWidget(window.overview);
    save(&window, QStringLiteral("tab_overview.png"));
    // The whole scrolling page of the overview, host table included.
    QWidget* page = window.overview->findChild<QScrollArea*>()->widget();
    // A capture covers the widget at its own size, so the page is stretched to its preferred
    // height to include what the scroll area would cut off.
    page->resize(page->width(), page->sizeHint().height());
    save(page, QStringLiteral("tab_overview_full_page.png"));

    window.setCurrentWidget(window.network);
    save(&window, QStringLiteral("tab_network.png"));
    window.network->unknown_only_cb->setChecked(true);
    // The search text is added while the checkbox is still set, so the image shows both filters
    // working together.
    window.network->search_input->setText(QStringLiteral("cookielaw"));
    save(&window, QStringLiteral("tab_network_filtered.png"));
    window.network->unknown_only_cb->setChecked(false);
    window.network->search_input->clear();

    window.setCurrentWidget(window.scripts);
    save(&window, QStringLiteral("tab_scripts.png"));
    window.scripts->severity_filter->setCurrentIndex(1);
    save(&window, QStringLiteral("tab_scripts_critical.png"));
    window.scripts->severity_filter->setCurrentIndex(0);

    window.setCurrentWidget(window.datalayer);
    save(&window, QStringLiteral("tab_datalayer.png"));
    // In a combo box that is not editable, the text must match an entry exactly, otherwise the
    // selection does not change.
    window.datalayer->type_filter->setCurrentText(QStringLiteral("Page Views Only"));
    save(&window, QStringLiteral("tab_datalayer_page_views.png"));
    window.datalayer->type_filter->setCurrentIndex(0);

    window.setCurrentWidget(window.issues);
    save(&window, QStringLiteral("tab_issues.png"));
    // Row 0 comes before the five pillars, so row 5 is pillar 5.
    window.issues->pillar_list->setCurrentRow(5);
    save(&window, QStringLiteral("tab_issues_governance.png"));
    window.issues->pillar_list->setCurrentRow(0);

    for (int tab = 0; tab < 2; ++tab) {
        // pillars() counts from zero while the pillar number and the key in the aggregate count
        // from one, so index 0 goes with pillar 1 and key "1".
        PillarDetailsDialog details(1, OverviewTab::pillars()[0].name, OverviewTab::pillars()[0].description,
                                    aggregate["pillar_issues"]["1"], &window);
        details.tabs->setCurrentIndex(tab);
        details.resize(900, 640);
        // show() returns at once, where a modal exec() would block before the image could be
        // taken.
        details.show();
        save(&details,
             tab == 0 ? QStringLiteral("pillar_details_summary.png") : QStringLiteral("pillar_details_issues.png"));
        details.close();
    }

    // The event with the richest parameters of the crawl.
    Json payload;
    // Size is measured as the length of the serialised data. The search starts from null, which
    // serialises to four characters, so an empty object never replaces it. On a tie the earlier
    // event stays: with lengths 40, 90 and 90 the second is chosen.
    for (const Json& result : pages) {
        for (const Json& event : result["audit-data"]["events"]) {
            const Json& data = event.value("data", Json::object());
            if (data.dump().size() > payload.dump().size()) {
                payload = data;
            }
        }
    }
    ParameterInspector inspector(payload, &window);
    inspector.show();
    save(&inspector, QStringLiteral("parameter_inspector.png"));
    inspector.close();
}

TEST_F(RenderTabs, ReportOfTheFixtureCrawl)
{
    const Json aggregate = fixture_aggregate();
    // The path is empty when the tool is not installed, which is checked once the PDF exists.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    // The report alone, and the report of a crawl that was a consent comparison.
    const std::pair<QString, Json> reports[] = {
        {QStringLiteral("audit_report"), Json()},
        {QStringLiteral("audit_report_consent"), test::sample_consent_report("Orvane-Crawler/1.0 (bot)")}};
    for (const auto& [name, consent] : reports) {
        IssueTab tab;
        // The lambda refers to the aggregate, which must outlive the tab. It does, as it is
        // declared outside the loop.
        tab.set_organisation_source(
            [&aggregate] { return QString::fromStdString(aggregate.value("organisation", "")); });
        // The explicit copy is needed because consent is a structured binding, which C++17 does
        // not allow a lambda to capture directly. A null value stands for a crawl without a
        // consent comparison.
        tab.set_consent_source([consent = consent] { return consent; });
        // A record with nothing but the page count is enough here, since the findings come from
        // the aggregate.
        tab.update_with_page_result(Json{{"pages_count", 6}}, aggregate["pillar_issues"]);

        const QString pdf = OUT_DIR + u'/' + name + QStringLiteral(".pdf");
        // An old PDF is removed first, otherwise the check for its existence could pass on the
        // result of an earlier run.
        QFile::remove(pdf);
        QFile html(OUT_DIR + u'/' + name + QStringLiteral(".html"));
        ASSERT_TRUE(html.open(QIODevice::WriteOnly));
        html.write(tab.generate_report_html().toUtf8());
        html.close();

        ReportPrinter printer;
        // The document has to be written successfully before it can be printed.
        ASSERT_TRUE(printer.write_document(tab.generate_report_html()));
        // The spy must be connected before printing starts, or an early signal would be missed.
        // wait() then runs the event loop for up to 60 seconds, so printing can proceed meanwhile.
        QSignalSpy finished(&printer, &ReportPrinter::finished);
        printer.print_to(pdf);
        ASSERT_TRUE(finished.wait(60000));
        EXPECT_EQ(finished.front().at(0).value<ReportPrinter::Outcome>(), ReportPrinter::Outcome::PRINTED);
        ASSERT_TRUE(QFile::exists(pdf));

        if (pdftoppm.isEmpty()) {
            GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed: no page images";
        }
        QProcess convert;
        // Renders the pages at 80 dpi. The last argument is a prefix, to which the tool adds the
        // page number and suffix.
        convert.start(pdftoppm, {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), pdf,
                                 OUT_DIR + u'/' + name + QStringLiteral("_page")});
        // An exit code is meaningful once the process has ended, so the wait comes first. The
        // tool's error output is attached to a failure.
        ASSERT_TRUE(convert.waitForFinished(60000));
        EXPECT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    }
}

} // namespace
} // namespace orvane
