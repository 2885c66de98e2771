/*
 * Runs a real Chromium crawl on the test's own thread, gathers what it reports, and checks that
 * the browser leaves nothing behind. A global test environment first points TMPDIR at a private
 * folder, and the process and profile checks search by that folder's path. A loopback server
 * object supplies the crawl settings and counts the requests it received. The crawl function
 * connects the worker's signals to a report, spins an event loop until the crawl finishes or its
 * deadline passes, then joins the thread and drains late signals before returning.
 */
#include "crawl_harness.h"

#include "core/logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdlib>
#include <iostream>
#include <thread>

namespace orvane::test {

namespace {

// Initialising this namespace-scope pointer registers the environment before main runs, so no test
// has to do it. The pointer stays raw because googletest takes ownership of the object and deletes
// it.
CrawlEnvironment* const registered = [] {
    auto* environment = new CrawlEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}();

const char* const CHROMIUM = "/usr/lib/chromium/chromium";

QStringList leftover_profiles()
{
    return QDir(CrawlEnvironment::get().temp_dir())
        .entryList({QStringLiteral("orvane-chromium-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

/// The command line of a live process (empty for zombies and processes that are gone).
QByteArray live_command_line(int pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return {};
    }
    // "pid (comm) state ...": comm may contain spaces and parentheses.
    const QByteArray line = stat.readAll();
    // The last ')' closes the name whatever the name contains, and the state letter sits two
    // characters further on: "812 (a (b)) S 1" gives "S". If the process vanished after the open,
    // the line is empty and so is the state, and the cmdline read below decides.
    const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
    if (state == "Z" || state == "X") {
        return {};
    }
    // The kernel separates the arguments with NUL bytes. QByteArray keeps them, so callers can
    // search the whole command line with contains().
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly)) {
        return {};
    }
    return cmdline.readAll();
}

bool json_string_contains(const Json& object, const char* key, const std::string& fragment)
{
    const auto it = object.find(key);
    // The type check has to come before get<std::string>(), which throws on a value of another
    // type. A missing key simply counts as no match.
    return it != object.end() && it->is_string() && it->get<std::string>().find(fragment) != std::string::npos;
}

} // namespace

// The folder behind temp_dir() exists only between SetUp and TearDown, so helpers that use it must
// run inside a test, not during static initialisation.
CrawlEnvironment& CrawlEnvironment::get()
{
    return *registered;
}

void CrawlEnvironment::SetUp()
{
    temp_ = std::make_unique<QTemporaryDir>();
    if (const char* old = std::getenv("TMPDIR")) {
        // The value is copied because the setenv call below may invalidate the pointer getenv
        // returned.
        old_tmpdir_ = old;
    }
    ::setenv("TMPDIR", temp_->path().toLocal8Bit().constData(), 1);
}

void CrawlEnvironment::TearDown()
{
    // An unset variable is told apart from one set to an empty text, so the environment returns to
    // exactly what it was. This happens before the folder goes, so TMPDIR never names a deleted
    // directory.
    if (old_tmpdir_) {
        ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    temp_.reset();
}

std::vector<int> chromium_processes()
{
    // The marker includes the full private path, so a Chromium that someone else runs on the
    // machine is not counted.
    const QByteArray marker =
        QByteArrayLiteral("--user-data-dir=") + CrawlEnvironment::get().temp_dir().toLocal8Bit() + "/orvane-chromium-";
    std::vector<int> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        // Entries such as "self" or "net" fail the integer conversion and are skipped before any
        // file is opened.
        if (numeric && live_command_line(pid).contains(marker)) {
            found.push_back(pid);
        }
    }
    return found;
}

std::optional<int> chromium_browser_process()
{
    for (const int pid : chromium_processes()) {
        if (!live_command_line(pid).contains("--type=")) {
            return pid;
        }
    }
    return std::nullopt;
}

void expect_nothing_left_behind()
{
    // Killed renderers and helpers take a moment to be reaped once their group is gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 50 ms for at most five seconds and leaves at once when the list is empty. The
    // profile folders get no wait of their own: they are checked once, after the processes.
    while (!chromium_processes().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(chromium_processes().empty())
        << chromium_processes().size() << " Chromium processes outlived the crawl";
    EXPECT_TRUE(leftover_profiles().isEmpty()) << leftover_profiles().join(QStringLiteral(", ")).toStdString();
}

QString test_chromium()
{
    return QString::fromLatin1(CHROMIUM);
}

CrawlSite::CrawlSite(const std::filesystem::path& root, const std::string& site_host)
    : server_(root), http_proxy_("http_proxy", std::string()), upper_http_proxy_("HTTP_PROXY", nullptr),
      no_proxy_("no_proxy", nullptr), upper_no_proxy_("NO_PROXY", nullptr)
{
    if (!site_host.empty()) {
        server_.set_site_host(site_host);
    }
    // ADD_FAILURE marks the test failed but does not end it, so the object is still constructed
    // and the test body goes on.
    if (!server_.start()) {
        ADD_FAILURE() << "the loopback site server could not bind its ports";
    }
}

QNetworkProxy CrawlSite::proxy() const
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), quint16(server_.http_port()));
}

QStringList CrawlSite::runner_chromium_arguments() const
{
    // The flags come from overrides(), so a separate runner process and an in-process crawl start
    // Chromium alike. Each flag is wrapped into one argument: "--no-proxy-server" becomes
    // "--chromium-flag=--no-proxy-server".
    const CrawlOverrides settings = overrides();
    QStringList arguments{QStringLiteral("--chromium"), settings.chromium_executable};
    for (const QString& flag : settings.chromium_args) {
        arguments << QStringLiteral("--chromium-flag=") + flag;
    }
    return arguments;
}

QProcessEnvironment CrawlSite::runner_environment() const
{
    // This is a copy: the proxy is named only for the child process, while this process keeps the
    // values set by the constructor.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("http_proxy"), QString::fromStdString(server_.proxy_url()));
    return environment;
}

CrawlOverrides CrawlSite::overrides() const
{
    CrawlOverrides overrides;
    overrides.chromium_executable = QString::fromLatin1(CHROMIUM);
    overrides.headless = true;
    overrides.follow_robots = true;
    // robots.txt is fetched outside the browser: the server understands proxy requests for any host.
    overrides.robots_proxy = proxy();
    overrides.chromium_args
        << QStringLiteral("--host-resolver-rules=%1").arg(QString::fromStdString(server_.host_resolver_rules()))
        << QStringLiteral("--ignore-certificate-errors")
        // Chromium would take proxy variables of the machine; its host mapping already brings it here.
        << QStringLiteral("--no-proxy-server");
    return overrides;
}

int CrawlSite::count(const std::string& host, const std::string& path) const
{
    int n = 0;
    for (const auto& request : server_.requests()) {
        n += request.host == host && request.path == path ? 1 : 0;
    }
    return n;
}

int CrawlSite::count_containing(const std::string& fragment) const
{
    int n = 0;
    for (const auto& request : server_.requests()) {
        // Path and query are joined so that a fragment may span both: "collect?v=2" matches path
        // "/collect" with query "v=2". The "?" is added even when the query is empty.
        n += (request.path + "?" + request.query).find(fragment) != std::string::npos ? 1 : 0;
    }
    return n;
}

std::vector<std::string> CrawlReport::result_urls() const
{
    std::vector<std::string> urls;
    for (const auto& result : results) {
        // A result without a URL adds an empty string, which keeps the positions in step with
        // `results`.
        urls.push_back(result.value("url", std::string()));
    }
    return urls;
}

// The pointer refers into `results`, so it is valid only while the report lives and the vector is
// not changed. With duplicate URLs the first one wins.
const Json* CrawlReport::result_for(const std::string& url) const
{
    for (const auto& result : results) {
        if (result.value("url", std::string()) == url) {
            return &result;
        }
    }
    return nullptr;
}

int CrawlReport::worker_lines_with(const QString& fragment) const
{
    return int(worker_lines.filter(fragment).size());
}

int CrawlReport::log_lines_with(const QString& fragment) const
{
    return int(log_lines.filter(fragment).size());
}

CrawlReport run_crawl(const CrawlRequest& request)
{
    // The handlers below capture these locals by reference, so they are declared before the worker
    // and outlive it. Destroying the receiver also drops the connection to the shared logger,
    // which would otherwise call into a report that is gone.
    CrawlReport report;
    QObject receiver;
    QEventLoop loop;
    // The worker's signals come from the crawl thread: relayed, as the main window does, through
    // queued connections to an object on this thread.
    // ORVANE_CRAWL_TEST_LOG=1 echoes the crawl's log while it runs, for a failure's post-mortem.
    const bool echo = qEnvironmentVariableIsSet("ORVANE_CRAWL_TEST_LOG");
    QObject::connect(
        &logger(), &OrvaneLogger::log_signal, &receiver,
        [&report, echo](const QString& line) {
            report.log_lines << line;
            if (echo) {
                std::cerr << line.toStdString() << '\n';
            }
        },
        Qt::QueuedConnection);
    ScanWorker worker(request.url, request.mode, request.guest_mode);
    worker.set_overrides(request.overrides);
    // Each worker handler except the finishing one calls this before storing its data, so any
    // signal arriving after the finish clears `finished_last`. Logger lines do not count.
    const auto after_finish = [&report] {
        if (report.finished) {
            report.finished_last = false;
        }
    };
    QObject::connect(
        &worker, &ScanWorker::log_signal, &receiver,
        [&report, after_finish](const QString& line) {
            after_finish();
            report.worker_lines << line;
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &ScanWorker::error_signal, &receiver,
        [&report, after_finish](const Json& error) {
            after_finish();
            report.errors.push_back(error);
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &ScanWorker::site_validation_needed, &receiver,
        [&report, after_finish](const Json& details) {
            after_finish();
            report.validations.push_back(details);
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &ScanWorker::result_signal, &receiver,
        [&report, &worker, &request, after_finish](const Json& result) {
            after_finish();
            report.results.push_back(result);
            // Runs after the result is stored. Delivery is queued, so the crawl may already be
            // further along than this result.
            if (request.on_result) {
                request.on_result(worker, result);
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        &worker, &ScanWorker::finished_signal, &receiver,
        [&report, &loop] {
            report.finished = true;
            loop.quit();
        },
        Qt::QueuedConnection);

    // Comes after the overrides and the connections, so the hook can still adjust the worker and
    // signals it causes are recorded.
    if (request.before_start) {
        request.before_start(worker);
    }
    const auto started = std::chrono::steady_clock::now();
    // Starting before the loop runs loses nothing: even an immediate finish waits in this thread's
    // queue until exec() delivers it.
    worker.start();
    QTimer::singleShot(request.deadline, &loop, &QEventLoop::quit);
    loop.exec();
    report.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (!report.finished) {
        // Keeps the last 40 lines: 100 lines start at index 60, while 12 lines would give -28 and
        // are clamped to 0.
        ADD_FAILURE() << "the crawl of " << request.url.toStdString() << " did not finish within "
                      << request.deadline.count() << " s; its last log lines:\n"
                      << report.log_lines.mid(std::max<qsizetype>(0, report.log_lines.size() - 40))
                             .join(QLatin1Char('\n'))
                             .toStdString();
        worker.stop();
    }
    // Joining before the queue is drained means the crawl thread can post nothing more afterwards.
    if (!worker.wait(QDeadlineTimer(std::chrono::seconds(60)))) {
        // A crawl thread that never ends cannot be destroyed: end the binary with a clear message.
        std::cerr << "FATAL: the crawl thread of " << request.url.toStdString() << " hangs\n";
        // _Exit skips destructors and exit handlers, so nothing here tries to destroy the running
        // thread; the process ends with status 3.
        std::_Exit(3);
    }
    // Late lines (the browser clean-up after finished_signal) still sit in the queue.
    QCoreApplication::sendPostedEvents(&receiver);
    report.validation_failed = worker.validation_failed_occurred();
    return report;
}

bool result_mentions(const Json& result, const std::string& fragment)
{
    for (const char* list : {"network", "scripts"}) {
        // A result lacking one of the lists is treated as having an empty one.
        for (const auto& entry : result.value(list, Json::array())) {
            if (json_string_contains(entry, "url", fragment)) {
                return true;
            }
        }
    }
    return false;
}

std::string loader_of(const Json& result, const std::string& fragment)
{
    for (const auto& finding : result.value("scripts", Json::array())) {
        if (json_string_contains(finding, "url", fragment)) {
            // The search stops at the first matching URL even if it names no loader, so an empty
            // answer can also mean a finding without one.
            return finding.value("loader", std::string());
        }
    }
    return {};
}

} // namespace orvane::test
