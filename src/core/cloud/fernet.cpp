/*
 * Creates and opens Fernet tokens: AES-128-CBC ciphertext with an HMAC-SHA256 signature, carried
 * as url-safe base64. `encrypt` draws a fresh IV and the current time and hands both to
 * `encrypt_at`, which builds the token; `decrypt` takes it apart in the reverse order and returns
 * plaintext only after the signature matches. Both sides rely on the same byte layout and on
 * `split_key` for the two halves of the key. Bad keys and bad tokens raise their own exception
 * types, while failures of the crypto library raise std::runtime_error.
 */
#include "core/cloud/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>

namespace orvane::fernet {

namespace {

constexpr std::uint8_t VERSION = 0x80;
constexpr int BLOCK = 16;
constexpr int HMAC_SIZE = 32;
// Version byte, 8-byte time stamp and IV: 25 bytes in front of the ciphertext.
constexpr int HEADER_SIZE = 1 + 8 + BLOCK;
/// A token time stamp this far ahead of the checked moment is refused (clock skew).
constexpr std::int64_t MAX_CLOCK_SKEW = 60;

struct Keys {
    QByteArray signing;
    QByteArray encryption;
};

Keys split_key(const QByteArray& key)
{
    // 32 bytes encode to 44 characters with one '='. The size test after decoding is still needed,
    // since 44 characters with two '=' give 31 bytes and with none give 33.
    const auto decoded = key.size() == 44 ? urlsafe_b64decode(key) : std::nullopt;
    if (!decoded || decoded->size() != 32) {
        throw InvalidKey("Fernet key must be 32 url-safe base64-encoded bytes");
    }
    // The first half signs and the second encrypts; swapping them would make existing tokens
    // unreadable.
    return {decoded->left(16), decoded->mid(16)};
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(HMAC_SIZE, '\0');
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &length) ||
        length != HMAC_SIZE) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

/// AES-128-CBC with PKCS7 padding; nullopt when decryption finds bad padding.
std::optional<QByteArray> aes_128_cbc(bool encrypting, const QByteArray& key, const QByteArray& iv,
                                      const QByteArray& input)
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypting ? 1 : 0) != 1) {
        throw std::runtime_error("AES initialisation failed");
    }
    // Padding adds 1 to 16 bytes, so 16 bytes of input encrypt to 32. The spare block leaves room
    // for this, and the final resize trims to what was written.
    QByteArray output(input.size() + BLOCK, '\0');
    int written = 0;
    int final_written = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                         static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    if (EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1) {
        return std::nullopt;
    }
    output.resize(written + final_written);
    return output;
}

// Reads bytes 1 to 8, most significant first: a time stamp ending in 01 02 after zeros is 258. The
// caller must have checked the length. The cast to an unsigned byte stops values from 0x80 up
// being sign-extended over the bits already read.
std::int64_t read_timestamp(const QByteArray& data)
{
    std::uint64_t value = 0;
    for (int i = 1; i <= 8; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(data[i]);
    }
    return static_cast<std::int64_t>(value);
}

bool is_urlsafe_b64_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

QByteArray urlsafe_b64encode(const QByteArray& data)
{
    return data.toBase64(QByteArray::Base64UrlEncoding);
}

// Stricter than plain decoding: the length must be a multiple of four, at most two '=' may stand
// at the end, and '+' or '/' of the standard alphabet is refused. Empty text decodes to empty
// data.
std::optional<QByteArray> urlsafe_b64decode(const QByteArray& text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    qsizetype padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (padding > 2) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        if (!is_urlsafe_b64_char(text[i])) {
            return std::nullopt;
        }
    }
    auto decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return *decoded;
}

QByteArray generate_key()
{
    QByteArray bytes(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 32) != 1) {
        throw std::runtime_error("No random bytes available for a key");
    }
    return urlsafe_b64encode(bytes);
}

bool is_valid_key(const QByteArray& key)
{
    // Shares `split_key` with encryption and decryption, so a key accepted here is accepted there
    // too.
    try {
        split_key(key);
        return true;
    } catch (const InvalidKey&) {
        return false;
    }
}

// The result depends only on the arguments, which allows known-answer checks. An IV must not be
// used twice with the same key, so ordinary callers go through `encrypt`.
QByteArray encrypt_at(const QByteArray& key, const QByteArray& plaintext, std::int64_t timestamp,
                      const std::array<std::uint8_t, 16>& iv)
{
    const Keys keys = split_key(key);
    const QByteArray iv_bytes(reinterpret_cast<const char*>(iv.data()), BLOCK);
    const auto ciphertext = aes_128_cbc(true, keys.encryption, iv_bytes, plaintext);
    if (!ciphertext) {
        throw std::runtime_error("AES encryption failed");
    }
    QByteArray data;
    data.reserve(HEADER_SIZE + ciphertext->size() + HMAC_SIZE);
    data.append(static_cast<char>(VERSION));
    // Writes the time stamp most significant byte first, the order `read_timestamp` expects.
    for (int shift = 56; shift >= 0; shift -= 8) {
        data.append(static_cast<char>((static_cast<std::uint64_t>(timestamp) >> shift) & 0xff));
    }
    data.append(iv_bytes);
    data.append(*ciphertext);
    // The signature covers everything appended so far, header included, so it has to come last. A
    // 5-byte plaintext gives 25 + 16 + 32 = 73 bytes, or 100 base64 characters.
    data.append(hmac_sha256(keys.signing, data));
    return urlsafe_b64encode(data);
}

QByteArray encrypt(const QByteArray& key, const QByteArray& plaintext)
{
    std::array<std::uint8_t, 16> iv{};
    if (RAND_bytes(iv.data(), BLOCK) != 1) {
        throw std::runtime_error("No random bytes available for an IV");
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return encrypt_at(key, plaintext, now, iv);
}

QByteArray decrypt(const QByteArray& key, const QByteArray& token, std::optional<TimeCheck> time_check)
{
    const Keys keys = split_key(key);
    const auto data = urlsafe_b64decode(token);
    if (!data) {
        throw InvalidToken("token is not url-safe base64");
    }
    // At least 57 bytes are required, which makes the fixed offsets used below valid; the size is
    // tested before the first byte is read.
    if (data->size() < HEADER_SIZE + HMAC_SIZE || static_cast<std::uint8_t>((*data)[0]) != VERSION) {
        throw InvalidToken("token is too short or of an unknown version");
    }
    const std::int64_t timestamp = read_timestamp(*data);
    // Without a time check, age is ignored. With now 1000 and a lifetime of 60, stamps from 940 to
    // 1060 pass, while 939 has expired and 1061 lies too far ahead.
    if (time_check) {
        // The time stamp is whatever 64 bits the token carries: only the caller's own values take
        // part in the arithmetic, so no time stamp can overflow it.
        if (timestamp < time_check->now - time_check->ttl_seconds) {
            throw InvalidToken("token has expired");
        }
        if (timestamp > time_check->now && timestamp - time_check->now > MAX_CLOCK_SKEW) {
            throw InvalidToken("token time stamp is in the future");
        }
    }
    const QByteArray signed_part = data->left(data->size() - HMAC_SIZE);
    if (!constant_time_equal(hmac_sha256(keys.signing, signed_part), data->right(HMAC_SIZE))) {
        throw InvalidToken("token signature does not match");
    }
    const QByteArray ciphertext = signed_part.mid(HEADER_SIZE);
    // Padding gives even an empty plaintext one full block, so a token from `encrypt_at` never has
    // an empty payload here.
    if (ciphertext.isEmpty() || ciphertext.size() % BLOCK != 0) {
        throw InvalidToken("token payload is not a whole number of blocks");
    }
    // The IV starts at offset 9, after the version byte and the time stamp.
    const auto plaintext = aes_128_cbc(false, keys.encryption, signed_part.mid(9, BLOCK), ciphertext);
    if (!plaintext) {
        throw InvalidToken("token payload padding is invalid");
    }
    return *plaintext;
}

QByteArray hmac_sha256_hex(const QByteArray& key, const QByteArray& data)
{
    return hmac_sha256(key, data).toHex();
}

// Differing lengths return at once; for equal lengths the time taken does not depend on where the
// contents differ, so a signature cannot be guessed byte by byte from timing.
bool constant_time_equal(const QByteArray& a, const QByteArray& b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace orvane::fernet
