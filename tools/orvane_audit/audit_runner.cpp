#include "audit_runner.h"

#include "core/aggregator/aggregator.h"
#include "core/config.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "demo_audit.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <utility>

namespace orvane::audit {

namespace {

const char* const HELP_TEXT = R"(Usage: orvane-audit [OPTIONS] URL
       orvane-audit --demo [OPTIONS]
       orvane-audit --robots-check URL

Audits the marketing technology of a website in headless Chromium, as a guest.
Every processed page result is printed on standard output as one JSON object per
line; progress and log lines go to standard error.

Options:
  --mode single|full       "single" audits the start page only (default); "full"
                           follows same-site links, up to 50 pages
  --concurrency N          pages open at once (1-10; default: the settings)
  --timeout-ms N           page load timeout in milliseconds (default: the settings)
  --ignore-robots          do not consult robots.txt
  --user-agent TEXT        the browser's user agent (default: the settings)
  --chromium PATH          the Chromium executable to launch
  --chromium-flag FLAG     an extra Chromium command-line flag (repeatable)
  --demo                   audit the bundled demo shop, served on loopback, in full
                           mode, and print a short summary at the end
  --robots-check URL       answer whether the crawler may fetch URL under robots.txt
  --verbose                also print DEBUG log lines
  --version                print the version and exit
  --help                   print this help and exit

Exit status:
  0  at least one page was audited (robots check: allowed)
  1  bad usage
  2  the crawl was refused (robots.txt, browser error)
  3  the crawl ran but produced no result
  4  robots check: disallowed
  130, 143  interrupted by SIGINT or SIGTERM: Chromium is closed, and the pages
           audited until then (and their site report) are printed
)";

/// The signal that asked the run to stop, 0 before any. Only stored here: the crawl is stopped
/// from the event loop, which polls it.
std::atomic<int> interrupted_by = 0;

void on_interrupt(int signal_number)
{
    interrupted_by = signal_number;
}

bool read_int(const QString& text, int low, int high, std::optional<int>& out)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

/// Writes standard-error lines, keeping a live progress line at the bottom on a terminal.
class ErrorStream {
public:
    ErrorStream() : terminal_(::isatty(STDERR_FILENO) == 1) {}

    void line(const QString& text)
    {
        clear_progress();
        std::cerr << text.toStdString() << '\n';
        redraw_progress();
    }

    void progress(const QString& text)
    {
        if (!terminal_) {
            return;
        }
        progress_ = text;
        clear_progress();
        redraw_progress();
    }

    void finish()
    {
        clear_progress();
        progress_.clear();
    }

private:
    void clear_progress() const
    {
        if (terminal_ && !progress_.isEmpty()) {
            std::cerr << "\r\033[K";
        }
    }
    void redraw_progress() const
    {
        if (terminal_ && !progress_.isEmpty()) {
            std::cerr << progress_.left(160).toStdString() << std::flush;
        }
    }

    bool terminal_;
    QString progress_;
};

CrawlOverrides overrides_for(const RunOptions& options)
{
    CrawlOverrides overrides;
    overrides.max_concurrent_pages = options.concurrency;
    overrides.request_timeout_ms = options.timeout_ms;
    if (options.ignore_robots) {
        overrides.follow_robots = false;
    }
    overrides.user_agent = options.user_agent;
    overrides.headless = true;
    overrides.chromium_executable = options.chromium;
    overrides.chromium_args = options.chromium_flags;
    return overrides;
}

int robots_check(const RunOptions& options)
{
    OrvaneEngine engine;
    engine.set_overrides(overrides_for(options));
    const bool allowed = QCoro::waitFor(engine.check_robots_txt(options.url));
    std::cout << (allowed ? "allowed" : "disallowed") << ": " << engine.last_robots_reason().toStdString() << '\n';
    return allowed ? EXIT_AUDITED : EXIT_DISALLOWED;
}

} // namespace

bool parse_arguments(const QStringList& arguments, RunOptions& options, QString& error)
{
    for (int i = 1; i < arguments.size(); ++i) {
        // "--option=value" and "--option value" are the same; only options that take a value accept
        // the first form.
        QString argument = arguments[i];
        std::optional<QString> inline_value;
        if (const qsizetype equals = argument.indexOf(QLatin1Char('='));
            argument.startsWith(QLatin1String("--")) && equals > 2) {
            inline_value = argument.mid(equals + 1);
            argument.truncate(equals);
        }
        auto value = [&](QString& out) {
            if (inline_value) {
                out = *std::exchange(inline_value, std::nullopt);
                return true;
            }
            if (i + 1 >= arguments.size()) {
                error = argument + QStringLiteral(" needs a value");
                return false;
            }
            out = arguments[++i];
            return true;
        };
        QString text;
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options.help = true;
        } else if (argument == QLatin1String("--version")) {
            options.version = true;
        } else if (argument == QLatin1String("--demo")) {
            options.demo = true;
        } else if (argument == QLatin1String("--verbose")) {
            options.verbose = true;
        } else if (argument == QLatin1String("--ignore-robots")) {
            options.ignore_robots = true;
        } else if (argument == QLatin1String("--robots-check")) {
            options.robots_check = true;
        } else if (argument == QLatin1String("--mode")) {
            if (!value(text)) {
                return false;
            }
            if (text == QLatin1String("single")) {
                options.mode = QStringLiteral("Single Page Audit");
            } else if (text == QLatin1String("full")) {
                options.mode = QStringLiteral("Full Site Crawl");
            } else {
                error = QStringLiteral("--mode must be \"single\" or \"full\", not \"%1\"").arg(text);
                return false;
            }
        } else if (argument == QLatin1String("--concurrency")) {
            if (!value(text) || !read_int(text, 1, 10, options.concurrency)) {
                error = error.isEmpty() ? QStringLiteral("--concurrency must be a whole number from 1 to 10") : error;
                return false;
            }
        } else if (argument == QLatin1String("--timeout-ms")) {
            if (!value(text) || !read_int(text, 1000, 600000, options.timeout_ms)) {
                error =
                    error.isEmpty() ? QStringLiteral("--timeout-ms must be a whole number from 1000 to 600000") : error;
                return false;
            }
        } else if (argument == QLatin1String("--user-agent")) {
            if (!value(text)) {
                return false;
            }
            options.user_agent = text;
        } else if (argument == QLatin1String("--chromium")) {
            if (!value(options.chromium)) {
                return false;
            }
        } else if (argument == QLatin1String("--chromium-flag")) {
            if (!value(text)) {
                return false;
            }
            options.chromium_flags << text;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            error = QStringLiteral("unknown option %1").arg(argument);
            return false;
        } else if (options.url.isEmpty()) {
            options.url = argument;
        } else {
            error = QStringLiteral("only one URL may be given");
            return false;
        }
        if (inline_value) {
            error = QStringLiteral("%1 takes no value").arg(argument);
            return false;
        }
    }
    if (options.help || options.version) {
        return true;
    }
    if (options.demo && options.robots_check) {
        error = QStringLiteral("--demo and --robots-check cannot be combined");
        return false;
    }
    if (!options.demo && options.url.isEmpty()) {
        error = QStringLiteral("a URL is required");
        return false;
    }
    if (!options.url.isEmpty() && !options.url.startsWith(QLatin1String("http://")) &&
        !options.url.startsWith(QLatin1String("https://"))) {
        error = QStringLiteral("the URL must start with http:// or https://");
        return false;
    }
    return true;
}

int run(const RunOptions& given)
{
    if (given.help) {
        std::cout << HELP_TEXT;
        return EXIT_AUDITED;
    }
    if (given.version) {
        std::cout << "orvane-audit " << APP_CONFIG.VERSION << '\n';
        return EXIT_AUDITED;
    }
    if (given.robots_check) {
        return robots_check(given);
    }

    RunOptions options = given;
    std::unique_ptr<DemoSite> demo;
    if (options.demo) {
        demo = std::make_unique<DemoSite>();
        QString error;
        if (!demo->start(error)) {
            std::cerr << "orvane-audit: cannot start the demo site: " << error.toStdString() << '\n';
            return EXIT_REFUSED;
        }
        demo->apply(options);
    }

    ErrorStream err;
    QObject::connect(&logger(), &OrvaneLogger::log_signal, qApp, [&err, &options](const QString& line) {
        if (options.verbose || !line.contains(QLatin1String("] [DEBUG] "))) {
            err.line(line);
        }
    });

    ScanWorker worker(options.url, options.mode, /*guest_mode=*/true);
    worker.set_overrides(overrides_for(options));
    int pages = 0;
    bool refused = false;
    std::vector<nlohmann::ordered_json> results;
    AuditAggregator aggregator;
    QObject::connect(&worker, &ScanWorker::log_signal, qApp, [&err](const QString& line) { err.line(line); });
    QObject::connect(&worker, &ScanWorker::error_signal, qApp, [&err, &refused](const nlohmann::ordered_json& e) {
        refused = true;
        err.line(QStringLiteral("Error: ") + QString::fromStdString(e.value("message", std::string())));
    });
    QObject::connect(&worker, &ScanWorker::result_signal, qApp,
                     [&err, &pages, &results, &demo, &aggregator](const nlohmann::ordered_json& result) {
                         ++pages;
                         try {
                             aggregator.add_page_result(result);
                         } catch (const std::exception& error) {
                             err.line(QStringLiteral("Warning: page left out of the site report: ") +
                                      QString::fromStdString(error.what()));
                         }
                         std::cout << result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                                   << '\n'
                                   << std::flush;
                         err.progress(QStringLiteral("[%1 audited] %2")
                                          .arg(pages)
                                          .arg(QString::fromStdString(result.value("url", std::string()))));
                         if (demo) {
                             results.push_back(result);
                         }
                     });
    QObject::connect(&worker, &ScanWorker::finished_signal, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    QTimer interrupt_poll;
    bool stopping = false;
    QObject::connect(&interrupt_poll, &QTimer::timeout, &worker, [&worker, &err, &stopping] {
        if (interrupted_by != 0 && !stopping) {
            stopping = true;
            err.line(QStringLiteral("Stopping: finished pages are kept..."));
            worker.stop();
        }
    });
    interrupt_poll.start(100);

    worker.start();
    QCoreApplication::exec();
    worker.wait();
    err.finish();
    if (pages > 0) {
        // The site-wide records after the last page result.
        std::cout << aggregator.site_report().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << '\n'
                  << std::flush;
    }

    if (demo) {
        std::cerr << demo_summary(results).toStdString();
    }
    if (const int signal_number = interrupted_by; signal_number != 0) {
        // The shell's convention, so that a script tells an interrupted run from an empty crawl.
        return 128 + signal_number;
    }
    if (pages > 0) {
        return EXIT_AUDITED;
    }
    if (refused || worker.validation_failed_occurred()) {
        return EXIT_REFUSED;
    }
    std::cerr << "orvane-audit: the crawl ran but no page could be audited\n";
    return EXIT_NO_RESULT;
}

} // namespace orvane::audit
