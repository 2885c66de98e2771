// The audit upload of the directory: an audit summary becomes one new document in the site's audits,
// with the pillar scores, the overall score and the grade that the web app's audit history shows.
#include "core/cloud/org_service.h"

#include "core/cloud/cache_manager.h"
#include "core/cloud/firestore_codec.h"
#include "core/json_text.h"
#include "core/logger.h"

#include <QUrl>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvane {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds UPLOAD_TIMEOUT{15000};
constexpr int MAX_DETECTED_PER_CATEGORY = 10;
constexpr int MAX_UNMANAGED_VENDORS = 20;
constexpr int MAX_PERFORMANCE_ISSUES = 5;

// Returns a null shared by all calls when the record is not an object or lacks the key, so lookups
// can be chained through missing levels without a check at each one. The result is a reference
// into the record, which must outlive it. A stored null and a missing key look alike here; callers
// that must tell them apart ask has().
const Json& member(const Json& record, const char* key)
{
    static const Json absent;
    if (record.is_object()) {
        if (auto it = record.find(key); it != record.end()) {
            return *it;
        }
    }
    return absent;
}

// True for a key that holds null too. So whole_or passes such a null on to whole, which throws,
// where whole_or_null takes the fallback.
bool has(const Json& record, const char* key)
{
    return record.is_object() && record.contains(key);
}

/// A whole number from a stored value as Python's int() reads it: fractions dropped, integer texts
/// parsed; anything else is refused.
long long whole(const Json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // NaN and infinity have no integer form and casting them is undefined, so they are refused
        // before the cast.
        if (!std::isfinite(number)) {
            throw std::invalid_argument("cannot convert " + value.dump() + " to a whole number");
        }
        // Cuts toward zero: 12.9 gives 12 and -2.7 gives -2.
        return static_cast<long long>(std::trunc(number));
    }
    if (value.is_string()) {
        // Surrounding blanks are allowed, so " 42 " gives 42. Text such as "4.2", an empty text or
        // a number too big for 64 bits leaves ok false and ends in the throw below.
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        bool ok = false;
        const long long parsed = text.toLongLong(&ok);
        if (ok) {
            return parsed;
        }
    }
    throw std::invalid_argument("invalid literal for a whole number: " + value.dump());
}

/// `key` of `record` as a whole number; `fallback` when absent.
long long whole_or(const Json& record, const char* key, long long fallback)
{
    return has(record, key) ? whole(member(record, key)) : fallback;
}

/// The same, with a null value counting as absent too.
long long whole_or_null(const Json& record, const char* key, long long fallback)
{
    const Json& value = member(record, key);
    return value.is_null() ? fallback : whole(value);
}

// Truth as Python sees it: null, zero, empty text and empty containers are false, the rest is
// true. The text "false" is therefore true, because only its length is tested.
bool truthy(const Json& value)
{
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    if (value.is_array() || value.is_object()) {
        return !value.empty();
    }
    return false;
}

Json integer_value(long long number)
{
    // Written as a JSON number, which the service accepts for 64-bit integers.
    return Json{{"integerValue", number}};
}

// The doubled braces matter: nlohmann turns a list of pairs that start with a string into an
// object, here one with the single key stringValue. The other wrappers rely on the same rule.
Json string_value(const std::string& text)
{
    return Json{{"stringValue", text}};
}

// The elements must already be wrapped as typed values; this adds only the outer layers.
Json array_value(Json values)
{
    return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
}

Json map_value(Json fields)
{
    return Json{{"mapValue", Json{{"fields", std::move(fields)}}}};
}

// The bounds are inclusive and tested from the top down, so 90 is an A, 89 a B, and anything under
// 60 an F.
QString grade_for(long long overall)
{
    if (overall >= 90) {
        return QStringLiteral("A");
    }
    if (overall >= 80) {
        return QStringLiteral("B");
    }
    if (overall >= 70) {
        return QStringLiteral("C");
    }
    if (overall >= 60) {
        return QStringLiteral("D");
    }
    return QStringLiteral("F");
}

} // namespace

// Resolves to whole seconds: a time of 14:07:09 ends in _140709, and two audits in the same second
// get the same text. It is stored as a field only; save_audit_result reports the id taken from the
// name the service returns.
QString OrgService::audit_id_for(const QDateTime& now)
{
    return QStringLiteral("audit_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

QString OrgService::iso_local(const QDateTime& now)
{
    QString text = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (const int ms = now.time().msec(); ms != 0) {
        // QDateTime holds milliseconds, so they are scaled and padded to six digits: 45 ms becomes
        // .045000. Without the padding it would read as .45000, ten times as much.
        text += QStringLiteral(".%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    }
    return text;
}

namespace {

/// The five pillar scores out of 100 and their equally weighted whole average, read from a pillar summary.
struct PillarScores {
    long long unmanaged = 0;
    long long tracking = 0;
    long long consent = 0;
    long long data_layer = 0;
    long long performance = 0;
    long long governance = 0;
    long long overall = 0;

    // Missing pillars do not fail; they count as no vendors, no consent tool and zero quality. An
    // empty summary thus scores 100 for tracking and governance and 0 for the other three, which
    // gives 40 overall. A count that cannot be read throws and ends the whole build.
    explicit PillarScores(const Json& pillars)
    {
        unmanaged = whole_or(member(pillars, "1_tracking_integrity"), "unmanaged_vendors", 0);
        // Each unmanaged vendor costs 10 points, up to 60: three give 70, and six or more give 40.
        tracking = std::max(0LL, 100 - std::min(10 * unmanaged, 60LL));
        consent = truthy(member(member(pillars, "2_consent_privacy"), "cmp_detected")) ? 100 : 0;
        data_layer = whole_or_null(member(pillars, "3_data_layer_quality"), "quality_score", 0);
        performance = whole_or_null(member(pillars, "4_performance"), "quality_score", 0);
        // Each vendor costs 5 points, up to 50: four give 80, and ten or more give 50.
        governance =
            std::max(0LL, 100 - std::min(5 * whole_or(member(pillars, "5_governance"), "vendor_count", 0), 50LL));
        double weighted = 0;
        for (const long long score : {tracking, consent, data_layer, performance, governance}) {
            weighted += static_cast<double>(score) * 0.2;
        }
        // The fraction is dropped, not rounded, which matters at a grade bound: 70, 100, 80, 69
        // and 80 average 79.8, are stored as 79 and graded C.
        overall = static_cast<long long>(std::trunc(weighted));
    }
};

/// The active stack as a map of category to vendor names (a few per category); nothing when no
/// category names a vendor.
std::optional<Json> detected_vendors_field(const Json& stack, int per_category)
{
    Json detected = Json::object();
    if (stack.is_object()) {
        for (const auto& [category, vendors] : stack.items()) {
            if (!vendors.is_array() || vendors.empty()) {
                continue;
            }
            Json values = Json::array();
            int taken = 0;
            for (const auto& vendor : vendors) {
                // Counts the entries looked at, not those kept, so a null among the first ones
                // uses up a place.
                if (taken++ == per_category) {
                    break;
                }
                if (!vendor.is_null()) {
                    values.push_back(string_value(text_or_json(vendor)));
                }
            }
            // A category whose examined entries were all null is left out instead of being stored
            // as an empty list.
            if (!values.empty()) {
                detected[category] = array_value(std::move(values));
            }
        }
    }
    if (detected.empty()) {
        return std::nullopt;
    }
    return map_value(std::move(detected));
}

/// The first unmanaged vendors with their occurrences and severity (1 and 7 where none is given);
/// nothing when there are none.
std::optional<Json> unmanaged_vendors_field(const Json& vendors, int limit)
{
    if (!vendors.is_array() || vendors.empty()) {
        return std::nullopt;
    }
    Json values = Json::array();
    int taken = 0;
    for (const auto& vendor : vendors) {
        if (taken++ == limit) {
            break;
        }
        const auto& name = member(vendor, "name");
        // Zero stands for "not given" in both numbers, so a stored 0 is replaced by the default
        // below just as a missing value is. An entry that is not an object still yields a record,
        // named Unknown with 1 and 7.
        const long long occurrences = whole_or_null(vendor, "occurrences", 0);
        const long long severity = whole_or_null(vendor, "severity", 0);
        Json entry;
        entry["name"] = string_value(name.is_null() ? std::string("Unknown") : text_or_json(name));
        entry["occurrences"] = integer_value(occurrences == 0 ? 1 : occurrences);
        entry["severity"] = integer_value(severity == 0 ? 7 : severity);
        const auto& vendor_url = member(vendor, "url");
        if (!vendor_url.is_null() && !text_or_json(vendor_url).empty()) {
            entry["url"] = string_value(text_or_json(vendor_url));
        }
        values.push_back(map_value(std::move(entry)));
    }
    return array_value(std::move(values));
}

/// The first performance issues that have a description; nothing when none has.
std::optional<Json> performance_issues_field(const Json& issues, int limit)
{
    if (!issues.is_array()) {
        return std::nullopt;
    }
    Json values = Json::array();
    int taken = 0;
    for (const auto& issue : issues) {
        // The limit covers issues examined, including those skipped below: if two of the first
        // five have no description, three are stored even when a sixth has one.
        if (taken++ == limit) {
            break;
        }
        if (!truthy(issue)) {
            continue;
        }
        const auto& description = member(issue, "description");
        if (!truthy(description)) {
            continue;
        }
        values.push_back(map_value(Json{{"description", string_value(text_or_json(description))},
                                        {"severity", integer_value(whole_or_null(issue, "severity", 0))}}));
    }
    if (values.empty()) {
        return std::nullopt;
    }
    return array_value(std::move(values));
}

} // namespace

OrgService::Json OrgService::build_audit_fields(const QString& org_id, const QString& site_id, const Json& audit_data,
                                                const QDateTime& now)
{
    // These references point into audit_data or at the shared null, so audit_data must stay
    // unchanged while the fields are built.
    const Json& pillars = member(audit_data, "pillar_summary");
    const Json& consent = member(pillars, "2_consent_privacy");
    const PillarScores scores(pillars);
    const Json& url = member(audit_data, "url");
    const Json& mode = member(audit_data, "crawl_mode");
    const Json& provider = member(consent, "cmp_provider");

    Json fields;
    // The id and created_at come from the same `now`, so they name the same second.
    fields["audit_id"] = string_value(audit_id_for(now).toStdString());
    fields["site_id"] = string_value(site_id.toStdString());
    fields["org_id"] = string_value(org_id.toStdString());
    fields["site_url"] = string_value(has(audit_data, "url") ? text_or_json(url) : std::string());
    fields["created_at"] = string_value(iso_local(now).toStdString());
    fields["crawl_mode"] = string_value(has(audit_data, "crawl_mode") ? text_or_json(mode) : std::string("single"));
    // Only a missing key gives 0 here; a key holding null makes whole throw.
    fields["pages_crawled"] = integer_value(whole_or(audit_data, "pages_crawled", 0));
    fields["crawl_duration_seconds"] = integer_value(whole_or(audit_data, "duration_seconds", 0));
    fields["crawl_status"] = string_value("completed");
    fields["total_scripts"] = integer_value(whole_or(audit_data, "total_scripts", 0));
    fields["unmanaged_scripts"] = integer_value(scores.unmanaged);
    fields["critical_issues"] = integer_value(scores.unmanaged);
    fields["pillar_1_tracking_score"] = integer_value(scores.tracking);
    fields["pillar_2_consent_score"] = integer_value(scores.consent);
    fields["pillar_3_datalayer_score"] = integer_value(scores.data_layer);
    fields["pillar_4_performance_score"] = integer_value(scores.performance);
    fields["pillar_5_governance_score"] = integer_value(scores.governance);
    fields["overall_score"] = integer_value(scores.overall);
    fields["overall_grade"] = string_value(grade_for(scores.overall).toStdString());
    fields["cmp_detected"] = Json{{"booleanValue", truthy(member(consent, "cmp_detected"))}};
    // The provider field is present in every document, as an explicit null when there is no usable
    // name. The three lists below are instead left out entirely when they have nothing to hold.
    fields["cmp_provider"] = provider.is_string() && !provider.get<std::string>().empty()
                                 ? string_value(provider.get<std::string>())
                                 : Json{{"nullValue", nullptr}};
    fields["has_data_layer"] =
        Json{{"booleanValue", truthy(member(member(pillars, "3_data_layer_quality"), "has_datalayer"))}};
    if (auto detected = detected_vendors_field(member(audit_data, "active_stack"), MAX_DETECTED_PER_CATEGORY)) {
        fields["detected_vendors"] = std::move(*detected);
    }
    if (auto vendors = unmanaged_vendors_field(member(audit_data, "unmanaged_vendors"), MAX_UNMANAGED_VENDORS)) {
        fields["unmanaged_vendors"] = std::move(*vendors);
    }
    if (auto issues =
            performance_issues_field(member(member(pillars, "4_performance"), "issues"), MAX_PERFORMANCE_ISSUES)) {
        fields["performance_issues"] = std::move(*issues);
    }
    return fields;
}

// The arguments are taken by value because the coroutine still uses them after it suspends, when
// the caller's own objects may be gone.
QCoro::Task<OrgService::Json> OrgService::save_audit_result(QString org_id, QString site_id, Json audit_data)
{
    try {
        const auto authorization = _get_headers();
        if (!authorization) {
            co_return Json{{"success", false}, {"error", "Not authenticated"}};
        }
        // Built inside the try, so an unreadable number in the summary becomes a failed result
        // record and no request is sent.
        const Json fields = build_audit_fields(org_id, site_id, audit_data, QDateTime::currentDateTime());
        // Ids are percent-encoded so that a slash in one cannot split it into further path
        // segments. The result is plain ASCII, so Latin-1 loses nothing.
        const QByteArray method("POST");
        const QString path = QStringLiteral("/organizations/") + QString::fromLatin1(QUrl::toPercentEncoding(org_id)) +
                             QStringLiteral("/sites/") + QString::fromLatin1(QUrl::toPercentEncoding(site_id)) +
                             QStringLiteral("/audits");
        const Json body{{"fields", fields}};
        const Reply reply = co_await request(method, path, *authorization, body, UPLOAD_TIMEOUT);
        if (reply.status == 200 || reply.status == 201) {
            // The object test must come first, since value() throws on other JSON types, and the
            // string test proves the key exists before the const lookup, which requires it.
            const std::string name = reply.body.is_object() && reply.body.value("name", Json()).is_string()
                                         ? reply.body["name"].get<std::string>()
                                         : std::string();
            const std::string audit_id = firestore::_extract_document_id(name).value_or(std::string());
            if (audit_id.empty()) {
                // Stored or not, without the document's name nothing can be reported as saved.
                throw std::runtime_error("the service did not name the stored audit");
            }
            // Drops this user's cached site list for the organisation, so that a list read before
            // the upload is not served afterwards.
            if (const auto user_id = uid()) {
                CacheManager::instance().delete_(sites_cache_key(*user_id, org_id));
            }
            co_return Json{{"success", true}, {"audit_id", audit_id}};
        }
        // A refusal by the service hands its reply text to the caller and is not logged here,
        // unlike the exceptions caught below.
        co_return Json{{"success", false}, {"error", QString::fromUtf8(reply.raw).toStdString()}};
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Error saving audit: ") + QString::fromStdString(error.what()), LogLevel::Error);
        co_return Json{{"success", false}, {"error", error.what()}};
    }
}

} // namespace orvane
