/*
 * Records what a refusing and an accepting crawl observe and merges both into one report.
 * Observers append page records and consent steps to their Pass under its mutex; the pages audited
 * by the refusing pass then become the page list of the accepting one. The report adds the
 * refusing run first.
 */
#include "core/consent/consent_compare.h"

#include <set>

namespace orvane::consent {

Pass::Pass(Action action, std::vector<QString> page_list) : action_(action), page_list_(std::move(page_list)) {}

Pass::RecordObserver Pass::record_observer()
{
    return [this](const Json& record) {
        const std::lock_guard lock(mutex_);
        records_.push_back(record);
    };
}

Pass::StepObserver Pass::step_observer()
{
    return [this](const QString& url, std::string_view outcome, const QString& selector) {
        const std::lock_guard lock(mutex_);
        // The outcome view is copied, as its text may not outlive the call.
        steps_.push_back(PageStep{url.toStdString(), std::string(outcome), selector.toStdString()});
    };
}

// A record without a "url" contributes an empty string, and repeated URLs are kept.
std::vector<QString> Pass::audited_pages() const
{
    const std::lock_guard lock(mutex_);
    std::vector<QString> pages;
    pages.reserve(records_.size());
    for (const Json& record : records_) {
        pages.push_back(QString::fromStdString(record.value("url", std::string())));
    }
    return pages;
}

void Pass::add_to(ReportBuilder& builder) const
{
    const std::lock_guard lock(mutex_);
    builder.begin_run(action_);
    std::set<std::string> audited;
    for (const Json& record : records_) {
        builder.add_page(record);
        audited.insert(record.value("url", std::string()));
    }
    // A step of a page whose capture failed afterwards belongs to no audited page.
    for (const PageStep& step : steps_) {
        if (audited.count(step.url)) {
            builder.add_step(step.url, step.outcome, step.selector);
        }
    }
}

Comparison::Comparison(std::string base_domain, std::string user_agent)
    : base_domain_(std::move(base_domain)), user_agent_(std::move(user_agent)),
      refusing_(std::make_unique<Pass>(Action::refuse))
{}

Pass* Comparison::accepting()
{
    if (!accepting_) {
        std::vector<QString> pages = refusing_->audited_pages();
        // An empty page list would make the second crawl find its own pages. Nothing is stored, so
        // a later call checks again.
        if (pages.empty()) {
            return nullptr;
        }
        // The list is fixed here; later calls return this same pass.
        accepting_ = std::make_unique<Pass>(Action::accept, std::move(pages));
    }
    return accepting_.get();
}

Report Comparison::report() const
{
    ReportBuilder builder(base_domain_, user_agent_);
    refusing_->add_to(builder);
    // True once accepting() has created the pass, even if its crawl recorded nothing.
    if (accepting_) {
        accepting_->add_to(builder);
    }
    return builder.build();
}

} // namespace orvane::consent
