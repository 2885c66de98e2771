// The Fernet token decoder and the stored-session restore. The input is the bytes of "key.key",
// then (after a NUL) the bytes of "session.enc", then optionally (after another NUL) a plaintext:
// with a well-formed key the plaintext is encrypted with it and stored as "session.enc" instead,
// so the restore reaches the session record itself.
#include "fuzz_support.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/fernet.h"

#include <QByteArray>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fernet = orvane::fernet;

QByteArray bytes_of(std::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// Decrypts, allowing only the documented errors; the plaintext or nothing.
std::optional<QByteArray> try_decrypt(const QByteArray& key, const QByteArray& token,
                                      std::optional<fernet::TimeCheck> check = {})
{
    try {
        return fernet::decrypt(key, token, check);
    } catch (const fernet::InvalidToken&) {
        return std::nullopt;
    } catch (const fernet::InvalidKey&) {
        FUZZ_CHECK(!fernet::is_valid_key(key));
        return std::nullopt;
    }
}

void check_codec(const QByteArray& key, const QByteArray& token, const QByteArray& plaintext)
{
    // What decodes encodes to a text that decodes to the same bytes (unused low bits of the last
    // character are ignored, as every Fernet implementation does, so the text itself may differ).
    if (const auto decoded = fernet::urlsafe_b64decode(token)) {
        FUZZ_CHECK(fernet::urlsafe_b64decode(fernet::urlsafe_b64encode(*decoded)) == decoded);
    }
    FUZZ_CHECK(fernet::urlsafe_b64decode(fernet::urlsafe_b64encode(plaintext)) == plaintext);

    (void)try_decrypt(key, token);
    // The token's time stamp is its own: any of its values meets a real age limit and clock.
    (void)try_decrypt(key, token, fernet::TimeCheck{60, 1700000000});

    const QByteArray usable = fernet::is_valid_key(key) ? key : fernet::generate_key();
    FUZZ_CHECK(fernet::is_valid_key(usable));
    const QByteArray sealed = fernet::encrypt(usable, plaintext);
    FUZZ_CHECK(try_decrypt(usable, sealed) == plaintext);
    // Any altered byte makes the token invalid.
    QByteArray altered = sealed;
    const qsizetype at = static_cast<qsizetype>(static_cast<std::size_t>(plaintext.size()) % altered.size());
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    FUZZ_CHECK(!try_decrypt(usable, altered));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    orvane::fuzz::prepare_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = orvane::fuzz::split_nul(std::string_view(reinterpret_cast<const char*>(data), size), 3);
    const QByteArray key = bytes_of(parts[0]);
    const QByteArray session = parts.size() > 1 ? bytes_of(parts[1]) : QByteArray();
    const std::optional<QByteArray> plaintext = parts.size() > 2 ? std::optional(bytes_of(parts[2])) : std::nullopt;

    check_codec(key, session, plaintext.value_or(session));

    // The restore at start-up reads whatever the two files hold; it may log and give up, never fail.
    orvane::fuzz::reset_services();
    const auto folder = orvane::fuzz::settings_dir();
    std::filesystem::remove_all(folder);
    orvane::fuzz::write_file(folder / "key.key", parts[0]);
    if (plaintext && fernet::is_valid_key(key)) {
        const QByteArray sealed = fernet::encrypt(key, *plaintext);
        orvane::fuzz::write_file(folder / "session.enc", std::string_view(sealed.constData(), sealed.size()));
    } else {
        orvane::fuzz::write_file(folder / "session.enc", parts.size() > 1 ? parts[1] : std::string_view());
    }
    auto& auth = orvane::AuthManager::instance();
    // Every token service is unreachable here, so no stored session can sign anyone in.
    FUZZ_CHECK(!auth.is_authenticated());
    FUZZ_CHECK(!auth.get_uid());
    // The restore read the key: what key.key holds afterwards is usable, read as the store reads it
    // (surrounding white space, such as an editor's line end, is not part of the key).
    FUZZ_CHECK(fernet::is_valid_key(bytes_of(read_all(folder / "key.key")).trimmed()));
    orvane::fuzz::reset_services();
    return 0;
}
