#pragma once

#include <QByteArray>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace orvane::fernet {

/// A token that is malformed, was made with another key, was altered or (with a time check) is stale.
class InvalidToken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A key that is not 32 bytes in URL-safe Base64 with padding.
class InvalidKey : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The age limit of a time-checked decryption and the moment it is checked against.
struct TimeCheck {
    std::int64_t ttl_seconds = 0;
    std::int64_t now = 0;
};

/// A new key: 32 random bytes as 44 characters of URL-safe Base64 with padding.
QByteArray generate_key();

/// True for a well-formed key (44 characters of URL-safe Base64 decoding to 32 bytes).
bool is_valid_key(const QByteArray& key);

/// Encrypts with a random IV and the current time. Throws InvalidKey.
QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext);

/// Encrypts with a given time stamp and IV (for the published test vectors). Throws InvalidKey.
QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, std::int64_t timestamp,
                      const std::array<std::uint8_t, 16>& iv);

/**
 * Decrypts a token. Without `time_check` the token's age is not limited. The HMAC is checked in
 * constant time before anything is decrypted. Throws InvalidKey or InvalidToken.
 */
QByteArray decrypt(const QByteArray& key, const QByteArray& token, std::optional<TimeCheck> time_check = {});

/// URL-safe Base64 with padding, as Fernet writes keys and tokens.
QByteArray urlsafe_b64encode(const QByteArray& data);
/// Strict URL-safe Base64 decoding (alphabet, padding and length checked); nullopt when malformed.
std::optional<QByteArray> urlsafe_b64decode(const QByteArray& text);

/// HMAC-SHA256 of `data` keyed with `key`, as 64 lower-case hexadecimal digits.
QByteArray hmac_sha256_hex(const QByteArray& key, const QByteArray& data);

/// Compares two byte strings in time that does not depend on where they differ.
bool constant_time_equal(const QByteArray& a, const QByteArray& b);

} // namespace orvane::fernet
