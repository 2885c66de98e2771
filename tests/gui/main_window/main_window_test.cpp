/*
 * Tests the main window from start-up to finished crawls: geometry, URL checks, the processing of
 * results, and audits and consent comparisons of local sites in real Chromium. The tests press the
 * window's own controls and read the outcome from its dialogs, progress text, tabs and scan
 * controller. Page results are processed from the event loop, so a test has to keep the loop
 * running with wait_until or qWait before it reads them. Where a dialog is expected, a
 * DialogAnswerer must exist before it opens. The crawl fixtures start a loopback server and direct
 * requests for .test host names to it before a crawl begins.
 */
#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "core/aggregator/aggregator.h"
#include "core/consent/consent.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "dialog_test_support.h"
#include "loopback_site_server.h"
#include "main_window_test_support.h"
#include "support/product_stylesheet.h"
#include "support/test_support.h"
#include "ui/tabs/consent_tab.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/network_tab.h"
#include "ui/tabs/scripts_tab.h"
#include "utils/resource_helper.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>

#include <httplib.h>

#include <set>
#include <utility>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

class MainWindowTest : public ::testing::Test {
protected:
    // As a member of the base class it is destroyed after the servers and proxy settings of the
    // derived fixtures.
    IsolatedProfile profile;

    // The consent must be on record before the window is constructed, so that no privacy prompt
    // stands in the way of the test.
    std::unique_ptr<MainWindow> make_window()
    {
        mark_privacy_consent_given();
        auto window = std::make_unique<MainWindow>();
        window->show();
        return window;
    }

    /// Runs the event loop until `done` or the deadline.
    static bool wait_until(const std::function<bool()>& done, int timeout_ms)
    {
        QElapsedTimer timer;
        timer.start();
        // The condition is asked before the clock, so one that already holds costs no wait. Each
        // round runs the event loop for about 20 ms, which delivers the worker's queued signals.
        while (!done() && timer.elapsed() < timeout_ms) {
            QTest::qWait(20);
        }
        // Asked once more, so that a condition which came true in the last round still counts. As
        // done is called many times, it should have no side effects.
        return done();
    }
};

TEST_F(MainWindowTest, StartsWithoutSettingsAndSurvivesABrokenGeometry)
{
    {
        auto window = make_window();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("OrvaneCrawler v0.9.0 - MVP"));
        const QStringList titles = {QStringLiteral("Overview"),  QStringLiteral("Network"), QStringLiteral("Scripts"),
                                    QStringLiteral("DataLayer"), QStringLiteral("Issues"),  QStringLiteral("Consent")};
        // Fatal, because the loop below reads a title for each tab and relies on the counts being
        // equal.
        ASSERT_EQ(result_tabs(*window)->count(), titles.size());
        for (int i = 0; i < titles.size(); ++i) {
            EXPECT_EQ(result_tabs(*window)->tabText(i), titles[i]);
        }
        EXPECT_FALSE(target_panel(*window)->isVisible()) << "sidebar hidden while signed out";
        EXPECT_TRUE(start_button(*window)->isVisible());
        EXPECT_FALSE(stop_button(*window)->isVisible());
        EXPECT_TRUE(console_widget(*window)->toPlainText().contains(
            QStringLiteral("[INFO] Logger connected and console ready")));
        // Closing is what saves the geometry. The block then destroys this window before the
        // broken value is written, so it cannot interfere with it.
        window->close();
    }
    const std::string saved = SettingsManager::get_instance().get(setting::WINDOW_GEOMETRY);
    EXPECT_FALSE(saved.empty()) << "geometry saved at close";

    // Blanks and an exclamation mark are not in the Base64 alphabet, so this value is no usable
    // geometry.
    SettingsManager::get_instance().save({{"window_geometry", "not base64 at all!"}});
    // Created before the window, since the warning comes while the window restores its geometry at
    // start-up.
    QSignalSpy lines(&logger(), &OrvaneLogger::log_signal);
    auto window = make_window();
    bool warned = false;
    for (const auto& line : lines) {
        // One matching line is enough, as start-up logs other lines too.
        warned |= line.at(0).toString().contains(QStringLiteral("[WARNING] Error restoring window geometry"));
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, UrlChecksRefuseBadInputWithTheirMessages)
{
    struct Case {
        const char* input;
        const char* title;
        const char* message_start;
    };
    const Case cases[] = {
        {"   ", "No URL Entered", "Please enter a website URL to scan."},
        {"example.com", "Invalid URL", "'example.com' is not a valid URL."},
        {"HTTPS://example.com", "Invalid URL", "'HTTPS://example.com' is not a valid URL."},
        {"http://localhost", "Invalid URL", "'http://localhost' is not a valid URL."},
        {"http://192.168.0.1", "Invalid URL", "'http://192.168.0.1' is not a valid URL."},
        {"https://example.com/a b", "Invalid URL", "URL contains spaces. Please remove any spaces from the URL."},
    };
    // One window serves all the cases, so each refusal must also leave it ready for the next
    // input.
    auto window = make_window();
    for (const auto& c : cases) {
        // New for each case, so that the size of 1 means one dialog for this input.
        std::vector<SeenDialog> seen;
        type_into(url_field(*window), QString::fromUtf8(c.input));
        DialogAnswerer answerer(seen);
        click(start_button(*window));
        QTest::qWait(0);
        ASSERT_EQ(seen.size(), 1u) << c.input;
        // Compared in upper case, so the check depends on the wording and not on the capitals the
        // dialog uses.
        EXPECT_EQ(seen[0].title.toUpper(), QString::fromUtf8(c.title).toUpper()) << c.input;
        EXPECT_TRUE(seen[0].message.startsWith(QString::fromUtf8(c.message_start))) << seen[0].message.toStdString();
        EXPECT_FALSE(window->scan_for_test().current_worker()) << "no crawl starts";
    }
}

TEST_F(MainWindowTest, ResultsEmittedBackToBackAreProcessedInOrder)
{
    auto window = make_window();
    // Puts the controller into the state of a running crawl, with an aggregator but no worker, so
    // that the test can hand in results itself.
    window->scan_for_test().begin_without_worker_for_test();
    window->handle_audit_result(Json{{"url", "https://a.example/one"}});
    window->handle_audit_result(Json{{"url", "https://a.example/two"}});
    EXPECT_EQ(window->scan_for_test().pages_count(), 0) << "processing waits until the handler has returned";
    // Running the loop works off both waiting results. The progress text ends at "Page 2", which
    // fits the order in which they were handed in.
    QTest::qWait(50);
    EXPECT_EQ(window->scan_for_test().pages_count(), 2);
    EXPECT_EQ(progress(*window)->format(), QStringLiteral("Crawling Page 2"));
    EXPECT_EQ(window->scan_for_test().aggregator()->total_pages(), 2);
}

TEST_F(MainWindowTest, BadResultsAreLoggedAndTheWindowGoesOn)
{
    auto window = make_window();
    // No crawl started: nothing to aggregate into. Then a result that is not a record.
    window->handle_audit_result(Json{{"url", "https://a.example/stray"}});
    // The stray result has to be processed now, while there is no aggregator. Without this wait it
    // would come up after the next line and be counted as a page.
    QTest::qWait(50);
    window->scan_for_test().begin_without_worker_for_test();
    // Valid JSON, but a list where a page record with named fields is expected.
    window->handle_audit_result(Json::array({1, 2}));
    window->handle_audit_result(Json{{"url", "https://a.example/good"}});
    QTest::qWait(50);
    const QString console = console_widget(*window)->toPlainText();
    // One error for the stray page and one for the list. The good page that follows is still
    // counted, which gives the total of 1.
    EXPECT_EQ(console.count(QStringLiteral("ERROR in _process_audit_result: ")), 2) << console.toStdString();
    EXPECT_EQ(window->scan_for_test().aggregator()->total_pages(), 1);
    EXPECT_TRUE(window->isVisible());
}

/// Crawls of the demo shop in real Chromium, through the window's own START and STOP.
class MainWindowCrawlTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<LoopbackSiteServer>(
            get_resource_path(QStringLiteral("tools/orvane_audit/demo_site")).toStdString());
        server->set_site_host("www.trailhead-demo.test");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no crawl runs without
        // its server.
        ASSERT_TRUE(server->start());
        proxy = std::make_unique<ScopedEnv>("http_proxy", server->proxy_url());
    }

    // The overrides and the address are in place when this returns, but nothing has started: the
    // test can still choose the mode before it presses a button.
    std::unique_ptr<MainWindow> crawl_window()
    {
        auto window = make_window();
        window->set_crawl_overrides_for_tests(
            {QStringLiteral("--host-resolver-rules=") + QString::fromStdString(server->host_resolver_rules()),
             QStringLiteral("--ignore-certificate-errors")});
        type_into(url_field(*window), QStringLiteral("http://www.trailhead-demo.test/"));
        return window;
    }

    std::unique_ptr<LoopbackSiteServer> server;
    // Declared after the server and so destroyed before it, which ends the override while the
    // server still exists.
    std::unique_ptr<ScopedEnv> proxy;
};

TEST_F(MainWindowCrawlTest, FullCrawlFillsTheAggregatorAndEndsCompleted)
{
    auto window = crawl_window();
    // Index 1 is the full-site mode, in which the crawl goes beyond the start page.
    scan_mode(*window)->setCurrentIndex(1);
    std::vector<SeenDialog> seen;
    DialogAnswerer answerer(seen);
    click(start_button(*window));
    // The worker exists as soon as the click has returned, so this and the next two checks need no
    // wait.
    ASSERT_TRUE(window->scan_for_test().current_worker());
    EXPECT_TRUE(stop_button(*window)->isVisible());
    EXPECT_FALSE(network_tab(*window)->export_btn->isEnabled());

    // The closing dialog marks the end of the crawl. The 180 s are only an upper limit; the wait
    // ends as soon as the dialog has been recorded.
    ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 180000));
    EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));
    EXPECT_TRUE(seen[0].message.startsWith(QStringLiteral("Successfully crawled 6 page(s)")))
        << seen[0].message.toStdString();
    // The number 6 has to agree in four places: the dialog, the controller, the aggregator and the
    // progress text.
    EXPECT_EQ(window->scan_for_test().pages_count(), 6);
    EXPECT_EQ(window->scan_for_test().aggregator()->total_pages(), 6);
    EXPECT_GT(window->scan_for_test().aggregator()->total_scripts(), 0);
    EXPECT_EQ(progress(*window)->format(), QStringLiteral("Crawled 6 Pages"));
    EXPECT_TRUE(start_button(*window)->isVisible());
    EXPECT_TRUE(network_tab(*window)->export_btn->isEnabled());

    // The window as an analyst sees it after the crawl: styled, at a common laptop size.
    ASSERT_TRUE(apply_product_stylesheet());
    window->resize(1440, 900);
    // Gives the new style and size time to take effect before the picture is taken.
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/main_window_after_crawl.png"));
    clear_product_stylesheet();
}

TEST_F(MainWindowCrawlTest, StopKeepsFinishedPagesAndShowsNoDialog)
{
    auto window = crawl_window();
    scan_mode(*window)->setCurrentIndex(1);
    click(start_button(*window));
    // Waits for one finished page, so that there is something for the stop to keep.
    ASSERT_TRUE(wait_until([&] { return window->scan_for_test().pages_count() >= 1; }, 120000));
    click(stop_button(*window));
    // Read right after the click, when the worker may still be closing down: the buttons must not
    // wait for it.
    EXPECT_TRUE(start_button(*window)->isVisible());
    EXPECT_TRUE(network_tab(*window)->export_btn->isEnabled()) << "exports enabled at once";
    ASSERT_TRUE(wait_until([&] { return !window->scan_for_test().current_worker(); }, 60000));
    QTest::qWait(50);
    // No DialogAnswerer is set up in this test, so a dialog opened by mistake would still be there
    // as the active modal widget.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // How many pages were finished before the stop took effect varies, so the text is compared
    // with the controller's own count. A count below 6 shows that the crawl was cut short.
    EXPECT_EQ(progress(*window)->format(),
              QStringLiteral("Stopped after %1 pages").arg(window->scan_for_test().pages_count()));
    EXPECT_LT(window->scan_for_test().pages_count(), 6);
}

TEST_F(MainWindowCrawlTest, TagsFiredInsideFramesAndWorkersReachTheScriptsTab)
{
    // The frames fixture: a tag manager injects a partner's frame whose pixel fires inside it; the
    // same frame is also written into the page by hand; a worker sends a beacon.
    LoopbackSiteServer fixtures(fixture_path("sites").string());
    fixtures.set_site_host("www.frames-shop.test");
    ASSERT_TRUE(fixtures.start());
    // Replaces the value set by the fixture for the length of this test. Being a local, it ends
    // before the fixture's own override does.
    ScopedEnv fixtures_proxy("http_proxy", fixtures.proxy_url());
    auto window = make_window();
    // The last switch makes Chromium treat this plain http origin as secure, which features such
    // as service workers require.
    window->set_crawl_overrides_for_tests(
        {QStringLiteral("--host-resolver-rules=") + QString::fromStdString(fixtures.host_resolver_rules()),
         QStringLiteral("--ignore-certificate-errors"),
         QStringLiteral("--unsafely-treat-insecure-origin-as-secure=http://www.frames-shop.test")});
    type_into(url_field(*window), QStringLiteral("http://www.frames-shop.test/frames/"));
    std::vector<SeenDialog> seen;
    DialogAnswerer answerer(seen);
    click(start_button(*window));
    ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 180000));
    EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));

    // Gives the loader of the first entry whose address contains the fragment. If there is none,
    // the empty string makes the comparison fail and shows that the tag is missing.
    auto loader_of = [&](const QString& fragment) {
        for (const auto& entry : scripts_tab(*window)->entries()) {
            if (entry.script_url.contains(fragment)) {
                return entry.loader;
            }
        }
        return QString();
    };
    // Who put the frame into the page decides the result, not the frame itself: the injected copy
    // of the pixel is credited to the tag manager, while the copy written by hand counts as
    // unauthorized. The src value in the address tells the two apart.
    EXPECT_EQ(loader_of(QStringLiteral("pid=framepixel&src=injected")), QStringLiteral("Authorized Tag Manager"));
    EXPECT_EQ(loader_of(QStringLiteral("sdkid=framenest")), QStringLiteral("Authorized Tag Manager"));
    EXPECT_EQ(loader_of(QStringLiteral("pid=framepixel&src=hardcoded")), QStringLiteral("Unauthorized / Rogue"));
    EXPECT_EQ(loader_of(QStringLiteral("tid=g-worker1")), QStringLiteral("First-Party (Hardcoded)"));
}

/// Consent comparisons of the consent-platforms fixture (banners of our own with the platforms' ids).
class MainWindowConsentTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The host name is set before the start, so it already applies to the first request.
        fixtures.set_site_host("www.consent-platforms.test");
        ASSERT_TRUE(fixtures.start());
        proxy = std::make_unique<ScopedEnv>("http_proxy", fixtures.proxy_url());
    }

    /// A window in full-site mode with the fixture's start page typed in.
    std::unique_ptr<MainWindow> consent_window()
    {
        auto window = make_window();
        window->set_crawl_overrides_for_tests(
            {QStringLiteral("--host-resolver-rules=") + QString::fromStdString(fixtures.host_resolver_rules()),
             QStringLiteral("--ignore-certificate-errors")});
        type_into(url_field(*window), QStringLiteral("http://www.consent-platforms.test/consent-platforms/"));
        // Set here because the comparison is expected to cover two pages, not the start page
        // alone.
        scan_mode(*window)->setCurrentIndex(1);
        return window;
    }

    LoopbackSiteServer fixtures{fixture_path("sites")};
    std::unique_ptr<ScopedEnv> proxy;
};

TEST_F(MainWindowConsentTest, ComparisonFromTheToolbarFillsTheConsentTabAndTheReport)
{
    auto window = consent_window();
    auto* consent = window->findChild<ConsentTab*>();
    auto* issues = window->findChild<IssueTab*>();
    ASSERT_NE(consent, nullptr);
    ASSERT_NE(issues, nullptr);
    // isVisibleTo asks whether the label would show if its tab did. Plain isVisible would be false
    // as long as another tab is in front.
    EXPECT_TRUE(consent->empty_state_label->isVisibleTo(consent));
    // The state before the run, so that finding the section in the report later proves that the
    // comparison added it.
    EXPECT_FALSE(issues->generate_report_html().contains(QStringLiteral("Consent Comparison")));

    std::vector<SeenDialog> seen;
    DialogAnswerer answerer(seen);
    // The menu offers the same command as the button. It is looked up before the click, so that
    // its state can be checked during and after the run.
    QAction* menu_action = action_named(*window, QStringLiteral("compare_consent_action"));
    ASSERT_NE(menu_action, nullptr);
    click(button_with_text<QPushButton>(*window, QStringLiteral("Compare Consent")));
    EXPECT_TRUE(stop_button(*window)->isVisible());
    EXPECT_FALSE(menu_action->isEnabled()) << "one crawl at a time";
    // A comparison takes more than one crawl, hence a longer limit than for a single audit.
    ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 300000));
    EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));
    EXPECT_EQ(window->scan_for_test().pages_count(), 2) << "the other tabs show the accepting crawl's two pages";
    EXPECT_TRUE(menu_action->isEnabled());
    EXPECT_TRUE(start_button(*window)->isVisible());

    // The default user agent names itself a bot: the tab says what that may hide.
    EXPECT_TRUE(consent->notice_label->isVisibleTo(consent));
    EXPECT_EQ(consent->notice_label->text().toStdString(), consent::BOT_USER_AGENT_NOTICE);
    EXPECT_FALSE(consent->empty_state_label->isVisibleTo(consent));

    struct Row {
        const char* vendor;
        bool strictly_necessary;
        const char *before, *refused, *accepted, *findings;
    };
    // A vendor seen before the choice or after a refusal gets a finding for each: Meta Pixel
    // appears in all three columns and so has two, joined by a semicolon. Hotjar shows only after
    // acceptance and gets the informative one. Google Tag Manager and OneTrust are also seen
    // before consent, but have no finding because they count as strictly necessary.
    const Row rows[] = {
        {"Meta Pixel", false, "✓ 1 page", "✓ 1 page", "✓ 1 page", "Tracks before consent; Tracks after refusal"},
        {"Hotjar", false, "—", "—", "✓ 2 pages", "Loads only after acceptance"},
        {"Google Analytics 4", false, "—", "✓ 1 page", "✓ 1 page", "Tracks after refusal"},
        {"TikTok Pixel", false, "✓ 1 page", "—", "—", "Tracks before consent"},
        {"LinkedIn Insight", false, "—", "✓ 1 page", "✓ 1 page", "Tracks after refusal"},
        {"Google Tag Manager", true, "✓ 1 page", "—", "—", ""},
        {"OneTrust", true, "✓ 1 page", "—", "—", ""},
    };
    const auto text = [consent](int row, int column) {
        return consent->table->item(row, column)->text();
    };
    for (const Row& expected : rows) {
        const QString vendor = QString::fromUtf8(expected.vendor);
        int row = 0;
        // The row is looked up by vendor, so the order of the table is left open. If the vendor is
        // missing, row ends at rowCount, and the ASSERT below stops the test before a cell that
        // does not exist is read.
        while (row < consent->table->rowCount() && text(row, ConsentTab::VENDOR_COLUMN) != vendor) {
            ++row;
        }
        ASSERT_LT(row, consent->table->rowCount()) << expected.vendor;
        // The category cell can hold further text, so only the presence of the phrase is compared.
        EXPECT_EQ(text(row, ConsentTab::CATEGORY_COLUMN).contains(QStringLiteral("strictly necessary")),
                  expected.strictly_necessary)
            << expected.vendor;
        EXPECT_EQ(text(row, ConsentTab::BEFORE_CONSENT_COLUMN).toStdString(), expected.before) << expected.vendor;
        EXPECT_EQ(text(row, ConsentTab::AFTER_REFUSAL_COLUMN).toStdString(), expected.refused) << expected.vendor;
        EXPECT_EQ(text(row, ConsentTab::AFTER_ACCEPTANCE_COLUMN).toStdString(), expected.accepted) << expected.vendor;
        EXPECT_EQ(text(row, ConsentTab::FINDINGS_COLUMN).toStdString(), expected.findings) << expected.vendor;
    }
    using Finding = std::vector<std::string>;
    // A set, so the order of the rows does not matter. Each entry holds the finding, the vendor
    // and the severity.
    std::set<Finding> findings;
    for (int row = 0; row < consent->findings_table->rowCount(); ++row) {
        findings.insert({consent->findings_table->item(row, 0)->text().toStdString(),
                         consent->findings_table->item(row, 1)->text().toStdString(),
                         consent->findings_table->item(row, 2)->text().toStdString()});
    }
    // Matches the rows above: the two findings of Meta Pixel become separate entries, which makes
    // six entries for five vendors. The strictly necessary ones do not appear.
    const std::set<Finding> expected_findings = {
        {"Tracks before consent", "Meta Pixel", "HIGH"},   {"Tracks after refusal", "Meta Pixel", "HIGH"},
        {"Loads only after acceptance", "Hotjar", "INFO"}, {"Tracks after refusal", "Google Analytics 4", "HIGH"},
        {"Tracks before consent", "TikTok Pixel", "HIGH"}, {"Tracks after refusal", "LinkedIn Insight", "HIGH"},
    };
    EXPECT_EQ(findings, expected_findings);

    // The audit report gains the comparison, notice first.
    const QString html = issues->generate_report_html();
    EXPECT_LT(html.indexOf(QStringLiteral("Consent Comparison")),
              html.indexOf(QString::fromStdString(std::string(consent::BOT_USER_AGENT_NOTICE))));
    EXPECT_TRUE(html.contains(QStringLiteral("LinkedIn Insight")));

    // The analyst's view of the tab after the run.
    ASSERT_TRUE(apply_product_stylesheet());
    window->resize(1440, 900);
    // The tab must be in front before the picture is taken, since the window shows one tab at a
    // time.
    result_tabs(*window)->setCurrentWidget(consent);
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/consent_tab_after_comparison.png"));
    clear_product_stylesheet();
}

TEST_F(MainWindowConsentTest, StopDuringTheRefusingCrawlEndsTheComparisonWithThatCrawlsPages)
{
    auto window = consent_window();
    QStringList crawls;
    // Connected before the click, so that the start of the first crawl is recorded as well.
    QObject::connect(&window->scan_for_test(), &ScanController::consent_pass_started, window.get(),
                     [&crawls](const QString& action) { crawls << action; });
    click(button_with_text<QPushButton>(*window, QStringLiteral("Compare Consent")));
    // A comparison begins with the refusing crawl, so the worker that is current right after the
    // click is that one.
    ScanWorker* refusing = window->scan_for_test().current_worker();
    ASSERT_NE(refusing, nullptr);
    // STOP as soon as the refusing crawl has audited a page (its results are held back meanwhile).
    QObject::connect(
        refusing, &ScanWorker::result_signal, window.get(), [&window] { click(stop_button(*window)); },
        Qt::QueuedConnection);
    // No current worker means that the comparison is over: an accepting crawl would have put a new
    // worker in its place.
    ASSERT_TRUE(wait_until([&] { return !window->scan_for_test().current_worker(); }, 120000));
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "a stop shows no dialog";
    EXPECT_EQ(crawls, QStringList{QStringLiteral("refuse")}) << "no accepting crawl after a stop";
    // Not a fixed number, because a further page may be finished before the stop takes effect.
    const int pages = window->scan_for_test().pages_count();
    EXPECT_GE(pages, 1) << "the refusing crawl's pages are shown when no second crawl takes their place";
    EXPECT_EQ(progress(*window)->format(), QStringLiteral("Stopped after %1 pages").arg(pages));
    const Json& report = window->findChild<ConsentTab*>()->report();
    // A stopped comparison still leaves a report, holding the one crawl that took place. The check
    // is fatal because the next line reads entry 0.
    ASSERT_EQ(report.value("runs", Json::array()).size(), 1u) << report.dump();
    EXPECT_EQ(report["runs"][0]["action"], "refuse");
    EXPECT_TRUE(start_button(*window)->isVisible());
}

TEST_F(MainWindowConsentTest, AnAuditStartedWhileAStoppedComparisonWindsDownIsAnAuditOfItsOwn)
{
    auto window = consent_window();
    std::vector<SeenDialog> seen;
    DialogAnswerer answerer(seen);
    click(button_with_text<QPushButton>(*window, QStringLiteral("Compare Consent")));
    ScanWorker* refusing = window->scan_for_test().current_worker();
    ASSERT_NE(refusing, nullptr);
    // STOP, then START at once: the stopped comparison's crawl is still closing its pages and browser.
    bool restarted = false;
    // Queued, so the clicks run from the window's event loop and not inside the worker's own emit.
    QObject::connect(
        refusing, &ScanWorker::result_signal, window.get(),
        [&window, &restarted] {
            // The stopped crawl may still deliver further pages. exchange returns the old value,
            // so only the first result presses the buttons; a second round would stop the new
            // audit.
            if (!std::exchange(restarted, true)) {
                click(stop_button(*window));
                click(start_button(*window));
            }
        },
        Qt::QueuedConnection);
    // A stopped comparison shows no dialog, so the first one recorded belongs to the audit started
    // after it.
    ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 180000));
    EXPECT_TRUE(restarted);
    EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));
    // The audit's own two pages. Pages taken over from the stopped crawl would raise the count.
    EXPECT_EQ(window->scan_for_test().pages_count(), 2);
    EXPECT_FALSE(window->scan_for_test().comparing());
    // Leaves time for late signals of the stopped comparison, which could otherwise fill the tab
    // after the check.
    QTest::qWait(200);
    EXPECT_TRUE(window->findChild<ConsentTab*>()->report().is_null()) << "nothing of the retired comparison shows";
}

TEST_F(MainWindowCrawlTest, RobotsRefusalAndBrowserFailureEndInScanFailed)
{
    // Answers robots.txt itself with a ban on the whole site. Returning false leaves other
    // requests to the demo site's files.
    server->set_handler([](const ServedRequest& request, httplib::Response& response) {
        if (request.path == "/robots.txt") {
            response.status = 200;
            response.set_content("User-agent: *\nDisallow: /\n", "text/plain");
            return true;
        }
        return false;
    });
    // A consent comparison whose first crawl is refused ends as the audit does, with nothing to compare.
    for (const QString& action : {QStringLiteral("START"), QStringLiteral("Compare Consent")}) {
        auto window = crawl_window();
        std::vector<SeenDialog> seen;
        DialogAnswerer answerer(seen);
        // Both buttons are found by their text, so the same steps and expectations cover an audit
        // and a comparison.
        click(button_with_text<QPushButton>(*window, action));
        ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 60000)) << action.toStdString();
        EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN FAILED")) << action.toStdString();
        EXPECT_EQ(seen[0].message, QStringLiteral("Cannot crawl http://www.trailhead-demo.test/ - robots.txt disallows "
                                                  "it\n\nPages crawled: 0"));
        // A comparison whose first crawl was refused has no run to report, so the tab stays as
        // empty as after a plain audit.
        EXPECT_TRUE(window->findChild<ConsentTab*>()->report().is_null()) << action.toStdString();
        EXPECT_TRUE(start_button(*window)->isVisible());
    }
    {
        // This program exits at once with a failure status, so the browser never comes up. The
        // refusing robots.txt still applies here, which means that the browser error has to be the
        // one reported.
        ScopedEnv not_a_browser("ORVANE_CHROMIUM_PATH", "/bin/false");
        auto window = crawl_window();
        std::vector<SeenDialog> seen;
        DialogAnswerer answerer(seen);
        click(start_button(*window));
        ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 60000));
        EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN FAILED"));
        // Only the beginning and the end are fixed; the text between them depends on how the
        // launch failed.
        EXPECT_TRUE(seen[0].message.startsWith(QStringLiteral("Browser error: "))) << seen[0].message.toStdString();
        EXPECT_TRUE(seen[0].message.endsWith(QStringLiteral("\n\nPages crawled: 0")));
    }
}

} // namespace
} // namespace orvane::test
