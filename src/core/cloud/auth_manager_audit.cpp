// The per-script audit write of the authentication service, with its rate limit, size and role checks.
#include "core/cloud/auth_manager.h"

#include "core/cloud/firestore_codec.h"
#include "core/cloud/org_service.h"
#include "core/logger.h"

#include <QDateTime>

#include <algorithm>

namespace orvane {

namespace {

// Turns a finished script audit into one small Firestore document. The checks run in order: rate
// limit, size, role, then sign-in and token, and only after them is the document built and sent.
// It carries counts, the URL and the summary, not the scripts themselves. A refusal comes back as
// {success false, error}. The rate window shares state_mutex_ with the token state, and the lock
// is released before any token or network call.
constexpr double RATE_WINDOW_SECONDS = 60;
constexpr std::size_t RATE_LIMIT = 100;
constexpr std::size_t MAX_AUDIT_CHARS = 1000000;
constexpr std::size_t MAX_SCRIPTS = 500;
constexpr std::chrono::milliseconds SAVE_TIMEOUT{15000};

AuthManager::Json failure(const char* error)
{
    return AuthManager::Json{{"success", false}, {"error", error}};
}

} // namespace

// A cut is made in the caller's own audit_data. Input that is not an object is tolerated: the
// counts become 0, the URL an empty text and the summary an empty object.
AuthManager::Json AuthManager::save_audit(const QString& org_id, const QString& site_id, Json& audit_data,
                                          const QString& user_role)
{
    {
        std::lock_guard lock(state_mutex_);
        const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        // Sliding window: a stamp exactly 60 seconds old is dropped, one 59.9 seconds old still
        // counts.
        std::erase_if(_audit_timestamps, [now](double stamp) { return now - stamp >= RATE_WINDOW_SECONDS; });
        // With 100 stamps left the call is refused before its own stamp is added, so refused calls
        // do not prolong the wait. A call turned down by a later check has already used its slot.
        if (_audit_timestamps.size() >= RATE_LIMIT) {
            return failure("Rate limit exceeded");
        }
        _audit_timestamps.push_back(now);
    }

    if (audit_data.dump().size() > MAX_AUDIT_CHARS) {
        logger().log(QStringLiteral("Audit data too large, truncating"), LogLevel::Warning);
        // The cut needs both an oversized text and more than 500 scripts; 600 scripts in a small
        // document all stay.
        if (audit_data.is_object() && audit_data.contains("scripts") && audit_data["scripts"].is_array() &&
            audit_data["scripts"].size() > MAX_SCRIPTS) {
            Json& scripts = audit_data["scripts"];
            scripts.erase(scripts.begin() + static_cast<std::ptrdiff_t>(MAX_SCRIPTS), scripts.end());
            audit_data["truncated"] = true;
        }
    }

    if (user_role == QLatin1String("viewer") || user_role == QLatin1String("client")) {
        logger().log(QStringLiteral("Access Denied: Role '%1' cannot save audits.").arg(user_role),
                     LogLevel::Warning);
        return failure("Insufficient permissions");
    }

    // Taken after the cut, so an oversized audit of 620 scripts is counted as 500.
    const Json scripts = audit_data.is_object() && audit_data.value("scripts", Json()).is_array()
                             ? audit_data["scripts"]
                             : Json::array();
    long long managed = 0;
    long long critical = 0;
    for (const Json& script : scripts) {
        if (!script.is_object()) {
            continue;
        }
        // Only the JSON boolean true counts; a missing field, the number 1 or the text "true" does
        // not.
        if (script.value("is_managed", Json(false)) == Json(true)) {
            ++managed;
        }
        // Severity 7 and 7.5 count as critical; a missing one is taken as 0, and the text "8" is
        // passed over.
        const Json severity = script.value("severity", Json(0));
        if (severity.is_number() && severity.get<double>() >= 7) {
            ++critical;
        }
    }
    const Json url = audit_data.is_object() && audit_data.value("url", Json()).is_string() ? audit_data["url"] : Json();
    logger().audit(QStringLiteral("save_audit"), Json{{"url", url.is_string() ? url : Json("unknown")},
                                                      {"script_count", scripts.size()},
                                                      {"managed_count", managed}});

    bool signed_in = false;
    {
        std::lock_guard lock(state_mutex_);
        signed_in = _is_authenticated && _id_token.has_value();
    }
    if (!signed_in) {
        return failure("Not authenticated");
    }
    auto token = get_id_token();
    if (!token) {
        return failure("Authentication expired");
    }
    // The refresh replaces the stored token, so the copy fetched above must be read again before
    // it is sent.
    if (!_verify_token()) {
        if (!refresh_token()) {
            return failure("Session expired");
        }
        token = get_id_token();
        if (!token) {
            return failure("Session expired");
        }
    }

    // One time value feeds both the document id and created_at, so the two agree.
    const QDateTime now = QDateTime::currentDateTime();
    const QString id = OrgService::audit_id_for(now);
    const Json summary = audit_data.is_object() && audit_data.value("summary", Json()).is_object()
                             ? audit_data["summary"]
                             : Json::object();
    const Json record{{"created_at", OrgService::iso_local(now).toStdString()},
                      {"url", url.is_string() ? url : Json("")},
                      {"total_scripts", scripts.size()},
                      {"managed_scripts", managed},
                      {"critical_issues", critical},
                      {"summary", summary},
                      {"status", "completed"}};
    // Percent-encoding keeps a slash inside an id from adding a path level: "a/b" becomes "a%2Fb".
    net::Request request =
        net::Request::json(QByteArrayLiteral("PATCH"),
                           endpoints_.document_url(
                               QStringLiteral("organizations/") + QString::fromLatin1(QUrl::toPercentEncoding(org_id)) +
                               QStringLiteral("/sites/") + QString::fromLatin1(QUrl::toPercentEncoding(site_id)) +
                               QStringLiteral("/audits/") + id),
                           QByteArray::fromStdString(firestore::_to_firestore(record).dump()));
    request.headers.append(
        {QByteArrayLiteral("Authorization"), QByteArray::fromStdString(firestore::bearer(token->toStdString()))});
    request.timeout = SAVE_TIMEOUT;
    const net::Response response = net::send_blocking(std::move(request));
    if (response.network_error()) {
        logger().log(QStringLiteral("Failed to save audit: ") + response.error, LogLevel::Error);
        return Json{{"success", false}, {"error", response.error.toStdString()}};
    }
    if (response.status == 200 || response.status == 201) {
        logger().log(QStringLiteral("Audit saved: ") + id, LogLevel::Info);
        return Json{{"success", true}, {"audit_id", id.toStdString()}};
    }
    const QString body = QString::fromUtf8(response.body);
    logger().log(QStringLiteral("Failed to save audit: ") + body, LogLevel::Error);
    return Json{{"success", false}, {"error", body.toStdString()}};
}

} // namespace orvane
