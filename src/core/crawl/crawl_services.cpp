/*
 * Keeps one process-wide set of crawl services behind a mutex, with defaults that forward to
 * `OrgService` and the telemetry service; readers receive a copy, so services installed later do
 * not change those a crawl already holds.
 */
#include "core/crawl/crawl_services.h"

#include "core/cloud/org_service.h"
#include "core/diagnostics/telemetry.h"

#include <mutex>

namespace orvane {

namespace {

std::mutex& services_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Does no locking itself, so callers hold `services_mutex` while they use the reference.
CrawlServices& services_slot()
{
    static CrawlServices services{std::make_shared<SiteAccessDirectory>(), std::make_shared<CrawlTelemetry>()};
    return services;
}

} // namespace

QCoro::Task<bool> SiteAccessDirectory::has_site_access(QString url)
{
    co_return co_await OrgService::instance().has_site_access(std::move(url));
}

QCoro::Task<nlohmann::ordered_json> SiteAccessDirectory::get_current_orgs()
{
    co_return co_await OrgService::instance().get_current_orgs();
}

void CrawlTelemetry::record_crawl(const nlohmann::ordered_json& properties)
{
    telemetry().record_crawl(properties);
}

CrawlServices crawl_services()
{
    std::lock_guard lock(services_mutex());
    return services_slot();
}

void set_crawl_services(CrawlServices services)
{
    std::lock_guard lock(services_mutex());
    // A null member selects the default, which keeps null pointers out of the slot.
    if (!services.directory) {
        services.directory = std::make_shared<SiteAccessDirectory>();
    }
    if (!services.telemetry) {
        services.telemetry = std::make_shared<CrawlTelemetry>();
    }
    services_slot() = std::move(services);
}

} // namespace orvane
