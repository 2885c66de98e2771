// The runner as a CI step: the severity gate and its exit code, the JUnit report, and lists of
// sites audited in turn into one result file each, with a site that fails and a resumed run.

#include "crawl_harness.h"
#include "runner_process.h"
#include "support/junit_check.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

namespace orvane::test {
namespace {

// Runs the runner against fixture sites and judges it by its exit code, its two output streams and
// the files it writes. The first test audits one page without a gate, then once per severity gate,
// and last as a JUnit report. The second audits a list of three sites into one directory, cuts a
// result file short and resumes, so each of its steps depends on the files left by the step
// before. The exit codes expected here are 0 for a pass, 2 for a refused site and 5 for a gate
// that trips.
const std::string REFUSED_HOST = "www.refused-shop.test";

/// The fixture sites under any host name, except one host whose robots.txt shuts every crawler out.
class BatchSites {
public:
    BatchSites() : site_(fixture_path("sites"))
    {
        // The handler captures nothing, since REFUSED_HOST lives at namespace scope, so it holds
        // no reference back to this object.
        site_.server().set_handler([](const ServedRequest& request, httplib::Response& response) {
            if (request.host == REFUSED_HOST && request.path == "/robots.txt") {
                response.set_content("User-agent: *\nDisallow: /\n", "text/plain");
                return true;
            }
            // True tells the server that the response is already filled in; false leaves the
            // request to the fixture files, which is how the shop hosts get their pages.
            return false;
        });
    }

    CrawlSite& site() { return site_; }

private:
    CrawlSite site_;
};

// A file that cannot be opened reads as empty, just like a file with no content. Callers therefore
// notice a missing file only through their checks on the content, such as the number of lines.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Findings of a site report per band floor, counted here from the severities themselves.
std::map<int, int> findings_at_or_above(const Json& site_report)
{
    // All four floors are entered at zero up front, so a lookup with at() works for each of them
    // even when the report has no findings.
    std::map<int, int> counts{{10, 0}, {8, 0}, {5, 0}, {3, 0}};
    for (const auto& [pillar, issues] : site_report.at("pillar_issues").items()) {
        for (const Json& issue : issues) {
            // The bands nest, so one finding can count several times: severity 9 adds one to
            // floors 8, 5 and 3 but not to 10. A finding without a severity is read as 0 and
            // counts nowhere.
            for (auto& [floor, count] : counts) {
                count += issue.value("severity", 0) >= floor ? 1 : 0;
            }
        }
    }
    return counts;
}

// GoogleTest builds a new fixture for each test, so each starts with its own sites and its own
// temporary work directory, which Qt deletes when the fixture is destroyed.
class RunnerBatchTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    BatchSites sites;
    QTemporaryDir work;
};

// Every gate gets an audit of its own, and the expected verdict is worked out from the report that
// same run printed. A finding that differs from one run to the next therefore cannot upset the
// comparison.
TEST_F(RunnerBatchTest, TheGateFailsTheRunOnFindingsAtOrAboveItsSeverityAfterPrintingEverything)
{
    const QString url = QStringLiteral("http://www.gate-shop.test/loaders/");
    const QStringList base = sites.site().runner_chromium_arguments() << QStringLiteral("--mode") << QStringLiteral("single");

    // Appending with << changes the list it is applied to, so each run extends a copy and base
    // stays the same for the next one.
    const RunnerRun plain = run_runner(sites.site(), QStringList(base) << url);
    ASSERT_EQ(plain.exit_code, 0) << plain.err.toStdString();
    const std::vector<Json> lines = json_lines(plain.out);
    ASSERT_EQ(lines.size(), 2u) << "one page and the site report";
    const std::map<int, int> counts = findings_at_or_above(lines.back());
    // At least one finding of severity 3 or more is needed for the rest of the test to mean
    // anything: the JUnit run below expects the low gate to trip.
    ASSERT_GT(counts.at(3), 0) << "the fixture page has findings: " << lines.back().dump();
    EXPECT_FALSE(plain.err.contains("finding(s) at or above")) << "no gate, no verdict";

    // These floors must be keys of the map findings_at_or_above() returns, or the at() lookups in
    // the loop throw.
    const std::map<QString, int> floors = {{QStringLiteral("critical"), 10},
                                           {QStringLiteral("high"), 8},
                                           {QStringLiteral("medium"), 5},
                                           {QStringLiteral("low"), 3}};
    for (const auto& [name, floor] : floors) {
        SCOPED_TRACE(name.toStdString());
        const RunnerRun gated = run_runner(sites.site(), QStringList(base) << QStringLiteral("--fail-on") << name << url);
        // Everything is printed first, whatever the gate says; the gate judges this run's own report.
        const std::vector<Json> gated_lines = json_lines(gated.out);
        ASSERT_EQ(gated_lines.size(), 2u) << gated.out.toStdString();
        ASSERT_TRUE(gated_lines.back().contains("pillar_issues"));
        const std::map<int, int> gated_counts = findings_at_or_above(gated_lines.back());
        // With findings of severity 9 and 4 the counts are 0 at floor 10, 1 at 8, 1 at 5 and 2 at
        // 3, so critical expects exit code 0 and the other three gates expect 5.
        const int expected = gated_counts.at(floor) > 0 ? 5 : 0;
        EXPECT_EQ(gated.exit_code, expected) << gated.err.toStdString();
        const QString message = QStringLiteral("orvane-audit: %1 finding(s) at or above %2 (")
                                    .arg(gated_counts.at(floor))
                                    .arg(name);
        // Checked in both directions: a gate that does not trip must not print the verdict, not
        // even one that says 0 findings.
        EXPECT_EQ(gated.err.contains(message.toUtf8()), expected == 5) << gated.err.toStdString();
        if (expected == 5) {
            // The counts are cumulative, so neighbouring floors are subtracted to get each band
            // alone. Severities 9 and 4 give 0 critical, 1 - 0 = 1 high, 1 - 1 = 0 medium and 2 -
            // 1 = 1 low.
            EXPECT_TRUE(gated.err.contains(QStringLiteral("%1 critical, %2 high, %3 medium, %4 low)")
                                               .arg(gated_counts.at(10))
                                               .arg(gated_counts.at(8) - gated_counts.at(10))
                                               .arg(gated_counts.at(5) - gated_counts.at(8))
                                               .arg(gated_counts.at(3) - gated_counts.at(5))
                                               .toUtf8()))
                << gated.err.toStdString();
        }
    }

    // The same audit as a JUnit report in a file: one suite, one case for the page, a failure per
    // finding at or above the gate.
    const QString report_path = work.filePath(QStringLiteral("report.xml"));
    // The gate is written as --fail-on=low here and as two separate arguments in the loop above,
    // so both spellings are covered.
    const RunnerRun junit = run_runner(sites.site(), QStringList(base) << QStringLiteral("--fail-on=low") << QStringLiteral("--format")
                                                         << QStringLiteral("junit") << QStringLiteral("--output")
                                                         << report_path << url);
    EXPECT_EQ(junit.exit_code, 5) << junit.err.toStdString();
    // With --output the report goes to the file, and nothing may reach standard output.
    EXPECT_TRUE(junit.out.isEmpty()) << junit.out.toStdString();
    const QByteArray xml = read_file(report_path);
    EXPECT_EQ(junit_structure_errors(xml), QStringList()) << xml.toStdString();
    const QStringList failures = junit_failures(xml);
    EXPECT_FALSE(failures.isEmpty()) << xml.toStdString();
    for (const QString& failure : failures) {
        EXPECT_TRUE(failure.startsWith(url + QStringLiteral(" | "))) << failure.toStdString();
    }
    // The case name carries the page address without its trailing slash, while the failures
    // checked above start with the address exactly as it was passed in.
    EXPECT_TRUE(xml.contains("<testcase name=\"http://www.gate-shop.test/loaders\"")) << xml.toStdString();
}

// The steps build on each other: the first run fills the directory, the resumed run repairs one
// damaged file, and the JUnit run starts from the repaired set. Moving a step changes what the
// later ones find on disk.
TEST_F(RunnerBatchTest, ASiteListIsAuditedInTurnAFailingSiteIsRecordedAndResumeKeepsCompleteFiles)
{
    const QString list = work.filePath(QStringLiteral("sites.txt"));
    {
        // The inner scope destroys the QFile, which flushes and closes it before the runner reads
        // the list.
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The comment line, the blank line and the trailing comment must all be ignored, which
        // leaves three sites.
        file.write("# nightly\n"
                   "http://www.shop-a.test/loaders/\n"
                   "\n"
                   "http://www.refused-shop.test/   # robots.txt shuts us out\n"
                   "http://www.shop-b.test/consent/\n");
    }
    const QString out_dir = work.filePath(QStringLiteral("results"));
    const QStringList base = sites.site().runner_chromium_arguments()
                             << QStringLiteral("--mode") << QStringLiteral("single") << QStringLiteral("--sites") << list
                             << QStringLiteral("--out") << out_dir;

    const RunnerRun first = run_runner(sites.site(), base);
    // Shows that this count does see the audit of shop A; otherwise the zero expected after the
    // resumed run would prove nothing.
    ASSERT_GT(sites.site().count("www.shop-a.test", "/loaders"), 0);
    // The worst site decides: the refused one.
    EXPECT_EQ(first.exit_code, 2) << first.err.toStdString();
    const QDir results(out_dir);
    // The directory is listed by name, so the refused site comes first here although it was
    // audited second.
    EXPECT_EQ(results.entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("www.refused-shop.test.jsonl"), QStringLiteral("www.shop-a.test.jsonl"),
                           QStringLiteral("www.shop-b.test.jsonl")}))
        << "no temporary file is left";

    const std::vector<Json> outcomes = json_lines(first.out);
    ASSERT_EQ(outcomes.size(), 3u) << first.out.toStdString();
    // Outcomes are expected in the order of the list, not in the order of the file names.
    const std::vector<std::pair<std::string, int>> expected = {
        {"http://www.shop-a.test/loaders/", 0}, {"http://www.refused-shop.test/", 2}, {"http://www.shop-b.test/consent/", 0}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(outcomes[i].value("site", std::string()), expected[i].first);
        // The default of -1 makes a missing exit field fail, where a default of 0 would pass for a
        // successful site.
        EXPECT_EQ(outcomes[i].value("exit", -1), expected[i].second) << outcomes[i].dump();
    }
    EXPECT_EQ(outcomes[1].value("error", std::string()),
              "Cannot crawl http://www.refused-shop.test/ - robots.txt disallows it");
    EXPECT_EQ(outcomes[1].value("pages", -1), 0);

    // Each audited site's file: its page, its site report and its outcome line last.
    const std::pair<const char*, Json> audited[] = {{"www.shop-a.test.jsonl", outcomes[0]},
                                                    {"www.shop-b.test.jsonl", outcomes[2]}};
    for (const auto& [name, outcome] : audited) {
        const std::vector<Json> lines = json_lines(read_file(results.filePath(QString::fromLatin1(name))));
        ASSERT_EQ(lines.size(), 3u) << name;
        EXPECT_TRUE(lines[0].contains("url")) << name;
        EXPECT_TRUE(lines[1].contains("pillar_issues")) << name;
        // The last line of the file must equal the outcome printed on standard output, field for
        // field.
        EXPECT_EQ(lines[2], outcome) << name;
        EXPECT_EQ(lines[2].value("pages", -1), 1) << name;
    }
    const std::vector<Json> refused = json_lines(read_file(results.filePath(QStringLiteral("www.refused-shop.test.jsonl"))));
    // No page was audited, so the outcome line is all this file holds.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], outcomes[1]);
    // Every line written follows its published schema.
    QStringList written;
    for (const QString& name : results.entryList(QDir::Files)) {
        written << results.filePath(name);
    }
    // An empty string means no schema errors. Qt compares a null and an empty QString as equal, so
    // either one passes.
    EXPECT_EQ(schema_errors(QStringLiteral("page-result,site-report,site-outcome"), written), QString());

    // The summary table names every site with its pages, findings per severity and exit code.
    const QString err = QString::fromUtf8(first.err);
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("Site +Pages +Critical +High +Medium +Low +Exit\n")))) << err.toStdString();
    // A site that was never audited shows dashes in the four severity columns, which tells it
    // apart from an audited site with zero findings.
    EXPECT_TRUE(err.contains(QRegularExpression(
        QStringLiteral("http://www.refused-shop.test/ +0 +- +- +- +- +2  Cannot crawl"))))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QRegularExpression(QStringLiteral("http://www.shop-a.test/loaders/ +1( +[0-9]+){4} +0\n"))))
        << err.toStdString();

    // Resumed after shop B's file was cut short: A is kept as it is, B and the refused site run again.
    const QString file_b = results.filePath(QStringLiteral("www.shop-b.test.jsonl"));
    const QByteArray whole_b = read_file(file_b);
    {
        QFile file(file_b);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Keeps the first line with its newline and drops the rest: for "a\nb\nc\n" the newline is
        // at index 1, so left(2) leaves "a\n". Shop B's file then has its page but neither its
        // site report nor its outcome line.
        file.write(whole_b.left(whole_b.indexOf('\n') + 1));
    }
    const QByteArray kept_a = read_file(results.filePath(QStringLiteral("www.shop-a.test.jsonl")));
    // Must come before the resumed run. The first run's requests would otherwise still be counted,
    // and the zero expected for shop A would fail.
    sites.site().server().clear_requests();
    const RunnerRun resumed = run_runner(sites.site(), QStringList(base) << QStringLiteral("--resume"));
    EXPECT_EQ(resumed.exit_code, 2) << resumed.err.toStdString();
    EXPECT_EQ(sites.site().count("www.shop-a.test", "/loaders"), 0) << "a complete site is not audited again";
    EXPECT_GT(sites.site().count("www.shop-b.test", "/consent"), 0);
    EXPECT_GT(sites.site().count(REFUSED_HOST, "/robots.txt"), 0) << "a failed site is tried again";
    EXPECT_EQ(read_file(results.filePath(QStringLiteral("www.shop-a.test.jsonl"))), kept_a);
    // Three lines again means the file was written anew; adding a full result to the one line left
    // in it would give four.
    EXPECT_EQ(json_lines(read_file(file_b)).size(), 3u);
    const std::vector<Json> again = json_lines(resumed.out);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], outcomes[0]) << "the kept site's outcome is reported as it was";
    EXPECT_TRUE(resumed.err.contains("(kept from an earlier run)")) << resumed.err.toStdString();

    // The whole list as a JUnit report: a suite per site, the refused one with an error.
    const RunnerRun junit = run_runner(sites.site(), QStringList(base) << QStringLiteral("--resume") << QStringLiteral("--format=junit"));
    EXPECT_EQ(junit.exit_code, 2);
    EXPECT_EQ(junit_structure_errors(junit.out), QStringList()) << junit.out.toStdString();
    // The space after the name keeps a <testsuites> root element out of the count.
    EXPECT_EQ(junit.out.count("<testsuite "), 3);
    EXPECT_EQ(junit.out.count("<error "), 1);
    EXPECT_TRUE(junit.out.contains("<testcase name=\"http://www.shop-a.test/loaders\"")) << junit.out.toStdString();
}

} // namespace
} // namespace orvane::test
