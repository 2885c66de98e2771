/*
 * Suspends the coroutine on precise timers, rounding each wait up to whole milliseconds and
 * reading the clock again until the deadline has passed.
 */
#include "core/crawl/crawl_timing.h"

#include <QTimer>

#include <QCoro/QCoroTimer>

namespace orvane {

QCoro::Task<> sleep_until(std::chrono::steady_clock::time_point deadline)
{
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
        co_await timer;
    }
}

} // namespace orvane
