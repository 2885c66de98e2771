/*
 * Checks Fernet encryption, decryption and key validation against published vectors, extreme time
 * stamps and a Python peer, together with the JSON text, HMAC and constant-time comparison
 * helpers. The vector tests read JSON fixtures and turn their text into byte arrays and epoch
 * seconds before calling the code under test. encrypt_at takes the time and IV from the caller, so
 * its token can be compared byte for byte, while encrypt gives a new token on each call. decrypt
 * judges the time stamp when it is handed a TimeCheck and ignores it otherwise. Tests that need
 * the Python peer skip themselves when it gives no answer.
 */
#include "core/cloud/fernet.h"
#include "core/json_text.h"

#include "support/python_peer.h"
#include "support/test_support.h"

#include <QDateTime>

#include <limits>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <limits>

namespace orvane::fernet {
namespace {

using Json = nlohmann::ordered_json;

// Returned by value, so a range-for over the call keeps the parsed array alive for the whole loop.
// Malformed fixture text makes the parser throw, which fails the test.
Json vectors(const char* name)
{
    return Json::parse(test::read_text(test::fixture_path(std::string("fernet/") + name)));
}

std::int64_t epoch_seconds(const Json& iso)
{
    // A UTC offset in the text is taken into account; text without one would be read as local time
    // and make the result depend on the machine.
    return QDateTime::fromString(QString::fromStdString(iso.get<std::string>()), Qt::ISODate).toSecsSinceEpoch();
}

QByteArray bytes(const Json& text)
{
    return QByteArray::fromStdString(text.get<std::string>());
}

TEST(FernetVectors, GenerateProducesThePublishedTokens)
{
    for (const Json& vector : vectors("generate.json")) {
        std::array<std::uint8_t, 16> iv{};
        for (std::size_t i = 0; i < iv.size(); ++i) {
            iv[i] = vector["iv"][i].get<std::uint8_t>();
        }
        // The same key, time and IV must give the same token, so the comparison covers the whole
        // encoded text and not just a round trip.
        EXPECT_EQ(encrypt_at(bytes(vector["secret"]), bytes(vector["src"]), epoch_seconds(vector["now"]), iv),
                  bytes(vector["token"]));
    }
}

TEST(FernetVectors, VerifyDecryptsThePublishedTokens)
{
    for (const Json& vector : vectors("verify.json")) {
        const TimeCheck check{vector["ttl_sec"].get<std::int64_t>(), epoch_seconds(vector["now"])};
        EXPECT_EQ(decrypt(bytes(vector["secret"]), bytes(vector["token"]), check), bytes(vector["src"]));
        // Without a TimeCheck the same token must still open, whatever its age is by the real
        // clock.
        EXPECT_EQ(decrypt(bytes(vector["secret"]), bytes(vector["token"])), bytes(vector["src"]));
    }
}

TEST(FernetVectors, InvalidTokensAreRefused)
{
    const Json cases = vectors("invalid.json");
    // An empty fixture would let the loop below pass without checking a single token.
    ASSERT_FALSE(cases.empty());
    for (const Json& vector : cases) {
        const TimeCheck check{vector["ttl_sec"].get<std::int64_t>(), epoch_seconds(vector["now"])};
        EXPECT_THROW(decrypt(bytes(vector["secret"]), bytes(vector["token"]), check), InvalidToken)
            << vector["desc"].get<std::string>();
    }
}

// A token's time stamp is any 64 bits: the age check must not overflow on any of them.
TEST(Fernet, ExtremeTimeStampsAreRefusedByTheAgeCheck)
{
    const QByteArray key = generate_key();
    const std::array<std::uint8_t, 16> iv{};
    // With the age limit of 60 used below, the largest stamp plus 60 does not fit in 64 bits,
    // while the lowest stamp and -1 lie far before the moment of the check.
    for (const std::int64_t stamp : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                     std::int64_t{-1}}) {
        const QByteArray token = encrypt_at(key, "x", stamp, iv);
        EXPECT_THROW(decrypt(key, token, TimeCheck{60, 1700000000}), InvalidToken) << stamp;
        EXPECT_EQ(decrypt(key, token), "x") << "without an age limit the time stamp does not matter";
    }
}

TEST(Fernet, KeysAndRoundTrip)
{
    const QByteArray key = generate_key();
    // A key is 32 bytes in base64: ten groups of three bytes give 40 characters, and the last two
    // bytes give three more and one padding sign, 44 in all.
    EXPECT_EQ(key.size(), 44);
    EXPECT_TRUE(is_valid_key(key));
    EXPECT_NE(generate_key(), key);
    // The bad keys are an empty one, one of the right length with a character outside the
    // alphabet, one that lost its last character, and one made of padding alone. Length by itself
    // therefore does not make a key valid.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray(44, 'A').replace(43, 1, "!"), key.left(43), QByteArray(44, '=')}) {
        EXPECT_FALSE(is_valid_key(bad)) << bad.toStdString();
        EXPECT_THROW(encrypt(bad, "x"), InvalidKey);
    }
    // The text holds a two-byte UTF-8 character and 100 zero bytes, so a step that stopped at the
    // first zero byte would lose data and fail the comparison.
    const QByteArray plaintext = QByteArray("{\"data\": \"\xc3\xa9\"}") + QByteArray(100, '\0');
    const QByteArray token = encrypt(key, plaintext);
    EXPECT_NE(encrypt(key, plaintext), token) << "the IV must be random";
    EXPECT_EQ(decrypt(key, token), plaintext);
    EXPECT_THROW(decrypt(generate_key(), token), InvalidToken);
    // The plaintext is 114 bytes, padded to 128; with 25 bytes of header and IV and 32 of HMAC the
    // token is 185 bytes, or 248 characters. Cutting four characters leaves 183 bytes, still
    // well-formed base64 but with a short HMAC. The appended group stands after the padding sign.
    for (const QByteArray& damaged :
         {token.left(token.size() - 4), QByteArray(), QByteArray("garbage!"), token + "AAAA"}) {
        EXPECT_THROW(decrypt(key, damaged), InvalidToken);
    }
}

/// The time check compares exactly, also where the sums leave the 64-bit range.
TEST(Fernet, TimeCheckNearTheEndsOfTheRange)
{
    constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
    enum class Outcome { Accepted, Expired, Future };
    struct Case {
        const char* name;
        std::int64_t timestamp;
        std::int64_t ttl;
        std::int64_t now;
        Outcome outcome;
    };
    // Adding stamp and limit directly would overflow in three rows: 1,000 + MAX, MAX - 5 + 60 and
    // MIN - 1. In the row at the top of the range the token is only five seconds ahead of now,
    // within the clock skew, so it is accepted; the row 100 seconds ahead is not.
    const Case cases[] = {
        {"fresh", 1'000'000, 60, 1'000'030, Outcome::Accepted},
        {"older than its age limit", 1'000'000, 60, 1'000'061, Outcome::Expired},
        {"ahead by more than the clock skew", 1'000'100, 60, 1'000'000, Outcome::Future},
        {"the largest age limit", 1'000, MAX, 2'000, Outcome::Accepted},
        {"a moment at the top of the range", MAX - 5, 60, MAX - 10, Outcome::Accepted},
        {"a time stamp with the top bit set", -1, 60, 1'000, Outcome::Expired},
        {"the lowest time stamp and a negative age limit", MIN, -1, 0, Outcome::Expired},
    };
    const QByteArray key = generate_key();
    const std::array<std::uint8_t, 16> iv{};
    for (const Case& c : cases) {
        const QByteArray token = encrypt_at(key, "payload", c.timestamp, iv);
        const TimeCheck check{c.ttl, c.now};
        // Acceptance and refusal share one path: a token that opens must be marked Accepted, and a
        // refusal goes to the handler, which sorts it by the exception's text.
        try {
            EXPECT_EQ(decrypt(key, token, check), QByteArray("payload")) << c.name;
            EXPECT_EQ(c.outcome, Outcome::Accepted) << c.name;
        } catch (const InvalidToken& refused) {
            const std::string why = refused.what();
            // The word "expired" in the message is what separates the two refusals, so rewording
            // that message in the code under test changes the outcome read here.
            EXPECT_EQ(c.outcome, why.find("expired") != std::string::npos ? Outcome::Expired : Outcome::Future)
                << c.name << ": " << why;
            EXPECT_NE(c.outcome, Outcome::Accepted) << c.name << ": " << why;
        }
    }
}

TEST(FernetPeer, PythonDecryptsOursAndWeDecryptPythons)
{
    const QByteArray key = generate_key();
    // The ending bytes 0x01 and 0xff are not valid UTF-8 text, so the plaintext crosses to the
    // peer and back as base64 inside the JSON.
    const QByteArray plaintext = "{\"uid\": \"u\\u00e9\", \"n\": 1}\n\x01\xff";
    const auto answer = test::ask_python_peer(
        {{"op", "decrypt"}, {"key", key.toStdString()}, {"token", encrypt(key, plaintext).toStdString()}});
    if (!answer) {
        GTEST_SKIP() << "python3 with the cryptography package is not installed";
    }
    ASSERT_EQ(answer->exit_code, 0);
    EXPECT_EQ(
        QByteArray::fromBase64(QByteArray::fromStdString(Json::parse(answer->output.toStdString())["plaintext_b64"])),
        plaintext);

    const auto made = test::ask_python_peer(
        {{"op", "encrypt"}, {"key", key.toStdString()}, {"plaintext_b64", plaintext.toBase64().toStdString()}});
    // The peer answered once already, so from here on a missing answer is a failure and no longer
    // a reason to skip.
    ASSERT_TRUE(made && made->exit_code == 0);
    const QByteArray token = QByteArray::fromStdString(Json::parse(made->output.toStdString())["token"]);
    EXPECT_EQ(decrypt(key, token), plaintext);

    // A token of ours made with another key is refused by the peer too.
    const auto refused = test::ask_python_peer(
        {{"op", "decrypt"}, {"key", key.toStdString()}, {"token", encrypt(generate_key(), "x").toStdString()}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->exit_code, 1);
}

TEST(CanonicalJson, MatchesPythonJsonDumpsByteForByte)
{
    // The raw string leaves the escapes to the JSON parser, so the value holds real characters
    // that json_text has to escape again as Python does. The number 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so a detour through floating point would change it.
    const Json value = Json::parse(R"({
        "uid": "u-\u00e9\u00df\u4e2d",
        "refresh_token": "AMf-vB\"quote\\back/slash\ttab\nline\u0001\u007f",
        "timestamp": "2026-12-15T18:24:19.123456",
        "emoji": "\ud83d\ude00 outside the BMP",
        "null": null, "t": true, "f": false, "n": -12, "big": 9007199254740993, "x": 0.5,
        "nested": {"list": [1, "\u00fc", {"k": []}, {}], "empty": {}},
        "\u00e4key": "value"
    })");
    const auto answer = test::ask_python_peer({{"op", "dumps"}, {"value", value}});
    if (!answer) {
        GTEST_SKIP() << "python3 with the cryptography package is not installed";
    }
    ASSERT_EQ(answer->exit_code, 0);
    EXPECT_EQ(json_text(value), answer->output.toStdString());
}

TEST(Fernet, HmacHexAndConstantTimeCompare)
{
    // RFC 4231 test case 2.
    EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?"),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    // Inputs of different length must compare unequal even when one is the beginning of the other.
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
}

} // namespace
} // namespace orvane::fernet
