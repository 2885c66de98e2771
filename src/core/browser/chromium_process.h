#pragma once

#include "core/browser/connection.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace orvane::browser {

class Transport;

/**
 * A Chromium child process speaking DevTools over `--remote-debugging-pipe`, with a fresh
 * temporary profile.
 *
 * The child runs in its own session (process group), so the whole tree — renderers, GPU and
 * utility processes — can be killed as one; `terminate` does that and deletes the profile folder.
 * The destructor terminates too, so neither a process nor a profile folder outlives this object.
 */
class ChromiumProcess {
public:
    /// The flags every launch uses (headless or not); `--no-sandbox` is added only for root, which
    /// Chromium refuses to run sandboxed.
    static QStringList standard_arguments(bool headless, const QString& profile_dir);

    /// Starts Chromium; throws `BrowserError` (Launch) when it cannot be started.
    static std::unique_ptr<ChromiumProcess> start(const QString& executable, const QStringList& extra_arguments,
                                                  bool headless);
    ~ChromiumProcess();
    ChromiumProcess(const ChromiumProcess&) = delete;
    ChromiumProcess& operator=(const ChromiumProcess&) = delete;

    /// Our ends of the DevTools pipe, once.
    std::unique_ptr<Transport> take_transport();
    QProcess* process() const { return process_.get(); }
    qint64 pid() const { return pid_; }
    QString profile_dir() const { return profile_dir_; }
    bool is_running() const;
    /// The last few KiB Chromium wrote to stderr (for launch errors).
    QString stderr_tail() const { return QString::fromLocal8Bit(stderr_tail_).trimmed(); }

    /// Waits (without blocking the loop) for the process to exit by itself.
    QCoro::Task<bool> wait_for_exit(Millis timeout);
    /// Kills the process group, reaps the child and deletes the profile folder; idempotent.
    void terminate();

private:
    ChromiumProcess() = default;

    std::unique_ptr<QProcess> process_;
    qint64 pid_ = 0;
    QString profile_dir_;
    int write_fd_ = -1;
    int read_fd_ = -1;
    QByteArray stderr_tail_;
    bool terminated_ = false;
};

} // namespace orvane::browser
