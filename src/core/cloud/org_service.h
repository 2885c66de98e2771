#pragma once

#include "core/cloud/user_service.h"

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane {

/**
 * The organisation and site directory of the signed-in user, read from Firestore with the user's ID
 * token: organisations with the user's role, the registered sites ("properties") each role may see,
 * whether a URL belongs to one of them, and the upload of audit summaries.
 *
 * Process-wide single instance (not a QObject). The asynchronous operations may run on any thread with
 * an event loop and never throw: failures are logged and become an empty list, null, false or a result
 * record with `success` false. The current organisation is GUI-thread state.
 */
class OrgService {
public:
    using Json = nlohmann::ordered_json;

    /// Most comparison values one "IN" filter may hold.
    static constexpr int IN_FILTER_LIMIT = 30;
    /// Documents asked for per page when listing an organisation's sites.
    static constexpr int SITES_PAGE_SIZE = 100;
    static constexpr double ORGS_CACHE_MINUTES = 5;
    static constexpr double SITES_CACHE_MINUTES_WRITER = 10;
    static constexpr double SITES_CACHE_MINUTES_CLIENT = 5;

    static OrgService& instance();
    /// Tests only: drop the instance (current organisation and counters included).
    static void reset_for_tests();

    QCoro::Task<Json> get_user_organizations();
    QCoro::Task<Json> get_current_orgs();
    QCoro::Task<Json> get_org_sites(QString org_id);
    /// The site access record of the site that `site_url` belongs to, or null.
    QCoro::Task<Json> get_site_by_url(QString site_url);
    QCoro::Task<bool> has_site_access(QString site_url);
    QCoro::Task<bool> is_url_in_any_org_site(QString url);
    /// Stores an audit summary as a new document of the site's audits; returns the result record.
    QCoro::Task<Json> save_audit_result(QString org_id, QString site_id, Json audit_data);

    /// Runs `is_url_in_any_org_site` to completion on a nested event loop of the calling thread.
    bool is_url_in_any_org_site_sync(const QString& url);

    void set_current_org(const Json& org_data);
    Json get_current_org() const;
    std::optional<QString> current_org_id() const;
    QString get_current_user_role() const;
    bool can_current_user_write_to_firestore() const;
    QString get_current_org_role() const;
    bool is_current_user_owner_or_admin() const;
    std::pair<bool, QString> can_current_user_add_site() const;
    void clear_cache();

    /// The normalised domain of a URL: its authority part, lower-cased, every "www." removed; empty
    /// when the text has no authority part.
    static QString _get_domain(const QString& url);
    /// Roles that may write audits and list every site of an organisation.
    static bool is_writer_role(const QString& role);
    /// The cache key of the site list that `user_id` may see in `org_id`: a list read under one user's
    /// role is never given to another.
    static std::string sites_cache_key(const QString& user_id, const QString& org_id);

    /**
     * The typed fields of the audit document for an audit summary, in their stored order, dated `now`.
     * Throws std::invalid_argument for an input value that cannot be read as a whole number.
     */
    static Json build_audit_fields(const QString& org_id, const QString& site_id, const Json& audit_data,
                                   const QDateTime& now);
    /// "audit_" and the date and time as yyyyMMdd_HHmmss.
    static QString audit_id_for(const QDateTime& now);
    /// Local ISO 8601 time without zone; microseconds after a point unless zero.
    static QString iso_local(const QDateTime& now);

    /// Requests sent to the directory service since start (figures and tests).
    int requests_sent() const { return requests_.load(); }

private:
    OrgService() = default;

    std::optional<QByteArray> _get_headers();
    /// Caches a list read for `session` (zero minutes: not cached) unless the session ended during the
    /// reads; false when it did, and the list must not be handed out either.
    static bool keep_for_session(const UserService::Session& session, const std::string& cache_key,
                                 const Json& list, double ttl_minutes);
    std::optional<QString> uid() const;
    QCoro::Task<std::optional<QString>> _get_user_role_in_org(QString org_id, QByteArray authorization);
    QCoro::Task<Json> _fetch_all_org_sites(QString org_id, QByteArray authorization);
    QCoro::Task<Json> _get_client_allowed_sites(QString org_id, QString user_id, QByteArray authorization);
    QCoro::Task<Json> _fetch_specific_sites(QString org_id, Json site_ids, QByteArray authorization);
    QCoro::Task<Json> _check_org_level_access(QString target_domain);
    QCoro::Task<Json> _get_single_site(QString org_id, QString site_id, QByteArray authorization);
    QCoro::Task<Json> _check_client_assignments(QString target_domain, QString user_id, QByteArray authorization);

    struct Reply {
        int status = 0;
        Json body;
        bool parsed = false;
        QByteArray raw;
    };
    /// One request; throws std::runtime_error on a network failure or time-out.
    QCoro::Task<Reply> request(QByteArray method, QString path, QByteArray authorization, Json body,
                               std::chrono::milliseconds timeout);
    QCoro::Task<Reply> get(QString path, QByteArray authorization, std::chrono::milliseconds timeout);
    QCoro::Task<Reply> run_query(const Json& query, QByteArray authorization);

    mutable std::mutex current_mutex_;
    std::optional<Json> current_org_;
    std::optional<QString> current_org_id_;
    std::atomic<int> requests_{0};
};

} // namespace orvane
