#pragma once

#include "core/crawl/crawl_mode.h"
#include "core/crawl/crawler.h"
#include "core/json_metatype.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace orvane {

class AuditAggregator;
class ScanWorker;

namespace consent {
class Comparison;
}

/**
 * The state of the window's crawls, without widgets: the current worker, the crawl's aggregator,
 * the queue of page results still to show, and what the crawl's end means.
 *
 * One crawl at a time is current. A stopped crawl that is still winding down is retired when the
 * next one starts: nothing it sends afterwards reaches the receivers of this controller, which only
 * relays the current worker's signals. Lives on the GUI thread.
 */
class ScanController : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    /// How the crawl that just finished ended, for the window to show.
    enum class Outcome { HandedOverToValidation, Stopped, Failed, Empty, Completed };

    explicit ScanController(QObject* parent = nullptr);
    ~ScanController() override;

    /// A crawl runs that was not stopped and did not hand over to site validation.
    bool crawl_in_progress() const;
    /// The current worker's thread still runs (also after STOP, while it winds down).
    bool worker_running() const;

    /**
     * Retires a previous worker (stopping it if it still runs) and tells whether that crawl ended
     * here as stopped: the caller shows it so, once.
     */
    bool retire_previous();
    /// Starts a crawl: a fresh aggregator, an empty result queue, counters reset, a new worker.
    void start(const QString& url, CrawlMode mode, bool guest_mode);
    /**
     * Starts a consent comparison: a crawl refusing consent, then, when it audited pages and was not
     * stopped, a crawl accepting consent over exactly those pages, each with a worker (and so a
     * browser) of its own and the guest limits of `guest_mode`. The refusing crawl's page results
     * are held back and relayed only when no accepting crawl follows; the outcome is the last
     * crawl's. The consent report comes before the finished signal.
     */
    void start_consent_comparison(const QString& url, CrawlMode mode, bool guest_mode);
    /// The crawl started last is a consent comparison.
    bool comparing() const { return comparison_ != nullptr; }
    /// STOP: true when a running crawl was asked to stop (its end then counts as stopped).
    bool stop();
    /// The current worker's crawl finished: retires the worker (also when nothing is shown).
    void finish();
    /// How the finished crawl ended; clears the marks that outcome consumed.
    Outcome take_outcome();
    /// Stops every crawl thread this controller started and waits up to `wait_ms` for each; false
    /// when one did not end in time.
    bool stop_all_for_exit(unsigned long wait_ms);

    /// Queues a page result for processing in arrival order.
    void enqueue_result(const Json& result) { pending_results_.push_back(result); }
    bool has_pending_results() const { return !pending_results_.empty(); }
    /// The oldest queued result, removed from the queue.
    std::optional<Json> take_result();
    /// Counts a processed page; the new count.
    int count_page() { return ++pages_count_; }

    /// Records an error report of the crawl (a map with `error` true and a `message`).
    void record_error(const Json& error);
    /// A site-validation hand-over is being shown (or decided).
    void set_validation_pending(bool pending) { validation_pending_ = pending; }
    bool validation_pending() const { return validation_pending_; }
    /// The next crawl started may run in guest mode although the user is signed in.
    void allow_guest_mode(bool allowed) { guest_mode_allowed_ = allowed; }
    bool guest_mode_allowed() const { return guest_mode_allowed_; }
    /// Clears the stopped mark when its outcome has been shown.
    void clear_stopped() { user_cancelled_ = false; }

    AuditAggregator* aggregator() const { return aggregator_.get(); }
    int pages_count() const { return pages_count_; }
    bool error_occurred() const { return error_occurred_; }
    QString error_message() const { return error_message_.value_or(QStringLiteral("Unknown error occurred")); }
    bool stopped_by_user() const { return user_cancelled_; }

    /// Settings replacements for the crawls this controller starts (tests, diagnostics).
    void set_overrides(CrawlOverrides overrides) { overrides_ = std::move(overrides); }

    /// Tests only: a fresh aggregator and counters as at a crawl's start, without a worker, so that
    /// page results fed in by hand are processed.
    void begin_without_worker_for_test();

    /// The current worker (null between crawls).
    ScanWorker* current_worker() const;

signals:
    // The current worker's signals, relayed; a retired worker's never arrive here.
    void result_signal(const nlohmann::ordered_json& result);
    void error_signal(const nlohmann::ordered_json& error);
    void site_validation_needed(const nlohmann::ordered_json& details);
    void finished_signal();
    /// A consent comparison's crawl starts: "refuse" first, then "accept".
    void consent_pass_started(const QString& action);
    /// A consent comparison ended having audited pages: its consent report (`consent::Report` as JSON).
    void consent_report_signal(const nlohmann::ordered_json& report);

private:
    void retire_worker();
    /// Resets the crawl's state for a new start.
    void begin_crawl();
    /// Creates and starts the current worker with these settings replacements.
    ScanWorker* launch_worker(const QString& url, CrawlMode mode, bool guest_mode, const CrawlOverrides& overrides,
                              bool apply_overrides);
    /// Keeps a page result of a comparison's refusing crawl until it is known whether an accepting
    /// crawl follows.
    void hold_result(const Json& result);
    /// The refusing crawl of a comparison finished: the accepting crawl starts, or the run ends.
    void refusing_crawl_finished();
    /// The comparison's report, when one of its crawls audited a page, then the finished signal.
    void finish_comparison();
    /// Relays one of the worker's signals to this controller (as its own signal, or to a handler),
    /// only while that worker is current.
    template <typename... Args>
    void relay_while_current(ScanWorker* worker, void (ScanWorker::*signal)(Args...),
                             void (ScanController::*relay)(Args...));

    QPointer<ScanWorker> worker_;
    std::unique_ptr<AuditAggregator> aggregator_;
    std::deque<Json> pending_results_;
    int pages_count_ = 0;
    bool error_occurred_ = false;
    std::optional<QString> error_message_;
    bool user_cancelled_ = false;
    bool validation_pending_ = false;
    bool guest_mode_allowed_ = false;
    bool validation_failed_ = false;
    CrawlOverrides overrides_;

    /// Shared with the crawls' observers: a stopped crawl still winding down may report a page after
    /// the next crawl has replaced the comparison here.
    std::shared_ptr<consent::Comparison> comparison_;
    /// The refusing crawl of the comparison runs, or its end is still to be handled.
    bool refusing_crawl_running_ = false;
    /// The refusing crawl's page results, shown only when no accepting crawl takes its place.
    std::vector<Json> held_results_;
    QString comparison_url_;
    CrawlMode comparison_mode_ = CrawlMode::SinglePage;
    bool comparison_guest_ = true;
};

} // namespace orvane
