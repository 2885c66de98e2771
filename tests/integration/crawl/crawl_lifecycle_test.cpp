// Stops that reach a crawl before its first page: while Chromium starts, while robots.txt is being
// fetched, while the context is created. Each ends as a stopped crawl with nothing left running.

#include "crawl_harness.h"

#include "core/logger.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>

namespace orvane::test {
namespace {

const QString START_URL = QStringLiteral("http://www.slow-start.test/slow/");

/// How long a held request waits at most for its release: longer than any test needs.
constexpr auto HOLD_LIMIT = std::chrono::seconds(30);

/**
 * A site whose robots.txt can be held open (answered only once released) and whose one page takes
 * a few seconds, so that no page result can come before a stop of the start phase.
 */
class SlowStartSite {
public:
    SlowStartSite() : site_(fixture_path("sites"), "www.slow-start.test")
    {
        site_.server().set_handler(
            [this](const ServedRequest& request, httplib::Response& response) { return serve(request, response); });
    }
    ~SlowStartSite() { release_robots(); }

    CrawlSite& site() { return site_; }
    void hold_robots() { hold_robots_ = true; }
    void release_robots() { hold_robots_ = false; }
    bool robots_asked() const { return robots_asked_; }
    bool robots_answered() const { return robots_answered_; }
    int page_requests() const { return page_requests_; }

private:
    bool serve(const ServedRequest& request, httplib::Response& response)
    {
        if (request.path == "/robots.txt") {
            robots_asked_ = true;
            hold_while([this] { return hold_robots_.load(); }, HOLD_LIMIT);
            response.set_content("User-agent: *\nAllow: /\n", "text/plain");
            robots_answered_ = true;
            return true;
        }
        if (request.path.rfind("/slow", 0) == 0) {
            ++page_requests_;
            hold_while([] { return true; }, std::chrono::seconds(3));
            response.set_content("<!doctype html><html><head><title>Slow</title></head><body>Slow</body></html>",
                                 "text/html; charset=utf-8");
            return true;
        }
        response.status = 204; // Chromium's own background requests
        return true;
    }

    void hold_while(const std::function<bool()>& holding, std::chrono::milliseconds limit) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (holding() && site_.server().serving() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    CrawlSite site_;
    std::atomic<bool> hold_robots_ = false;
    std::atomic<bool> robots_asked_ = false;
    std::atomic<bool> robots_answered_ = false;
    std::atomic<int> page_requests_ = 0;
};

class CrawlLifecycleTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    /// What every stop before the first page must end with: a stopped crawl, not a failure.
    static void expect_stopped_before_any_page(const CrawlReport& report)
    {
        ASSERT_TRUE(report.finished);
        EXPECT_TRUE(report.finished_last);
        EXPECT_TRUE(report.errors.empty()) << report.errors.front().dump();
        EXPECT_TRUE(report.results.empty());
        EXPECT_FALSE(report.validation_failed) << "a stopped crawl counts as one that ran";
        EXPECT_EQ(report.worker_lines_with(QStringLiteral("Crawl stop requested. Shutting down gracefully...")), 1);
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Aborting crawl - cleaning up browser resources")), 1);
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Crawl completed: 0 pages crawled")), 1);
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Browser shutdown error")), 0);
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Error in _run_crawl_with_cleanup")), 0);
    }

    IsolatedProfile profile;
    SlowStartSite slow;
};

TEST_F(CrawlLifecycleTest, StopWhileRobotsTxtIsFetchedEndsStoppedWithoutWaitingForTheServer)
{
    slow.hold_robots();
    QTimer poll;
    CrawlRequest request;
    request.url = START_URL;
    request.overrides = slow.site().overrides();
    request.before_start = [this, &poll](ScanWorker& worker) {
        QObject::connect(&poll, &QTimer::timeout, [this, &poll, &worker] {
            if (slow.robots_asked()) {
                poll.stop();
                worker.stop();
            }
        });
        poll.start(10);
    };
    const CrawlReport report = run_crawl(request);

    expect_stopped_before_any_page(report);
    EXPECT_TRUE(slow.robots_asked());
    // The crawl ended while robots.txt was still held: the stop did not wait for a slow server.
    EXPECT_FALSE(slow.robots_answered());
    EXPECT_EQ(report.log_lines_with(QStringLiteral("robots.txt disallows")), 0);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Browser context created")), 0);
    EXPECT_EQ(slow.page_requests(), 0);
    // Chromium is gone although robots.txt has not been answered yet.
    expect_nothing_left_behind();
    slow.release_robots();
}

TEST_F(CrawlLifecycleTest, AStopAtAnyStepOfTheStartPhaseEndsAsStopped)
{
    // The stop goes out when the crawl logs the line: depending on how far the crawl thread has got
    // by then, it lands in the launch, the robots.txt check, the context creation or the warm-up.
    // Whichever it is, the outcome must be the same.
    const QString lines[] = {
        QStringLiteral("Launching browser"),
        QStringLiteral("Browser launched successfully"),
        QStringLiteral("Fetching robots.txt for http://www.slow-start.test"),
        QStringLiteral("Robots.txt check passed"),
        QStringLiteral("Browser context created"),
    };
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        QObject context;
        ScanWorker* crawling = nullptr;
        QObject::connect(
            &logger(), &OrvaneLogger::log_signal, &context,
            [&crawling, &line](const QString& logged) {
                if (crawling && logged.contains(line)) {
                    crawling->stop();
                }
            },
            Qt::QueuedConnection);
        CrawlRequest request;
        request.url = START_URL;
        request.overrides = slow.site().overrides();
        request.before_start = [&crawling](ScanWorker& worker) {
            crawling = &worker;
        };
        const CrawlReport report = run_crawl(request);
        crawling = nullptr;

        expect_stopped_before_any_page(report);
        expect_nothing_left_behind();
    }
}

} // namespace
} // namespace orvane::test
