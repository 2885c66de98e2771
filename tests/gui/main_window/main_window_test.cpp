#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "core/aggregator/aggregator.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "dialog_test_support.h"
#include "loopback_site_server.h"
#include "main_window_test_support.h"
#include "support/product_stylesheet.h"
#include "support/test_support.h"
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
#include <QTest>
#include <QTextDocument>

#include <httplib.h>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

class MainWindowTest : public ::testing::Test {
protected:
    IsolatedProfile profile;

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
        while (!done() && timer.elapsed() < timeout_ms) {
            QTest::qWait(20);
        }
        return done();
    }
};

TEST_F(MainWindowTest, StartsWithoutSettingsAndSurvivesABrokenGeometry)
{
    {
        auto window = make_window();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("OrvaneCrawler v0.9.0 - MVP"));
        ASSERT_EQ(result_tabs(*window)->count(), 5);
        const QStringList titles = {QStringLiteral("Overview"), QStringLiteral("Network"), QStringLiteral("Scripts"),
                                    QStringLiteral("DataLayer"), QStringLiteral("Issues")};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(result_tabs(*window)->tabText(i), titles[i]);
        }
        EXPECT_FALSE(target_panel(*window)->isVisible()) << "sidebar hidden while signed out";
        EXPECT_TRUE(start_button(*window)->isVisible());
        EXPECT_FALSE(stop_button(*window)->isVisible());
        EXPECT_TRUE(console_widget(*window)->toPlainText().contains(
            QStringLiteral("[INFO] Logger connected and console ready")));
        window->close();
    }
    const std::string saved = SettingsManager::get_instance().get(setting::WINDOW_GEOMETRY);
    EXPECT_FALSE(saved.empty()) << "geometry saved at close";

    SettingsManager::get_instance().save({{"window_geometry", "not base64 at all!"}});
    QSignalSpy lines(&logger(), &OrvaneLogger::log_signal);
    auto window = make_window();
    bool warned = false;
    for (const auto& line : lines) {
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
    auto window = make_window();
    for (const auto& c : cases) {
        std::vector<SeenDialog> seen;
        type_into(url_field(*window), QString::fromUtf8(c.input));
        DialogAnswerer answerer(seen);
        click(start_button(*window));
        QTest::qWait(0);
        ASSERT_EQ(seen.size(), 1u) << c.input;
        EXPECT_EQ(seen[0].title.toUpper(), QString::fromUtf8(c.title).toUpper()) << c.input;
        EXPECT_TRUE(seen[0].message.startsWith(QString::fromUtf8(c.message_start))) << seen[0].message.toStdString();
        EXPECT_FALSE(window->scan_for_test().current_worker()) << "no crawl starts";
    }
}

TEST_F(MainWindowTest, ResultsEmittedBackToBackAreProcessedInOrder)
{
    auto window = make_window();
    window->scan_for_test().begin_without_worker_for_test();
    window->handle_audit_result(Json{{"url", "https://a.example/one"}});
    window->handle_audit_result(Json{{"url", "https://a.example/two"}});
    EXPECT_EQ(window->scan_for_test().pages_count(), 0) << "processing waits until the handler has returned";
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
    QTest::qWait(50);
    window->scan_for_test().begin_without_worker_for_test();
    window->handle_audit_result(Json::array({1, 2}));
    window->handle_audit_result(Json{{"url", "https://a.example/good"}});
    QTest::qWait(50);
    const QString console = console_widget(*window)->toPlainText();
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
        ASSERT_TRUE(server->start());
        proxy = std::make_unique<ScopedEnv>("http_proxy", server->proxy_url());
    }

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
    std::unique_ptr<ScopedEnv> proxy;
};

TEST_F(MainWindowCrawlTest, FullCrawlFillsTheAggregatorAndEndsCompleted)
{
    auto window = crawl_window();
    scan_mode(*window)->setCurrentIndex(1);
    std::vector<SeenDialog> seen;
    DialogAnswerer answerer(seen);
    click(start_button(*window));
    ASSERT_TRUE(window->scan_for_test().current_worker());
    EXPECT_TRUE(stop_button(*window)->isVisible());
    EXPECT_FALSE(network_tab(*window)->export_btn->isEnabled());

    ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 180000));
    EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));
    EXPECT_TRUE(seen[0].message.startsWith(QStringLiteral("Successfully crawled 6 page(s)")))
        << seen[0].message.toStdString();
    EXPECT_EQ(window->scan_for_test().pages_count(), 6);
    EXPECT_EQ(window->scan_for_test().aggregator()->total_pages(), 6);
    EXPECT_GT(window->scan_for_test().aggregator()->total_scripts(), 0);
    EXPECT_EQ(progress(*window)->format(), QStringLiteral("Crawled 6 Pages"));
    EXPECT_TRUE(start_button(*window)->isVisible());
    EXPECT_TRUE(network_tab(*window)->export_btn->isEnabled());

    // The window as an analyst sees it after the crawl: styled, at a common laptop size.
    ASSERT_TRUE(apply_product_stylesheet());
    window->resize(1440, 900);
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
    ASSERT_TRUE(wait_until([&] { return window->scan_for_test().pages_count() >= 1; }, 120000));
    click(stop_button(*window));
    EXPECT_TRUE(start_button(*window)->isVisible());
    EXPECT_TRUE(network_tab(*window)->export_btn->isEnabled()) << "exports enabled at once";
    ASSERT_TRUE(wait_until([&] { return !window->scan_for_test().current_worker(); }, 60000));
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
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
    ScopedEnv fixtures_proxy("http_proxy", fixtures.proxy_url());
    auto window = make_window();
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

    auto loader_of = [&](const QString& fragment) {
        for (const auto& entry : scripts_tab(*window)->entries()) {
            if (entry.script_url.contains(fragment)) {
                return entry.loader;
            }
        }
        return QString();
    };
    EXPECT_EQ(loader_of(QStringLiteral("pid=framepixel&src=injected")), QStringLiteral("Authorized Tag Manager"));
    EXPECT_EQ(loader_of(QStringLiteral("sdkid=framenest")), QStringLiteral("Authorized Tag Manager"));
    EXPECT_EQ(loader_of(QStringLiteral("pid=framepixel&src=hardcoded")), QStringLiteral("Unauthorized / Rogue"));
    EXPECT_EQ(loader_of(QStringLiteral("tid=g-worker1")), QStringLiteral("First-Party (Hardcoded)"));
}

TEST_F(MainWindowCrawlTest, RobotsRefusalAndBrowserFailureEndInScanFailed)
{
    server->set_handler([](const ServedRequest& request, httplib::Response& response) {
        if (request.path == "/robots.txt") {
            response.status = 200;
            response.set_content("User-agent: *\nDisallow: /\n", "text/plain");
            return true;
        }
        return false;
    });
    {
        auto window = crawl_window();
        std::vector<SeenDialog> seen;
        DialogAnswerer answerer(seen);
        click(start_button(*window));
        ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 60000));
        EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN FAILED"));
        EXPECT_EQ(seen[0].message, QStringLiteral("Cannot crawl http://www.trailhead-demo.test/ - robots.txt disallows "
                                                  "it\n\nPages crawled: 0"));
    }
    {
        ScopedEnv not_a_browser("ORVANE_CHROMIUM_PATH", "/bin/false");
        auto window = crawl_window();
        std::vector<SeenDialog> seen;
        DialogAnswerer answerer(seen);
        click(start_button(*window));
        ASSERT_TRUE(wait_until([&] { return !seen.empty(); }, 60000));
        EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN FAILED"));
        EXPECT_TRUE(seen[0].message.startsWith(QStringLiteral("Browser error: "))) << seen[0].message.toStdString();
        EXPECT_TRUE(seen[0].message.endsWith(QStringLiteral("\n\nPages crawled: 0")));
    }
}

} // namespace
} // namespace orvane::test
