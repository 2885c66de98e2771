// The stored login: the session key file, the encrypted session file and the restore at start-up.
#include "core/cloud/auth_manager.h"

#include "core/cloud/cache_manager.h"
#include "core/cloud/fernet.h"
#include "core/cloud/user_service.h"
#include "core/json_input.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/settings_manager.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvane {

namespace fs = std::filesystem;

namespace {

// Keeps a login across runs in two files of the settings folder: a key file and a session file
// encrypted with that key. Saving wraps the user id, refresh token and time with an HMAC, encrypts
// the whole and swaps it in through a temporary file. Restoring goes the other way, then trades
// the stored refresh token for new tokens before the state counts as signed in. file_mutex_ orders
// session writes against deletion; where state_mutex_ is needed as well, it is taken second.
constexpr QFileDevice::Permissions OWNER_ONLY = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void log_at(LogLevel level, const QString& message)
{
    logger().log(message, level);
}

QString qpath(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

/// Local date and time as "YYYY-MM-DDTHH:MM:SS.ffffff", the fraction left out when it is zero.
std::string local_iso_timestamp()
{
    // One clock reading supplies both parts, so seconds and fraction belong together. With
    // 1700000000001234 microseconds, the first 1700000000001 milliseconds give the date and time,
    // and the remainder 1234 is padded to ".001234".
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    std::string text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
    const long long fraction = micros % 1000000;
    if (fraction != 0) {
        char digits[32];
        std::snprintf(digits, sizeof digits, ".%06lld", fraction);
        text += digits;
    }
    return text;
}

/// Flushes a written file to the disk before it replaces the old one, so that a crash leaves either
/// the old or the new file, never a truncated one.
void sync_to_disk(QFile& file)
{
#ifdef Q_OS_UNIX
    if (::fsync(file.handle()) != 0) {
        throw std::runtime_error("cannot flush " + file.fileName().toStdString() + " to disk");
    }
#else
    Q_UNUSED(file);
#endif
}

// A rename is durable only once the folder entry is on disk too, so this runs after the rename. It
// is best effort: by then the new file is already in place, and a folder that cannot be opened is
// passed over.
void sync_folder(const fs::path& folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

/**
 * Writes `bytes` to `temp` (created owner-only), flushes it to disk and renames it over `target` in
 * one atomic step. On failure the temporary file is removed and std::runtime_error says why.
 */
void replace_file_owner_only(const fs::path& target, const fs::path& temp, const QByteArray& bytes)
{
    // A folder that cannot be created is not reported here; opening the temporary file then fails
    // and gives the reason.
    std::error_code ignored;
    fs::create_directories(target.parent_path(), ignored);
    const QString temp_name = qpath(temp);
    try {
        // A leftover of an interrupted write would keep its old permissions: start from a new file.
        QFile::remove(temp_name);
        QFile file(temp_name);
        // NewOnly makes the open fail if the name exists again after the removal, so the bytes go
        // only into a file created here with owner-only permissions.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::NewOnly, OWNER_ONLY)) {
            throw std::runtime_error("cannot write " + temp.filename().string() + ": " +
                                     file.errorString().toStdString());
        }
        // flush() hands Qt's buffer to the system; without it the fsync that follows could miss
        // bytes still held in the process.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            throw std::runtime_error("cannot write " + temp.filename().string() + ": " +
                                     file.errorString().toStdString());
        }
        sync_to_disk(file);
        // Closed before the rename because Windows may refuse to rename a file that is still open.
        file.close();
        std::error_code error;
        fs::rename(temp, target, error);
        if (error) {
            throw std::runtime_error("cannot replace " + target.filename().string() + ": " + error.message());
        }
    } catch (...) {
        // The error_code form does not throw for a failed removal, so the first exception is the
        // one passed on.
        fs::remove(temp, ignored);
        throw;
    }
    QFile::setPermissions(qpath(target), OWNER_ONLY);
    sync_folder(target.parent_path());
}

// nullopt means the file could not be opened; a file that opens but is empty gives an empty array
// instead.
std::optional<QByteArray> read_file(const fs::path& path)
{
    QFile file(qpath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

// Also false for a record that is not an object, a missing field or a null. Callers rely on this
// check before they take the field as a string, which would throw for another type.
bool non_empty_text(const nlohmann::ordered_json& record, const char* name)
{
    if (!record.is_object()) {
        return false;
    }
    const auto it = record.find(name);
    return it != record.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

} // namespace

fs::path AuthManager::_get_data_path() const
{
    return SettingsManager::get_instance().settings_dir;
}

fs::path AuthManager::session_path() const
{
    return _get_data_path() / "session.enc";
}

fs::path AuthManager::key_path() const
{
    return _get_data_path() / "key.key";
}

QByteArray AuthManager::_get_encryption_key()
{
    const fs::path path = key_path();
    std::error_code ignored;
    // The entry itself, not what a link points to: a link that cannot be followed is there, unreadable.
    if (fs::symlink_status(path, ignored).type() != fs::file_type::not_found) {
        QFile file(qpath(path));
        if (!file.open(QIODevice::ReadOnly)) {
            // Locked, not permitted, not a file: the key may be fine and the stored login with it, so the
            // file is left alone and this run goes without it.
            throw std::runtime_error("the session key file cannot be read: " + file.errorString().toStdString());
        }
        const QByteArray content = file.readAll();
        // readAll() reports a failure only through error(). Without this check, a partial read
        // would look like a bad key and the file would be replaced.
        if (file.error() != QFileDevice::NoError) {
            throw std::runtime_error("the session key file cannot be read: " + file.errorString().toStdString());
        }
        // A line end or spaces added by an editor leave the key itself intact.
        const QByteArray key = content.trimmed();
        if (fernet::is_valid_key(key)) {
            return key;
        }
        log_at(LogLevel::Warning, QStringLiteral("Session key file is unusable; a new key replaces it"));
    }
    // Reached when there is no key file or its content is no key. The key is returned only after
    // it is on disk, so nothing gets encrypted with a key that a later run could not find.
    const QByteArray key = fernet::generate_key();
    replace_file_owner_only(path, _get_data_path() / "key.tmp", key);
    return key;
}

QByteArray AuthManager::_encrypt(const QByteArray& data)
{
    return fernet::encrypt(_get_encryption_key(), data);
}

QByteArray AuthManager::_decrypt(const QByteArray& encrypted_data)
{
    return fernet::decrypt(_get_encryption_key(), encrypted_data.trimmed());
}

// The HMAC covers the serialised text, so saving and restoring must produce the same bytes. This
// works because Json keeps its fields in insertion order, also after parsing; reordering the
// fields of a parsed record would make the check fail.
QByteArray AuthManager::session_hmac(const QByteArray& key, const Json& record)
{
    return fernet::hmac_sha256_hex(key, QByteArray::fromStdString(json_text(record)));
}

void AuthManager::_save_session()
{
    try {
        // The file lock first and the state read inside it: a logout clears the state before it deletes
        // the file under the same lock, so a write can never bring back a session that logout ended.
        std::lock_guard files(file_mutex_);
        std::optional<QString> refresh;
        std::optional<QString> uid;
        bool remember = true;
        {
            // Lock order is file_mutex_, then state_mutex_; code that needs both must keep it or
            // risk a deadlock. The three values are copied together so that they belong to the
            // same login.
            std::lock_guard lock(state_mutex_);
            refresh = _refresh_token;
            uid = _uid;
            remember = remember_login_;
        }
        // Nothing is written or deleted here: an existing session file stays as it is.
        if (!refresh || !remember) {
            return;
        }
        // Runs with file_mutex_ held but state_mutex_ free, so the hook may not call
        // _clear_session_file() on this thread.
        if (session_write_hook_) {
            session_write_hook_();
        }
        // Read once and used for both the HMAC and the encryption, so the two cannot end up with
        // different keys.
        const QByteArray key = _get_encryption_key();
        const Json record{{"uid", uid ? Json(uid->toStdString()) : Json(nullptr)},
                          {"refresh_token", refresh->toStdString()},
                          {"timestamp", local_iso_timestamp()}};
        const Json wrapper{{"data", record}, {"hmac", session_hmac(key, record).toStdString()}};
        const QByteArray token = fernet::encrypt(key, QByteArray::fromStdString(json_text(wrapper)));
        fs::path temp = session_path();
        // Gives "session.tmp" in the same folder, which lets the rename be one atomic step and
        // keeps it apart from "key.tmp".
        temp.replace_extension(".tmp");
        replace_file_owner_only(session_path(), temp, token);
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Failed to save session: ") + QString::fromStdString(error.what()));
    }
}

// Takes file_mutex_ itself, so a caller must not already hold it. A file that is already gone is
// no error and logs nothing.
void AuthManager::_clear_session_file()
{
    std::lock_guard files(file_mutex_);
    std::error_code error;
    fs::remove(session_path(), error);
    if (error) {
        log_at(LogLevel::Warning,
               QStringLiteral("Could not delete the session file: ") + QString::fromStdString(error.message()));
    }
}

void AuthManager::_restore_session()
{
    std::error_code ignored;
    if (!fs::exists(session_path(), ignored)) {
        return;
    }
    try {
        Json plaintext;
        QByteArray key;
        // Failures in this inner block return without deleting the session file, so a key file
        // that is only locked for now does not cost the stored login.
        try {
            const auto token = read_file(session_path());
            if (!token) {
                throw std::runtime_error("the session file cannot be read");
            }
            key = _get_encryption_key();
            const QByteArray decrypted = fernet::decrypt(key, token->trimmed());
            plaintext = Json::parse(decrypted.constData(), decrypted.constData() + decrypted.size());
        } catch (const nlohmann::json::exception&) {
            log_at(LogLevel::Warning, QStringLiteral("Failed to decrypt session: the session is not valid JSON"));
            return;
        } catch (const std::exception& error) {
            log_at(LogLevel::Warning, QStringLiteral("Failed to decrypt session: ") + QString::fromStdString(error.what()));
            return;
        }

        Json record = plaintext;
        if (plaintext.is_object() && plaintext.contains("data") && plaintext.contains("hmac")) {
            const Json& stored = plaintext["hmac"];
            // The HMAC is recomputed over the parsed "data" part and compared in constant time, so
            // the duration does not show where the two differ.
            const QByteArray expected = session_hmac(key, plaintext["data"]);
            if (!stored.is_string() ||
                !fernet::constant_time_equal(expected, QByteArray::fromStdString(stored.get<std::string>()))) {
                log_at(LogLevel::Error, QStringLiteral("Session integrity check failed - possible tampering"));
                _clear_session_file();
                return;
            }
            record = plaintext["data"];
        }
        if (!non_empty_text(record, "refresh_token")) {
            _clear_session_file();
            return;
        }

        // Counted before sending, so the restore's own request shows up in
        // refresh_requests_sent().
        ++refresh_requests_;
        const auto response = net::send_blocking(net::Request::form(
            endpoints_.token_refresh_url(),
            {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
             {QStringLiteral("refresh_token"), QString::fromStdString(record["refresh_token"].get<std::string>())}}));
        if (response.network_error()) {
            throw std::runtime_error("network error: " + response.error.toStdString());
        }
        if (response.status != 200) {
            _clear_session_file();
            return;
        }
        const auto answer =
            parse_external_json(std::string_view(response.body.constData(), std::size_t(response.body.size())));
        if (!non_empty_text(answer, "id_token") || !non_empty_text(answer, "refresh_token")) {
            throw std::runtime_error("the token answer lacks a token");
        }
        const QString id_token = QString::fromStdString(answer["id_token"].get<std::string>());
        const QString refresh = QString::fromStdString(answer["refresh_token"].get<std::string>());
        std::optional<QString> uid;
        if (non_empty_text(record, "uid")) {
            uid = QString::fromStdString(record["uid"].get<std::string>());
        }
        {
            std::lock_guard lock(state_mutex_);
            _id_token = id_token;
            _refresh_token = refresh;
            _uid = uid;
            _is_authenticated = true;
            remember_login_ = true;
        }
        // A session can be stored without a user id; it is then restored signed in, with no
        // profile fetched. The profile is stored before the signal goes out.
        if (uid) {
            store_profile(*uid, _fetch_user_profile(*uid, id_token));
        }
        emit auth_state_changed(true);
        log_at(LogLevel::Info, QStringLiteral("Session restored successfully"));
    } catch (const std::exception& error) {
        log_at(LogLevel::Error, QStringLiteral("Failed to restore session: ") + QString::fromStdString(error.what()));
        _clear_session_file();
    }
}

} // namespace orvane
