#pragma once

#include "core/browser/deferred.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace orvane {

/**
 * Wakes the crawl's main loop when a page task finishes or the crawl is stopped.
 *
 * Several tasks may finish before the loop runs again, so a wake-up is a shared one-shot state
 * rather than a queued signal connection: a signal-with-timeout awaiter delivers every queued
 * emission to the awaiter of the first one, long after that awaiter has gone.
 */
class CrawlNotifier : public QObject {
    Q_OBJECT

public:
    void notify() { wake_.resolve(true); }

    /// Settles (true) at the next `notify`, or (false) once `timeout` has passed.
    browser::Deferred<bool> next_change(std::chrono::milliseconds timeout)
    {
        wake_ = browser::Deferred<bool>();
        auto wake = wake_;
        QTimer::singleShot(timeout, Qt::PreciseTimer, this, [wake] { wake.resolve(false); });
        return wake;
    }

private:
    browser::Deferred<bool> wake_;
};

} // namespace orvane
