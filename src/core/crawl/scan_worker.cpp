#include "core/crawl/scan_worker.h"

#include "core/logger.h"
#include "core/thread_handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

#include <exception>
#include <iostream>

namespace orvane {

namespace {

/// Runs a task to its end on a nested event loop and hands back what it threw. QCoro::waitFor
/// never returns when the task throws (its loop is never told to quit), which would hang the
/// crawl thread on every unexpected error.
std::exception_ptr run_to_end(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QCoro::waitFor([](QCoro::Task<> inner, std::exception_ptr& out) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (...) {
            out = std::current_exception();
        }
    }(std::move(task), failure));
    return failure;
}

QString text_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromStdString(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

ScanWorker::ScanWorker(QString start_url, CrawlMode crawl_mode, bool guest_mode, QObject* parent)
    : QThread(parent), start_url_(std::move(start_url)), crawl_mode_(crawl_mode), guest_mode_(guest_mode),
      engine_(std::make_unique<OrvaneEngine>())
{
    qRegisterMetaType<nlohmann::ordered_json>();
    engine_->set_authorized_ids(get_authorized_ids());
}

ScanWorker::~ScanWorker()
{
    // The owner waits for the thread before destroying the worker; this guards a forgotten wait.
    if (isRunning()) {
        stop();
        wait();
    }
    // Everything the crawl thread left in this object is destroyed here, after the thread's end.
    handoff_acquire(this);
}

void ScanWorker::set_overrides(CrawlOverrides overrides)
{
    engine_->set_overrides(std::move(overrides));
}

void ScanWorker::stop()
{
    if (!active_.exchange(false)) {
        return;
    }
    emit log_signal(QStringLiteral("Crawl stop requested. Shutting down gracefully..."));
    QMutexLocker lock(&loop_mutex_);
    if (loop_context_) {
        // Runs on the crawl loop; the GUI thread does not wait for it.
        QMetaObject::invokeMethod(
            loop_context_.data(), handed_off([this] { engine_->start_abort(this); }), Qt::QueuedConnection);
    }
}

void ScanWorker::run()
{
    QObject loop_context;
    {
        QMutexLocker lock(&loop_mutex_);
        loop_context_ = &loop_context;
    }
    if (const std::exception_ptr failure = run_to_end(_run_crawl_with_cleanup())) {
        emit error_signal(Json{{"error", true}, {"message", text_of(failure).toStdString()}});
    }
    emit finished_signal();
    {
        QMutexLocker lock(&loop_mutex_);
        loop_context_ = nullptr;
    }
    _cleanup_event_loop();
    // The owner learns of the thread's end through QThread::wait or `finished`, whose ordering lives in
    // Qt; the destructor takes it from here.
    handoff_release(this);
}

QCoro::Task<> ScanWorker::_run_crawl_with_cleanup()
{
    std::exception_ptr failure;
    try {
        const bool ran = co_await engine_->run_crawl(start_url_, this, crawl_mode_, guest_mode_);
        if (!ran) {
            validation_failed_ = true;
        }
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Error in _run_crawl_with_cleanup: ") + QString::fromStdString(error.what()),
                     LogLevel::Error);
        failure = std::current_exception();
    } catch (...) {
        logger().log(QStringLiteral("Error in _run_crawl_with_cleanup: unknown error"), LogLevel::Error);
        failure = std::current_exception();
    }
    if (failure) {
        co_await engine_->abort(this);
        std::rethrow_exception(failure);
    }
}

void ScanWorker::_cleanup_event_loop()
{
    if (const std::exception_ptr failure = run_to_end(engine_->shutdown())) {
        std::cout << "Event loop cleanup error: " << text_of(failure).toStdString() << std::endl;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace orvane
