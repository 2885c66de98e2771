// The headless runner interrupted by SIGINT or SIGTERM: it closes Chromium, prints what it has and
// exits 128 + the signal's number, so that a script tells an interruption from an empty crawl.

#include "crawl_harness.h"

#include <httplib.h>

#include <QProcess>

#include <atomic>
#include <csignal>
#include <thread>

namespace orvane::test {
namespace {

const std::string HOST = "www.interrupted.test";
const QString START_URL = QStringLiteral("http://www.interrupted.test/");

/// A site of endless numbered pages, each a little slow, whose robots.txt can be held open.
class InterruptSite {
public:
    InterruptSite() : site_(fixture_path("sites"), HOST)
    {
        site_.server().set_handler(
            [this](const ServedRequest& request, httplib::Response& response) { return serve(request, response); });
    }
    // Lets a request still held by serve() leave at its next 20 ms check instead of running to its
    // 30 second limit.
    ~InterruptSite() { hold_robots_ = false; }

    CrawlSite& site() { return site_; }
    /// The next crawl's robots.txt is held open until released.
    void hold_robots()
    {
        // Both flags are cleared because one fixture serves two rounds of the signal test. A
        // robots_asked_ left true from the first round would end the second round's wait at once,
        // and the signal would go out before the fetch.
        robots_asked_ = false;
        robots_answered_ = false;
        hold_robots_ = true;
    }
    void release_robots() { hold_robots_ = false; }
    bool robots_asked() const { return robots_asked_; }
    bool robots_answered() const { return robots_answered_; }

    /// The runner's command line for a crawl of this site; `joined` writes every option as
    /// "--option=value" instead of "--option value".
    QStringList arguments(const char* mode, bool joined = false) const
    {
        QStringList arguments;
        // With joined the list holds "--mode=full" as one argument, otherwise "--mode" and "full"
        // as two; the values are the same in both forms.
        auto add = [&](const char* option, const QString& value) {
            if (joined) {
                arguments << QString::fromLatin1(option) + QLatin1Char('=') + value;
            } else {
                arguments << QString::fromLatin1(option) << value;
            }
        };
        add("--mode", QString::fromLatin1(mode));
        const CrawlOverrides overrides = site_.overrides();
        add("--chromium", overrides.chromium_executable);
        for (const QString& flag : overrides.chromium_args) {
            add("--chromium-flag", flag);
        }
        arguments << START_URL;
        return arguments;
    }

private:
    // Runs on the server's side while the test thread reads and sets the flags, which is why they
    // are atomic.
    bool serve(const ServedRequest& request, httplib::Response& response)
    {
        if (request.host != HOST) {
            response.status = 204; // Chromium's own background requests
            return true;
        }
        if (request.path == "/robots.txt") {
            robots_asked_ = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Three things end the hold: the release, the server no longer serving, or 30 seconds,
            // so a test that fails before releasing cannot hold the request for good.
            while (hold_robots_ && site_.server().serving() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            response.set_content("User-agent: *\nAllow: /\n", "text/plain");
            robots_answered_ = true;
            return true;
        }
        // Page n links to the next two: a full crawl never runs out of pages before it is stopped.
        int n = 0;
        if (request.path.rfind("/p/", 0) == 0) {
            // Skips the three characters of "/p/": /p/12 gives 12 and links to /p/13 and /p/14.
            // The start page keeps n at 0 and links to /p/1 and /p/2.
            n = std::atoi(request.path.c_str() + 3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        response.set_content("<!doctype html><html><head><title>Page " + std::to_string(n) +
                                 "</title></head><body><a href=\"/p/" + std::to_string(n + 1) +
                                 "\">next</a> <a href=\"/p/" + std::to_string(n + 2) + "\">after</a></body></html>",
                             "text/html; charset=utf-8");
        return true;
    }

    CrawlSite site_;
    std::atomic<bool> hold_robots_ = false;
    std::atomic<bool> robots_asked_ = false;
    std::atomic<bool> robots_answered_ = false;
};

// Polls every 20 ms without running a Qt event loop, which works because the conditions passed in
// depend on the server and on other processes. The condition is tested before the clock, so one
// that already holds succeeds whatever the limit; false means the limit passed first.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RunnerInterruptTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A failed ASSERT can leave the test with the runner still going. It is killed and waited
        // for first, so that it is not still at work during the check for leftovers.
        if (runner.state() != QProcess::NotRunning) {
            runner.kill();
            runner.waitForFinished(10000);
        }
        expect_nothing_left_behind();
    }

    void start(const char* mode, bool joined = false)
    {
        // Program, arguments and environment take effect when the process starts, so they are set
        // first. The signal test reuses this QProcess for its second round, which is possible only
        // once the previous run has finished.
        runner.setProgram(QStringLiteral(ORVANE_AUDIT_PATH));
        runner.setArguments(interrupt_site.arguments(mode, joined));
        runner.setProcessEnvironment(interrupt_site.site().runner_environment());
        runner.start();
        ASSERT_TRUE(runner.waitForStarted(10000)) << runner.errorString().toStdString();
    }

    /// Standard output as lines, once the runner has ended.
    QList<QByteArray> output_lines() { return runner.readAllStandardOutput().split('\n'); }

    IsolatedProfile profile;
    InterruptSite interrupt_site;
    QProcess runner;
};

TEST_F(RunnerInterruptTest, InterruptedWhileRobotsTxtIsFetchedClosesChromiumAndExitsWithTheSignalsCode)
{
    struct Case {
        int signal_number;
        int exit_code;
    };
    // The codes are 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
    // 143.
    for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}}) {
        SCOPED_TRACE(c.signal_number);
        // Must precede the start, or the runner could get its robots.txt answer before the hold is
        // in place.
        interrupt_site.hold_robots();
        start("single");
        ASSERT_TRUE(wait_for([this] { return interrupt_site.robots_asked(); }, std::chrono::seconds(60)));
        ::kill(pid_t(runner.processId()), c.signal_number);

        // Chromium goes at once, while robots.txt is still unanswered.
        EXPECT_TRUE(wait_for([] { return chromium_processes().empty(); }, std::chrono::seconds(20)));
        // Has to be read before the release; together with the empty process list it shows that
        // closing Chromium did not wait for the server.
        EXPECT_FALSE(interrupt_site.robots_answered());
        // The runner's own exit waits for its robots.txt request, which has a timeout of its own.
        interrupt_site.release_robots();
        ASSERT_TRUE(runner.waitForFinished(60000));
        const QByteArray err = runner.readAllStandardError();
        // A process killed by the signal itself would report CrashExit; NormalExit shows that the
        // runner caught it and ended on its own.
        EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(runner.exitCode(), c.exit_code) << err.toStdString();
        EXPECT_TRUE(runner.readAllStandardOutput().isEmpty()) << "no page was audited";
        EXPECT_TRUE(err.contains("Stopping: finished pages are kept...")) << err.toStdString();
        EXPECT_FALSE(err.contains("Error: ")) << err.toStdString();
        expect_nothing_left_behind();
    }
}

TEST_F(RunnerInterruptTest, InterruptedMidCrawlPrintsThePagesItHasAndTheirSiteReport)
{
    start("full", /*joined=*/true); // the "--option=value" form reaches the crawl as the spaced one does
    // Blocks until the runner writes to standard output, so some of its output is already there
    // when the signal is sent.
    ASSERT_TRUE(runner.waitForReadyRead(120000)) << "no page result came";
    ::kill(pid_t(runner.processId()), SIGTERM);
    ASSERT_TRUE(runner.waitForFinished(60000));
    const QByteArray err = runner.readAllStandardError();
    EXPECT_EQ(runner.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(runner.exitCode(), 143) << err.toStdString();

    std::vector<Json> printed;
    for (const QByteArray& line : output_lines()) {
        // Output that ends in a newline splits into a last empty piece, which is not JSON.
        if (!line.trimmed().isEmpty()) {
            printed.push_back(Json::parse(line.toStdString()));
        }
    }
    ASSERT_GE(printed.size(), 2u) << "at least one page and the site report";
    // Stops one short of the end, since the last line is the report: with four lines it checks 0,
    // 1 and 2.
    for (std::size_t i = 0; i + 1 < printed.size(); ++i) {
        EXPECT_TRUE(printed[i].contains("url")) << printed[i].dump();
    }
    // The start page comes first because the crawl learns of the other pages from its links; its
    // URL is printed without the trailing slash.
    EXPECT_EQ(printed.front().value("url", std::string()), "http://www.interrupted.test");
    EXPECT_TRUE(printed.back().contains("pillar_summary")) << "the site report comes last";
    EXPECT_LT(printed.size() - 1, 50u) << "the crawl stopped before its page limit";
}

// Uses no fixture, because each command line should be turned down before any crawl begins:
// neither a site nor a profile is needed.
TEST(RunnerUsage, BadCommandLinesExitWithUsageAndSayWhy)
{
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // A well-formed address, so that the complaint is about the option under test and not about a
    // missing URL.
    const QString url = QStringLiteral("http://127.0.0.1:9/");
    // Ranges are tried just outside their limits: 0 and 11 where 1 to 10 is allowed, and shard
    // 2/2, where two shards are numbered 0 and 1.
    const std::vector<Case> cases = {
        {{QStringLiteral("--concurrency=0"), url}, "--concurrency must be a whole number from 1 to 10"},
        {{QStringLiteral("--concurrency"), QStringLiteral("11"), url},
         "--concurrency must be a whole number from 1 to 10"},
        {{QStringLiteral("--mode=everything"), url}, "--mode must be \"single\" or \"full\", not \"everything\""},
        {{QStringLiteral("--mode="), url}, "--mode must be \"single\" or \"full\", not \"\""},
        {{url, QStringLiteral("--timeout-ms")}, "--timeout-ms needs a value"},
        {{QStringLiteral("--demo=yes")}, "--demo takes no value"},
        {{QStringLiteral("--colour=red"), url}, "unknown option --colour"},
        {{QStringLiteral("--demo"), QStringLiteral("--robots-check")}, "--demo and --robots-check cannot be combined"},
        {{QStringLiteral("ftp://example.test/")}, "the URL must start with http:// or https://"},
        {{QStringLiteral("--fail-on=info"), url}, "--fail-on must be critical, high, medium or low, not \"info\""},
        {{QStringLiteral("--format=xml"), url}, "--format must be \"jsonl\" or \"junit\", not \"xml\""},
        {{QStringLiteral("--sites=list.txt")}, "--sites needs --out DIR"},
        {{QStringLiteral("--sites=list.txt"), QStringLiteral("--out=r"), url},
         "--sites cannot be combined with a URL, --demo or --robots-check"},
        {{QStringLiteral("--out=r"), url}, "--out needs --sites FILE"},
        {{QStringLiteral("--resume"), url}, "--resume needs --sites FILE"},
        {{QStringLiteral("--sites=l"), QStringLiteral("--out=r"), QStringLiteral("--shard=2/2")},
         "--shard must be I/N with 0 <= I < N, or auto, not \"2/2\""},
        {{QStringLiteral("--sites=l"), QStringLiteral("--out=r"), QStringLiteral("--shards=3")},
         "--shards goes with --shard auto"},
        {{QStringLiteral("--sites=/nonexistent/list.txt"), QStringLiteral("--out=r")},
         "cannot read the sites file /nonexistent/list.txt: No such file or directory"},
        {{QStringLiteral("--login"), url}, "--login stands alone: it signs in and exits"},
        {{QStringLiteral("--login"), QStringLiteral("--sync")}, "--login stands alone: it signs in and exits"},
        {{QStringLiteral("--sync"), QStringLiteral("--robots-check"), url},
         "--sync cannot be combined with --robots-check"},
        {{QStringLiteral("--login=someone@example.test")}, "--login takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        QProcess runner;
        runner.start(QStringLiteral(ORVANE_AUDIT_PATH), c.arguments);
        ASSERT_TRUE(runner.waitForFinished(30000));
        EXPECT_EQ(runner.exitCode(), 1);
        const std::string err = runner.readAllStandardError().toStdString();
        // The program name before and the newline after pin the message as the complete end of its
        // line: further text behind it would fail the check.
        EXPECT_NE(err.find(std::string("orvane-audit: ") + c.message + "\n"), std::string::npos) << err;
        EXPECT_TRUE(runner.readAllStandardOutput().isEmpty());
    }
}

} // namespace
} // namespace orvane::test
