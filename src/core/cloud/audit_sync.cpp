/*
 * Prepares the cloud copy of an audit and stores it under the site that the audited URL belongs
 * to. A caller builds the summary, asks resolve_site for a target and hands both to upload if the
 * target is writable. Exceptions from the directory calls are caught here and become an
 * unregistered target or a failed result record.
 */
#include "core/cloud/audit_sync.h"

#include "core/aggregator/aggregator.h"
#include "core/cloud/org_service.h"
#include "core/json_text.h"
#include "core/logger.h"

#include <QDateTime>

#include <exception>

namespace orvane::audit_sync {

Json build_audit_summary(const AuditAggregator& aggregator, const QString& url, long long pages_crawled,
                         const QString& crawl_mode)
{
    // Starts as an explicit array, so an audit without unmanaged tags sends [] and not null.
    Json unmanaged = Json::array();
    for (const Json& tag : aggregator.get_unmanaged_tags_details()) {
        // Tested before adding: with 25 tags the loop stops at the 21st and 20 are sent. Which
        // ones are kept depends on the aggregator's order.
        if (unmanaged.size() == MAX_UNMANAGED_SENT) {
            break;
        }
        // The defaults stand in for missing keys only. They are Json values, so a key that is
        // present keeps whatever type it has.
        unmanaged.push_back(Json{{"name", tag.value("name", Json("Unknown"))},
                                 {"occurrences", tag.value("pages_count", Json(1))},
                                 {"severity", tag.value("severity", Json(7))},
                                 {"url", tag.value("url", Json(""))}});
    }
    return Json{{"url", url.toStdString()},
                {"pages_crawled", pages_crawled},
                {"total_scripts", aggregator.total_scripts()},
                {"duration_seconds", 0},
                {"crawl_mode", crawl_mode.toStdString()},
                {"pillar_summary", aggregator.get_pillar_summary()},
                {"active_stack", aggregator.get_active_stack_vendors()},
                {"unmanaged_vendors", unmanaged},
                {"timestamp", OrgService::iso_local(QDateTime::currentDateTime()).toStdString()}};
}

QCoro::Task<SiteTarget> resolve_site(QString url)
{
    SiteTarget target;
    Json found;
    try {
        found = co_await OrgService::instance().get_site_by_url(url);
    } catch (const std::exception& error) {
        // The directory turns its own failures into null; anything else counts as no site either.
        logger().log(QStringLiteral("Site lookup failed: ") + QString::fromStdString(error.what()), LogLevel::Warning);
    }
    // After a failed lookup found is still null and lands here as well; kind already defaults to
    // NotRegistered.
    if (!found.is_object() || member_text(found, "site_id").isEmpty()) {
        target.reason = QStringLiteral("The URL '%1' is not registered in your workspace.").arg(url);
        co_return target;
    }
    target.org_id = member_text(found, "org_id");
    target.site_id = member_text(found, "site_id");
    target.site_url = member_text(found, "site_url");
    target.role = member_text(found, "role");
    // The site's details are filled in for a read-only target too, so the caller can still name
    // the site and role.
    if (OrgService::is_writer_role(target.role)) {
        target.kind = SiteTarget::Kind::Writable;
    } else {
        target.kind = SiteTarget::Kind::ReadOnly;
        target.reason = QStringLiteral("Your role '%1' cannot save audits.").arg(target.role);
    }
    co_return target;
}

QCoro::Task<Json> upload(SiteTarget target, Json summary)
{
    Json result;
    try {
        // The target's kind is not examined here; the caller must have checked that it is
        // Writable.
        result = co_await OrgService::instance().save_audit_result(target.org_id, target.site_id, std::move(summary));
    } catch (const std::exception& error) {
        // Gives a thrown error the shape of a refused upload, so callers have one kind of result
        // to read.
        result = Json{{"success", false}, {"error", error.what()}};
    }
    if (result.value("success", false)) {
        logger().log(QStringLiteral("Audit synced to cloud: %1").arg(member_text(result, "audit_id")));
    }
    co_return result;
}

} // namespace orvane::audit_sync
