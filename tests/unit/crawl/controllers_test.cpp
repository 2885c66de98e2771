/*
 * Drives two controllers by hand, with plain calls in place of a running crawl or loader. A scan
 * is begun, fed pages, an error report and the validation mark, then finished, and its outcome is
 * read back; results pass through the same controller's queue. The workspace controller is given
 * the current time as a number, so its refresh cooldown is checked without waiting.
 */
#include "core/cloud/workspace_controller.h"
#include "core/crawl/scan_controller.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using Outcome = ScanController::Outcome;

// How a crawl ended, from the marks its signals left; each outcome is taken once.
TEST(ScanController, OutcomeOfAFinishedCrawl)
{
    struct Case {
        const char* name;
        int pages;
        Json error;
        bool validation_pending;
        Outcome expected;
    };
    // Only an object whose "error" is true counts as a failure: null, an array and {"error":
    // false} all leave the outcome to the other marks. Failure ranks above the hand-over, and the
    // hand-over above the page count, which is why zero pages with validation pending is not
    // Empty.
    const Case cases[] = {
        {"pages and no error", 3, nullptr, false, Outcome::Completed},
        {"no pages", 0, nullptr, false, Outcome::Empty},
        {"an error report", 2, Json{{"error", true}, {"message", "Browser error: gone"}}, false, Outcome::Failed},
        {"a report that is no error", 1, Json{{"error", false}, {"message", "x"}}, false, Outcome::Completed},
        {"not a record", 1, Json::array({1}), false, Outcome::Completed},
        {"handed over to site validation", 0, nullptr, true, Outcome::HandedOverToValidation},
        {"an error beats the hand-over", 0, Json{{"error", true}}, true, Outcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanController scan;
        scan.begin_without_worker_for_test();
        for (int page = 0; page < c.pages; ++page) {
            scan.count_page();
        }
        scan.record_error(c.error);
        scan.set_validation_pending(c.validation_pending);
        scan.finish();
        EXPECT_EQ(scan.take_outcome(), c.expected);
        if (c.expected == Outcome::Failed) {
            // A failure report without a message still yields a text, the fallback; the last case,
            // with only "error" set, covers that.
            EXPECT_EQ(scan.error_message(), c.error.contains("message") ? QStringLiteral("Browser error: gone")
                                                                        : QStringLiteral("Unknown error occurred"));
        }
        // Taking the outcome uses up the error but not the page count: the failed scan with 2
        // pages reads Completed the second time.
        if (!c.validation_pending) {
            EXPECT_EQ(scan.take_outcome(), c.pages == 0 ? Outcome::Empty : Outcome::Completed) << "taken once";
        }
    }
}

TEST(ScanController, ResultsLeaveTheQueueInArrivalOrder)
{
    ScanController scan;
    EXPECT_FALSE(scan.take_result());
    scan.enqueue_result(Json{{"url", "a"}});
    scan.enqueue_result(Json{{"url", "b"}});
    EXPECT_EQ(scan.take_result()->at("url"), "a");
    EXPECT_EQ(scan.take_result()->at("url"), "b");
    EXPECT_FALSE(scan.take_result());
    EXPECT_FALSE(scan.stop()) << "nothing runs, so nothing counts as stopped";
    EXPECT_FALSE(scan.crawl_in_progress());
}

// A refresh the user asks for within ten seconds of the last one waits: the whole seconds left, plus one.
TEST(WorkspaceController, RefreshCooldown)
{
    WorkspaceController workspace;
    EXPECT_FALSE(workspace.refresh_wait_seconds(1000.0)) << "the first refresh runs at once";
    workspace.begin_refresh(1000.0);
    EXPECT_TRUE(workspace.refreshing());
    workspace.end_refresh();
    EXPECT_FALSE(workspace.refreshing());
    // The wait runs from the time given to begin_refresh, and end_refresh does not shorten it. At
    // 1003.2 there are 6.8 seconds left, so 6 + 1 = 7; at 1010.0 the ten seconds are over and
    // there is no value at all, rather than a zero.
    const std::pair<double, std::optional<int>> cases[] = {
        {1000.0, 11}, {1000.5, 10}, {1003.2, 7}, {1009.99, 1}, {1010.0, std::nullopt}, {1500.0, std::nullopt}};
    for (const auto& [now, wait] : cases) {
        EXPECT_EQ(workspace.refresh_wait_seconds(now), wait) << now;
    }
    EXPECT_TRUE(workspace.wait_for_loaders(0)) << "no loader runs";
}

} // namespace
} // namespace orvane
