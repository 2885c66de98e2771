// Crawls that end before or instead of their first page: robots.txt refusals, a browser that
// cannot start, a site outside the user's organisations, and an error that ends the crawl.

#include "crawl_harness.h"

#include "support/async_wait.h"

#include <httplib.h>

#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>

namespace orvane::test {
namespace {

using ::testing::StartsWith;

// Every test gets its own profile and site, since GoogleTest builds a new fixture object each
// time. A test shapes the crawl through overrides and server handlers, lets run_crawl() collect
// everything into a report, and then compares that report with what the server saw.
class CrawlRefusalTest : public ::testing::Test {
protected:
    // GoogleTest calls this before the fixture's members are destroyed, so the check looks at what
    // the crawl itself left, with the site still up.
    void TearDown() override { expect_nothing_left_behind(); }

    /// Requests for anything but robots.txt on the fixture sites (Chromium's own background
    /// requests to its vendor's hosts reach the same server and do not count).
    int page_requests() const
    {
        int n = 0;
        for (const auto& request : site.server().requests()) {
            n += request.path != "/robots.txt" && request.host.ends_with(".test") ? 1 : 0;
        }
        return n;
    }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites")};
};

TEST_F(CrawlRefusalTest, RobotsAnswering503RefusesTheStartUrlAndLoadsNoPage)
{
    site.server().set_handler([](const ServedRequest& request, httplib::Response& response) {
        if (request.path != "/robots.txt") {
            return false;
        }
        response.status = 503;
        return true;
    });
    CrawlRequest request;
    request.url = QStringLiteral("http://www.refused-shop.test/consent/");
    request.overrides = site.overrides();
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.finished_last);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0], (Json{{"error", true},
                                      {"message", "Cannot crawl http://www.refused-shop.test/consent/ - robots.txt "
                                                  "disallows it"}}));
    EXPECT_EQ(report.worker_lines_with(
                  QStringLiteral("[INFO] Crawling disallowed by robots.txt for http://www.refused-shop.test/consent/")),
              1);
    EXPECT_TRUE(report.results.empty());
    // True here because the start URL was refused and nothing was crawled; a crawl that got as far
    // as a page task and then failed leaves it false.
    EXPECT_TRUE(report.validation_failed);
    // One request means the 503 was taken as the answer and not retried.
    EXPECT_EQ(site.count("www.refused-shop.test", "/robots.txt"), 1);
    EXPECT_EQ(page_requests(), 0);
}

TEST_F(CrawlRefusalTest, ABrowserThatCannotStartIsReportedThenTheWorkerFinishes)
{
    // The directory is new and nothing is written to it, so the first executable path does not
    // exist.
    QTemporaryDir dir;
    // Nothing at that path; and a program that exits at once instead of speaking DevTools.
    for (const QString& executable : {dir.filePath(QStringLiteral("no-such-chromium")), QStringLiteral("/bin/false")}) {
        SCOPED_TRACE(executable.toStdString());
        CrawlRequest request;
        request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
        request.overrides = site.overrides();
        // Set after the site's overrides are assigned, which would otherwise overwrite it.
        request.overrides.chromium_executable = executable;
        const CrawlReport report = run_crawl(request);

        ASSERT_TRUE(report.finished);
        EXPECT_TRUE(report.finished_last);
        ASSERT_EQ(report.errors.size(), 1u);
        EXPECT_TRUE(report.errors[0].value("error", false));
        EXPECT_THAT(report.errors[0].value("message", std::string()), StartsWith("Browser error: "));
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Browser launch failed: ")), 1);
        EXPECT_TRUE(report.validation_failed);
        EXPECT_TRUE(report.results.empty());
    }
    EXPECT_TRUE(site.server().requests().empty()) << "robots.txt comes after the browser";
}

TEST_F(CrawlRefusalTest, ASiteOutsideTheUsersOrganisationsNeedsValidationAndStartsNoBrowser)
{
    CrawlRequest request;
    request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
    // Turns on the organisation check that the other crawls here, which keep the default, do not
    // meet.
    request.guest_mode = false;
    request.overrides = site.overrides();
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.validations.size(), 1u);
    EXPECT_EQ(report.validations[0],
              (Json{{"url", "http://www.fixture-shop.test/consent/"},
                    {"orgs", Json::array()},
                    {"message", "This site is not registered under any of your organizations."}}));
    EXPECT_EQ(report.worker_lines_with(QStringLiteral(
                  "[WARNING] Site http://www.fixture-shop.test/consent/ not associated with any organization")),
              1);
    EXPECT_TRUE(report.validation_failed);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Launching browser")), 0);
    EXPECT_TRUE(site.server().requests().empty());
}

TEST_F(CrawlRefusalTest, AnErrorInsideAPageTaskEndsTheCrawlThroughTheWorker)
{
    QTemporaryDir dir;
    CrawlRequest request;
    request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
    request.overrides = site.overrides();
    // Neither the directory nor the file exists, so reading the script fails. Browser and
    // robots.txt are left intact to let the crawl reach the point where it needs the script.
    request.overrides.page_auditor_path = dir.filePath(QStringLiteral("missing/page_auditor.js"));
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.finished_last);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(report.errors[0].value("error", false));
    EXPECT_THAT(report.errors[0].value("message", std::string()), StartsWith("Cannot read the page auditor script"));
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Error in _run_crawl_with_cleanup: Cannot read the page auditor")),
              1);
    EXPECT_EQ(report.log_lines_with(QStringLiteral("Aborting crawl - cleaning up browser resources")), 1);
    EXPECT_TRUE(report.results.empty());
    // False although nothing was audited: the crawl had started, unlike the refused start URL and
    // the failed launch.
    EXPECT_FALSE(report.validation_failed);
}

TEST_F(CrawlRefusalTest, APageErrorThatSpeaksOfAClosedTargetIsStillAnAuditFailure)
{
    // The page's own error names the words the automation layer uses for closed targets; only the
    // error's kind tells that the target is alive and the audit itself failed.
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("page_auditor.js"));
    {
        // The inner scope destroys the QFile, which flushes and closes it, before the crawl reads
        // the script.
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The script can be read, so the failure comes from running it in the page, unlike the
        // case of a missing file.
        file.write("() => { throw new Error('Target closed, or so the page says'); }");
    }
    CrawlRequest request;
    request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
    request.mode = CrawlMode::SinglePage;
    request.overrides = site.overrides();
    request.overrides.page_auditor_path = script;
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    // A failed audit is only logged: it yields no result, yet it does not count as an error of the
    // crawl.
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(report.results.empty());
    // The URL is logged in its normalised form, so the requested /consent/ appears as /consent
    // without the trailing slash.
    const QStringList failures =
        report.worker_lines.filter(QStringLiteral("[INFO] Audit failed for http://www.fixture-shop.test/consent: "));
    EXPECT_EQ(failures.filter(QStringLiteral("Target closed, or so the page says")).size(), 1)
        << report.worker_lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.log_lines_with(QStringLiteral("browser context closed")), 0);
}

/// robots.txt outcomes straight from the engine: one origin per case, so none shares a cache entry.
TEST_F(CrawlRefusalTest, RobotsStatusesDecideForTheWholeOrigin)
{
    site.server().set_handler([](const ServedRequest& request, httplib::Response& response) {
        if (request.path != "/robots.txt") {
            return false;
        }
        // The first host label selects the answer, which lets one server play many origins. A
        // label other than the two named ones must be one character followed by a status code,
        // because std::stoi throws when it finds no number.
        const std::string name = request.host.substr(0, request.host.find('.'));
        if (name == "rules") {
            response.set_content("User-agent: *\nDisallow: /cart\n\nUser-agent: Orvane-Crawler\nDisallow: /private\n",
                                 "text/plain");
        } else if (name == "moved") {
            // The target is served by this same handler under another host name, so the redirect
            // shows up as one more request counted for rules.robots.test.
            response.set_redirect("http://rules.robots.test/robots.txt");
        } else {
            response.status = std::stoi(name.substr(1)); // "s404" -> 404
        }
        return true;
    });
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"http://rules.robots.test/shop", true},
        {"http://rules.robots.test/private/data", false}, // the group naming our token applies
        {"http://rules.robots.test/cart", true},          // ... instead of the catch-all group
        {"http://moved.robots.test/private", false},      // redirects are followed
        {"http://s401.robots.test/", false},
        {"http://s403.robots.test/", false},
        {"http://s404.robots.test/", true},
        {"http://s410.robots.test/", true},
        {"http://s500.robots.test/", false},
        {"http://s503.robots.test/", false},
    };
    // The engine is asked directly, without a worker; one instance serves all cases, so verdicts
    // it has stored stay in play to the end of the test.
    OrvaneEngine engine;
    CrawlOverrides overrides;
    overrides.follow_robots = true;
    overrides.robots_proxy = site.proxy();
    engine.set_overrides(overrides);
    for (const auto& c : cases) {
        EXPECT_EQ(wait_for(engine.check_robots_txt(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
    // Three cases share this origin and need one fetch; the redirect from moved.robots.test adds
    // the other. Without reuse the count would be 4.
    EXPECT_EQ(site.count("rules.robots.test", "/robots.txt"), 2) << "once for its origin, once after a redirect";

    // Nothing listening: the origin counts as allowed, and is not asked again.
    overrides.robots_proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 9);
    engine.set_overrides(overrides);
    EXPECT_TRUE(wait_for(engine.check_robots_txt(QStringLiteral("http://offline.robots.test/private"))));
    EXPECT_TRUE(wait_for(engine.check_robots_txt(QStringLiteral("http://offline.robots.test/other"))));
    EXPECT_EQ(site.count("offline.robots.test", "/robots.txt"), 0);

    // Checking disabled: no request at all.
    overrides.follow_robots = false;
    engine.set_overrides(overrides);
    // This origin was refused for its 503 above and is allowed now, so the switch outranks an
    // earlier verdict.
    EXPECT_TRUE(wait_for(engine.check_robots_txt(QStringLiteral("http://s503.robots.test/again"))));
    // A host not asked about before has no stored verdict to fall back on, so the zero count below
    // shows that nothing was fetched.
    EXPECT_TRUE(wait_for(engine.check_robots_txt(QStringLiteral("http://fresh.robots.test/"))));
    EXPECT_EQ(site.count("fresh.robots.test", "/robots.txt"), 0);
}

} // namespace
} // namespace orvane::test
