// One full crawl over pages that fight the crawler: each of them ends within its timeout, and the
// ordinary pages of the same crawl are still reported.

#include "crawl_harness.h"

#include <httplib.h>

#include <gmock/gmock.h>

#include <QFile>
#include <QRegularExpression>

#include <csignal>
#include <map>
#include <thread>

namespace orvane::test {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

const std::string HOST = "www.hostile-site.test";
const std::string BASE = "http://www.hostile-site.test/hostile";

class CrawlHostileTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), HOST};
};

/// A page whose headers and first bytes arrive, and whose body never ends.
bool serve_never_ending_page(LoopbackSiteServer& server, const ServedRequest& request, httplib::Response& response)
{
    if (request.path.rfind("/hostile/never-ends", 0) != 0) {
        return false;
    }
    response.set_chunked_content_provider("text/html; charset=utf-8", [&server](size_t, httplib::DataSink& sink) {
        const std::string head = "<!doctype html><html><head><title>Never ends</title></head><body><p>Loading";
        bool open = sink.write(head.data(), head.size());
        // Until Chromium gives up on it (a write then fails) or the server stops.
        while (open && server.serving()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            open = sink.write(".", 1);
        }
        return false;
    });
    return true;
}

/// Resident memory of a process in MiB (0 when it is gone).
long resident_mib(int pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLong() / 1024;
        }
    }
    return 0;
}

/// Plays the kernel's out-of-memory killer when the hoarding page reports its 384 MiB: the
/// renderer holding them is ended as the biggest process around. Only that one: another page's
/// renderer may be big too (100,000 links), and the real killer ends one process at a time.
bool kill_hoarding_renderer(const ServedRequest& request, httplib::Response& response)
{
    if (request.path != "/hostile/renderer-crash/hoarded") {
        return false;
    }
    int biggest = 0;
    long biggest_mib = 300;
    for (const int pid : chromium_processes()) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--type=renderer")) {
            const long mib = resident_mib(pid);
            if (mib > biggest_mib) {
                biggest = pid;
                biggest_mib = mib;
            }
        }
    }
    if (biggest > 0) {
        ::kill(biggest, SIGKILL);
    }
    response.status = 204;
    return true;
}

/// The crawl's lines about one page (not those of the pages below it), to tell why it is missing.
std::string lines_about(const CrawlReport& report, const std::string& url)
{
    const QRegularExpression exact(QRegularExpression::escape(QString::fromStdString(url)) +
                                   QStringLiteral("(?![/\\w-])"));
    return (report.worker_lines.filter(exact) + report.log_lines.filter(exact)).join(QLatin1Char('\n')).toStdString();
}

TEST_F(CrawlHostileTest, EveryHostilePageEndsAndTheOrdinaryPagesAreReported)
{
    site.server().set_handler([this](const ServedRequest& request, httplib::Response& response) {
        return serve_never_ending_page(site.server(), request, response) || kill_hoarding_renderer(request, response);
    });
    CrawlRequest request;
    request.url = QString::fromStdString(BASE + "/");
    request.overrides = site.overrides();
    // Several hostile pages at once, but no more than a 2-core machine that is busy with other work
    // carries: three pages spinning in their scripts already take more than both cores.
    request.overrides.max_concurrent_pages = 4;
    // Room for the 5,000 requests to reach DOMContentLoaded on a busy machine.
    request.overrides.request_timeout_ms = 15000;
    // Waves of pages that each run into a 15 s or 30 s deadline: two minutes on a busy machine.
    request.deadline = std::chrono::seconds(240);
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty()) << report.errors[0].dump();

    // The ordinary pages, and a page that pauses in the debugger: always reported.
    for (const std::string page : {"", "/ok-1", "/ok-2", "/debugger"}) {
        EXPECT_NE(report.result_for(BASE + page), nullptr) << BASE + page << " was not reported:\n"
                                                           << lines_about(report, BASE + page);
    }
    // Pages that can be audited but keep the cores busy while they load (a looping cross-site
    // frame, floods of requests, huge documents and link lists), loaded while others spin: on a
    // machine busy with other work too their renderers may wait for a core past a deadline, and
    // Chromium may host one of them in the renderer the crash page takes down. Each is audited, or
    // reported failed once with the deadline it missed or its closed page - never lost without a word.
    std::map<std::string, bool> audited;
    for (const std::string page : {"/many-links", "/many-requests", "/huge-dom", "/looping-frame", "/worker-flood"}) {
        audited[page] = report.result_for(BASE + page) != nullptr;
        const QString failed = QString::fromStdString("[INFO] Audit failed for " + BASE + page + ": ");
        const int timed_out = report.worker_lines_with(failed);
        const int closed = report.log_lines_with(
            QString::fromStdString("Audit failed for " + BASE + page + " - browser context closed"));
        EXPECT_EQ(timed_out + closed, audited[page] ? 0 : 1) << lines_about(report, BASE + page);
        if (timed_out == 1) {
            const QString line = report.worker_lines.filter(failed).first();
            EXPECT_TRUE(line.contains(QStringLiteral("timed out after 15000 ms")) ||
                        line.contains(QStringLiteral("ms exceeded")))
                << line.toStdString();
        }
    }
    // Stuck after loading: every page operation has a deadline, so the page ends one way or the other.
    EXPECT_EQ(
        (report.result_for(BASE + "/busy-after-load") ? 1 : 0) +
            report.worker_lines_with(QString::fromStdString("[INFO] Audit failed for " + BASE + "/busy-after-load: ")),
        1);

    // Pages that never reach DOMContentLoaded time out after the configured 15 s.
    for (const std::string page : {"/alert-loop", "/infinite-loop", "/never-ends"}) {
        EXPECT_EQ(report.result_for(BASE + page), nullptr);
        const QString failed = QString::fromStdString("[INFO] Audit failed for " + BASE + page + ": ");
        ASSERT_EQ(report.worker_lines_with(failed), 1) << page;
        EXPECT_THAT(report.worker_lines.filter(failed).first().toStdString(), HasSubstr("timed out after 15000 ms"));
    }
    // A crashed renderer closes its page: no result, and no noise on the console panel. Chromium
    // may host this page in the same renderer as the infinite loop, whose script then never runs:
    // the navigation times out instead.
    EXPECT_EQ(report.result_for(BASE + "/renderer-crash"), nullptr);
    const int crashed = report.log_lines_with(
        QString::fromStdString("Audit failed for " + BASE + "/renderer-crash - browser context closed"));
    const int timed_out =
        report.worker_lines_with(QString::fromStdString("[INFO] Audit failed for " + BASE + "/renderer-crash: "));
    EXPECT_EQ(crashed + timed_out, 1)
        << report.worker_lines.filter(QStringLiteral("renderer-crash")).join(QLatin1Char('\n')).toStdString();

    // 100,000 links: only the page limit ends the crawl, and every page queued ends in exactly one
    // of a result, a reported failure or a closed page; 5,000 requests: the record keeps 500. (A
    // worker firing 10,000 requests at once makes Chromium detach its DevTools session; the page is
    // reported all the same.)
    // Collecting 100,000 links is itself work a busy machine may not finish by its deadline (or the
    // renderer may be ended meanwhile): the page is then reported without them, and the warning
    // says why.
    const bool links_found =
        report.log_lines_with(QString::fromStdString("Found 100000 new URLs from " + BASE + "/many-links")) == 1;
    if (audited["/many-links"] && !links_found) {
        const QStringList warned =
            report.log_lines.filter(QString::fromStdString("Error extracting URLs from " + BASE + "/many-links: "));
        ASSERT_EQ(warned.size(), 1) << lines_about(report, BASE + "/many-links");
        EXPECT_THAT(warned.first().toStdString(), AnyOf(HasSubstr("ms exceeded"), HasSubstr("page crashed")));
    }
    if (links_found) {
        EXPECT_EQ(report.log_lines_with(QStringLiteral("Queuing URL: ")), 50);
    }
    const int queued = report.log_lines_with(QStringLiteral("Queuing URL: "));
    EXPECT_EQ(int(report.results.size()) + report.worker_lines_with(QStringLiteral("[INFO] Audit failed for ")) +
                  report.log_lines_with(QStringLiteral(" - browser context closed")),
              queued)
        << report.worker_lines.filter(QStringLiteral("Audit failed")).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(report.log_lines_with(
                  QString::fromStdString("Processing raw result for " + BASE + "/many-requests: 500 requests")),
              audited["/many-requests"] ? 1 : 0);
}

} // namespace
} // namespace orvane::test
