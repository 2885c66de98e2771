#include "core/crawl/scan_controller.h"

#include "core/aggregator/aggregator.h"
#include "core/crawl/scan_worker.h"

namespace orvane {

ScanController::ScanController(QObject* parent) : QObject(parent) {}

ScanController::~ScanController() = default;

ScanWorker* ScanController::current_worker() const
{
    return worker_;
}

bool ScanController::crawl_in_progress() const
{
    // A worker that was stopped, or whose crawl handed over to site validation, no longer holds the
    // window; one that runs on (or whose outcome is still to be shown) does.
    return worker_ && worker_->is_active() && !validation_pending_;
}

bool ScanController::worker_running() const
{
    return worker_ && worker_->isRunning();
}

void ScanController::retire_worker()
{
    ScanWorker* worker = worker_;
    worker_ = nullptr;
    if (!worker) {
        return;
    }
    // Nothing it still sends is relayed; its thread closes its browser and then it goes.
    disconnect(worker, nullptr, this, nullptr);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) {
        worker->deleteLater();
    }
}

bool ScanController::retire_previous()
{
    if (!worker_) {
        return false;
    }
    if (worker_->isRunning()) {
        // No-op after STOP; a crawl that handed over must not go on unseen either.
        worker_->stop();
    }
    retire_worker();
    const bool stopped = user_cancelled_;
    user_cancelled_ = false;
    return stopped;
}

template <typename... Args>
void ScanController::relay_while_current(ScanWorker* worker, void (ScanWorker::*signal)(Args...),
                                         void (ScanController::*relay)(Args...))
{
    // Signals already queued when a worker is retired are still delivered: each is dropped unless
    // its worker is still the current one.
    const QPointer<ScanWorker> source(worker);
    connect(
        worker, signal, this,
        [this, source, relay](Args... args) {
            if (source && source == worker_) {
                (this->*relay)(args...);
            }
        },
        Qt::QueuedConnection);
}

void ScanController::start(const QString& url, CrawlMode mode, bool guest_mode)
{
    user_cancelled_ = false;
    aggregator_ = std::make_unique<AuditAggregator>();
    aggregator_->reset();
    pages_count_ = 0;
    error_occurred_ = false;
    error_message_.reset();
    pending_results_.clear();

    auto* worker = new ScanWorker(url, mode, guest_mode, this);
    if (!overrides_.chromium_args.isEmpty() || overrides_.follow_robots) {
        worker->set_overrides(overrides_);
    }
    relay_while_current(worker, &ScanWorker::result_signal, &ScanController::result_signal);
    relay_while_current(worker, &ScanWorker::finished_signal, &ScanController::finished_signal);
    relay_while_current(worker, &ScanWorker::error_signal, &ScanController::error_signal);
    relay_while_current(worker, &ScanWorker::site_validation_needed, &ScanController::site_validation_needed);
    worker_ = worker;
    validation_pending_ = false;
    worker->start();
}

void ScanController::begin_without_worker_for_test()
{
    aggregator_ = std::make_unique<AuditAggregator>();
    pages_count_ = 0;
    pending_results_.clear();
}

bool ScanController::stop()
{
    if (worker_ && worker_->isRunning()) {
        worker_->stop();
        error_occurred_ = false;
        user_cancelled_ = true;
        return true;
    }
    user_cancelled_ = false;
    return false;
}

void ScanController::finish()
{
    validation_failed_ = false;
    if (worker_) {
        validation_failed_ = worker_->validation_failed_occurred();
        retire_worker();
    }
}

ScanController::Outcome ScanController::take_outcome()
{
    Outcome outcome = Outcome::Completed;
    if ((validation_pending_ || validation_failed_) && !error_occurred_) {
        validation_pending_ = false;
        outcome = Outcome::HandedOverToValidation;
    } else if (user_cancelled_) {
        user_cancelled_ = false;
        outcome = Outcome::Stopped;
    } else if (error_occurred_) {
        outcome = Outcome::Failed;
    } else if (pages_count_ == 0) {
        outcome = Outcome::Empty;
    }
    if (outcome != Outcome::HandedOverToValidation) {
        error_occurred_ = false;
    }
    return outcome;
}

bool ScanController::stop_all_for_exit(unsigned long wait_ms)
{
    bool ended = true;
    // A running crawl must not outlive its owner: its thread owns Chromium. That holds for a stopped
    // crawl that a newer one replaced while it was still winding down, too.
    for (ScanWorker* worker : findChildren<ScanWorker*>()) {
        if (worker->isRunning()) {
            worker->stop();
            ended = worker->wait(wait_ms) && ended;
        }
    }
    return ended;
}

std::optional<ScanController::Json> ScanController::take_result()
{
    if (pending_results_.empty()) {
        return std::nullopt;
    }
    Json result = std::move(pending_results_.front());
    pending_results_.pop_front();
    return result;
}

void ScanController::record_error(const Json& error)
{
    if (error.is_object() && error.value("error", false)) {
        error_occurred_ = true;
        const auto message = error.find("message");
        error_message_ = message != error.end() && message->is_string()
                             ? QString::fromStdString(message->get<std::string>())
                             : QStringLiteral("Unknown error occurred");
    }
}

} // namespace orvane
