#pragma once

#include "core/browser/connection.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

namespace orvane::browser {

class BrowserContext;
class ChromiumProcess;
class Session;
struct ContextOptions;

/// How to start Chromium.
struct LaunchOptions {
    /// The browser executable (required).
    QString executable;
    bool headless = true;
    /// Appended to the standard flags, e.g. "--host-resolver-rules=MAP * 127.0.0.1:8443" or
    /// "--ignore-certificate-errors".
    QStringList args;
    /// From process start to Chromium's first DevTools reply.
    Millis timeout{30000};
    /// The deadline of every DevTools command that is not given one of its own.
    Millis protocol_timeout{30000};
    /// Receives the layer's own log lines; nothing is logged when empty.
    LogSink log_sink;
};

/**
 * A running Chromium, driven over the DevTools pipe.
 *
 * Every target Chromium creates is attached paused (`waitForDebuggerOnStart`) and configured before
 * it runs a line of script: pages of our contexts get their user agent and viewport, pop-up windows
 * are closed, workers are resumed and left alone.
 *
 * `close` shuts Chromium down gracefully (then kills whatever is left) and deletes the temporary
 * profile; the destructor does the same at once if `close` was not awaited. When Chromium dies,
 * every pending call fails with "Target closed". Use on the thread that launched it.
 */
class Browser : public std::enable_shared_from_this<Browser> {
    struct Token {};

public:
    /// Starts Chromium and connects. Throws `BrowserError` (Launch) with Chromium's own complaint
    /// when it cannot be started or does not answer within `options.timeout`.
    static QCoro::Task<std::shared_ptr<Browser>> launch(LaunchOptions options = {});

    Browser(Token, std::unique_ptr<ChromiumProcess> process, std::shared_ptr<Connection> connection);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// A new isolated context (own cookies and storage); its pages share them with each other.
    QCoro::Task<std::shared_ptr<BrowserContext>> new_context(ContextOptions options);
    QCoro::Task<std::shared_ptr<BrowserContext>> new_context();
    /// The contexts that are still open.
    std::vector<std::shared_ptr<BrowserContext>> contexts() const;
    /// Closes every context and Chromium itself; idempotent.
    QCoro::Task<> close();

    bool is_connected() const;
    /// "HeadlessChrome/156.0.8078.149" and the like.
    QString product() const { return product_; }
    /// "156.0.8078.149".
    QString version() const;
    /// Chromium's own user agent (what pages see without an override).
    QString default_user_agent() const { return user_agent_; }
    qint64 pid() const;
    QString profile_dir() const;
    /// The browser-level DevTools session (`Target.*`, `Browser.*` commands and events).
    std::shared_ptr<Session> session() const;
    std::shared_ptr<Connection> connection() const { return connection_; }

private:
    friend class BrowserContext;

    QCoro::Task<> initialise(Millis first_reply_timeout);
    void on_attached(const Json& params);
    void on_disconnected(const QString& reason);
    void forget_context(const std::string& id);

    std::unique_ptr<ChromiumProcess> process_;
    std::shared_ptr<Connection> connection_;
    std::map<std::string, std::shared_ptr<BrowserContext>> contexts_;
    QString product_;
    QString user_agent_;
    bool closed_ = false;
};

} // namespace orvane::browser
