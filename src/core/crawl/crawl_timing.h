#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace orvane {

/**
 * Waits on the current thread's event loop until `deadline`, and never returns before it. Qt's
 * default (coarse) timers may fire up to 5 % early, which would let a page's navigation start
 * before its pacing delay has passed.
 */
QCoro::Task<> sleep_until(std::chrono::steady_clock::time_point deadline);

} // namespace orvane
