// The pacing wait: a page's navigation may never start before its delay has passed, which Qt's
// default timers do not guarantee (they fire up to 5 % early to bunch wake-ups together).

#include "core/crawl/crawl_timing.h"

#include "support/async_wait.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(SleepUntil, NeverWakesBeforeTheDeadline)
{
    using Clock = std::chrono::steady_clock;
    // Varying lengths start the waits at varying points of the clock's second, where a coarse timer
    // would round its wake-up both up and down.
    for (int i = 0; i < 8; ++i) {
        const auto delay = std::chrono::milliseconds(150 + 11 * i);
        const auto start = Clock::now();
        test::wait_for(sleep_until(start + delay), std::chrono::seconds(5));
        EXPECT_GE(Clock::now() - start, delay) << "wait " << i;
    }
    // A deadline already past does not wait at all.
    const auto start = Clock::now();
    test::wait_for(sleep_until(start - std::chrono::seconds(1)));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

} // namespace
} // namespace orvane
