#include "audit_runner.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/url_filters.h"
#include "core/config.h"
#include "core/consent/consent_compare.h"
#include "core/crawl/scan_worker.h"
#include "core/logger.h"
#include "demo_audit.h"
#include "findings.h"
#include "site_list.h"
#include "workspace_sync.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace orvane::audit {

namespace {

const char* const HELP_TEXT = R"(Usage: orvane-audit [OPTIONS] URL
       orvane-audit --sites FILE --out DIR [--resume] [--shard I/N|auto] [OPTIONS]
       orvane-audit --demo [OPTIONS]
       orvane-audit --robots-check URL
       orvane-audit --login

Audits the marketing technology of a website in headless Chromium, as a guest
(with --sync, as the signed-in user).
Every processed page result is printed on standard output as one JSON object per
line, followed by the site report; progress and log lines go to standard error.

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
  --consent ACTION         what the crawl does with consent banners, and a
                           consent report after the site report: accept (click
                           the accept control, as without the option), refuse
                           (click the reject control; a banner without one is
                           left untouched), none (touch nothing), or compare
                           (audit the pages refusing, then the same pages again
                           accepting, each in a fresh browser, and report which
                           vendors track before consent, after refusal and only
                           after acceptance). Consent banners often hide from
                           bots: give a browser's --user-agent
  --fail-on SEVERITY       exit 5 when the site report holds a finding of this
                           severity or above: critical (10), high (8 and 9),
                           medium (5 to 7) or low (3 and 4)
  --format jsonl|junit     jsonl: the JSON lines (default); junit: a JUnit XML
                           report, one test suite per site, one test case per
                           page and a failure per finding at or above the
                           --fail-on severity (every finding from low up without it)
  --output FILE            write the JSON lines or the report to FILE instead of
                           standard output

Cloud workspace:
  --login                  ask for the e-mail address and the password (on the
                           terminal, without echo) and keep the login as the
                           desktop program does
  --sync                   store each site's audit in the workspace of the
                           signed-in user (the desktop program's login, or one
                           made with --login) under the site its URL belongs to;
                           the site report's "sync" field tells the outcome

Many sites:
  --sites FILE             audit the sites listed in FILE (one URL per line; "#"
                           starts a comment) in turn; each site's JSON lines and a
                           closing outcome line go to DIR/<host>.jsonl, the outcome
                           lines (or the JUnit report) to standard output, and a
                           summary table to standard error
  --out DIR                the folder of the result files (created if missing)
  --resume                 skip sites whose result file in DIR is complete
  --shard I/N              audit only the sites whose position in the list
                           (counted from 0) modulo N is I
  --shard auto             take I and N from the scheduler: JOB_COMPLETION_INDEX
                           with --shards N (Kubernetes Indexed Job), or
                           CI_NODE_INDEX and CI_NODE_TOTAL (GitLab parallel jobs)
  --shards N               the number of shards for --shard auto
  --verbose                also print DEBUG log lines
  --version                print the version and exit
  --help                   print this help and exit

Exit status:
  0  at least one page was audited (robots check: allowed)
  1  bad usage
  2  the crawl was refused (robots.txt, browser error)
  3  the crawl ran but produced no result
  4  robots check: disallowed
  5  audited, with findings at or above the --fail-on severity
  6  the cloud workspace: --sync without a signed-in user, --login refused, or
     an audit not stored (site not registered, a role that cannot save audits,
     the upload refused)
  With --sites, the worst site's status, from best to worst: 0, 5, 6, 3, 2.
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
    overrides.robots_proxy = options.robots_proxy;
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

std::optional<Band> gate_of(const RunOptions& options)
{
    return options.fail_on.isEmpty() ? std::nullopt : band_from_name(options.fail_on);
}

QString gate_message(const RunOptions& options, const BandCounts& counts)
{
    const Band gate = *gate_of(options);
    return QStringLiteral("orvane-audit: %1 finding(s) at or above %2 (%3)")
        .arg(counts.at_or_above(gate))
        .arg(options.fail_on, counts.describe());
}

std::string json_line(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

/// What one site's crawl left: its counts, its findings and how the run should end.
struct SiteAudit {
    int pages = 0;
    bool refused = false;
    /// The first error the crawl reported.
    QString error;
    nlohmann::ordered_json site_report;
    std::vector<Finding> findings;
    BandCounts counts;
    std::vector<std::pair<std::string, std::set<FindingKey>>> page_findings;
    /// The page results themselves, only when asked for (the demo's summary).
    std::vector<nlohmann::ordered_json> results;
    int exit_code = EXIT_NO_RESULT;
    double seconds = 0;
    /// With --sync: what became of the upload (the site report's `sync` field); null otherwise.
    nlohmann::ordered_json sync;

    SiteRecord record(const QString& site) const
    {
        SiteRecord record;
        record.site = site;
        record.pages = page_findings;
        record.findings = findings;
        record.seconds = seconds;
        if (pages == 0) {
            record.error = error.isEmpty() ? QStringLiteral("no page could be audited") : error;
        }
        return record;
    }
};

/// Crawls one site as a guest, writing each page result and then the site report to `lines`.
SiteAudit crawl_site(const RunOptions& options, std::ostream& lines, ErrorStream& err, bool keep_results,
                     consent::Pass* pass)
{
    SiteAudit audit;
    QElapsedTimer clock;
    clock.start();
    // A signed-in run crawls a registered site as its member; any other site as a guest.
    std::optional<audit_sync::SiteTarget> target;
    if (options.sync) {
        target = find_sync_target(options.url);
    }
    const bool guest = !target || target->kind == audit_sync::SiteTarget::Kind::NotRegistered;
    QString last_url;
    ScanWorker worker(options.url, options.mode, guest);
    CrawlOverrides overrides = overrides_for(options);
    if (pass) {
        overrides.consent_action = pass->action();
        overrides.page_list = pass->page_list();
        overrides.raw_page_observer = pass->record_observer();
        overrides.consent_step_observer = pass->step_observer();
    }
    worker.set_overrides(std::move(overrides));
    AuditAggregator aggregator;
    QObject::connect(&worker, &ScanWorker::log_signal, qApp, [&err](const QString& line) { err.line(line); });
    QObject::connect(&worker, &ScanWorker::error_signal, qApp, [&err, &audit](const nlohmann::ordered_json& e) {
        audit.refused = true;
        const QString message = QString::fromStdString(e.value("message", std::string()));
        if (audit.error.isEmpty()) {
            audit.error = message;
        }
        err.line(QStringLiteral("Error: ") + message);
    });
    QObject::connect(
        &worker, &ScanWorker::result_signal, qApp,
        [&err, &audit, &lines, &aggregator, &last_url, keep_results](const nlohmann::ordered_json& result) {
            ++audit.pages;
            try {
                aggregator.add_page_result(result);
            } catch (const std::exception& error) {
                err.line(QStringLiteral("Warning: page left out of the site report: ") +
                         QString::fromStdString(error.what()));
            }
            lines << json_line(result) << '\n' << std::flush;
            const std::string url = result.value("url", std::string());
            last_url = QString::fromStdString(url);
            audit.page_findings.emplace_back(url, page_finding_keys(result));
            err.progress(QStringLiteral("[%1 audited] %2").arg(audit.pages).arg(QString::fromStdString(url)));
            if (keep_results) {
                audit.results.push_back(result);
            }
        });
    QObject::connect(&worker, &ScanWorker::finished_signal, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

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
    if (audit.pages > 0) {
        // The site-wide records after the last page result.
        audit.site_report = aggregator.site_report();
        if (target) {
            audit.sync = sync_audit(*target, aggregator, last_url, audit.pages, crawl_mode_label(options.mode),
                                    interrupted_by != 0, [&err](const QString& line) { err.line(line); });
            audit.site_report["sync"] = audit.sync;
        }
        lines << json_line(audit.site_report) << '\n' << std::flush;
        audit.findings = site_findings(audit.site_report);
        audit.counts = count_findings(audit.findings);
    }
    audit.seconds = static_cast<double>(clock.elapsed()) / 1000.0;

    if (const int signal_number = interrupted_by; signal_number != 0) {
        // The shell's convention, so that a script tells an interrupted run from an empty crawl.
        audit.exit_code = 128 + signal_number;
    } else if (audit.pages > 0) {
        const auto gate = gate_of(options);
        audit.exit_code = gate && audit.counts.at_or_above(*gate) > 0 ? EXIT_GATE : EXIT_AUDITED;
        if (target && audit.sync.value("status", std::string()) != "synced") {
            audit.exit_code = EXIT_CLOUD;
        }
    } else if (audit.refused || worker.validation_failed_occurred()) {
        audit.exit_code = EXIT_REFUSED;
        if (audit.error.isEmpty()) {
            audit.error = QStringLiteral("the crawl was refused");
        }
    } else {
        audit.exit_code = EXIT_NO_RESULT;
        audit.error = QStringLiteral("the crawl ran but no page could be audited");
    }
    return audit;
}

/// Crawls one site as the options ask. With --consent the crawl takes that consent action (compare:
/// a refusing crawl, then an accepting one of exactly the pages the first audited, each with a
/// browser of its own), and the consent report follows the site report; the page results and the
/// site report printed are those of the last crawl.
SiteAudit audit_site(const RunOptions& options, std::ostream& lines, ErrorStream& err, bool keep_results)
{
    if (!options.consent) {
        return crawl_site(options, lines, err, keep_results, nullptr);
    }
    const QString user_agent = OrvaneEngine::effective_user_agent(overrides_for(options));
    const std::string domain = base_domain(options.url.toStdString());
    SiteAudit audit;
    int audited_pages = 0;
    std::optional<consent::Report> report;
    if (*options.consent == QLatin1String("compare")) {
        consent::Comparison comparison(domain, user_agent.toStdString());
        // Held back: printed only when no second crawl follows to take its place.
        std::ostringstream first_lines;
        err.line(QStringLiteral("Consent comparison: auditing %1 refusing consent").arg(options.url));
        const SiteAudit first = crawl_site(options, first_lines, err, keep_results, &comparison.refusing());
        audited_pages += first.pages;
        consent::Pass* accepting = first.pages == 0 || first.exit_code > 128 ? nullptr : comparison.accepting();
        if (!accepting) {
            // Nothing to compare with: the first crawl's outcome is the run's.
            audit = first;
            lines << first_lines.str() << std::flush;
        } else {
            err.line(QStringLiteral("Consent comparison: auditing the same %1 page(s) accepting consent")
                         .arg(accepting->page_list().size()));
            audit = crawl_site(options, lines, err, keep_results, accepting);
            audited_pages += audit.pages;
            audit.seconds += first.seconds;
        }
        report = comparison.report();
    } else {
        consent::Pass pass(*consent::action_from_text(options.consent->toStdString()));
        audit = crawl_site(options, lines, err, keep_results, &pass);
        audited_pages += audit.pages;
        consent::ReportBuilder builder(domain, user_agent.toStdString());
        pass.add_to(builder);
        report = builder.build();
    }
    if (audited_pages > 0) {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["consent_report"] = *report;
        lines << json_line(line) << '\n' << std::flush;
    }
    return audit;
}

/// From best to worst: what a list of sites exits with is its worst site's code.
int exit_rank(int exit_code)
{
    switch (exit_code) {
    case EXIT_AUDITED:
        return 0;
    case EXIT_GATE:
        return 1;
    case EXIT_CLOUD:
        return 2;
    case EXIT_NO_RESULT:
        return 3;
    case EXIT_REFUSED:
        return 4;
    default:
        return 5;
    }
}

/// One row of the closing summary, and the outcome line that closes a site's result file.
struct SiteOutcome {
    QString site;
    QString file;
    int pages = 0;
    BandCounts counts;
    int exit_code = EXIT_NO_RESULT;
    QString error;
    double seconds = 0;
    /// With --sync: the site report's `sync` record.
    nlohmann::ordered_json sync;
    bool resumed = false;

    nlohmann::ordered_json to_json() const
    {
        nlohmann::ordered_json line = nlohmann::ordered_json::object();
        line["site"] = site.toStdString();
        line["file"] = file.toStdString();
        line["pages"] = pages;
        line["findings"] = counts.to_json();
        line["exit"] = exit_code;
        line["error"] = error.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(error.toStdString());
        line["seconds"] = seconds;
        if (!sync.is_null()) {
            line["sync"] = sync;
        }
        return line;
    }

    static SiteOutcome from_json(const nlohmann::ordered_json& line)
    {
        SiteOutcome outcome;
        outcome.site = QString::fromStdString(line.value("site", std::string()));
        outcome.file = QString::fromStdString(line.value("file", std::string()));
        outcome.pages = line.value("pages", 0);
        const auto findings = line.value("findings", nlohmann::ordered_json::object());
        for (const Band band : BANDS) {
            outcome.counts[band] = findings.value(band_name(band), 0);
        }
        outcome.exit_code = line.value("exit", EXIT_NO_RESULT);
        if (line.contains("error") && line["error"].is_string()) {
            outcome.error = QString::fromStdString(line["error"].get<std::string>());
        }
        outcome.seconds = line.value("seconds", 0.0);
        outcome.sync = line.value("sync", nlohmann::ordered_json());
        return outcome;
    }
};

/// With --sync a kept result file is done only when its audit reached the workspace or the workspace
/// has no place for it: a file from a run without --sync, or whose upload failed or was cut short,
/// is audited and uploaded again rather than kept for good.
bool sync_settled(const nlohmann::ordered_json& outcome)
{
    const auto sync = outcome.find("sync");
    if (sync == outcome.end() || !sync->is_object()) {
        return false;
    }
    const std::string status = sync->value("status", std::string());
    return status == "synced" || status == "skipped";
}

/// The JUnit record of a site read back from its result file (a site kept by `--resume`).
SiteRecord record_from_file(const QString& path, const SiteOutcome& outcome)
{
    SiteRecord record;
    record.site = outcome.site;
    record.seconds = outcome.seconds;
    std::ifstream file(path.toStdString(), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        const auto value = nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!value.is_object() || value.contains("site")) {
            continue;
        }
        if (value.contains("pillar_issues")) {
            record.findings = site_findings(value);
        } else if (value.contains("url")) {
            record.pages.emplace_back(value.value("url", std::string()), page_finding_keys(value));
        }
    }
    if (record.pages.empty()) {
        record.error = outcome.error.isEmpty() ? QStringLiteral("no page could be audited") : outcome.error;
    }
    return record;
}

void print_summary(const std::vector<SiteOutcome>& outcomes)
{
    int width = 4;
    for (const SiteOutcome& outcome : outcomes) {
        width = std::max(width, static_cast<int>(outcome.site.size()));
    }
    width = std::min(width, 60);
    auto row = [width](const QString& site, const QStringList& cells, const QString& note) {
        QString text = site.leftJustified(width) + QLatin1Char(' ');
        const int widths[] = {5, 8, 4, 6, 3, 4};
        for (int i = 0; i < cells.size(); ++i) {
            text += QLatin1Char(' ') + cells[i].rightJustified(widths[i]);
        }
        if (!note.isEmpty()) {
            text += QStringLiteral("  ") + note;
        }
        return text.toStdString();
    };
    std::cerr << '\n'
              << row(QStringLiteral("Site"),
                     {QStringLiteral("Pages"), QStringLiteral("Critical"), QStringLiteral("High"),
                      QStringLiteral("Medium"), QStringLiteral("Low"), QStringLiteral("Exit")},
                     QString())
              << '\n';
    for (const SiteOutcome& outcome : outcomes) {
        QStringList cells{QString::number(outcome.pages)};
        for (const Band band : BANDS) {
            cells << (outcome.pages > 0 ? QString::number(outcome.counts[band]) : QStringLiteral("-"));
        }
        cells << QString::number(outcome.exit_code);
        QString note = outcome.error;
        if (note.isEmpty() && outcome.sync.is_object() &&
            outcome.sync.value("message", nlohmann::ordered_json()).is_string()) {
            note = QStringLiteral("not synced: ") + QString::fromStdString(outcome.sync["message"].get<std::string>());
        }
        if (outcome.resumed) {
            note = QStringLiteral("(kept from an earlier run)");
        }
        std::cerr << row(outcome.site, cells, note) << '\n';
    }
}

/// Audits every site of the list (or of this process's shard) in turn, one result file each.
int run_sites(const RunOptions& options, std::ostream& out, ErrorStream& err)
{
    std::vector<SiteEntry> sites;
    QString error;
    if (!read_sites(options.sites_file, sites, error)) {
        std::cerr << "orvane-audit: " << error.toStdString() << '\n';
        return EXIT_USAGE;
    }
    Shard shard;
    if (options.shard == QLatin1String("auto")) {
        if (!auto_shard(QProcessEnvironment::systemEnvironment(), options.shards, shard, error)) {
            std::cerr << "orvane-audit: " << error.toStdString() << '\n';
            return EXIT_USAGE;
        }
    } else if (!options.shard.isEmpty()) {
        shard = *parse_shard(options.shard);
    }
    const std::vector<SiteEntry> mine = shard_sites(sites, shard);
    const QDir out_dir(options.out_dir);
    if (!out_dir.mkpath(QStringLiteral("."))) {
        std::cerr << "orvane-audit: cannot create the folder " << options.out_dir.toStdString() << '\n';
        return EXIT_USAGE;
    }
    err.line(QStringLiteral("Auditing %1 of %2 site(s) (shard %3/%4) into %5")
                 .arg(mine.size())
                 .arg(sites.size())
                 .arg(shard.index)
                 .arg(shard.count)
                 .arg(options.out_dir));

    std::vector<SiteOutcome> outcomes;
    std::vector<SiteRecord> records;
    int worst = EXIT_AUDITED;
    for (const SiteEntry& site : mine) {
        if (interrupted_by != 0) {
            break;
        }
        const QString final_path = out_dir.filePath(site.file_name);
        if (options.resume) {
            if (const auto kept = read_outcome(final_path);
                kept && audited_exit(kept->value("exit", EXIT_NO_RESULT)) &&
                kept->value("site", std::string()) == site.url.toStdString() &&
                (!options.sync || sync_settled(*kept))) {
                SiteOutcome outcome = SiteOutcome::from_json(*kept);
                outcome.resumed = true;
                err.line(QStringLiteral("Keeping %1 (%2 is complete)").arg(site.url, site.file_name));
                if (options.format == OutputFormat::junit) {
                    records.push_back(record_from_file(final_path, outcome));
                } else {
                    out << json_line(outcome.to_json()) << '\n' << std::flush;
                }
                worst = exit_rank(outcome.exit_code) > exit_rank(worst) ? outcome.exit_code : worst;
                outcomes.push_back(std::move(outcome));
                continue;
            }
        }

        err.line(QStringLiteral("Auditing %1 (%2 of %3)").arg(site.url).arg(outcomes.size() + 1).arg(mine.size()));
        // Written under a temporary name and renamed once whole: a result file that exists is
        // never half-written, whatever stopped the run.
        const QString part_path = final_path + QStringLiteral(".part");
        std::ofstream file(part_path.toStdString(), std::ios::out | std::ios::trunc | std::ios::binary);
        if (!file) {
            std::cerr << "orvane-audit: cannot write " << part_path.toStdString() << '\n';
            return EXIT_USAGE;
        }
        RunOptions site_options = options;
        site_options.url = site.url;
        SiteAudit audit = audit_site(site_options, file, err, /*keep_results=*/false);
        if (audit.exit_code > 128) {
            file.close();
            QFile::remove(part_path);
            break;
        }
        SiteOutcome outcome;
        outcome.site = site.url;
        outcome.file = site.file_name;
        outcome.pages = audit.pages;
        outcome.counts = audit.counts;
        outcome.exit_code = audit.exit_code;
        outcome.error = audit.error;
        outcome.seconds = audit.seconds;
        outcome.sync = audit.sync;
        file << json_line(outcome.to_json()) << '\n';
        file.close();
        std::error_code renamed;
        std::filesystem::rename(part_path.toStdString(), final_path.toStdString(), renamed);
        if (!file || renamed) {
            std::cerr << "orvane-audit: cannot write " << final_path.toStdString() << '\n';
            return EXIT_USAGE;
        }
        if (options.format == OutputFormat::junit) {
            records.push_back(audit.record(site.url));
        } else {
            out << json_line(outcome.to_json()) << '\n' << std::flush;
        }
        worst = exit_rank(outcome.exit_code) > exit_rank(worst) ? outcome.exit_code : worst;
        outcomes.push_back(std::move(outcome));
    }

    if (options.format == OutputFormat::junit) {
        const QByteArray report = junit_report(records, gate_of(options));
        out.write(report.constData(), report.size());
    }
    out.flush();
    print_summary(outcomes);
    if (const auto gate = gate_of(options)) {
        int gated = 0;
        BandCounts total;
        for (const SiteOutcome& outcome : outcomes) {
            gated += outcome.exit_code == EXIT_GATE ? 1 : 0;
            for (const Band band : BANDS) {
                total[band] += outcome.counts[band];
            }
        }
        if (gated > 0) {
            std::cerr << gate_message(options, total).toStdString()
                      << QStringLiteral(" on %1 of %2 site(s)").arg(gated).arg(outcomes.size()).toStdString() << '\n';
        }
    }
    if (const int signal_number = interrupted_by; signal_number != 0) {
        return 128 + signal_number;
    }
    return worst;
}

} // namespace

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
    if (given.login) {
        return login_from_terminal();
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

    std::ofstream output_file;
    if (!options.output.isEmpty()) {
        output_file.open(options.output.toStdString(), std::ios::out | std::ios::trunc | std::ios::binary);
        if (!output_file) {
            std::cerr << "orvane-audit: cannot write " << options.output.toStdString() << '\n';
            return EXIT_USAGE;
        }
    }
    std::ostream& out = options.output.isEmpty() ? std::cout : output_file;

    ErrorStream err;
    QObject::connect(&logger(), &OrvaneLogger::log_signal, qApp, [&err, &options](const QString& line) {
        if (options.verbose || !line.contains(QLatin1String("] [DEBUG] "))) {
            err.line(line);
        }
    });
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
    if (options.consent &&
        consent::user_agent_looks_like_bot(OrvaneEngine::effective_user_agent(overrides_for(options)).toStdString())) {
        err.line(
            QStringLiteral("orvane-audit: ") +
            QString::fromUtf8(consent::BOT_USER_AGENT_NOTICE.data(), qsizetype(consent::BOT_USER_AGENT_NOTICE.size())));
    }
    if (options.sync && !signed_in_for_sync()) {
        return EXIT_CLOUD;
    }

    if (!options.sites_file.isEmpty()) {
        return run_sites(options, out, err);
    }

    // One site: its JSON lines as they come, or the JUnit report at the end.
    std::ostream discard(nullptr);
    SiteAudit audit = audit_site(options, options.format == OutputFormat::jsonl ? out : discard, err,
                                 /*keep_results=*/demo != nullptr);
    if (options.format == OutputFormat::junit) {
        const QByteArray report = junit_report({audit.record(options.url)}, gate_of(options));
        out.write(report.constData(), report.size());
    }
    out.flush();
    if (demo) {
        std::cerr << demo_summary(audit.results).toStdString();
    }
    if (audit.exit_code == EXIT_NO_RESULT) {
        std::cerr << "orvane-audit: the crawl ran but no page could be audited\n";
    }
    // Also when a refused upload decides the exit code: the findings still failed the gate.
    if (const auto gate = gate_of(options);
        gate && audit.exit_code < 128 && audit.pages > 0 && audit.counts.at_or_above(*gate) > 0) {
        std::cerr << gate_message(options, audit.counts).toStdString() << '\n';
    }
    return audit.exit_code;
}

} // namespace orvane::audit
