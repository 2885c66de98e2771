#include "core/crawl/scan_controller.h"

#include "core/aggregator/aggregator.h"
#include "core/analysis/url_filters.h"
#include "core/consent/consent_compare.h"
#include "core/crawl/scan_worker.h"

#include <algorithm>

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
    // its worker is still the current one. `relay` is a signal of this controller or a handler.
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

void ScanController::begin_crawl()
{
    user_cancelled_ = false;
    aggregator_ = std::make_unique<AuditAggregator>();
    aggregator_->reset();
    pages_count_ = 0;
    error_occurred_ = false;
    error_message_.reset();
    pending_results_.clear();
    held_results_.clear();
    refusing_crawl_running_ = false;
    comparison_.reset();
}

ScanWorker* ScanController::launch_worker(const QString& url, CrawlMode mode, bool guest_mode,
                                          const CrawlOverrides& overrides, bool apply_overrides)
{
    auto* worker = new ScanWorker(url, mode, guest_mode, this);
    if (apply_overrides) {
        worker->set_overrides(overrides);
    }
    relay_while_current(worker, &ScanWorker::error_signal, &ScanController::error_signal);
    relay_while_current(worker, &ScanWorker::site_validation_needed, &ScanController::site_validation_needed);
    worker_ = worker;
    validation_pending_ = false;
    return worker;
}

void ScanController::start(const QString& url, CrawlMode mode, bool guest_mode)
{
    begin_crawl();
    ScanWorker* worker = launch_worker(url, mode, guest_mode, overrides_,
                                       !overrides_.chromium_args.isEmpty() || overrides_.follow_robots);
    relay_while_current(worker, &ScanWorker::result_signal, &ScanController::result_signal);
    relay_while_current(worker, &ScanWorker::finished_signal, &ScanController::finished_signal);
    worker->start();
}

namespace {

/// The settings replacements of one crawl of a comparison: the window's, with the crawl's consent.
/// The observers keep the comparison alive for as long as the crawl holds them.
CrawlOverrides with_pass(CrawlOverrides overrides, const std::shared_ptr<consent::Comparison>& comparison,
                         consent::Pass& pass)
{
    overrides.consent_action = pass.action();
    overrides.page_list = pass.page_list();
    overrides.raw_page_observer = [comparison, observe = pass.record_observer()](const nlohmann::ordered_json& record) {
        observe(record);
    };
    overrides.consent_step_observer = [comparison, observe = pass.step_observer()](
                                          const QString& url, std::string_view outcome, const QString& selector) {
        observe(url, outcome, selector);
    };
    return overrides;
}

} // namespace

void ScanController::start_consent_comparison(const QString& url, CrawlMode mode, bool guest_mode)
{
    begin_crawl();
    comparison_ = std::make_shared<consent::Comparison>(base_domain(url.toStdString()),
                                                        OrvaneEngine::effective_user_agent(overrides_).toStdString());
    comparison_url_ = url;
    comparison_mode_ = mode;
    comparison_guest_ = guest_mode;
    refusing_crawl_running_ = true;
    ScanWorker* worker =
        launch_worker(url, mode, guest_mode, with_pass(overrides_, comparison_, comparison_->refusing()), true);
    relay_while_current(worker, &ScanWorker::result_signal, &ScanController::hold_result);
    relay_while_current(worker, &ScanWorker::finished_signal, &ScanController::refusing_crawl_finished);
    emit consent_pass_started(QString::fromLatin1(consent::to_text(consent::Action::refuse)));
    worker->start();
}

void ScanController::hold_result(const Json& result)
{
    held_results_.push_back(result);
}

void ScanController::refusing_crawl_finished()
{
    refusing_crawl_running_ = false;
    consent::Pass* accepting =
        user_cancelled_ || validation_pending_ || held_results_.empty() ? nullptr : comparison_->accepting();
    if (!accepting) {
        // Nothing to compare with: the refusing crawl's outcome is the run's.
        std::vector<Json> results = std::move(held_results_);
        held_results_.clear();
        for (const Json& result : results) {
            emit result_signal(result);
        }
        finish_comparison();
        return;
    }
    held_results_.clear();
    // The run's outcome is the accepting crawl's, as its pages are the ones shown.
    error_occurred_ = false;
    error_message_.reset();
    retire_worker();
    ScanWorker* worker = launch_worker(comparison_url_, comparison_mode_, comparison_guest_,
                                       with_pass(overrides_, comparison_, *accepting), true);
    relay_while_current(worker, &ScanWorker::result_signal, &ScanController::result_signal);
    relay_while_current(worker, &ScanWorker::finished_signal, &ScanController::finish_comparison);
    emit consent_pass_started(QString::fromLatin1(consent::to_text(consent::Action::accept)));
    worker->start();
}

void ScanController::finish_comparison()
{
    const consent::Report report = comparison_->report();
    const bool audited =
        std::any_of(report.runs.begin(), report.runs.end(), [](const consent::Run& run) { return !run.pages.empty(); });
    if (audited) {
        emit consent_report_signal(Json(report));
    }
    emit finished_signal();
}

void ScanController::begin_without_worker_for_test()
{
    aggregator_ = std::make_unique<AuditAggregator>();
    pages_count_ = 0;
    pending_results_.clear();
}

bool ScanController::stop()
{
    // Between a comparison's two crawls the first worker's thread may already have ended while the
    // second crawl is still to start: the comparison stops there too.
    if (worker_ && (worker_->isRunning() || refusing_crawl_running_)) {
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
