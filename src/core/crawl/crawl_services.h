#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <memory>

namespace orvane {

/**
 * What the crawl asks of the organisation directory: may the signed-in user audit a site, and
 * which organisations does the user belong to. The default asks `OrgService`; with nobody signed in
 * it answers "no access" and no organisations without reaching the network.
 */
class SiteAccessDirectory {
public:
    virtual ~SiteAccessDirectory() = default;
    virtual QCoro::Task<bool> has_site_access(QString url);
    virtual QCoro::Task<nlohmann::ordered_json> get_current_orgs();
};

/// Where the crawl reports its figures when it ends. The default passes them to the telemetry service.
class CrawlTelemetry {
public:
    virtual ~CrawlTelemetry() = default;
    virtual void record_crawl(const nlohmann::ordered_json& properties);
};

/// The services the crawl engine calls out to; installed once at start-up, read by each crawl.
struct CrawlServices {
    std::shared_ptr<SiteAccessDirectory> directory;
    std::shared_ptr<CrawlTelemetry> telemetry;
};

CrawlServices crawl_services();
void set_crawl_services(CrawlServices services);

} // namespace orvane
