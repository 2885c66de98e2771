#include "core/browser/browser.h"

#include "core/browser/browser_context.h"
#include "core/browser/browser_error.h"
#include "core/browser/chromium_process.h"
#include "core/browser/page.h"
#include "core/browser/session.h"
#include "core/browser/transport.h"
#include "core/browser/user_agent.h"

namespace orvane::browser {

namespace {

constexpr Millis CLOSE_REPLY_TIMEOUT{3000};
constexpr Millis EXIT_TIMEOUT{3000};

QString qstring_of(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

QCoro::Task<std::shared_ptr<Browser>> Browser::launch(LaunchOptions options)
{
    const QString executable = options.executable;
    if (executable.isEmpty()) {
        throw BrowserError(ErrorKind::Launch,
                           QStringLiteral("Chromium was not found. Install it with the system's package manager "
                                          "or set ORVANE_CHROMIUM_PATH to its executable."));
    }
    auto process = ChromiumProcess::start(executable, options.args, options.headless);
    auto connection =
        Connection::create(process->take_transport(), options.protocol_timeout, std::move(options.log_sink));
    auto browser = std::make_shared<Browser>(Token{}, std::move(process), connection);
    auto initialising = browser->initialise(options.timeout);
    try {
        co_await initialising;
    } catch (const BrowserError& error) {
        const QString tail = browser->process_->stderr_tail();
        browser->on_disconnected(QStringLiteral("launch failed"));
        QString message =
            QStringLiteral("Failed to launch Chromium (%1): %2").arg(executable, QString::fromUtf8(error.what()));
        if (!tail.isEmpty()) {
            message += QStringLiteral("\n") + tail;
        }
        throw BrowserError(ErrorKind::Launch, message);
    }
    browser->connection_->log(
        LogLevel::Debug, QStringLiteral("Chromium %1 started (pid %2)").arg(browser->version()).arg(browser->pid()));
    co_return browser;
}

Browser::Browser(Token, std::unique_ptr<ChromiumProcess> process, std::shared_ptr<Connection> connection)
    : process_(std::move(process)), connection_(std::move(connection))
{}

Browser::~Browser()
{
    closed_ = true;
    on_disconnected(QStringLiteral("browser has been closed"));
}

QCoro::Task<> Browser::initialise(Millis first_reply_timeout)
{
    std::weak_ptr<Browser> weak = weak_from_this();
    connection_->on_closed([weak](const QString& reason) {
        if (auto self = weak.lock()) {
            self->on_disconnected(reason);
        }
    });
    QObject::connect(process_->process(), &QProcess::finished, process_->process(), [weak](int code) {
        if (auto self = weak.lock()) {
            self->connection_->close(QStringLiteral("browser process exited with code %1").arg(code));
        }
    });
    auto root = connection_->root();
    root->on("Target.attachedToTarget", [weak](const Json& params) {
        if (auto self = weak.lock()) {
            self->on_attached(params);
        }
    });

    auto get_version = root->call("Browser.getVersion", Json::object(), first_reply_timeout);
    const Json version = co_await get_version;
    product_ = qstring_of(version, "product");
    user_agent_ = qstring_of(version, "userAgent");
    auto discover = root->call("Target.setDiscoverTargets", Json{{"discover", true}});
    co_await discover;
    auto auto_attach = root->call("Target.setAutoAttach",
                                  Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    co_await auto_attach;
}

QString Browser::version() const
{
    return product_.section(QLatin1Char('/'), 1);
}

qint64 Browser::pid() const
{
    return process_->pid();
}

QString Browser::profile_dir() const
{
    return process_->profile_dir();
}

std::shared_ptr<Session> Browser::session() const
{
    return connection_->root();
}

bool Browser::is_connected() const
{
    return !closed_ && !connection_->is_closed();
}

QCoro::Task<std::shared_ptr<BrowserContext>> Browser::new_context()
{
    auto creating = new_context(ContextOptions{});
    co_return co_await creating;
}

QCoro::Task<std::shared_ptr<BrowserContext>> Browser::new_context(ContextOptions options)
{
    if (!is_connected()) {
        throw already_closed_error("Browser.new_context");
    }
    auto self = shared_from_this();
    auto root = connection_->root();
    auto create = root->call("Target.createBrowserContext", Json{{"disposeOnDetach", true}});
    const Json created = co_await create;
    const std::string id = created.value("browserContextId", std::string());
    Json user_agent;
    if (!options.user_agent.isEmpty() || !options.accept_language.isEmpty()) {
        user_agent = user_agent_override(options.user_agent.isEmpty() ? user_agent_ : options.user_agent, version(),
                                         options.accept_language);
    }
    auto context = BrowserContext::create(weak_from_this(), connection_, id, std::move(options), std::move(user_agent));
    contexts_.emplace(id, context);
    auto deny_downloads =
        root->call("Browser.setDownloadBehavior", Json{{"behavior", "deny"}, {"browserContextId", id}});
    co_await deny_downloads;
    co_return context;
}

std::vector<std::shared_ptr<BrowserContext>> Browser::contexts() const
{
    std::vector<std::shared_ptr<BrowserContext>> open;
    for (const auto& [id, context] : contexts_) {
        if (!context->is_closed()) {
            open.push_back(context);
        }
    }
    return open;
}

void Browser::forget_context(const std::string& id)
{
    contexts_.erase(id);
}

void Browser::on_attached(const Json& params)
{
    const auto found = params.find("targetInfo");
    if (found == params.end() || !found->is_object()) {
        return;
    }
    const Json& info = *found;
    const std::string session_id = params.value("sessionId", std::string());
    const std::string target_id = info.value("targetId", std::string());
    const std::string type = info.value("type", std::string());
    auto session = connection_->session(session_id);
    if (!session) {
        return;
    }
    auto root = connection_->root();

    const auto context = contexts_.find(info.value("browserContextId", std::string()));
    if (type == "shared_worker" && context != contexts_.end()) {
        // Shared workers attach here only, not below the pages that use them: the newest page of
        // the worker's origin that watches its children takes it and keeps it attached.
        const auto pages = context->second->pages();
        for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
            if ((*page)->claim_shared_worker(session, info)) {
                const Json& user_agent = context->second->user_agent_override_;
                if (!user_agent.is_null()) {
                    session->call("Network.setUserAgentOverride", user_agent);
                }
                session->call("Runtime.runIfWaitingForDebugger");
                return;
            }
        }
    }
    if (type != "page") {
        // Service and shared workers: they keep the context's user agent only while attached.
        const Json* user_agent = context != contexts_.end() ? &context->second->user_agent_override_ : nullptr;
        if (user_agent && !user_agent->is_null()) {
            session->call("Network.setUserAgentOverride", *user_agent);
        }
        if (params.value("waitingForDebugger", false)) {
            session->call("Runtime.runIfWaitingForDebugger");
        }
        if (!user_agent || user_agent->is_null()) {
            root->call("Target.detachFromTarget", Json{{"sessionId", session_id}});
        }
        return;
    }
    for (const auto& [id, candidate] : contexts_) {
        for (const auto& page : candidate->pages()) {
            if (page->target_id() == target_id) {
                return; // A further session on a page we already drive (`Page::new_cdp_session`).
            }
        }
    }
    const bool popup = !info.value("openerId", std::string()).empty();
    if (popup || context == contexts_.end() || context->second->is_closed()) {
        // Pop-ups and pages we did not open are closed. A pop-up may share its opener's renderer,
        // which stays frozen (and with it the click that opened it) while the pop-up waits for us:
        // let it run first.
        connection_->log(LogLevel::Debug, QStringLiteral("Closing unrequested page %1")
                                              .arg(QString::fromStdString(info.value("url", std::string()))));
        session->call("Runtime.runIfWaitingForDebugger");
        root->call("Target.closeTarget", Json{{"targetId", target_id}});
        return;
    }
    context->second->adopt_page(session);
}

void Browser::on_disconnected(const QString& reason)
{
    for (auto& [id, context] : contexts_) {
        context->mark_closed(reason);
    }
    contexts_.clear();
    connection_->close(reason);
    process_->terminate();
}

QCoro::Task<> Browser::close()
{
    if (closed_) {
        co_return;
    }
    closed_ = true;
    auto self = shared_from_this();
    const QString reason = QStringLiteral("browser has been closed");
    for (auto& [id, context] : contexts_) {
        context->mark_closed(reason);
    }
    contexts_.clear();
    if (!connection_->is_closed()) {
        auto closing = connection_->root()->call("Browser.close", Json::object(), CLOSE_REPLY_TIMEOUT);
        try {
            co_await closing;
        } catch (const BrowserError&) {
            // Chromium often exits before its reply makes it through the pipe.
        }
        auto exited = process_->wait_for_exit(EXIT_TIMEOUT);
        co_await exited;
    }
    on_disconnected(reason);
}

} // namespace orvane::browser
