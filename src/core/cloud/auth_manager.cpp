/*
 * Signs a user in against Firebase, keeps the tokens and renews them when they expire. A login
 * fetches the profile, hands it to the cache and UserService, then publishes the tokens and emits
 * auth_state_changed. state_mutex_ guards the session fields and is held only briefly, never
 * across a request. refresh_mutex_ lets one refresh run at a time, and a generation counter lets
 * waiting threads share its outcome. logout undoes all of this, including the stored session.
 */
#include "core/cloud/auth_manager.h"

#include "core/cloud/cache_manager.h"
#include "core/cloud/firestore_codec.h"
#include "core/cloud/user_service.h"
#include "core/json_input.h"
#include "core/json_text.h"
#include "core/logger.h"

#include <memory>
#include <stdexcept>

namespace orvane {

namespace {

using namespace std::chrono_literals;

// Firebase ID tokens last an hour, so this renews them ten minutes early: one obtained at 12:00
// counts as expired from 12:50.
constexpr auto TOKEN_LIFETIME = 50min;
constexpr auto VERIFY_TIMEOUT = 5s;
constexpr double PROFILE_CACHE_MINUTES = 60;
const QString NETWORK_ERROR_MESSAGE = QStringLiteral("Network error. Please check your connection.");

std::mutex slot_mutex;
std::unique_ptr<AuthManager> slot;

void log_at(LogLevel level, const QString& message)
{
    logger().log(message, level);
}

/// The address shown in the sign-in audit events: two characters of the local part, then "***@" and
/// the domain. The sanitiser redacts it anyway; the masking keeps it harmless if it ever is not.
QString masked_email(const QString& email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 0) {
        return QStringLiteral("***");
    }
    // Only the text between the first and second "@" counts as the domain: "abc@d@e" becomes
    // "ab***@d". A local part shorter than two characters is shown whole before the stars.
    const qsizetype second = email.indexOf(QLatin1Char('@'), at + 1);
    const QString domain = second < 0 ? email.mid(at + 1) : email.mid(at + 1, second - at - 1);
    return email.left(std::min<qsizetype>(2, at)) + QStringLiteral("***@") + domain;
}

// An empty optional means the text is not JSON. A valid document of another type, such as null or
// a list, is still returned, so callers check is_object themselves.
std::optional<nlohmann::ordered_json> parse_json(const QByteArray& body)
{
    auto parsed = parse_external_json(std::string_view(body.constData(), std::size_t(body.size())));
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

/// A failure whose description may be shown and logged: it never carries a secret.
class CloudFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace

AuthManager& AuthManager::instance()
{
    // Other threads asking meanwhile wait for the restore to end: they all see the restored state.
    std::lock_guard lock(slot_mutex);
    // The object goes into the slot only after the restore has finished, so an exception leaves
    // the slot empty and the next call tries again. slot_mutex is held throughout and is not
    // recursive, so nothing reached from _restore_session on this thread may call instance() or
    // exists().
    if (!slot) {
        std::unique_ptr<AuthManager> created(new AuthManager());
        created->_restore_session();
        slot = std::move(created);
    }
    return *slot;
}

// References handed out by instance() earlier dangle after this.
void AuthManager::reset_for_tests()
{
    std::lock_guard lock(slot_mutex);
    slot.reset();
}

// Tells whether the manager was created, without creating it and so without triggering a restore.
bool AuthManager::exists()
{
    std::lock_guard lock(slot_mutex);
    return slot != nullptr;
}

AuthManager::AuthManager() : endpoints_(cloud::CloudEndpoints::from_config())
{
    api_key = endpoints_.api_key;
    project_id = endpoints_.project_id;
    auth_url = endpoints_.auth_url();
    firestore_url = endpoints_.documents_base();
}

AuthManager::~AuthManager() = default;

bool AuthManager::is_authenticated() const
{
    std::lock_guard lock(state_mutex_);
    return _is_authenticated;
}

std::optional<QString> AuthManager::get_uid() const
{
    std::lock_guard lock(state_mutex_);
    return _uid;
}

int AuthManager::refresh_requests_sent() const
{
    return refresh_requests_.load();
}

// Blocks the calling thread until the answer, an error or the timeout, so it must not be called
// with state_mutex_ held.
net::Response AuthManager::post_json(const QUrl& url, const Json& body, std::chrono::milliseconds timeout)
{
    auto request = net::Request::json(QByteArrayLiteral("POST"), url, QByteArray::fromStdString(body.dump()));
    request.timeout = timeout;
    return net::send_blocking(std::move(request));
}

std::pair<bool, QString> AuthManager::login(const QString& email, const QString& password, bool remember)
{
    const std::string masked = masked_email(email).toStdString();
    logger().audit(QStringLiteral("login_attempt"), Json{{"email", masked}});
    // The attempt is recorded first and the outcome after it. _login_impl reports failures as a
    // pair, and its message, which the user also sees, becomes the reason in the audit event.
    auto result = _login_impl(email, password, remember);
    if (result.first) {
        logger().audit(QStringLiteral("login_success"), Json{{"email", masked}});
    } else {
        logger().audit(QStringLiteral("login_failed"),
                       Json{{"email", masked}, {"reason", result.second.toStdString()}});
    }
    return result;
}

std::pair<bool, QString> AuthManager::_login_impl(const QString& email, const QString& password, bool remember)
{
    if (api_key.isEmpty()) {
        const QString message = QStringLiteral("Sign-in is not available: this build has no Firebase API key.");
        log_at(LogLevel::Error, QStringLiteral("Login failed: ") + message);
        return {false, message};
    }
    try {
        const auto response = post_json(
            endpoints_.sign_in_url(),
            Json{{"email", email.toStdString()}, {"password", password.toStdString()}, {"returnSecureToken", true}});
        if (response.too_large()) {
            // Not the network's fault: the user is told what went wrong instead.
            throw CloudFailure(response.error.toStdString());
        }
        if (response.network_error()) {
            log_at(LogLevel::Error, QStringLiteral("Network error during login: ") + response.error);
            return {false, NETWORK_ERROR_MESSAGE};
        }
        const auto body = parse_json(response.body);
        // Firebase puts its error text under error.message, so
        // {"error":{"message":"EMAIL_NOT_FOUND"}} returns "EMAIL_NOT_FOUND". An unreadable body or
        // an empty message falls back to the general text.
        if (response.status != 200) {
            QString message;
            if (body && body->is_object()) {
                message = member_text(body->value("error", Json::object()), "message");
            }
            if (message.isEmpty()) {
                message = QStringLiteral("Login failed");
            }
            log_at(LogLevel::Error, QStringLiteral("Login failed: ") + message);
            return {false, message};
        }
        if (!body || !body->is_object()) {
            throw CloudFailure("the sign-in answer is not a JSON object");
        }
        const QString uid = member_text(*body, "localId");
        const QString id_token = member_text(*body, "idToken");
        const QString refresh = member_text(*body, "refreshToken");
        // All three values are required before anything is stored, so an incomplete answer leaves
        // an existing session as it was.
        if (uid.isEmpty() || id_token.isEmpty() || refresh.isEmpty()) {
            throw CloudFailure("the sign-in answer lacks the user id or a token");
        }
        QString account_email = member_text(*body, "email");
        if (account_email.isEmpty()) {
            account_email = email;
        }

        // The token is passed along because _id_token is not set yet. A failed fetch does not fail
        // the login: it yields a default profile, whose missing email is filled in below.
        Json profile = _fetch_user_profile(uid, id_token);
        if (member_text(profile, "email").isEmpty()) {
            profile["email"] = account_email.toStdString();
        }
        // Runs before the tokens are published, so whoever sees _is_authenticated or the signal
        // finds the profile and the UserService session in place.
        store_profile(uid, profile);

        {
            // The fields change under one lock, so no reader sees the new uid with the old tokens.
            std::lock_guard lock(state_mutex_);
            _uid = uid;
            _id_token = id_token;
            _refresh_token = refresh;
            _is_authenticated = true;
            remember_login_ = remember;
        }
        if (remember) {
            _save_session();
        } else {
            // This run only: a login stored by an earlier run must not come back at the next start.
            _clear_session_file();
        }

        QString shown = member_text(profile, "display_name");
        if (shown.isEmpty()) {
            shown = member_text(profile, "firstName");
        }
        if (shown.isEmpty()) {
            shown = account_email;
        }
        log_at(LogLevel::Info, QStringLiteral("Successfully signed in: ") + shown);
        // Emitted without state_mutex_ held, since a directly connected slot may call getters that
        // lock it.
        emit auth_state_changed(true);
        return {true, QStringLiteral("Success")};
    } catch (const std::exception& error) {
        const QString description = QString::fromStdString(error.what());
        log_at(LogLevel::Error, QStringLiteral("Login error: ") + description);
        return {false, QStringLiteral("Login failed: ") + description};
    }
}

AuthManager::Json AuthManager::default_profile(const QString& email) const
{
    return Json{{"display_name", ""}, {"role", "viewer"}, {"email", email.toStdString()}};
}

void AuthManager::store_profile(const QString& uid, const Json& profile)
{
    // The profile is already in the cache when initialize_session runs for the same uid.
    CacheManager::instance().set("user_profile_" + uid.toStdString(), profile, PROFILE_CACHE_MINUTES);
    UserService::instance().initialize_session(uid);
}

AuthManager::Json AuthManager::_fetch_user_profile(const QString& uid, const QString& id_token)
{
    try {
        net::Request request;
        // Percent-encoding also covers "/", so the uid stays a single path segment.
        request.url =
            endpoints_.document_url(QStringLiteral("users/") + QString::fromLatin1(QUrl::toPercentEncoding(uid)));
        request.headers.append(
            {QByteArrayLiteral("Authorization"), QByteArray::fromStdString(firestore::bearer(id_token.toStdString()))});
        const auto response = net::send_blocking(std::move(request));
        if (response.network_error()) {
            throw CloudFailure(response.error.toStdString());
        }
        if (response.status == 200) {
            const auto body = parse_json(response.body);
            if (!body) {
                throw CloudFailure("the profile answer is not valid JSON");
            }
            // Firestore leaves "fields" out of a document that has none. Such a document, like any
            // status other than 200, gets the default profile with the email that the account
            // lookup returns.
            if (body->is_object() && body->contains("fields")) {
                Json profile = firestore::_from_firestore(*body);
                if (member_text(profile, "email").isEmpty()) {
                    const QString email = _get_user_email_from_auth(id_token);
                    if (!email.isEmpty()) {
                        profile["email"] = email.toStdString();
                    }
                }
                return profile;
            }
        }
        return default_profile(_get_user_email_from_auth(id_token));
    } catch (const std::exception& error) {
        log_at(LogLevel::Warning,
               QStringLiteral("Error fetching user profile: ") + QString::fromStdString(error.what()));
        // No email is looked up here, because that would mean another request after a failure; the
        // login fills in the address it knows.
        return default_profile({});
    }
}

// Asks the account lookup who the token belongs to and returns the email of the first user listed.
// Every failure yields an empty string, which callers treat as "unknown".
QString AuthManager::_get_user_email_from_auth(const QString& id_token)
{
    const auto response = post_json(endpoints_.account_lookup_url(), Json{{"idToken", id_token.toStdString()}});
    if (response.network_error()) {
        log_at(LogLevel::Warning, QStringLiteral("Error fetching email from auth: ") + response.error);
        return {};
    }
    if (response.status != 200) {
        return {};
    }
    const auto body = parse_json(response.body);
    if (!body || !body->is_object()) {
        log_at(LogLevel::Warning,
               QStringLiteral("Error fetching email from auth: the lookup answer is not a JSON object"));
        return {};
    }
    const auto users = body->find("users");
    if (users == body->end() || !users->is_array() || users->empty()) {
        return {};
    }
    return member_text(users->front(), "email");
}

bool AuthManager::refresh_token()
{
    std::lock_guard refresh_lock(refresh_mutex_);
    return refresh_locked();
}

// The caller must hold refresh_mutex_. The refresh token is copied under state_mutex_, the request
// runs without that lock, and the copy is compared with the current token afterwards to detect a
// session that changed meanwhile.
bool AuthManager::refresh_locked()
{
    std::optional<QString> used;
    bool remember = true;
    {
        std::lock_guard lock(state_mutex_);
        used = _refresh_token;
        remember = remember_login_;
    }
    bool ok = false;
    if (used) {
        // Counted before sending, so failed requests are included; a call without a refresh token
        // sends nothing and is not counted.
        ++refresh_requests_;
        const auto response = net::send_blocking(net::Request::form(
            endpoints_.token_refresh_url(), {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                             {QStringLiteral("refresh_token"), *used}}));
        // A network failure leaves the tokens alone, so a later call can try again. An answer with
        // a status other than 200 ends the session below.
        if (response.network_error()) {
            log_at(LogLevel::Error, QStringLiteral("Token refresh exception: ") + response.error);
        } else if (response.status == 200) {
            const auto body = parse_json(response.body);
            const QString id_token = body ? member_text(*body, "id_token") : QString();
            const QString refresh = body ? member_text(*body, "refresh_token") : QString();
            // Both tokens must be present, because the refresh token is replaced along with the ID
            // token. A partial answer changes nothing.
            if (id_token.isEmpty() || refresh.isEmpty()) {
                log_at(LogLevel::Error, QStringLiteral("Token refresh exception: the token answer lacks a token"));
            } else {
                bool stored = false;
                {
                    std::lock_guard lock(state_mutex_);
                    // A logout (or another sign-in) while the request ran wins over its answer.
                    if (_refresh_token == used) {
                        _id_token = id_token;
                        _refresh_token = refresh;
                        _token_expiry = Clock::now() + TOKEN_LIFETIME;
                        stored = true;
                    }
                }
                if (stored && remember) {
                    _save_session();
                }
                // Stays false when the session changed during the request, even though the server
                // did answer with tokens.
                ok = stored;
            }
        } else {
            log_at(LogLevel::Warning, QStringLiteral("Refresh token expired or invalid. Logging out."));
            bool still_current = false;
            {
                std::lock_guard lock(state_mutex_);
                still_current = _refresh_token == used;
            }
            // A refused token that is no longer the current one says nothing about the present
            // session, which is left running. logout takes state_mutex_ itself, so the check above
            // releases it first, and it runs here with refresh_mutex_ still held, so it must not
            // take that one.
            if (still_current) {
                logout();
            }
        }
    }
    // Recorded for failures too. Threads waiting in get_id_token then see a new generation and
    // adopt this outcome instead of each sending a request of their own.
    last_refresh_ok_.store(ok);
    ++refresh_generation_;
    return ok;
}

std::optional<QString> AuthManager::get_id_token()
{
    // Read before the expiry check: a refresh that ends between the two is then seen as a new one.
    const std::uint64_t seen = refresh_generation_.load();
    {
        std::lock_guard lock(state_mutex_);
        if (!_id_token) {
            return std::nullopt;
        }
        // The quick path: an unexpired token is returned without touching refresh_mutex_. A token
        // with no recorded expiry goes on to a refresh.
        if (_token_expiry && *_token_expiry > Clock::now()) {
            return _id_token;
        }
    }
    std::lock_guard refresh_lock(refresh_mutex_);
    // If three threads find the token expired at generation 4, the first one refreshes and raises
    // it to 5. The other two then get the lock, see that 5 differs from 4 and skip the request.
    if (refresh_generation_.load() == seen) {
        refresh_locked();
    }
    if (!last_refresh_ok_.load()) {
        return std::nullopt;
    }
    // Read again under the lock, since a logout may have come in after the refresh; the result is
    // then empty.
    std::lock_guard lock(state_mutex_);
    return _id_token;
}

bool AuthManager::_verify_token()
{
    std::optional<QString> token;
    {
        std::lock_guard lock(state_mutex_);
        if (!_id_token) {
            return false;
        }
        // With a recorded expiry the clock alone decides and no request is made. Without one, the
        // server is asked within the short timeout, and a good answer starts a new lifetime.
        if (_token_expiry) {
            return Clock::now() < *_token_expiry;
        }
        token = _id_token;
    }
    const auto response = post_json(endpoints_.account_lookup_url(), Json{{"idToken", token->toStdString()}},
                                    std::chrono::duration_cast<std::chrono::milliseconds>(VERIFY_TIMEOUT));
    if (response.status != 200) {
        return false;
    }
    std::lock_guard lock(state_mutex_);
    _token_expiry = Clock::now() + TOKEN_LIFETIME;
    return true;
}

void AuthManager::logout()
{
    // Taken before clear_session, since both the audit event and the decision to empty the cache
    // need it.
    const auto uid = UserService::instance().get_uid();
    logger().audit(QStringLiteral("logout"), Json{{"user_id", uid ? Json(uid->toStdString()) : Json(nullptr)}});
    {
        std::lock_guard lock(state_mutex_);
        _is_authenticated = false;
        _uid.reset();
        _id_token.reset();
        _refresh_token.reset();
        _audit_timestamps.clear();
        // Back to the value that stands when no login has chosen otherwise.
        remember_login_ = true;
    }
    // The tokens are already gone and state_mutex_ is released, so a slot that calls get_id_token
    // gets nothing back and does not start a refresh.
    emit auth_state_changed(false);
    // The session ends before the cache is emptied: a directory read still running for it then either
    // finds its list emptied or sees the change and removes it itself.
    UserService::instance().clear_session();
    if (uid) {
        CacheManager::instance().clear_cache();
    }
    // Without this, the next start could restore the login that has just ended.
    _clear_session_file();
    log_at(LogLevel::Info, QStringLiteral("User logged out successfully."));
}

} // namespace orvane
