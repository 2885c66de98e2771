#include "core/update/update_manager.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace orvane {
namespace {

TEST(ReleaseVersionTest, OrdersPairsAsReleasesAreMeantToBeOrdered)
{
    struct Case {
        const char* latest;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"0.9.0", "0.9.0", false},
        {"0.10.0", "0.9.0", true},
        {"0.9.0", "0.10.0", false},
        {"1.0", "1.0.0", false},
        {"1.0.0.0.1", "1.0", true},
        {"1.0.0", "1.0.0.0.0", false},
        {"2", "1.99.99", true},
        {"v1.2.0", "1.1.9", true},
        {" 1.2.0\n", "1.2.0", false},
        {"1.2.010", "1.2.9", true},
        // Release numbers longer than any machine integer.
        {"1.123456789012345678901234567890", "1.123456789012345678901234567889", true},
        {"1.99999999999999999999", "1.100000000000000000000", false},
        // Pre-releases come before their release, in the order a < b < rc.
        {"1.0a1", "1.0", false},
        {"1.0", "1.0rc3", true},
        {"1.0b1", "1.0a9", true},
        {"1.0rc1", "1.0b5", true},
        {"1.0a2", "1.0a10", false},
        {"1.0-rc.2", "1.0rc1", true},
        {"1.0alpha1", "1.0a1", false},
        {"1.0.0-beta2", "1.0b1", true},
        {"1.1a1", "1.0", true},
        // Development releases come before everything else of the same release.
        {"1.0.dev5", "1.0a1", false},
        {"1.0a1", "1.0.dev5", true},
        {"1.0a1.dev1", "1.0a1", false},
        {"1.0.dev2", "1.0.dev1", true},
        {"1.0", "1.0.dev9", true},
        // Post-releases come after.
        {"1.0.post1", "1.0", true},
        {"1.0-1", "1.0", true},
        {"1.0.post2", "1.0.post10", false},
        {"1.0.post1.dev1", "1.0", true},
        {"1.0.post1.dev1", "1.0.post1", false},
        {"1.0.1", "1.0.post5", true},
        {"1.0RC1", "1.0rc1", false},
    };
    for (const auto& c : cases) {
        const auto newer = is_newer_version(c.latest, c.current);
        ASSERT_TRUE(newer.has_value()) << c.latest << " vs " << c.current;
        EXPECT_EQ(*newer, c.newer) << c.latest << " vs " << c.current;
    }
}

TEST(ReleaseVersionTest, RefusesTextsThatAreNotVersions)
{
    for (const char* text : {"", "   ", "latest", "1..2", "1.2.", ".1", "1.0x", "1.0 beta", "1.0-", "1.0a1b2",
                             "<b>1.0</b>", "1,0", "-1.0", "1.0.0-SNAPSHOT"}) {
        EXPECT_FALSE(ReleaseVersion::parse(text).has_value()) << '"' << text << '"';
        EXPECT_FALSE(is_newer_version(text, "0.9.0").has_value()) << '"' << text << '"';
    }
}

TEST(DownloadLinkTest, OnlyHttpsOrLoopbackHttpMayBeOpened)
{
    struct Case {
        const char* url;
        bool safe;
    };
    const Case cases[] = {
        {"https://storage.example/o/OrvaneCrawler-Setup.exe?alt=media", true},
        {"HTTPS://storage.example/setup.exe", true},
        {"http://127.0.0.1:8080/setup.exe", true},
        {"http://127.5.5.5/setup.exe", true},
        {"http://[::1]:9000/setup.exe", true},
        {"http://localhost:9000/setup.exe", true},
        {"http://storage.example/setup.exe", false},
        {"http://127.0.0.1.evil.example/setup.exe", false},
        {"https://user:secret@storage.example/setup.exe", false},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"ftp://storage.example/setup.exe", false},
        {"https:///setup.exe", false},
        {"setup.exe", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_download_url(QUrl(QString::fromUtf8(c.url), QUrl::StrictMode)), c.safe) << c.url;
    }
}

} // namespace
} // namespace orvane
