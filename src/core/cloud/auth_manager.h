#pragma once

#include "core/cloud/cloud_endpoints.h"
#include "core/net/http_client.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace orvane {

/**
 * Who is signed in: sign-in with e-mail and password through the Identity Toolkit REST interface,
 * the ID and refresh tokens, the user's profile from Firestore, and the login kept across runs in an
 * encrypted session file in the settings folder.
 *
 * Process-wide single instance; the first `instance()` call restores a stored session (blocking on the
 * network, bounded by the request time-outs). Every operation may run on any thread: the token state
 * is guarded by one lock that is never held across a network call, and concurrent token refreshes are
 * merged into one whose outcome every waiting caller shares. `auth_state_changed` is emitted on the
 * thread that changed the state; receivers on other threads get it queued.
 *
 * Neither the password nor a token ever reaches a log line, an exception text or a signal.
 */
class AuthManager : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::system_clock;

    static AuthManager& instance();
    /// Tests only: destroy the instance (the next `instance()` builds and restores anew).
    static void reset_for_tests();
    /// Tests only: whether an instance exists (without creating one).
    static bool exists();

    ~AuthManager() override;

    /**
     * Signs in (blocking; run it on a worker thread). Returns (true, "Success") or (false, a message for
     * the user). With `remember` false the login lasts for this run only: no session file is written
     * and an existing one is removed.
     */
    std::pair<bool, QString> login(const QString& email, const QString& password, bool remember = true);
    void logout();
    bool is_authenticated() const;
    std::optional<QString> get_uid() const;
    /// A valid ID token, refreshing first when needed; nullopt tells the caller to act signed out.
    std::optional<QString> get_id_token();
    /// Exchanges the refresh token for a new ID token; a refusal by the token service logs out.
    bool refresh_token();

    std::pair<bool, QString> _login_impl(const QString& email, const QString& password, bool remember);
    Json _fetch_user_profile(const QString& uid, const QString& id_token);
    QString _get_user_email_from_auth(const QString& id_token);
    bool _verify_token();
    void _restore_session();
    void _save_session();
    void _clear_session_file();
    /// The session key from "key.key", white space around it ignored. A missing key file, or one whose
    /// content is not a key, is replaced by a new key (a session made with the old one cannot be read
    /// either way). A key file that exists but cannot be read is left as it is. Throws
    /// std::runtime_error when no usable key can be had.
    QByteArray _get_encryption_key();
    QByteArray _encrypt(const QByteArray& data);
    QByteArray _decrypt(const QByteArray& encrypted_data);
    std::filesystem::path _get_data_path() const;

    /// The canonical JSON text and HMAC of a session record, as written to and checked in the file.
    static QByteArray session_hmac(const QByteArray& key, const Json& record);

    /// Number of token refreshes sent (tests).
    int refresh_requests_sent() const;
    /// Tests only: runs between reading the state to store and writing the session file.
    void set_session_write_hook_for_tests(std::function<void()> hook) { session_write_hook_ = std::move(hook); }
    /// The endpoints in use (read from the configuration at construction).
    const cloud::CloudEndpoints& endpoints() const { return endpoints_; }

    /**
     * Stores a per-script audit summary under a time-based id (blocking). Guarded by a rate limit of 100
     * calls a minute, a size check (more than 500 scripts are cut in `audit_data` itself, marked
     * `truncated`) and the caller's role. Returns {success, audit_id} or {success false, error}.
     */
    Json save_audit(const QString& org_id, const QString& site_id, Json& audit_data,
                    const QString& user_role = QStringLiteral("viewer"));

    // Per-script audit rate-limit window, in seconds since the epoch (written by `save_audit`).
    std::vector<double> _audit_timestamps;

signals:
    void auth_state_changed(bool is_authenticated);

private:
    AuthManager();

    /// A refresh without the refresh lock; the caller holds `refresh_mutex_`.
    bool refresh_locked();
    net::Response post_json(const QUrl& url, const Json& body,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds{0});
    Json default_profile(const QString& email) const;
    void store_profile(const QString& uid, const Json& profile);
    std::filesystem::path session_path() const;
    std::filesystem::path key_path() const;

    cloud::CloudEndpoints endpoints_;
    QString api_key;
    QString project_id;
    QString auth_url;
    QString firestore_url;

    mutable std::mutex state_mutex_;
    bool _is_authenticated = false;
    std::optional<QString> _uid;
    std::optional<QString> _id_token;
    std::optional<QString> _refresh_token;
    std::optional<Clock::time_point> _token_expiry;
    /// Whether this run's login may be stored in the session file ("Keep me signed in").
    bool remember_login_ = true;

    /// Serialises token refreshes; `refresh_generation_` counts finished ones so that a caller who
    /// waited for another's refresh takes its outcome instead of sending its own.
    std::mutex refresh_mutex_;
    std::atomic<std::uint64_t> refresh_generation_{0};
    std::atomic<bool> last_refresh_ok_{false};
    std::atomic<int> refresh_requests_{0};

    /// Serialises writes and the deletion of the session and key files.
    std::mutex file_mutex_;
    std::function<void()> session_write_hook_;
};

} // namespace orvane
