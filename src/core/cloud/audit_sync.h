#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace orvane {

class AuditAggregator;

/**
 * Cloud sync without a window: the audit summary record of a crawl, and the upload of one audit to
 * the site that its URL belongs to. The desktop's sync button and the headless runner both go
 * through here, so the workspace receives the same document from either.
 */
namespace audit_sync {

using Json = nlohmann::ordered_json;

/// Unmanaged vendors sent with one audit: the most severe first.
inline constexpr std::size_t MAX_UNMANAGED_SENT = 20;

/**
 * The audit summary record of the aggregator's current state. `url` is the audited page's URL (the
 * last one processed), `crawl_mode` the mode's display text ("Single Page Audit" or "Full Site
 * Crawl"). The crawl's duration is not measured by the callers and is sent as 0.
 */
Json build_audit_summary(const AuditAggregator& aggregator, const QString& url, long long pages_crawled,
                         const QString& crawl_mode);

/// Where an audit of a URL would go, and whether the signed-in user may store it there.
struct SiteTarget {
    enum class Kind {
        /// A registered site whose organisation role may write audits.
        Writable,
        /// No site of the user's organisations or assignments has this URL's host.
        NotRegistered,
        /// A registered site, but the user's role there cannot store audits.
        ReadOnly,
    };
    Kind kind = Kind::NotRegistered;
    QString org_id;
    QString site_id;
    QString site_url;
    QString role;
    /// Why nothing will be stored (empty for a writable site), in the words the desktop uses.
    QString reason;
};

/// Finds the site of `url` through the directory (never throws; a failed lookup is "not registered").
QCoro::Task<SiteTarget> resolve_site(QString url);

/**
 * Stores the summary under the target's site (which must be writable). Returns the result record of
 * the upload ({success, audit_id} or {success false, error}) and logs "Audit synced to cloud: {id}"
 * on success.
 */
QCoro::Task<Json> upload(SiteTarget target, Json summary);

} // namespace audit_sync
} // namespace orvane
