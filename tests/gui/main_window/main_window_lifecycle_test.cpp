// The window's crawl lifecycle: one crawl at a time, each with exactly one outcome; the console
// showing log lines as logged; the start-up clean-up of an old browsers folder.

#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "core/aggregator/aggregator.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "loopback_site_server.h"
#include "main_window_test_support.h"
#include "support/test_support.h"
#include "utils/resource_helper.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextBlock>

#include <httplib.h>

#include <atomic>
#include <thread>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

class MainWindowLifecycleTest : public ::testing::Test {
protected:
    // The consent is recorded before the window is built, so that no privacy prompt opens over it.
    // The result of the wait is not checked: after 5 s the test simply goes on.
    std::unique_ptr<MainWindow> make_window()
    {
        mark_privacy_consent_given();
        auto window = std::make_unique<MainWindow>();
        window->show();
        // The launch event is logged from the telemetry thread: let its line arrive first, so that
        // it never lands among the lines a test counts.
        wait_until(
            [&window] { return console_widget(*window)->toPlainText().contains(QStringLiteral("app_launched")); },
            5000);
        return window;
    }

    // As a fixture member it outlives the windows, which are locals of the tests.
    IsolatedProfile profile;
};

TEST_F(MainWindowLifecycleTest, TheConsoleShowsEveryLineExactlyAsLogged)
{
    auto window = make_window();
    // Each text would change if the console read it as rich text: tags would disappear or format
    // the words, and an entity such as &lt; would turn into a plain sign. None has a line break,
    // since the check reads a single text block.
    const char* const messages[] = {
        "Tag <script src=\"x.js\"> found & <b>not</b> bold",
        "a & b",
        "say \"hi\" & 'bye'",
        "&amp; &lt;stays&gt; &quot;literal&quot;",
        "Café – 東京 ✓ naïve",
        "x < y > z",
        "<a href=\"https://shop.test/?a=1&b=2\">link</a>",
    };
    for (const char* message : messages) {
        // A new spy for each message, so that entry 0 is the line of this message and a second
        // line would break the count of 1.
        QSignalSpy logged(&logger(), &OrvaneLogger::log_signal);
        logger().log(QString::fromUtf8(message));
        // Runs the pending events once, so that a line queued for the console is in the document
        // before its last block is read.
        QTest::qWait(0);
        ASSERT_EQ(logged.size(), 1) << message;
        const QString line = logged.at(0).at(0).toString();
        // The logger puts its own prefix in front, so only the end is compared with the message.
        // The console must then match the whole line.
        EXPECT_TRUE(line.endsWith(QString::fromUtf8(message))) << line.toStdString();
        EXPECT_EQ(console_widget(*window)->document()->lastBlock().text(), line) << message;
    }
}

/// Start-up in a packaged run removes the browsers folder an older release left in the settings
/// folder; a development run leaves it alone.
TEST_F(MainWindowLifecycleTest, PackagedStartUpRemovesTheOldBrowsersFolderFromTheSettingsFolder)
{
    for (const bool packaged : {true, false}) {
        SCOPED_TRACE(packaged ? "packaged" : "development");
        QTemporaryDir app_dir;
        if (packaged) {
            // An empty file with this name in the application folder makes the run count as
            // packaged. In the development round the folder stays empty.
            QFile marker(QDir(app_dir.path()).filePath(QStringLiteral("orvane-crawler.packaged")));
            ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
        }
        // Must be in force before the window is built, because the clean-up is part of its
        // start-up.
        set_application_dir_for_tests(app_dir.path());
        const QString old_browsers =
            QString::fromStdString((SettingsManager::get_instance().settings_dir / "browsers").string());
        // Nested folders with a file inside, so that a removal which can only handle an empty
        // folder would not pass.
        ASSERT_TRUE(QDir().mkpath(old_browsers + QStringLiteral("/chromium-1000/chrome")));
        {
            QFile executable(old_browsers + QStringLiteral("/chromium-1000/chrome/chrome"));
            ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
            executable.write("not a browser");
        }
        // Attached before the window exists; a spy created later would miss lines logged during
        // construction.
        QSignalSpy logged(&logger(), &OrvaneLogger::log_signal);
        auto window = make_window();
        // An empty path takes the override back before the temporary folder is deleted at the end
        // of the round.
        set_application_dir_for_tests(QString());

        const QString removal = QStringLiteral("[INFO] Removed old browsers folder from AppData");
        // The line is counted both in the signal and in the console, so a removal that is logged
        // twice fails as much as one that is not logged.
        int removal_lines = 0;
        for (const auto& line : logged) {
            removal_lines += line.at(0).toString().endsWith(removal) ? 1 : 0;
        }
        EXPECT_EQ(QFileInfo::exists(old_browsers), !packaged);
        EXPECT_EQ(removal_lines, packaged ? 1 : 0);
        EXPECT_EQ(
            console_widget(*window)->toPlainText().count(QStringLiteral("Removed old browsers folder from AppData")),
            packaged ? 1 : 0);
        window->close();
        // The development round leaves the folder in place, so the test removes it. After the
        // packaged round there is nothing left to remove.
        QDir(old_browsers).removeRecursively();
    }
}

/// A one-page site whose page takes a while, so that a crawl is still running when the test acts.
class SlowPageSite {
public:
    SlowPageSite() : server_(fixture_path("sites"))
    {
        server_.set_site_host("www.one-at-a-time.test");
        // Returning true tells the server that the request has been answered here. The handler is
        // installed before the start, so that no request can arrive ahead of it.
        server_.set_handler([this](const ServedRequest& request, httplib::Response& response) {
            if (request.path == "/robots.txt") {
                response.set_content("User-agent: *\nAllow: /\n", "text/plain");
                return true;
            }
            // Whatever else the browser asks for gets an empty 204 and is kept out of the page
            // count.
            if (request.host != "www.one-at-a-time.test" || request.path != "/") {
                response.status = 204;
                return true;
            }
            // Counted before the delay, so a test can tell that the page is loading, not that it
            // has loaded.
            ++page_requests_;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
            // Sleeps in steps of 20 ms and asks serving() each time, so that a server being
            // stopped need not sit out the full 2 s.
            while (server_.serving() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            response.set_content("<!doctype html><html><head><title>Slow</title></head><body>Slow</body></html>",
                                 "text/html; charset=utf-8");
            return true;
        });
        started_ = server_.start();
        proxy_ = std::make_unique<ScopedEnv>("http_proxy", server_.proxy_url());
    }

    // A constructor cannot use ASSERT, so the result of the start is kept for the test to check.
    bool started() const { return started_; }
    int page_requests() const { return page_requests_; }
    // Chromium finds the site through the resolver rules and is told to use no proxy, so the
    // http_proxy variable set in the constructor does not steer it.
    QStringList chromium_args() const
    {
        return {QStringLiteral("--host-resolver-rules=") + QString::fromStdString(server_.host_resolver_rules()),
                QStringLiteral("--no-proxy-server")};
    }

private:
    LoopbackSiteServer server_;
    bool started_ = false;
    // Atomic because the handler runs on a server thread while the test reads the count from its
    // own.
    std::atomic<int> page_requests_ = 0;
    // Declared last and so destroyed first: the override ends while the server it names still
    // exists.
    std::unique_ptr<ScopedEnv> proxy_;
};

TEST_F(MainWindowLifecycleTest, OneCrawlAtATimeEachWithExactlyOneOutcome)
{
    const QString url = QStringLiteral("http://www.one-at-a-time.test/");
    struct Case {
        const char* name;
        /// What happens while the first crawl loads its page.
        std::function<void(MainWindow&, ScanWorker& first)> act;
        // True when act leaves a new worker in place of the first. The server must then have seen
        // 2 page requests, otherwise 1.
        bool second_crawl;
    };
    // A page result the first worker sent just before the second crawl started, still queued.
    const auto late_result_then = [](std::function<void(MainWindow&)> start) {
        // Captures start by value, because the lambda runs long after late_result_then has
        // returned.
        return [start](MainWindow& window, ScanWorker& first) {
            window.stop_scan();
            ASSERT_TRUE(first.isRunning()) << "the stopped crawl must still be winding down";
            // The page /late belongs to the stopped crawl. If it were counted for the new one, the
            // totals below would be 2 instead of 1.
            emit first.result_signal(Json{{"url", "http://www.one-at-a-time.test/late"}});
            start(window);
        };
    };
    const Case cases[] = {
        {"Enter in the URL field while a crawl runs",
         [](MainWindow& window, ScanWorker&) { QTest::keyClick(url_field(window), Qt::Key_Return); }, false},
        {"STOP then START before the stopped worker has finished",
         late_result_then([](MainWindow& window) { window.start_scan(); }), true},
        {"a start from the site-validation path while a stopped worker winds down",
         late_result_then([](MainWindow& window) { EXPECT_TRUE(window.run_crawl_start(url_field(window)->text())); }),
         true},
        {"a start from the site-validation path while a crawl runs and was not stopped",
         [](MainWindow& window, ScanWorker&) { EXPECT_FALSE(window.run_crawl_start(url_field(window)->text())); },
         false},
        {"guest mode chosen while the worker that asked for site validation still winds down",
         [](MainWindow& window, ScanWorker&) {
             // Makes the difference from the case above: without the pending validation, the same
             // call returns false while a crawl runs.
             window.scan_for_test().set_validation_pending(true);
             EXPECT_TRUE(window.run_crawl_start(url_field(window)->text()));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Site and window are new in each case, so the page requests and dialogs are counted from
        // zero.
        SlowPageSite site;
        ASSERT_TRUE(site.started());
        auto window = make_window();
        window->set_crawl_overrides_for_tests(site.chromium_args());
        url_field(*window)->setText(url);
        std::vector<SeenDialog> seen;
        // Must exist before the crawl ends, as it answers the closing dialog and records it in
        // seen.
        DialogAnswerer answerer(seen);

        window->start_scan();
        // Becomes null once the retired worker is deleted, so it never dangles.
        const QPointer<ScanWorker> first = window->scan_for_test().current_worker();
        ASSERT_TRUE(first);
        // One request means that the first crawl is inside its 2 s page load, so act meets a crawl
        // that is really running.
        ASSERT_TRUE(wait_until([&site] { return site.page_requests() >= 1; }, 120000));
        c.act(*window, *first);
        if (c.second_crawl) {
            EXPECT_TRUE(window->scan_for_test().current_worker() && window->scan_for_test().current_worker() != first);
        } else {
            EXPECT_EQ(window->scan_for_test().current_worker(), first);
            EXPECT_EQ(window->scan_for_test().findChildren<ScanWorker*>().size(), 1);
        }

        // Every worker ends (the retired one is deleted once its thread has ended) ...
        ASSERT_TRUE(wait_until(
            [&window] {
                // Both parts are needed: a retired worker is no longer the current one but stays a
                // child of the controller until it is deleted.
                return !window->scan_for_test().current_worker() &&
                       window->scan_for_test().findChildren<ScanWorker*>().empty();
            },
            120000));
        // Leaves time for a surplus dialog or a late result to show up, which the checks below
        // would then catch.
        QTest::qWait(200);
        // ... and the crawl that ran to its end shows its outcome once, with its own page only.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title.toUpper(), QStringLiteral("SCAN COMPLETED SUCCESSFULLY"));
        EXPECT_TRUE(seen[0].message.startsWith(QStringLiteral("Successfully crawled 1 page(s)")))
            << seen[0].message.toStdString();
        EXPECT_EQ(window->scan_for_test().pages_count(), 1);
        ASSERT_TRUE(window->scan_for_test().aggregator());
        EXPECT_EQ(window->scan_for_test().aggregator()->total_pages(), 1);
        EXPECT_EQ(progress(*window)->format(), QStringLiteral("Crawled 1 Pages"));
        EXPECT_TRUE(start_button(*window)->isVisible());
        EXPECT_FALSE(stop_button(*window)->isVisible());
        EXPECT_EQ(site.page_requests(), c.second_crawl ? 2 : 1);
        window->close();
    }
}

} // namespace
} // namespace orvane::test
