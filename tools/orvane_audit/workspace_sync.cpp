#include "workspace_sync.h"

#include "audit_runner.h"

#include "core/aggregator/aggregator.h"
#include "core/cloud/auth_manager.h"

#include <QCoro/QCoroTask>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace orvane::audit {

namespace {

using Json = nlohmann::ordered_json;

/// Turns the terminal's echo off for as long as it lives (nothing when standard input is no terminal).
/// Input typed ahead stays where it is: discarding it (TCSAFLUSH) would swallow a password typed
/// before the switch, and the read after it would wait for ever.
class EchoOff {
public:
    EchoOff()
    {
        if (::isatty(STDIN_FILENO) == 1 && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff()
    {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
            // The Enter that ended the password was not echoed either.
            std::cerr << '\n';
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

volatile std::sig_atomic_t prompt_interrupted = 0;

void on_prompt_interrupt(int signal_number)
{
    prompt_interrupted = signal_number;
}

/// One line of standard input without its line end; false at its end or when interrupted. Ctrl+C
/// ends the read (no restart) so that the echo is switched back on before the program ends.
bool read_line(std::string& line)
{
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got == 1) {
            if (c == '\n') {
                break;
            }
            line.push_back(c);
            continue;
        }
        if (got < 0 && errno == EINTR && prompt_interrupted == 0) {
            continue;
        }
        if (got == 0 && !line.empty()) {
            break;
        }
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return true;
}

QString one_line(QString text)
{
    return text.simplified();
}

} // namespace

int login_from_terminal()
{
    struct sigaction interrupt {};
    interrupt.sa_handler = on_prompt_interrupt;
    sigemptyset(&interrupt.sa_mask);
    interrupt.sa_flags = 0;
    struct sigaction old_int {
    }, old_term{};
    sigaction(SIGINT, &interrupt, &old_int);
    sigaction(SIGTERM, &interrupt, &old_term);

    // Prompts only for a person at a terminal; a script feeds the two lines without them.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::string email;
    std::string password;
    if (terminal) {
        std::cerr << "E-mail: " << std::flush;
    }
    bool complete = read_line(email);
    if (complete) {
        // Echo goes off before the prompt shows: whatever is typed once it is seen stays unseen.
        const EchoOff echo_off;
        if (terminal) {
            std::cerr << "Password: " << std::flush;
        }
        complete = read_line(password);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    if (prompt_interrupted != 0) {
        std::cerr << '\n';
        return 128 + prompt_interrupted;
    }
    const QString address = QString::fromStdString(email).trimmed();
    QString secret = QString::fromStdString(password);
    std::fill(password.begin(), password.end(), '\0');
    if (!complete || address.isEmpty() || secret.isEmpty()) {
        std::cerr << "orvane-audit: --login needs an e-mail address and a password on standard input\n";
        return EXIT_USAGE;
    }
    const auto [ok, message] = AuthManager::instance().login(address, secret);
    secret.fill(QLatin1Char('\0'));
    if (!ok) {
        std::cerr << "orvane-audit: sign-in failed: " << one_line(message).toStdString() << '\n';
        return EXIT_CLOUD;
    }
    std::cerr << "Signed in as " << address.toStdString()
              << ". The login is kept for orvane-audit --sync and the desktop program.\n";
    return EXIT_AUDITED;
}

bool signed_in_for_sync()
{
    if (AuthManager::instance().is_authenticated()) {
        return true;
    }
    std::cerr << "orvane-audit: --sync needs a signed-in user: sign in with the desktop program or with "
                 "orvane-audit --login\n";
    return false;
}

audit_sync::SiteTarget find_sync_target(const QString& url)
{
    return QCoro::waitFor(audit_sync::resolve_site(url));
}

Json sync_audit(const audit_sync::SiteTarget& target, const AuditAggregator& aggregator, const QString& audited_url,
                int pages, const QString& crawl_mode, bool interrupted,
                const std::function<void(const QString&)>& report)
{
    using Kind = audit_sync::SiteTarget::Kind;
    Json record{
        {"status", "skipped"}, {"org_id", nullptr}, {"site_id", nullptr}, {"audit_id", nullptr}, {"message", nullptr}};
    if (target.kind != Kind::NotRegistered) {
        record["org_id"] = target.org_id.toStdString();
        record["site_id"] = target.site_id.toStdString();
    }
    QString message;
    if (interrupted) {
        // A crawl cut short is not the site's audit: nothing partial reaches the workspace.
        message = QStringLiteral("The run was interrupted before the upload.");
    } else if (target.kind != Kind::Writable) {
        message = target.reason;
    } else {
        const Json summary = audit_sync::build_audit_summary(aggregator, audited_url, pages, crawl_mode);
        const Json result = QCoro::waitFor(audit_sync::upload(target, summary));
        if (result.value("success", false)) {
            record["status"] = "synced";
            record["audit_id"] = result.value("audit_id", std::string());
            return record;
        }
        record["status"] = "failed";
        message = QStringLiteral("Could not save audit results to cloud. Error: ") +
                  one_line(QString::fromStdString(result.value("error", std::string("Unknown error"))));
    }
    record["message"] = message.toStdString();
    report(QStringLiteral("orvane-audit: not synced: ") + message);
    return record;
}

} // namespace orvane::audit
