#pragma once

#include <QObject>
#include <QString>

#include <chrono>

namespace orvane {

/**
 * Streams an installer to a file, reporting progress.
 *
 * `download_package` blocks the calling thread (it runs a private event loop) until the download
 * ended one way or the other, and emits exactly one of `finished_signal` (with the destination) or
 * `error_signal` (with a description). The body is written to a temporary file beside the
 * destination that replaces it only once the whole body arrived: a failed, cut-short or timed-out
 * download leaves an existing file at the destination untouched and no partial file behind.
 */
class UpdateDownloader : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 CHUNK_SIZE = 8192;
    /// How long the download may go without receiving a byte before it is abandoned.
    static constexpr std::chrono::milliseconds DEFAULT_STALL_TIMEOUT{30000};

    explicit UpdateDownloader(QObject* parent = nullptr);

    void download_package(const QString& download_url, const QString& dest_path);

    void set_stall_timeout(std::chrono::milliseconds timeout) { stall_timeout_ = timeout; }

signals:
    void progress_signal(int percent);
    void finished_signal(const QString& dest_path);
    void error_signal(const QString& message);

private:
    std::chrono::milliseconds stall_timeout_ = DEFAULT_STALL_TIMEOUT;
};

} // namespace orvane
