#pragma once

#include "core/crawl/crawler.h"
#include "core/json_metatype.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <memory>

namespace orvane {

/**
 * Runs one crawl on its own thread with a private event loop and reports through signals, which
 * the receiver connects queued. One worker per crawl; `stop` may be called from the GUI thread at
 * any time. The browser never outlives the thread: the thread body always shuts it down.
 */
class ScanWorker : public QThread {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit ScanWorker(QString start_url, CrawlMode crawl_mode = CrawlMode::SinglePage, bool guest_mode = false,
                        QObject* parent = nullptr);
    ~ScanWorker() override;

    bool is_active() const { return active_; }
    bool validation_failed_occurred() const { return validation_failed_; }
    /// Asks the crawl to end: the engine finishes what it reported and closes the browser.
    void stop();
    /// The authorised container IDs for classification; none yet.
    std::vector<std::string> get_authorized_ids() const { return {}; }

    /// Per-run replacements for the user's settings; call before `start`.
    void set_overrides(CrawlOverrides overrides);

    const QString& start_url() const { return start_url_; }

signals:
    void log_signal(const QString& line);
    void error_signal(const nlohmann::ordered_json& error);
    void result_signal(const nlohmann::ordered_json& result);
    void site_validation_needed(const nlohmann::ordered_json& details);
    void finished_signal();

protected:
    void run() override;

private:
    QCoro::Task<> _run_crawl_with_cleanup();
    void _cleanup_event_loop();

    QString start_url_;
    CrawlMode crawl_mode_;
    bool guest_mode_;
    std::atomic<bool> active_ = true;
    std::atomic<bool> validation_failed_ = false;
    std::unique_ptr<OrvaneEngine> engine_;
    QMutex loop_mutex_;
    QPointer<QObject> loop_context_;
};

} // namespace orvane
