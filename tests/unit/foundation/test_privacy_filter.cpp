/*
 * Checks the text redaction for each privacy mode. A table of cases feeds a PrivacyFilter built
 * for the case's mode and compares the complete result, so text that must stay is checked as
 * strictly as text that must go. A separate test calls the URL helper directly.
 */
#include "core/privacy_filter.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

struct FilterCase {
    PrivacyMode mode;
    const char* input;
    const char* expected;
};

class PrivacyFilterCases : public ::testing::TestWithParam<FilterCase> {};

// Runs once for each row of the table below. Input and expected text are UTF-8 bytes, converted to
// QString for the filter and back for the comparison.
TEST_P(PrivacyFilterCases, RedactsAsTheModeRequires)
{
    const auto& c = GetParam();
    EXPECT_EQ(PrivacyFilter(c.mode).filter(QString::fromUtf8(c.input)).toStdString(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PrivacyFilterCases,
    ::testing::Values(
        // URLs
        FilterCase{PrivacyMode::Standard, "Loading https://shop.example.com:8443/cart?id=7#top now",
                   "Loading https://shop.example.com:8443/[PATH_REDACTED] now"},
        // The e-mail pattern runs after the URL pattern and also finds user information.
        FilterCase{PrivacyMode::Standard, "see http://user:pw@host.example",
                   "see http://user:[EMAIL_REDACTED]/[PATH_REDACTED]"},
        FilterCase{PrivacyMode::Standard, "bad http://[::1/x", "bad [URL_REDACTED]"},
        FilterCase{PrivacyMode::Strict, "Loading https://shop.example.com/cart?id=7 now", "Loading [URL_REDACTED] now"},
        FilterCase{PrivacyMode::Debug, "Loading https://shop.example.com/cart?id=7 now",
                   "Loading https://shop.example.com/cart?id=7 now"},
        // Phones
        FilterCase{PrivacyMode::Strict, "call 555-123-4567 or 555.123.4567",
                   "call [PHONE_REDACTED] or [PHONE_REDACTED]"},
        FilterCase{PrivacyMode::Standard, "call 5551234567", "call [PHONE_REDACTED]"},
        FilterCase{PrivacyMode::Standard, "order 12345678901 stays", "order 12345678901 stays"},
        // E-mails
        FilterCase{PrivacyMode::Strict, "mail jane.doe@example.co.uk", "mail [EMAIL_REDACTED]"},
        FilterCase{PrivacyMode::Standard, "mail jos\xc3\xa9@b\xc3\xbc ro.de and jos\xc3\xa9@b\xc3\xbcro.de",
                   "mail jos\xc3\xa9@b\xc3\xbc ro.de and [EMAIL_REDACTED]"},
        // IPv4: only strict mode removes it
        FilterCase{PrivacyMode::Strict, "peer 192.168.1.20 up", "peer [IP_REDACTED] up"},
        FilterCase{PrivacyMode::Standard, "peer 192.168.1.20 up", "peer 192.168.1.20 up"},
        FilterCase{PrivacyMode::Debug, "mail a@b.io 555-123-4567 10.0.0.1", "mail a@b.io 555-123-4567 10.0.0.1"},
        // Unicode digits and word boundaries
        FilterCase{PrivacyMode::Strict,
                   "tel \xd9\xa5\xd9\xa5\xd9\xa5-\xd9\xa1\xd9\xa2\xd9\xa3-\xd9\xa4\xd9\xa5\xd9\xa6\xd9\xa7",
                   "tel [PHONE_REDACTED]"},
        FilterCase{PrivacyMode::Strict,
                   "x\xc3\xa9"
                   "555-123-4567",
                   "x\xc3\xa9"
                   "555-123-4567"}));

// The mark is appended even when the URL has no path, and a query directly after the host is
// removed with a slash put in its place.
TEST(PrivacyFilter, StandardUrlKeepsSchemeAndAuthority)
{
    EXPECT_EQ(redact_url_path(QStringLiteral("https://a.example:81")).toStdString(),
              "https://a.example:81/[PATH_REDACTED]");
    EXPECT_EQ(redact_url_path(QStringLiteral("http://h?q=1")).toStdString(), "http://h/[PATH_REDACTED]");
}

} // namespace
} // namespace orvane
