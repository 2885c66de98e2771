/*
 * Finds out which organisations and sites the signed-in user can reach, using Firestore requests
 * and a cache keyed by user. Organisations come from the user's memberships; the role in each then
 * decides whether all of its sites or only assigned ones are fetched, and a URL lookup searches
 * those lists before the direct site assignments. Results pass through keep_for_session before
 * they are returned, because the user can change while a request is pending. Most failures are
 * logged and turn into an empty list or null, so callers cannot tell them from "nothing found".
 * Apart from this, the class holds a current organisation behind its own mutex and answers role
 * questions from it without a request.
 */
#include "core/cloud/org_service.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/cache_manager.h"
#include "core/cloud/cloud_endpoints.h"
#include "core/cloud/firestore_codec.h"
#include "core/cloud/user_service.h"
#include "core/json_input.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/net/http_client.h"

#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QUrlQuery>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Both limits apply to one request, not to a whole operation: a paged list or a run of single
// fetches can take several times as long.
constexpr auto LOOKUP_TIMEOUT = 5000ms;
constexpr auto SITES_TIMEOUT = 10000ms;

// Guards creation and removal of the single instance, not the calls made on it.
std::mutex slot_mutex;
std::unique_ptr<OrgService> slot;

void log_at(LogLevel level, const QString& message)
{
    logger().log(message, level);
}

QString what_of(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

// Gives empty text when the answer has no usable name, so last_segment also ends up empty and does
// not throw.
std::string document_name(const Json& document)
{
    if (document.is_object()) {
        if (auto it = document.find("name"); it != document.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    return {};
}

QString last_segment(const Json& document)
{
    return QString::fromStdString(firestore::_extract_document_id(document_name(document)).value_or(std::string()));
}

// A slash is encoded too, so "a/b" becomes "a%2Fb" and an id cannot add a segment to the request
// path.
QString encoded(const QString& segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

Json string_value(const QString& text)
{
    return Json{{"stringValue", text.toStdString()}};
}

// The id is passed in separately because it comes from the document's name or the request, not
// from its decoded fields. The domain is worked out once here and kept in the record.
Json site_record(const QString& id, const Json& decoded)
{
    const QString url = member_text(decoded, "url");
    Json record{{"id", id.toStdString()},
                {"url", url.toStdString()},
                {"name", member_text(decoded, "name").toStdString()},
                {"domain", OrgService::_get_domain(url).toStdString()}};
    // The web app may stamp sites with their last audit; the panel shows it where present.
    if (const QString last_audit = member_text(decoded, "last_audit"); !last_audit.isEmpty()) {
        record["last_audit"] = last_audit.toStdString();
    }
    return record;
}

} // namespace

OrgService& OrgService::instance()
{
    std::lock_guard lock(slot_mutex);
    if (!slot) {
        slot.reset(new OrgService());
    }
    return *slot;
}

// Destroys the instance, so references handed out by instance() dangle afterwards. No coroutine of
// the old object may still be running.
void OrgService::reset_for_tests()
{
    std::lock_guard lock(slot_mutex);
    slot.reset();
}

// ---- helpers -------------------------------------------------------------------------------------

QString OrgService::_get_domain(const QString& url)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:"));
    QString rest = url;
    if (const auto match = scheme.match(rest); match.hasMatch()) {
        rest = rest.mid(match.capturedLength());
    }
    // Without "//" there is no host part. "example.com/a" therefore gives empty text, and so does
    // "localhost:80/x", where "localhost:" is taken for the scheme.
    if (!rest.startsWith(QStringLiteral("//"))) {
        return {};
    }
    rest = rest.mid(2);
    qsizetype end = rest.size();
    // The host ends at whichever of the three comes first, so "example.com?u=/x" is cut at the
    // question mark and not at the later slash.
    for (const QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0) {
            end = std::min(end, at);
        }
    }
    QString authority = rest.left(end).toLower();
    authority.remove(QStringLiteral("www."));
    return authority;
}

// The comparison is exact and case-sensitive. An empty or unknown role, and also "client" and
// "member", cannot write.
bool OrgService::is_writer_role(const QString& role)
{
    return role == QLatin1String("owner") || role == QLatin1String("admin") || role == QLatin1String("editor");
}

std::optional<QString> OrgService::uid() const
{
    return UserService::instance().get_uid();
}

std::string OrgService::sites_cache_key(const QString& user_id, const QString& org_id)
{
    // A document id never holds a '/', so the two parts cannot run into each other.
    return "org_sites_" + user_id.toStdString() + "/" + org_id.toStdString();
}

// Returns true when the caller may hand out the list. On false the session has ended or changed,
// and the caller must return nothing. A ttl of 0 skips the storing but not the session check.
bool OrgService::keep_for_session(const UserService::Session& session, const std::string& cache_key, const Json& list,
                                  double ttl_minutes)
{
    // Stored first and checked after: a logout moves the session on before it empties the cache, so a
    // list stored for an ended session is either emptied with the cache or removed here.
    if (ttl_minutes > 0) {
        CacheManager::instance().set(cache_key, list, ttl_minutes);
    }
    if (UserService::instance().current_session().generation == session.generation) {
        return true;
    }
    // With a ttl of 0 this call stored nothing, so an entry under the key would not be its own to
    // remove.
    if (ttl_minutes > 0) {
        CacheManager::instance().delete_(cache_key);
    }
    return false;
}

// Gives nullopt both without a user and without a token. Callers fetch the value once and pass it
// to each request of the operation.
std::optional<QByteArray> OrgService::_get_headers()
{
    // Nobody signed in: no user id, and the authentication service need not be touched at all.
    if (!uid()) {
        return std::nullopt;
    }
    const auto token = AuthManager::instance().get_id_token();
    if (!token) {
        return std::nullopt;
    }
    return QByteArray::fromStdString(firestore::bearer(token->toStdString()));
}

// Throws only when the network fails; an HTTP error status comes back in the reply for the caller
// to test. The parameters are taken by value because the coroutine outlives the call expression
// and a reference could dangle across the suspension.
QCoro::Task<OrgService::Reply> OrgService::request(QByteArray method, QString path, QByteArray authorization, Json body,
                                                   std::chrono::milliseconds timeout)
{
    const cloud::CloudEndpoints endpoints = cloud::CloudEndpoints::from_config();
    net::Request request;
    request.method = std::move(method);
    // The path is appended as plain text, so callers must have percent-encoded its segments and
    // supply the leading "/" or ":".
    request.url = QUrl(endpoints.documents_base() + path);
    // A null body means none is sent, which is how get() asks for a plain GET.
    if (!body.is_null()) {
        request.body = QByteArray::fromStdString(body.dump());
        request.content_type = QByteArrayLiteral("application/json");
    }
    request.headers.append({QByteArrayLiteral("Authorization"), authorization});
    request.timeout = timeout;
    // Counted before sending, so requests that fail are included.
    ++requests_;
    // Other code can run during this wait, a logout included. Anything read from the session
    // earlier may be out of date afterwards, which is why lists are checked again before they are
    // returned.
    const net::Response response = co_await net::send_async(net::thread_network_manager(), request);
    if (response.network_error()) {
        throw std::runtime_error(response.error.toStdString());
    }
    Reply reply;
    reply.status = response.status;
    reply.raw = response.body;
    reply.body = parse_external_json(std::string_view(response.body.constData(), std::size_t(response.body.size())));
    reply.parsed = !reply.body.is_discarded();
    // Text that is not JSON becomes null, so later is_object and is_array tests simply fail. The
    // parsed flag still tells it from a body that really was null.
    if (!reply.parsed) {
        reply.body = Json();
    }
    co_return reply;
}

QCoro::Task<OrgService::Reply> OrgService::get(QString path, QByteArray authorization,
                                               std::chrono::milliseconds timeout)
{
    const QByteArray method("GET");
    co_return co_await request(method, path, authorization, Json(), timeout);
}

// The query is held by reference, so the caller must keep it alive until the task is done; the
// callers here await it while it sits in a local variable.
QCoro::Task<OrgService::Reply> OrgService::run_query(const Json& query, QByteArray authorization)
{
    const QByteArray method("POST");
    const QString path(QStringLiteral(":runQuery"));
    co_return co_await request(method, path, authorization, query, LOOKUP_TIMEOUT);
}

// ---- organisations -------------------------------------------------------------------------------

QCoro::Task<OrgService::Json> OrgService::get_user_organizations()
{
    try {
        // User id and generation are taken together before the first wait, so the final check
        // compares against the session that the request was made for.
        const UserService::Session session = UserService::instance().current_session();
        const auto& user_id = session.uid;
        if (!user_id) {
            co_return Json::array();
        }
        const std::string cache_key = "user_orgs_" + user_id->toStdString();
        // An empty stored list counts as a miss. It may stem from batches that failed, and so the
        // question is asked again.
        if (Json cached = CacheManager::instance().get(cache_key); cached.is_array() && !cached.empty()) {
            co_return cached;
        }
        const auto authorization = _get_headers();
        if (!authorization) {
            co_return Json::array();
        }

        const Json members_query = firestore::run_query_body(
            "organization_members", firestore::field_filter("userId", "EQUAL", string_value(*user_id)));
        const Reply members = co_await run_query(members_query, *authorization);
        if (members.status != 200) {
            co_return Json::array();
        }
        // Membership order, one entry per organisation; a later membership of the same organisation
        // overrides the role of an earlier one.
        std::vector<std::string> org_ids;
        // Also serves as the record of ids already seen. The memberships (A, editor), (B, client),
        // (A, admin) give the order A, B with the roles A = admin and B = client.
        std::map<std::string, std::string> roles;
        for (const Json& document : firestore::query_documents(members.body)) {
            const Json member = firestore::_from_firestore(document);
            const std::string org_id = member_text(member, "organizationId").toStdString();
            if (org_id.empty()) {
                continue;
            }
            // Must be tested before the role is assigned below: the assignment creates the entry,
            // and the id would then never reach org_ids.
            if (!roles.contains(org_id)) {
                org_ids.push_back(org_id);
            }
            roles[org_id] = member_text(member, "role", QStringLiteral("member")).toStdString();
        }
        if (org_ids.empty()) {
            co_return Json::array();
        }

        // One "IN" filter holds at most 30 names: ask in batches, then put the answers in membership
        // order. A failed batch yields no documents, like a failed single query.
        const cloud::CloudEndpoints endpoints = cloud::CloudEndpoints::from_config();
        // Keyed by id because the answers need not arrive in the order of the ids in the filter.
        std::map<std::string, Json> found;
        // With 65 ids and a limit of 30, the batches cover the indexes 0 to 29, 30 to 59 and 60 to
        // 64; std::min keeps the last one inside the list.
        for (std::size_t start = 0; start < org_ids.size(); start += IN_FILTER_LIMIT) {
            Json references = Json::array();
            const std::size_t end = std::min(org_ids.size(), start + IN_FILTER_LIMIT);
            for (std::size_t i = start; i < end; ++i) {
                // A filter on __name__ compares references, which need the full resource name and
                // not the bare id. The value is built by hand because encode_value has no
                // reference kind.
                references.push_back(Json{
                    {"referenceValue",
                     endpoints
                         .document_resource_name(QStringLiteral("organizations/") + QString::fromStdString(org_ids[i]))
                         .toStdString()}});
            }
            const Json batch_query = firestore::run_query_body(
                "organizations",
                firestore::field_filter("__name__", "IN", Json{{"arrayValue", Json{{"values", references}}}}));
            // A network failure is different from a refused batch: it throws, and the handler at
            // the end returns an empty list even if earlier batches succeeded.
            const Reply batch = co_await run_query(batch_query, *authorization);
            for (const Json& document : firestore::query_documents(batch.body)) {
                const Json decoded = firestore::_from_firestore(document);
                const std::string org_id = last_segment(document).toStdString();
                // Missing settings, or settings of another type, become an empty object, so
                // readers of the list can count on an object.
                const Json settings = decoded.contains("settings") && decoded["settings"].is_object()
                                          ? decoded["settings"]
                                          : Json::object();
                found[org_id] = Json{{"org_id", org_id},
                                     {"name", member_text(decoded, "name", QStringLiteral("Unknown")).toStdString()},
                                     {"role", roles[org_id]},
                                     {"settings", settings}};
            }
        }
        Json organizations = Json::array();
        // An id without a fetched document is left out, so the result can be shorter than the list
        // of memberships.
        for (const std::string& org_id : org_ids) {
            if (auto it = found.find(org_id); it != found.end()) {
                organizations.push_back(it->second);
            }
        }
        if (!keep_for_session(session, cache_key, organizations, ORGS_CACHE_MINUTES)) {
            log_at(LogLevel::Debug,
                   QStringLiteral("Dropped the organisation list: the signed-in user changed meanwhile"));
            co_return Json::array();
        }
        co_return organizations;
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Batch org fetch error: ") + what_of(error));
        co_return Json::array();
    }
}

QCoro::Task<OrgService::Json> OrgService::get_current_orgs()
{
    co_return co_await get_user_organizations();
}

// ---- sites ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> OrgService::_get_user_role_in_org(QString org_id, QByteArray authorization)
{
    try {
        const auto user_id = uid();
        if (!user_id) {
            co_return std::nullopt;
        }
        // The membership is read directly, without a query, because its document id joins both
        // ids: user "u1" in organisation "o9" is "/organization_members/u1_o9".
        const QString path = QStringLiteral("/organization_members/") + encoded(*user_id + QLatin1Char('_') + org_id);
        const Reply reply = co_await get(path, authorization, LOOKUP_TIMEOUT);
        if (reply.status != 200) {
            co_return std::nullopt;
        }
        const Json member = firestore::_from_firestore(reply.body);
        // A membership without a text role gives nullopt, and get_org_sites then fetches nothing.
        if (auto it = member.find("role"); it != member.end() && it->is_string()) {
            co_return QString::fromStdString(it->get<std::string>());
        }
        co_return std::nullopt;
    } catch (const std::exception& error) {
        log_at(LogLevel::Debug, QStringLiteral("Error getting user role: ") + what_of(error));
        co_return std::nullopt;
    }
}

QCoro::Task<OrgService::Json> OrgService::_fetch_all_org_sites(QString org_id, QByteArray authorization)
{
    // Every page of the list: a long list is followed through its page tokens until it is whole.
    Json sites = Json::array();
    QString page_token;
    std::set<QString> seen_tokens;
    // The first request carries no token, so the body has to run once before the condition can be
    // tested.
    do {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("pageSize"), QString::number(SITES_PAGE_SIZE));
        if (!page_token.isEmpty()) {
            // QUrlQuery leaves a plus sign as it is, and a server may read that as a blank.
            // Encoding the token first turns "a+b" into "a%2Bb", which survives unchanged.
            query.addQueryItem(QStringLiteral("pageToken"), QString::fromLatin1(QUrl::toPercentEncoding(page_token)));
        }
        const QString path = QStringLiteral("/organizations/") + encoded(org_id) + QStringLiteral("/sites?") +
                             query.toString(QUrl::FullyEncoded);
        const Reply reply = co_await get(path, authorization, SITES_TIMEOUT);
        // One failed page discards the pages before it, so a partial list never passes for the
        // whole. The caller does not store the empty result.
        if (reply.status != 200) {
            log_at(LogLevel::Warning, QStringLiteral("Failed to fetch sites for %1: %2").arg(org_id).arg(reply.status));
            co_return Json::array();
        }
        // A successful status with an unreadable body ends up here, since request turned that body
        // into null. get_org_sites catches the exception and logs it.
        if (!reply.body.is_object()) {
            throw std::runtime_error("the site list is not a JSON object");
        }
        // Firestore leaves "documents" out when there are none, so its absence is not an error.
        if (auto documents = reply.body.find("documents"); documents != reply.body.end() && documents->is_array()) {
            for (const Json& document : *documents) {
                sites.push_back(site_record(last_segment(document), firestore::_from_firestore(document)));
            }
        }
        const QString next = member_text(reply.body, "nextPageToken");
        // A token met before starts a cycle (A, B, A, ...) that would never end.
        if (!next.isEmpty() && !seen_tokens.insert(next).second) {
            throw std::runtime_error("the site list repeats its page token");
        }
        page_token = next;
    } while (!page_token.isEmpty());
    co_return sites;
}

// Returns the bare site ids assigned to this user within one organisation, in the order of the
// answer. _fetch_specific_sites then loads the sites themselves.
QCoro::Task<OrgService::Json> OrgService::_get_client_allowed_sites(QString org_id, QString user_id,
                                                                    QByteArray authorization)
{
    Json site_ids = Json::array();
    try {
        const Json where{
            {"compositeFilter",
             Json{{"op", "AND"},
                  {"filters",
                   Json::array({firestore::field_filter("userId", "EQUAL", string_value(user_id)),
                                firestore::field_filter("organizationId", "EQUAL", string_value(org_id))})}}}};
        const Json members_query = firestore::run_query_body("site_members", where);
        const Reply reply = co_await run_query(members_query, authorization);
        if (reply.status != 200) {
            co_return site_ids;
        }
        for (const Json& document : firestore::query_documents(reply.body)) {
            const QString site_id = member_text(firestore::_from_firestore(document), "siteId");
            if (!site_id.isEmpty()) {
                site_ids.push_back(site_id.toStdString());
            }
        }
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Error fetching client allowed sites: ") + what_of(error));
        // Returns a fresh list: if one assignment cannot be decoded, the ids gathered before it
        // are given up too.
        co_return Json::array();
    }
    co_return site_ids;
}

QCoro::Task<OrgService::Json> OrgService::_fetch_specific_sites(QString org_id, Json site_ids, QByteArray authorization)
{
    Json sites = Json::array();
    for (const Json& id : site_ids) {
        // Stands outside the try block and throws for an id that is not text.
        // _get_client_allowed_sites adds only text, which keeps that condition.
        const QString site_id = QString::fromStdString(id.get<std::string>());
        // The handler sits inside the loop so that a site that fails is left out alone and the
        // rest are still fetched. The requests run one after another, so the time grows with the
        // number of sites.
        try {
            const QString path =
                QStringLiteral("/organizations/") + encoded(org_id) + QStringLiteral("/sites/") + encoded(site_id);
            const Reply reply = co_await get(path, authorization, SITES_TIMEOUT);
            if (reply.status == 200) {
                sites.push_back(site_record(site_id, firestore::_from_firestore(reply.body)));
            }
        } catch (const std::exception& error) {
            log_at(LogLevel::Debug, QStringLiteral("Error fetching site %1: %2").arg(site_id, what_of(error)));
        }
    }
    co_return sites;
}

QCoro::Task<OrgService::Json> OrgService::get_org_sites(QString org_id)
{
    try {
        if (org_id.isEmpty()) {
            co_return Json::array();
        }
        const UserService::Session session = UserService::instance().current_session();
        if (!session.uid) {
            co_return Json::array();
        }
        const QString user_id = *session.uid;
        // The key holds user and organisation, because two users can see different sites of the
        // same organisation.
        const std::string cache_key = sites_cache_key(user_id, org_id);
        if (Json cached = CacheManager::instance().get(cache_key); cached.is_array() && !cached.empty()) {
            co_return cached;
        }
        const auto authorization = _get_headers();
        if (!authorization) {
            co_return Json::array();
        }
        const auto role = co_await _get_user_role_in_org(org_id, *authorization);
        Json sites = Json::array();
        // Stays 0 for a missing role or one that is neither writer nor client. The empty list is
        // then returned without being stored.
        double minutes = 0;
        if (role && is_writer_role(*role)) {
            sites = co_await _fetch_all_org_sites(org_id, *authorization);
            // _fetch_all_org_sites also returns an empty list when a page fails, so an empty
            // result is not stored and the next call asks again.
            minutes = sites.empty() ? 0 : SITES_CACHE_MINUTES_WRITER;
        } else if (role && *role == QLatin1String("client")) {
            const Json site_ids = co_await _get_client_allowed_sites(org_id, user_id, *authorization);
            if (!site_ids.empty()) {
                sites = co_await _fetch_specific_sites(org_id, site_ids, *authorization);
                // Set even if no site could be fetched. That does no lasting harm, as the cache
                // lookup above treats an empty list as a miss.
                minutes = SITES_CACHE_MINUTES_CLIENT;
            }
        }
        if (!keep_for_session(session, cache_key, sites, minutes)) {
            log_at(LogLevel::Debug,
                   QStringLiteral("Dropped the sites of %1: the signed-in user changed meanwhile").arg(org_id));
            co_return Json::array();
        }
        co_return sites;
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Error fetching sites for org %1: %2").arg(org_id, what_of(error)));
        co_return Json::array();
    }
}

// ---- site lookup ---------------------------------------------------------------------------------

QCoro::Task<OrgService::Json> OrgService::_check_org_level_access(QString target_domain)
{
    // Both calls in this method go through the cache, so repeated lookups can often do without
    // requests. Organisations are searched in membership order, and the first match wins.
    const Json organizations = co_await get_user_organizations();
    for (const Json& organization : organizations) {
        const QString org_id = member_text(organization, "org_id");
        const Json sites = co_await get_org_sites(org_id);
        for (const Json& site : sites) {
            if (_get_domain(member_text(site, "url")) == target_domain) {
                co_return Json{{"org_id", org_id.toStdString()},
                               {"org_name", member_text(organization, "name").toStdString()},
                               {"site_id", member_text(site, "id").toStdString()},
                               {"site_url", member_text(site, "url").toStdString()},
                               {"role", member_text(organization, "role", QStringLiteral("member")).toStdString()}};
            }
        }
    }
    // A null value means "no match"; get_site_by_url tests for exactly that before it goes on to
    // the assignments.
    co_return Json();
}

QCoro::Task<OrgService::Json> OrgService::_get_single_site(QString org_id, QString site_id, QByteArray authorization)
{
    try {
        const QString path =
            QStringLiteral("/organizations/") + encoded(org_id) + QStringLiteral("/sites/") + encoded(site_id);
        const Reply reply = co_await get(path, authorization, LOOKUP_TIMEOUT);
        if (reply.status != 200) {
            co_return Json();
        }
        // A document without fields gives an empty object, which the caller can tell from the null
        // returned on failure.
        co_return firestore::_from_firestore(reply.body);
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Error fetching single site %1: %2").arg(site_id, what_of(error)));
        co_return Json();
    }
}

QCoro::Task<OrgService::Json> OrgService::_check_client_assignments(QString target_domain, QString user_id,
                                                                    QByteArray authorization)
{
    try {
        // Filters on the user alone, so assignments from all organisations are found, even where
        // the user has no membership.
        const Json members_query = firestore::run_query_body(
            "site_members", firestore::field_filter("userId", "EQUAL", string_value(user_id)));
        // The status is not tested here; an answer without documents leaves the loop with nothing
        // to do and ends in null.
        const Reply reply = co_await run_query(members_query, authorization);
        for (const Json& document : firestore::query_documents(reply.body)) {
            const Json assignment = firestore::_from_firestore(document);
            const QString org_id = member_text(assignment, "organizationId");
            const QString site_id = member_text(assignment, "siteId");
            const Json site = co_await _get_single_site(org_id, site_id, authorization);
            if (!site.is_object()) {
                continue;
            }
            const auto url = site.find("url");
            if (url == site.end() || !url->is_string()) {
                // One broken site document must not hide the assignments after it.
                log_at(LogLevel::Error, QStringLiteral("Site member check failed: site %1 has no url").arg(site_id));
                continue;
            }
            if (_get_domain(QString::fromStdString(url->get<std::string>())) == target_domain) {
                // Unlike a match at organisation level, this record has no "org_name" or
                // "site_url", so readers must allow for their absence. The role is fixed, since an
                // assignment is a client's access.
                co_return Json{
                    {"org_id", org_id.toStdString()}, {"site_id", site_id.toStdString()}, {"role", "client"}};
            }
        }
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Site member check failed: ") + what_of(error));
    }
    co_return Json();
}

QCoro::Task<OrgService::Json> OrgService::get_site_by_url(QString site_url)
{
    const QString target = _get_domain(site_url);
    // Searched first, so a role from a membership takes precedence over the "client" role of an
    // assignment to the same site.
    Json found = co_await _check_org_level_access(target);
    if (!found.is_null()) {
        co_return found;
    }
    const auto user_id = uid();
    if (!user_id) {
        co_return Json();
    }
    const auto authorization = _get_headers();
    if (!authorization) {
        co_return Json();
    }
    // This second step stores nothing in the cache, so each URL that matches no organisation site
    // costs its requests again.
    co_return co_await _check_client_assignments(target, *user_id, *authorization);
}

QCoro::Task<bool> OrgService::has_site_access(QString site_url)
{
    const Json found = co_await get_site_by_url(std::move(site_url));
    // False also covers lookups that failed, because errors arrive here as null.
    co_return !found.is_null();
}

QCoro::Task<bool> OrgService::is_url_in_any_org_site(QString url)
{
    co_return co_await has_site_access(std::move(url));
}

bool OrgService::is_url_in_any_org_site_sync(const QString& url)
{
    try {
        // Blocks the caller but runs a nested event loop, which the network reply needs. Other
        // events of the thread are handled meanwhile, so the caller must be ready for its state to
        // change during the call.
        return QCoro::waitFor(is_url_in_any_org_site(url));
    } catch (const std::exception& error) {
        log_at(LogLevel::Warning, QStringLiteral("Error checking URL in org sites: ") + what_of(error));
        return false;
    }
}

// ---- current organisation ------------------------------------------------------------------------

void OrgService::set_current_org(const Json& org_data)
{
    // Record and id change under one lock, so no reader sees the id of one organisation while the
    // record of another is being put in place.
    std::lock_guard lock(current_mutex_);
    if (org_data.is_null()) {
        current_org_.reset();
        current_org_id_.reset();
        return;
    }
    current_org_ = org_data;
    const auto id = org_data.is_object() ? org_data.find("org_id") : org_data.end();
    if (org_data.is_object() && id != org_data.end() && id->is_string()) {
        current_org_id_ = QString::fromStdString(id->get<std::string>());
    } else {
        // A record without a text id clears the old id, which would otherwise still name the
        // previous organisation.
        current_org_id_.reset();
    }
}

OrgService::Json OrgService::get_current_org() const
{
    std::lock_guard lock(current_mutex_);
    // Returns a copy, so the caller can read it after the lock is released; null means that no
    // organisation is chosen.
    return current_org_.value_or(Json());
}

std::optional<QString> OrgService::current_org_id() const
{
    std::lock_guard lock(current_mutex_);
    return current_org_id_;
}

QString OrgService::get_current_user_role() const
{
    // Reads the record given to set_current_org, so a role changed on the server shows only after
    // the record is set again.
    return member_text(get_current_org(), "role");
}

bool OrgService::can_current_user_write_to_firestore() const
{
    return is_writer_role(get_current_user_role());
}

QString OrgService::get_current_org_role() const
{
    const QString role = member_text(get_current_org(), "role");
    // Falls back to "member", which is_writer_role and the owner or admin test both refuse, so the
    // fallback grants nothing.
    return role.isEmpty() ? QStringLiteral("member") : role;
}

bool OrgService::is_current_user_owner_or_admin() const
{
    const QString role = get_current_org_role();
    // Narrower than is_writer_role: an editor may write but does not pass here, and so cannot add
    // a site either.
    return role == QLatin1String("owner") || role == QLatin1String("admin");
}

std::pair<bool, QString> OrgService::can_current_user_add_site() const
{
    // Tested first, because without an organisation the role falls back to "member" and the
    // message would blame a role the user does not have.
    if (get_current_org().is_null()) {
        return {false, QStringLiteral("No organization selected")};
    }
    if (!is_current_user_owner_or_admin()) {
        return {false, QStringLiteral("Your role '%1' does not have permission").arg(get_current_org_role())};
    }
    return {true, QString()};
}

void OrgService::clear_cache()
{
    // Removes the organisation list of the signed-in user only; stored site lists stay until they
    // expire. Without a user there is no key to build and nothing is removed.
    if (const auto user_id = uid()) {
        CacheManager::instance().delete_("user_orgs_" + user_id->toStdString());
    }
    log_at(LogLevel::Debug, QStringLiteral("Org cache cleared"));
}

} // namespace orvane
