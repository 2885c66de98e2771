/*
 * Carries NUL-terminated messages over a pair of pipe descriptors without blocking the event loop.
 * Outgoing bytes collect in one buffer that flush writes until the pipe is full, after which the
 * write notifier resumes the job. Incoming bytes are read in chunks, cut at each NUL and emitted
 * one message at a time. Every way of ending, be it close, a pipe error, end of file or
 * destruction, runs through shut, which acts only once.
 */
#include "core/browser/pipe_transport.h"

#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace orvane::browser {

namespace {

constexpr qsizetype READ_CHUNK = 256 * 1024;
/// Bytes read per wake-up before yielding to the event loop, so a flood of events from one page
/// cannot starve timers and other sockets.
constexpr qsizetype READ_BUDGET = 4 * 1024 * 1024;

void make_non_blocking(int fd)
{
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

/// A write to a pipe whose reader died raises SIGPIPE, which would kill the whole application
/// when Chromium crashes. Qt's own process pipes ignore it process-wide in the same way.
void ignore_sigpipe()
{
    static std::once_flag once;
    // With the signal ignored, a write to a dead reader fails with EPIPE instead, which flush
    // turns into an ordinary shut.
    std::call_once(once, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &action, nullptr);
    });
}

} // namespace

PipeTransport::PipeTransport(int write_fd, int read_fd, QObject* parent)
    : Transport(parent), write_fd_(write_fd), read_fd_(read_fd)
{
    ignore_sigpipe();
    make_non_blocking(write_fd_);
    make_non_blocking(read_fd_);
    read_notifier_ = std::make_unique<QSocketNotifier>(read_fd_, QSocketNotifier::Read);
    connect(read_notifier_.get(), &QSocketNotifier::activated, this, &PipeTransport::on_readable);
    write_notifier_ = std::make_unique<QSocketNotifier>(write_fd_, QSocketNotifier::Write);
    // A pipe with free space counts as writable, so this notifier would fire continuously if left
    // on. It is enabled only while flush has bytes that a full pipe refused.
    write_notifier_->setEnabled(false);
    connect(write_notifier_.get(), &QSocketNotifier::activated, this, &PipeTransport::on_writable);
}

PipeTransport::~PipeTransport()
{
    // Destruction is not a close the owner asked to hear about.
    blockSignals(true);
    shut(QStringLiteral("transport destroyed"));
}

void PipeTransport::send(const QByteArray& message)
{
    if (closed_) {
        return;
    }
    if (written_ > 0 && written_ == write_buffer_.size()) {
        write_buffer_.clear();
        written_ = 0;
    }
    write_buffer_.append(message);
    write_buffer_.append('\0');
    // An enabled notifier means the pipe was full at the last write, so the new bytes wait behind
    // the queued ones and the order of messages is kept.
    if (!write_notifier_->isEnabled()) {
        flush();
    }
}

void PipeTransport::close()
{
    shut(QStringLiteral("connection closed"));
}

void PipeTransport::flush()
{
    while (!closed_ && written_ < write_buffer_.size()) {
        const ssize_t n = ::write(write_fd_, write_buffer_.constData() + written_,
                                  static_cast<size_t>(write_buffer_.size() - written_));
        if (n > 0) {
            written_ += n;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            write_notifier_->setEnabled(true);
            return;
        }
        shut(QStringLiteral("pipe to browser closed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (!closed_) {
        write_notifier_->setEnabled(false);
        write_buffer_.clear();
        written_ = 0;
    }
}

void PipeTransport::on_writable()
{
    flush();
}

void PipeTransport::on_readable()
{
    // Enough for 16 full chunks. Data still in the pipe when the budget runs out makes the
    // notifier fire again.
    qsizetype budget = READ_BUDGET;
    bool eof = false;
    while (budget > 0) {
        const qsizetype old_size = read_buffer_.size();
        read_buffer_.resize(old_size + READ_CHUNK);
        const ssize_t n = ::read(read_fd_, read_buffer_.data() + old_size, static_cast<size_t>(READ_CHUNK));
        // Trims the unused part of the chunk; a failed read returns -1 and so adds nothing.
        read_buffer_.resize(old_size + std::max<ssize_t>(n, 0));
        if (n > 0) {
            budget -= n;
            continue;
        }
        if (n == 0) {
            eof = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            eof = true;
        }
        break;
    }

    // Deliver every complete message; a handler may close or even drop the transport.
    QPointer<PipeTransport> guard(this);
    qsizetype start = 0;
    while (!closed_) {
        // scanned_ marks how far the buffer is known to hold no NUL, so a long message arriving in
        // pieces is not searched from its start each time. With "ab\0cd" the first message is
        // "ab", start becomes 3 and scanned_ ends at 5; removing 3 bytes leaves "cd" with scanned_
        // at 2.
        const qsizetype end = read_buffer_.indexOf('\0', std::max(scanned_, start));
        if (end < 0) {
            scanned_ = read_buffer_.size();
            break;
        }
        const QByteArray message = read_buffer_.mid(start, end - start);
        start = end + 1;
        scanned_ = start;
        emit message_received(message);
        if (!guard) {
            return;
        }
    }
    if (start > 0 && !closed_) {
        read_buffer_.remove(0, start);
        scanned_ -= start;
    }
    // Checked after delivery, so complete messages that arrived just before the end still get out.
    // A trailing piece without its NUL is dropped.
    if (eof && !closed_) {
        shut(QStringLiteral("browser has disconnected"));
    }
}

void PipeTransport::shut(const QString& reason)
{
    if (closed_) {
        return;
    }
    // Set first, so that a nested call returns at once. The notifiers go off before the
    // descriptors close, because the system may reuse those numbers for other files.
    closed_ = true;
    read_notifier_->setEnabled(false);
    write_notifier_->setEnabled(false);
    ::close(write_fd_);
    ::close(read_fd_);
    read_buffer_.clear();
    write_buffer_.clear();
    // Stays the last statement: a handler may delete this object.
    emit closed(reason);
}

} // namespace orvane::browser
