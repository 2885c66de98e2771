/*
 * Starts child processes with a deadline and hands back what they wrote. When an audit run fails
 * to start or finish in time, a test failure is recorded and the returned record keeps its
 * defaults, exit code -1 and empty output. The schema check instead returns trouble as text.
 */
#include "runner_process.h"

#include <QProcess>

namespace orvane::test {

RunnerRun run_runner(const QStringList& arguments, const QProcessEnvironment& environment, const QByteArray& input)
{
    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.start(QStringLiteral(ORVANE_AUDIT_PATH), arguments);
    RunnerRun run;
    if (!runner.waitForStarted(10000)) {
        ADD_FAILURE() << "the runner did not start";
        return run;
    }
    runner.write(input);
    // Closing the channel gives the child end of file, even for empty input; a runner that reads
    // its input to the end would otherwise wait until the guard expires.
    runner.closeWriteChannel();
    if (!runner.waitForFinished(240000)) {
        runner.kill();
        runner.waitForFinished(10000);
        ADD_FAILURE() << "the runner did not finish: " << runner.readAllStandardError().toStdString();
        return run;
    }
    // After a crash `exitCode()` is not meaningful, so -1 stands for it.
    run.exit_code = runner.exitStatus() == QProcess::NormalExit ? runner.exitCode() : -1;
    run.out = runner.readAllStandardOutput();
    run.err = runner.readAllStandardError();
    return run;
}

RunnerRun run_runner(const CrawlSite& site, const QStringList& arguments)
{
    return run_runner(arguments, site.runner_environment());
}

QString schema_errors(const QString& required, const QStringList& files)
{
    QProcess checker;
    checker.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(ORVANE_SOURCE_DIR "/tests/support/check_output_schemas.py"),
                              QStringLiteral(ORVANE_SOURCE_DIR "/docs/schema"), QStringLiteral("--require"), required}
                      << files);
    if (!checker.waitForFinished(60000)) {
        return QStringLiteral("the schema check did not finish");
    }
    const QString report = QString::fromUtf8(checker.readAllStandardOutput() + checker.readAllStandardError());
    return checker.exitStatus() == QProcess::NormalExit && checker.exitCode() == 0 ? QString() : report;
}

} // namespace orvane::test
