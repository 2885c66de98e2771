/*
 * Runs one crawl on its own thread and reports its progress and outcome by signals. The thread
 * drives a coroutine to its end, emits an error if one was recorded, then a finished signal, and
 * only then shuts the engine down. A stop request can come from another thread: it is posted to an
 * object living on the crawl thread, and a mutex guards the pointer to it.
 */
#include "core/scan_worker.h"

#include "core/logger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutexLocker>

#include <iostream>

namespace orvane {

ScanWorker::ScanWorker(QString start_url, QString crawl_mode, bool guest_mode, QObject* parent)
    : QThread(parent), start_url_(std::move(start_url)), crawl_mode_(std::move(crawl_mode)), guest_mode_(guest_mode),
      engine_(std::make_unique<OrvaneEngine>())
{
    // Queued signals between threads copy their arguments through the meta-type system, so this
    // type has to be known to it.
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
}

void ScanWorker::set_overrides(CrawlOverrides overrides)
{
    engine_->set_overrides(std::move(overrides));
}

void ScanWorker::stop()
{
    // The atomic exchange lets one caller through; a repeated stop neither logs nor queues a
    // second abort.
    if (!active_.exchange(false)) {
        return;
    }
    emit log_signal(QStringLiteral("Crawl stop requested. Shutting down gracefully..."));
    // Held while posting, so run() cannot clear the pointer and destroy the object in between.
    QMutexLocker lock(&loop_mutex_);
    if (loop_context_) {
        // Runs on the crawl loop; the GUI thread does not wait for it.
        QMetaObject::invokeMethod(
            loop_context_.data(), [this] { engine_->start_abort(this); }, Qt::QueuedConnection);
    }
}

void ScanWorker::run()
{
    // Created here rather than in the constructor so that it belongs to the crawl thread, where
    // its queued calls then run.
    QObject loop_context;
    {
        QMutexLocker lock(&loop_mutex_);
        loop_context_ = &loop_context;
    }
    // The crawl coroutine hands its error back through `failure_` rather than throwing: QCoro's
    // waitFor never returns from a task that ends with an exception.
    QCoro::waitFor(_run_crawl_with_cleanup());
    if (failure_) {
        emit error_signal(Json{{"error", true}, {"message", failure_->toStdString()}});
    }
    emit finished_signal();
    {
        QMutexLocker lock(&loop_mutex_);
        loop_context_ = nullptr;
    }
    _cleanup_event_loop();
}

QCoro::Task<> ScanWorker::_run_crawl_with_cleanup()
{
    std::exception_ptr failure;
    try {
        const bool ran = co_await engine_->run_crawl(start_url_, this, crawl_mode_, guest_mode_);
        if (!ran) {
            // A refusal is not an exception: failure_ stays empty and run() emits no error_signal.
            validation_failed_ = true;
        }
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Error in _run_crawl_with_cleanup: ") + QString::fromStdString(error.what()),
                     QStringLiteral("ERROR"));
        failure = std::current_exception();
    } catch (...) {
        logger().log(QStringLiteral("Error in _run_crawl_with_cleanup: unknown error"), QStringLiteral("ERROR"));
        failure = std::current_exception();
    }
    // A coroutine cannot co_await inside a catch handler, so the exception is kept and the abort
    // awaited here.
    if (failure) {
        co_await engine_->abort(this);
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            failure_ = QString::fromStdString(error.what());
        } catch (...) {
            failure_ = QStringLiteral("Unknown error");
        }
    }
}

void ScanWorker::_cleanup_event_loop()
{
    try {
        QCoro::waitFor(engine_->shutdown());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } catch (const std::exception& error) {
        std::cout << "Event loop cleanup error: " << error.what() << std::endl;
    }
}

} // namespace orvane
