#pragma once

#include "core/browser/transport.h"

#include <QSocketNotifier>

#include <memory>

namespace orvane::browser {

/**
 * Chromium's `--remote-debugging-pipe` channel: every message is a JSON text followed by one NUL
 * byte (a raw NUL never occurs inside a message).
 *
 * Both descriptors are made non-blocking and watched by socket notifiers on the owner's event loop.
 * Writes that do not fit into the pipe are buffered and finished when the pipe drains, so a busy
 * Chromium can never block the thread (and with it the reading side).
 */
class PipeTransport : public Transport {
    Q_OBJECT

public:
    /// Takes ownership of both descriptors.
    PipeTransport(int write_fd, int read_fd, QObject* parent = nullptr);
    ~PipeTransport() override;

    void send(const QByteArray& message) override;
    void close() override;
    bool is_closed() const override { return closed_; }

private:
    void on_readable();
    void on_writable();
    void flush();
    void shut(const QString& reason);

    int write_fd_;
    int read_fd_;
    bool closed_ = false;
    std::unique_ptr<QSocketNotifier> read_notifier_;
    std::unique_ptr<QSocketNotifier> write_notifier_;
    QByteArray read_buffer_;
    qsizetype scanned_ = 0;
    QByteArray write_buffer_;
    qsizetype written_ = 0;
};

} // namespace orvane::browser
