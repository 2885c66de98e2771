#pragma once

#include <QObject>

namespace orvane {

/// Wakes the crawl's main loop when a page task finishes or the crawl is stopped.
class CrawlNotifier : public QObject {
    Q_OBJECT

public:
    void notify() { emit changed(); }

signals:
    void changed();
};

} // namespace orvane
