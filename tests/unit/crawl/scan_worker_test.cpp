// Stop requests that reach a worker whose thread has not started yet.

#include "core/crawl/scan_worker.h"

#include "support/test_support.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(ScanWorkerStop, ASecondStopAndAStopBeforeTheLoopOnlyClearTheFlagOnce)
{
    test::IsolatedProfile profile;
    ScanWorker worker(QStringLiteral("https://www.example.com/"), CrawlMode::FullSite, true);
    QStringList lines;
    QObject::connect(&worker, &ScanWorker::log_signal, &worker, [&lines](const QString& line) { lines << line; });
    ASSERT_TRUE(worker.is_active());

    // No loop exists yet: nothing is submitted, the engine will see the flag when its loop starts.
    worker.stop();
    EXPECT_FALSE(worker.is_active());
    worker.stop();
    EXPECT_EQ(lines, QStringList{QStringLiteral("Crawl stop requested. Shutting down gracefully...")});
    EXPECT_FALSE(worker.validation_failed_occurred());
    EXPECT_FALSE(worker.isRunning());
}

} // namespace
} // namespace orvane
