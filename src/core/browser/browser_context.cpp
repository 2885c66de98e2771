#include "core/browser/browser_context.h"

#include "core/browser/browser.h"
#include "core/browser/browser_error.h"
#include "core/browser/page.h"
#include "core/browser/session.h"

#include <algorithm>

namespace orvane::browser {

std::shared_ptr<BrowserContext> BrowserContext::create(std::weak_ptr<Browser> browser,
                                                       std::shared_ptr<Connection> connection, std::string id,
                                                       ContextOptions options, Json user_agent_override)
{
    return std::make_shared<BrowserContext>(Token{}, std::move(browser), std::move(connection), std::move(id),
                                            std::move(options), std::move(user_agent_override));
}

BrowserContext::BrowserContext(Token, std::weak_ptr<Browser> browser, std::shared_ptr<Connection> connection,
                               std::string id, ContextOptions options, Json user_agent_override)
    : browser_(std::move(browser)), connection_(std::move(connection)), id_(std::move(id)),
      options_(std::move(options)), user_agent_override_(std::move(user_agent_override))
{}

QCoro::Task<std::shared_ptr<Page>> BrowserContext::new_page()
{
    if (closed_) {
        throw already_closed_error("BrowserContext.new_page");
    }
    auto self = shared_from_this();
    auto root = connection_->root();
    auto create = root->call("Target.createTarget", Json{{"url", "about:blank"}, {"browserContextId", id_}});
    const Json created = co_await create;
    const std::string target_id = created.value("targetId", std::string());

    const auto find = [this, &target_id]() -> std::shared_ptr<Page> {
        for (const auto& page : pages_) {
            if (page->target_id() == target_id) {
                return page;
            }
        }
        return nullptr;
    };
    // The paused target usually attaches before the reply arrives, but not always.
    auto page = find();
    if (!page && !closed_) {
        auto attached = root->wait_for_event("Target.attachedToTarget", [target_id](const Json& params) {
            const auto info = params.find("targetInfo");
            return info != params.end() && info->is_object() && info->value("targetId", std::string()) == target_id;
        });
        co_await attached;
        page = find();
    }
    if (!page || closed_) {
        root->call("Target.closeTarget", Json{{"targetId", target_id}});
        throw already_closed_error("BrowserContext.new_page");
    }
    auto ready = page->ready();
    try {
        co_await ready;
    } catch (const BrowserError&) {
        page->close(); // Not half-configured pages left behind; the failure is what the caller hears.
        throw;
    }
    co_return page;
}

std::shared_ptr<Page> BrowserContext::adopt_page(const std::shared_ptr<Session>& session)
{
    auto page = Page::create(weak_from_this(), connection_, session, options_.default_timeout);
    pages_.push_back(page);
    page->configure(options_, user_agent_override_);
    return page;
}

std::vector<std::shared_ptr<Page>> BrowserContext::pages() const
{
    return pages_;
}

void BrowserContext::forget_page(const std::string& target_id)
{
    pages_.erase(std::remove_if(pages_.begin(), pages_.end(),
                                [&target_id](const auto& page) { return page->target_id() == target_id; }),
                 pages_.end());
}

void BrowserContext::mark_closed(const QString& reason)
{
    if (closed_) {
        return;
    }
    closed_ = true;
    auto pages = std::move(pages_);
    pages_.clear();
    for (auto& page : pages) {
        page->mark_closed(reason);
    }
}

QCoro::Task<> BrowserContext::close()
{
    if (closed_) {
        co_return;
    }
    auto self = shared_from_this();
    mark_closed(QStringLiteral("context has been closed"));
    if (auto browser = browser_.lock()) {
        browser->forget_context(id_);
    }
    if (connection_->is_closed()) {
        co_return;
    }
    auto dispose = connection_->root()->call("Target.disposeBrowserContext", Json{{"browserContextId", id_}});
    try {
        co_await dispose;
    } catch (const BrowserError&) {
        // Already gone with the browser.
    }
}

} // namespace orvane::browser
