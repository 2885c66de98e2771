#pragma once

#include "core/browser/connection.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane::browser {

class Browser;
class Page;
class Session;

/// Settings that hold for every page of a context.
struct ContextOptions {
    /// Empty: Chromium's own user agent.
    QString user_agent;
    /// Accept-Language header and navigator.languages as a plain list ("de-DE,de"); Chromium adds
    /// the q-values itself. Empty: Chromium's own.
    QString accept_language;
    /// A real viewport, so that layout, visibility and clicks behave as on a desktop screen.
    int viewport_width = 1366;
    int viewport_height = 768;
    /// The deadline of page operations that are not given one (navigation, evaluation, clicks).
    Millis default_timeout{30000};
};

/**
 * An isolated browser context (`Target.createBrowserContext`): pages opened in it share cookies,
 * storage and cache with each other and with nothing else. Downloads are denied.
 *
 * Chromium has no context-wide user agent, so the override is applied to every page as it attaches,
 * before the page runs any script. Closing the context fails the pending calls of all its pages.
 */
class BrowserContext : public std::enable_shared_from_this<BrowserContext> {
    struct Token {};

public:
    BrowserContext(Token, std::weak_ptr<Browser> browser, std::shared_ptr<Connection> connection, std::string id,
                   ContextOptions options, Json user_agent_override);
    BrowserContext(const BrowserContext&) = delete;
    BrowserContext& operator=(const BrowserContext&) = delete;

    /// Opens a blank page, configured and ready to navigate.
    QCoro::Task<std::shared_ptr<Page>> new_page();
    /// The open pages in the order they were created.
    std::vector<std::shared_ptr<Page>> pages() const;
    /// Closes every page and disposes of the context; idempotent.
    QCoro::Task<> close();

    bool is_closed() const { return closed_; }
    const std::string& id() const { return id_; }
    const ContextOptions& options() const { return options_; }
    std::shared_ptr<Browser> browser() const { return browser_.lock(); }

private:
    friend class Browser;
    friend class Page;

    static std::shared_ptr<BrowserContext> create(std::weak_ptr<Browser> browser,
                                                  std::shared_ptr<Connection> connection, std::string id,
                                                  ContextOptions options, Json user_agent_override);
    /// A page target of this context attached; returns the page, already being configured.
    std::shared_ptr<Page> adopt_page(const std::shared_ptr<Session>& session);
    void forget_page(const std::string& target_id);
    void mark_closed(const QString& reason);

    std::weak_ptr<Browser> browser_;
    std::shared_ptr<Connection> connection_;
    std::string id_;
    ContextOptions options_;
    /// `Emulation/Network.setUserAgentOverride` parameters for every target of the context; null
    /// when Chromium's own user agent is kept.
    Json user_agent_override_;
    std::vector<std::shared_ptr<Page>> pages_;
    bool closed_ = false;
};

} // namespace orvane::browser
