#pragma once

#include "core/consent/consent_report.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::consent {

/**
 * One crawl of a consent-aware run: its consent action, the pages it must visit (none: the crawl
 * finds its own), and what it reports beside its page results, namely the raw page records, whose
 * requests carry their consent states, and what the consent step did on each page.
 *
 * The observers run on the crawl thread while the crawl lives; everything else is read once the
 * crawl has ended. A pass must outlive the crawl it observes.
 */
class Pass {
public:
    using Json = nlohmann::ordered_json;
    using RecordObserver = std::function<void(const Json&)>;
    using StepObserver = std::function<void(const QString& url, std::string_view outcome, const QString& selector)>;

    explicit Pass(Action action, std::vector<QString> page_list = {});
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    Action action() const { return action_; }
    /// The pages the crawl visits, in this order, following no links; empty: the crawl's own.
    const std::vector<QString>& page_list() const { return page_list_; }
    /// For the crawl's raw page observer.
    RecordObserver record_observer();
    /// For the crawl's consent step observer.
    StepObserver step_observer();

    /// The URLs of the pages the crawl audited, in the order their records came.
    std::vector<QString> audited_pages() const;
    /// Adds the crawl to a report: its run, its pages, then the consent step of each page it audited.
    void add_to(ReportBuilder& builder) const;

private:
    Action action_;
    std::vector<QString> page_list_;
    mutable std::mutex mutex_;
    std::vector<Json> records_;
    std::vector<PageStep> steps_;
};

/**
 * A consent comparison of one site: a crawl refusing consent, then a crawl accepting it over exactly
 * the pages the first one audited. Each crawl runs in a browser of its own (a fresh browser context)
 * with the limits of the user's crawl (a guest's page limit holds for each). The caller runs the
 * crawls; this decides what each crawl is and builds the report of those run.
 */
class Comparison {
public:
    Comparison(std::string base_domain, std::string user_agent);

    /// The first crawl.
    Pass& refusing() { return *refusing_; }
    /// The second crawl, once the first has ended: its pages are those the first audited. Null when
    /// the first audited none, as there is then nothing to compare with.
    Pass* accepting();
    /// The report of the crawls run so far (the refusing one alone when no second crawl ran).
    Report report() const;

private:
    std::string base_domain_;
    std::string user_agent_;
    std::unique_ptr<Pass> refusing_;
    std::unique_ptr<Pass> accepting_;
};

} // namespace orvane::consent
