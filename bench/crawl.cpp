// A 50-page full crawl of a loopback site through the real runner process (orvane-audit), at
// concurrency 1, 4 and 10: wall time from process start to exit (Chromium's launch and shutdown
// included), its ratio to the floor the fixed waits impose, and the peak proportional set size of
// the runner and of Chromium's process tree.
//
// The floor: every page waits 3.3 s (0.3 s pacing, 2 s and 1 s settles); the start page is alone,
// and the other 49 pages, all found on it, go in waves of c: (1 + ceil(49 / c)) x 3.3 s.
//
// Usage: bench_crawl [--runner PATH] [--concurrency N]... [--runs N] [--stderr FILE] [--chromium-flag F]...
//                    [--consent ACTION]
// (--stderr keeps the last run's log for a post-mortem of where the time went; --consent passes the
// runner's option on: "compare" crawls the shop twice, so its floor is twice the single crawl's)

#include "loopback_site_server.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const char* const HOST = "www.bench-shop.test";
constexpr int PAGES = 50;
constexpr double FIXED_WAIT_S = 3.3;

/// A shop of 50 pages: the home page links to the 49 others; every page carries a tag manager
/// container (which adds a vendor pixel), a data layer and a few links back.
bool serve_shop(const orvane::ServedRequest& request, httplib::Response& response)
{
    if (request.host != HOST || request.path == "/robots.txt" || request.path == "/favicon.ico") {
        return false; // vendor files, robots.txt (none: 404) and the rest from the fixture folder
    }
    std::string links;
    if (request.path == "/") {
        for (int i = 1; i < PAGES; ++i) {
            links += "<li><a href=\"/products/item-" + std::to_string(i) + "/\">Product " + std::to_string(i) +
                     "</a></li>\n";
        }
    } else {
        links = "<li><a href=\"/\">Home</a></li><li><a href=\"/products/item-1/\">Product 1</a></li>\n";
    }
    response.set_content(
        R"(<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Bench shop</title>
<link rel="icon" href="data:,">
<script>
  window.dataLayer = window.dataLayer || [];
  dataLayer.push({event: 'page_view', page_name: document.title});
  (function (w, d, l, i) {
    var f = d.getElementsByTagName('script')[0], j = d.createElement('script');
    j.async = true; j.src = 'https://www.googletagmanager.com/gtm.js?id=' + i;
    f.parentNode.insertBefore(j, f);
  })(window, document, 'dataLayer', 'GTM-BENCH01');
</script></head>
<body><h1>Bench shop</h1><nav><ul>
)" + links + "</ul></nav><p>Some text about the product.</p></body></html>",
        "text/html; charset=utf-8");
    return true;
}

struct TreeMemory {
    double runner_mib = 0;
    double chromium_mib = 0;
};

/// Proportional set size of one process in KiB (0 when it is gone).
long pss_kib(int pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Pss:")) {
            return line.mid(4).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

/// The runner's own PSS and the summed PSS of all its descendants (Chromium and its helpers).
TreeMemory measure_tree(int root)
{
    std::map<int, int> parent;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1) {
            parent[pid] = fields[1].toInt();
        }
    }
    TreeMemory memory;
    memory.runner_mib = pss_kib(root) / 1024.0;
    for (const auto& [pid, ppid] : parent) {
        for (int up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0) {
            if (up == root) {
                memory.chromium_mib += pss_kib(pid) / 1024.0;
                break;
            }
        }
    }
    return memory;
}

struct RunFigures {
    double wall_s = 0;
    int pages = 0;
    int exit_code = -1;
    TreeMemory peak;
};

RunFigures crawl_once(const QString& runner, const orvane::LoopbackSiteServer& server, int concurrency,
                      const QString& stderr_file, const QStringList& extra_flags, const QString& consent)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("http_proxy"), QString::fromStdString(server.proxy_url()));
    for (const char* name : {"HTTP_PROXY", "no_proxy", "NO_PROXY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(stderr_file.isEmpty() ? QProcess::nullDevice() : stderr_file);
    QStringList arguments = {
        QStringLiteral("--mode"),
        QStringLiteral("full"),
        QStringLiteral("--concurrency"),
        QString::number(concurrency),
        QStringLiteral("--chromium-flag"),
        QStringLiteral("--host-resolver-rules=%1").arg(QString::fromStdString(server.host_resolver_rules())),
        QStringLiteral("--chromium-flag"),
        QStringLiteral("--ignore-certificate-errors"),
    };
    for (const QString& flag : extra_flags) {
        arguments << QStringLiteral("--chromium-flag") << flag;
    }
    if (!consent.isEmpty()) {
        arguments << QStringLiteral("--consent") << consent;
    }
    arguments << QStringLiteral("http://%1/").arg(QLatin1String(HOST));

    RunFigures figures;
    QByteArray output;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (process.processId() > 0) {
            const TreeMemory now = measure_tree(int(process.processId()));
            figures.peak.runner_mib = std::max(figures.peak.runner_mib, now.runner_mib);
            figures.peak.chromium_mib = std::max(figures.peak.chromium_mib, now.chromium_mib);
        }
    });
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { output += process.readAllStandardOutput(); });

    QElapsedTimer clock;
    clock.start();
    process.start(runner, arguments);
    // Once a second: walking the page tables of twenty Chromium processes for their PSS costs a
    // fifth of a core at ten samples a second, which the crawl being measured would pay for.
    sampler.start(1000);
    if (!process.waitForStarted(10000)) {
        std::fprintf(stderr, "cannot start %s: %s\n", qPrintable(runner), qPrintable(process.errorString()));
        return figures;
    }
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    figures.wall_s = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    output += process.readAllStandardOutput();
    figures.exit_code = process.exitCode();
    // One JSON line per page result, then the site-wide report line (and with --consent the consent
    // report's).
    figures.pages = std::max(0, int(output.count('\n')) - (consent.isEmpty() ? 1 : 2));
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString runner = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/orvane-audit"));
    std::vector<int> concurrencies;
    int runs = 1;
    QString stderr_file;
    QStringList extra_flags;
    QString consent;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runner")) {
            runner = args[i + 1];
        } else if (args[i] == QLatin1String("--concurrency")) {
            concurrencies.push_back(args[i + 1].toInt());
        } else if (args[i] == QLatin1String("--chromium-flag")) {
            extra_flags << args[i + 1];
        } else if (args[i] == QLatin1String("--stderr")) {
            stderr_file = args[i + 1];
        } else if (args[i] == QLatin1String("--consent")) {
            consent = args[i + 1];
        } else if (args[i] == QLatin1String("--runs")) {
            runs = std::max(1, args[i + 1].toInt());
        }
    }
    if (concurrencies.empty()) {
        concurrencies = {1, 4, 10};
    }
    if (!QFileInfo::exists(runner)) {
        std::fprintf(stderr, "runner not found: %s (build orvane-audit or pass --runner)\n", qPrintable(runner));
        return 1;
    }

    orvane::LoopbackSiteServer server(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/sites");
    server.set_site_host(HOST);
    server.set_handler(serve_shop);
    if (!server.start()) {
        std::fprintf(stderr, "cannot bind the loopback server\n");
        return 1;
    }

    std::printf("50-page full crawl%s through %s\n",
                consent.isEmpty() ? "" : qPrintable(QStringLiteral(" with --consent ") + consent),
                qPrintable(QFileInfo(runner).canonicalFilePath()));
    std::printf("%-4s %-4s %9s %9s %7s %6s %12s %14s\n", "c", "run", "wall s", "floor s", "ratio", "pages",
                "runner MiB", "chromium MiB");
    for (const int c : concurrencies) {
        const double floor_s =
            (1 + std::ceil(double(PAGES - 1) / c)) * FIXED_WAIT_S * (consent == QLatin1String("compare") ? 2 : 1);
        for (int run = 1; run <= runs; ++run) {
            const RunFigures f = crawl_once(runner, server, c, stderr_file, extra_flags, consent);
            std::printf("%-4d %-4d %9.2f %9.1f %7.3f %6d %12.1f %14.1f%s\n", c, run, f.wall_s, floor_s,
                        f.wall_s / floor_s, f.pages, f.peak.runner_mib, f.peak.chromium_mib,
                        f.exit_code == 0 ? "" : "  (runner failed)");
            std::fflush(stdout);
        }
    }
    server.stop();
    return 0;
}
