#pragma once

#include "crawl_harness.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace orvane::test {

/// What a run of the real orvane-audit left.
struct RunnerRun {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs orvane-audit with these arguments in this environment, feeding `input` to its standard input
/// (a hang guard of four minutes, not a speed target).
RunnerRun run_runner(const QStringList& arguments, const QProcessEnvironment& environment,
                     const QByteArray& input = {});

/// Runs orvane-audit with these arguments in the site's runner environment.
RunnerRun run_runner(const CrawlSite& site, const QStringList& arguments);

/// Validates runner output files against the published schemas with Debian's python3-jsonschema;
/// returns the checker's report, empty when every line conforms and every required kind (a
/// comma-separated list such as "page-result,site-report") occurred.
QString schema_errors(const QString& required, const QStringList& files);

} // namespace orvane::test
