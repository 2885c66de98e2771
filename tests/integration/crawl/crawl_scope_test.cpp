// Which pages a crawl visits and when it ends: the page limit, URL normalisation, duplicates,
// robots.txt per origin, a stop by the user and a browser that dies under the crawl.

#include "crawl_harness.h"

#include <httplib.h>

#include <QMutex>
#include <QMutexLocker>

#include <gmock/gmock.h>

#include <csignal>
#include <map>
#include <set>

namespace orvane::test {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::Not;

const std::string START_HOST = "www.pagefarm.test";
const QString START_URL = QStringLiteral("http://www.pagefarm.test/");
constexpr int NUMBERED_PAGES = 60;

/**
 * A site written on the fly with more than 50 pages. The start page links, in this order, to
 * itself, to one page under four spellings, to a page on the bare host, to one on a subdomain, to
 * another site, to a file, to a path robots.txt forbids, to addresses that are no web pages, and
 * then to the numbered pages; every other page links back to pages already seen.
 */
class PageFarm {
public:
    PageFarm() : site_(fixture_path("sites"))
    {
        site_.server().set_handler(
            [this](const ServedRequest& request, httplib::Response& response) { return serve(request, response); });
    }

    CrawlSite& site() { return site_; }
    /// Called on the server's thread whenever a page is asked for.
    void on_page_request(std::function<void(const ServedRequest&)> callback)
    {
        QMutexLocker lock(&mutex_);
        on_page_ = std::move(callback);
    }

    /// When each page (host and path) was asked for; robots.txt and the favicon are not pages.
    std::multimap<std::string, std::chrono::steady_clock::time_point> page_requests() const
    {
        QMutexLocker lock(&mutex_);
        return page_requests_;
    }

    /// The URLs the crawl must report, in breadth-first order, when it stops at 50 pages.
    static std::vector<std::string> first_fifty()
    {
        std::vector<std::string> urls = {"http://www.pagefarm.test", "http://www.pagefarm.test/about",
                                         "http://pagefarm.test/bare", "http://blog.pagefarm.test/sub"};
        for (int i = 1; urls.size() < 50; ++i) {
            urls.push_back("http://www.pagefarm.test/p/" + std::to_string(i));
        }
        return urls;
    }

private:
    bool serve(const ServedRequest& request, httplib::Response& response)
    {
        if (request.path == "/robots.txt") {
            if (request.host == START_HOST) {
                response.set_content("User-agent: *\nDisallow: /private\n", "text/plain");
            } else {
                response.status = 404;
            }
            return true;
        }
        if (request.path == "/favicon.ico" || request.host.find("pagefarm.test") == std::string::npos) {
            response.status = request.path == "/favicon.ico" ? 404 : 204; // and Chromium's own background calls
            return true;
        }
        std::function<void(const ServedRequest&)> on_page;
        {
            QMutexLocker lock(&mutex_);
            page_requests_.emplace(request.host + request.path, std::chrono::steady_clock::now());
            on_page = on_page_;
        }
        if (on_page) {
            on_page(request);
        }
        std::string links;
        if (request.path == "/") {
            links = R"html(<a href="/">Home</a> <a href="/#top">Top</a>
<a href="/about/">About</a> <a href="/about#team">Team</a> <a href="/about/?ref=nav">About</a>
<a href="http://pagefarm.test/bare/">Bare host</a> <a href="http://blog.pagefarm.test/sub/">Blog</a>
<a href="http://elsewhere.test/outside/">Elsewhere</a> <a href="/brochure.pdf">Brochure</a>
<a href="/private/">Private</a> <a href="mailto:sales@pagefarm.test">Write to us</a>
<a href="tel:+44-pagefarm.test">Call</a> <a href="javascript:void('pagefarm.test')">Menu</a>)html";
            for (int i = 1; i <= NUMBERED_PAGES; ++i) {
                links += "\n<a href=\"/p/" + std::to_string(i) + "/\">Page " + std::to_string(i) + "</a>";
            }
        } else {
            links =
                R"(<a href="http://www.pagefarm.test/">Home</a> <a href="http://www.pagefarm.test/about/#x">About</a>
<a href="http://www.pagefarm.test/p/1">First</a>)";
        }
        response.set_content("<!doctype html><html><head><meta charset=\"utf-8\"><title>" + request.path +
                                 "</title><link rel=\"icon\" href=\"data:,\"></head><body><h1>" + request.path +
                                 "</h1>\n" + links +
                                 "\n<script>window.dataLayer = [{event: 'page_view'}];</script></body></html>",
                             "text/html; charset=utf-8");
        return true;
    }

    CrawlSite site_;
    mutable QMutex mutex_;
    std::multimap<std::string, std::chrono::steady_clock::time_point> page_requests_;
    std::function<void(const ServedRequest&)> on_page_;
};

class CrawlScopeTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    PageFarm farm;
};

TEST_F(CrawlScopeTest, FullCrawlStopsAtFiftyNormalisedPagesVisitingEachOnce)
{
    CrawlRequest request;
    request.url = START_URL;
    request.overrides = farm.site().overrides();
    request.overrides.max_concurrent_pages = 10;
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.finished_last);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(report.validation_failed);

    // Breadth-first: the start page's links in document order, folded together by normalisation
    // (fragment, trailing "/", the query dropped from links); the bare host and a subdomain belong
    // to the site, another host and a file do not; the limit cuts the numbered pages at 46.
    const std::vector<std::string> expected = PageFarm::first_fifty();
    const std::vector<std::string> reported = report.result_urls();
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()),
              std::set<std::string>(expected.begin(), expected.end()));
    EXPECT_EQ(reported.size(), 50u);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Base domain: pagefarm.test, max pages: 50")), 1);

    // Every page was loaded once, however often and however spelt it was linked.
    std::map<std::string, int> loads;
    for (const auto& [page, when] : farm.page_requests()) {
        ++loads[page];
    }
    EXPECT_EQ(loads.size(), 50u);
    for (const auto& [page, count] : loads) {
        EXPECT_EQ(count, 1) << page;
    }
    EXPECT_EQ(loads.count("www.pagefarm.test/about"), 1u) << "visited without its trailing /";
    EXPECT_EQ(loads.count("www.pagefarm.test/p/47"), 0u);
    EXPECT_EQ(farm.site().count("elsewhere.test", "/outside/") + farm.site().count("elsewhere.test", "/outside"), 0);
    EXPECT_EQ(farm.site().count_containing("brochure"), 0);

    // robots.txt once per origin, and its rule keeps the crawl out of /private.
    EXPECT_EQ(farm.site().count(START_HOST, "/robots.txt"), 1);
    EXPECT_EQ(farm.site().count("pagefarm.test", "/robots.txt"), 1);
    EXPECT_EQ(farm.site().count("blog.pagefarm.test", "/robots.txt"), 1);
    EXPECT_EQ(report.worker_lines_with(QStringLiteral("[INFO] Skipping http://www.pagefarm.test/private - robots.txt")),
              1);
    EXPECT_EQ(farm.site().count_containing("private"), 0);

    // Links that name the site but are no web pages are not followed.
    for (const char* scheme : {"Queuing URL: mailto:", "Queuing URL: tel:", "Queuing URL: javascript:"}) {
        EXPECT_EQ(report.log_lines_with(QString::fromLatin1(scheme)), 0) << scheme;
    }
}

TEST_F(CrawlScopeTest, StopKeepsFinishedResultsAndOpensNoNewPage)
{
    std::optional<std::chrono::steady_clock::time_point> stopped_at;
    CrawlRequest request;
    request.url = START_URL;
    request.overrides = farm.site().overrides();
    request.overrides.max_concurrent_pages = 3;
    request.on_result = [&stopped_at](ScanWorker& worker, const Json&) {
        if (!stopped_at) {
            // The start page is in; three numbered pages are under way.
            stopped_at = std::chrono::steady_clock::now();
            worker.stop();
            worker.stop(); // a second press does nothing
        }
    };
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    ASSERT_TRUE(stopped_at);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(report.validation_failed) << "a stopped crawl still counts as a crawl that ran";
    EXPECT_EQ(report.worker_lines_with(QStringLiteral("Crawl stop requested. Shutting down gracefully...")), 1);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Aborting crawl - cleaning up browser resources")), 1);

    // Every page the engine counted reached the receiver; none was lost in the shutdown.
    ASSERT_FALSE(report.results.empty());
    EXPECT_EQ(report.log_lines_with(QStringLiteral(" processed: http://")), int(report.results.size()));
    EXPECT_EQ(report.results.front().value("url", std::string()), "http://www.pagefarm.test");
    EXPECT_LT(report.results.size(), 5u);

    // No page was asked for once the stop had reached the crawl (the request travels to the crawl
    // thread's loop, hence the allowance).
    int late = 0;
    for (const auto& [page, when] : farm.page_requests()) {
        late += when > *stopped_at + std::chrono::milliseconds(250) ? 1 : 0;
    }
    EXPECT_EQ(late, 0);
    EXPECT_LE(farm.page_requests().size(), 4u);
}

TEST_F(CrawlScopeTest, StopBeforeTheCrawlLoopRunsLoadsNoPage)
{
    CrawlRequest request;
    request.url = START_URL;
    request.overrides = farm.site().overrides();
    request.before_start = [](ScanWorker& worker) {
        worker.stop();
    };
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.results.empty());
    EXPECT_TRUE(report.errors.empty());
    EXPECT_FALSE(report.validation_failed);
    EXPECT_EQ(report.worker_lines_with(QStringLiteral("Crawl stop requested. Shutting down gracefully...")), 1);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Crawl completed: 0 pages crawled in Full Site Crawl mode")), 1);
    EXPECT_TRUE(farm.page_requests().empty());
}

TEST_F(CrawlScopeTest, ChromiumKilledMidCrawlEndsTheCrawlWithAnError)
{
    // Killed while new pages are being opened after the first result ...
    std::optional<int> killed;
    CrawlRequest request;
    request.url = START_URL;
    request.overrides = farm.site().overrides();
    request.overrides.max_concurrent_pages = 2;
    request.on_result = [&killed](ScanWorker&, const Json&) {
        if (!killed) {
            killed = chromium_browser_process();
            ASSERT_TRUE(killed);
            ::kill(*killed, SIGKILL);
        }
    };
    CrawlReport report = run_crawl(request);
    ASSERT_TRUE(report.finished);
    ASSERT_TRUE(killed);
    EXPECT_EQ(report.results.size(), 1u);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(report.errors[0].value("error", false));
    EXPECT_FALSE(report.errors[0].value("message", std::string()).empty());

    // ... and while the last page in flight loads: that page fails as closed, and the crawl must
    // still end as a failure, not as a completed crawl with one page fewer.
    request.mode = CrawlMode::SinglePage;
    request.on_result = nullptr;
    farm.on_page_request([](const ServedRequest&) {
        if (const auto browser = chromium_browser_process()) {
            ::kill(*browser, SIGKILL);
        }
    });
    report = run_crawl(request);
    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.results.empty());
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_THAT(report.errors[0].value("message", std::string()),
                ::testing::StartsWith("Browser error: Chromium exited during the crawl"));
    EXPECT_FALSE(report.validation_failed);
}

} // namespace
} // namespace orvane::test
