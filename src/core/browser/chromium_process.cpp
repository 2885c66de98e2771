#include "core/browser/chromium_process.h"

#include "core/browser/browser_error.h"
#include "core/browser/pipe_transport.h"

#include <QCoro/QCoroProcess>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvane::browser {

namespace {

constexpr qsizetype STDERR_TAIL_BYTES = 4096;

QString make_profile_dir()
{
    QByteArray pattern = QDir(QDir::tempPath()).filePath(QStringLiteral("orvane-chromium-XXXXXX")).toLocal8Bit();
    if (!::mkdtemp(pattern.data())) {
        throw BrowserError(ErrorKind::Launch, QStringLiteral("Failed to create a Chromium profile folder in %1: %2")
                                                  .arg(QDir::tempPath(), QString::fromLocal8Bit(std::strerror(errno))));
    }
    return QString::fromLocal8Bit(pattern);
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

QStringList ChromiumProcess::standard_arguments(bool headless, const QString& profile_dir)
{
    QStringList args;
    if (headless) {
        args << QStringLiteral("--headless=new");
    }
    args << QStringLiteral("--remote-debugging-pipe") << QStringLiteral("--user-data-dir=") + profile_dir
         << QStringLiteral("--no-first-run") << QStringLiteral("--no-default-browser-check")
         << QStringLiteral("--no-startup-window") << QStringLiteral("--disable-background-networking")
         << QStringLiteral("--disable-component-update") << QStringLiteral("--disable-sync")
         << QStringLiteral("--disable-quic") << QStringLiteral("--disable-dev-shm-usage")
         << QStringLiteral("--disable-gpu") << QStringLiteral("--mute-audio")
         << QStringLiteral("--password-store=basic") << QStringLiteral("--use-mock-keychain")
         << QStringLiteral("--log-level=3")
         // Audits see a site as its visitors do: a page that finds navigator.webdriver set (as
         // remote debugging sets it) may hide its consent banner and hold back the tags behind it.
         << QStringLiteral("--disable-blink-features=AutomationControlled")
         // Each of these costs two renderers per context and about 0.8 s per page.
         << QStringLiteral("--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup");
    if (::geteuid() == 0) {
        args << QStringLiteral("--no-sandbox");
    }
    return args;
}

std::unique_ptr<ChromiumProcess> ChromiumProcess::start(const QString& executable, const QStringList& extra_arguments,
                                                        bool headless)
{
    std::unique_ptr<ChromiumProcess> self(new ChromiumProcess);
    self->profile_dir_ = make_profile_dir();

    int to_child[2] = {-1, -1};   // we write, Chromium reads on fd 3
    int from_child[2] = {-1, -1}; // Chromium writes on fd 4, we read
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
            close_fd(fd);
        }
        self->terminate();
        throw BrowserError(ErrorKind::Launch, QStringLiteral("Failed to create the DevTools pipe: %1").arg(reason));
    }
    self->write_fd_ = to_child[1];
    self->read_fd_ = from_child[0];
    const int child_in = to_child[0];
    const int child_out = from_child[1];

    self->process_ = std::make_unique<QProcess>();
    QProcess* process = self->process_.get();
    process->setProgram(executable);
    process->setArguments(standard_arguments(headless, self->profile_dir_) + extra_arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    ChromiumProcess* raw = self.get();
    QObject::connect(process, &QProcess::readyReadStandardError, process, [raw, process] {
        raw->stderr_tail_.append(process->readAllStandardError());
        if (raw->stderr_tail_.size() > STDERR_TAIL_BYTES) {
            raw->stderr_tail_ = raw->stderr_tail_.right(STDERR_TAIL_BYTES);
        }
    });
    process->setChildProcessModifier([child_in, child_out] {
        // Runs in the child between fork and exec: async-signal-safe calls only. The ends are
        // first moved above 10 so that neither already sits on 3 or 4, where dup2 would be a
        // no-op that keeps close-on-exec set.
        const int in = ::fcntl(child_in, F_DUPFD_CLOEXEC, 10);
        const int out = ::fcntl(child_out, F_DUPFD_CLOEXEC, 10);
        if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) {
            ::_exit(127);
        }
        ::setsid();
        // If this program dies without closing the browser, the browser goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    process->start(QIODevice::ReadOnly);
    const bool started = process->waitForStarted(10000);
    ::close(child_in);
    ::close(child_out);
    if (!started) {
        const QString reason = process->errorString();
        self->terminate();
        throw BrowserError(ErrorKind::Launch,
                           QStringLiteral("Failed to launch Chromium (%1): %2").arg(executable, reason));
    }
    self->pid_ = process->processId();
    return self;
}

ChromiumProcess::~ChromiumProcess()
{
    terminate();
}

std::unique_ptr<Transport> ChromiumProcess::take_transport()
{
    if (write_fd_ < 0 || read_fd_ < 0) {
        return nullptr;
    }
    auto transport = std::make_unique<PipeTransport>(write_fd_, read_fd_);
    write_fd_ = -1;
    read_fd_ = -1;
    return transport;
}

bool ChromiumProcess::is_running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

QCoro::Task<bool> ChromiumProcess::wait_for_exit(Millis timeout)
{
    if (!is_running()) {
        co_return true;
    }
    auto process = qCoro(process_.get());
    auto finished = process.waitForFinished(timeout);
    co_return co_await finished;
}

void ChromiumProcess::terminate()
{
    if (terminated_) {
        return;
    }
    terminated_ = true;
    close_fd(write_fd_);
    close_fd(read_fd_);
    // Our child called setsid(), so its pid names the group of the whole tree. Never signal a
    // group we did not create (pid 0 or 1 would hit this program's own group or init's).
    if (pid_ > 1) {
        ::kill(static_cast<pid_t>(-pid_), SIGKILL);
    }
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    if (!profile_dir_.isEmpty()) {
        QDir(profile_dir_).removeRecursively();
    }
}

} // namespace orvane::browser
