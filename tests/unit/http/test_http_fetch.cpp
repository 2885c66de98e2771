/*
 * Drives http_get and proxy_for_url against a server on the loopback address, so redirects, error
 * statuses and proxy routing are checked end to end. The fixture writes a robots.txt into a
 * temporary directory, installs a handler for a few special paths and then starts the server. The
 * tests compare both the returned result and the requests the server recorded.
 */
#include "core/http_fetch.h"

#include "loopback_site_server.h"
#include "support/test_support.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

namespace orvane {
namespace {

class HttpFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(std::filesystem::path(dir.path().toStdString()) / "robots.txt")
            << "User-agent: *\nDisallow: /private\n";
        server.set_handler([](const ServedRequest& request, httplib::Response& response) {
            if (request.path == "/moved") {
                response.status = 301;
                response.set_header("Location", "/robots.txt");
                return true;
            }
            if (request.path == "/loop") {
                response.status = 302;
                response.set_header("Location", "/loop");
                return true;
            }
            if (request.path == "/unavailable") {
                response.status = 503;
                return true;
            }
            // A path declined with false falls to the server's own handling: /robots.txt comes
            // back with the file's text, /missing as 404.
            return false;
        });
        ASSERT_TRUE(server.start());
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(server.http_port()) + path;
    }

    // Must stay above server: members are built in order and server's initialiser reads
    // dir.path(). Destruction runs in reverse, so the directory outlives the server.
    QTemporaryDir dir;
    LoopbackSiteServer server{dir.path().toStdString()};
    test::ScopedEnv no_http_proxy{"http_proxy", nullptr};
    test::ScopedEnv no_upper_proxy{"HTTP_PROXY", nullptr};
};

TEST_F(HttpFetchTest, FollowsRedirectsAndReportsStatus)
{
    const auto moved = http_get(url("/moved"), "Orvane-Crawler/0.9.0");
    ASSERT_TRUE(moved.status);
    EXPECT_EQ(*moved.status, 200);
    EXPECT_EQ(moved.body, "User-agent: *\nDisallow: /private\n");
    // Location held only a path, so this shows it resolved against the first request's host and
    // port.
    EXPECT_EQ(moved.final_url, url("/robots.txt"));
    EXPECT_EQ(server.requests().front().user_agent, "Orvane-Crawler/0.9.0");

    EXPECT_EQ(http_get(url("/unavailable"), "ua").status, 503);
    EXPECT_EQ(http_get(url("/missing"), "ua").status, 404);

    const auto loop = http_get(url("/loop"), "ua");
    // An endless chain leaves status empty instead of reporting the last 302.
    EXPECT_FALSE(loop.status);
    EXPECT_EQ(loop.error, "Too many redirects");
}

TEST_F(HttpFetchTest, ConnectionFailureIsAnErrorNotAStatus)
{
    const auto refused = http_get("http://127.0.0.1:1/robots.txt", "ua", 2000);
    EXPECT_FALSE(refused.status);
    EXPECT_FALSE(refused.error.empty());
    EXPECT_FALSE(http_get("ftp://127.0.0.1/robots.txt", "ua").status);
}

TEST_F(HttpFetchTest, ProxyEnvironmentRoutesNamedHostsToTheProxy)
{
    test::ScopedEnv proxy("http_proxy", server.proxy_url());
    test::ScopedEnv bypass("no_proxy", "localhost,.internal.example");
    const auto fetched = http_get("http://shop.example.test/robots.txt", "ua");
    ASSERT_TRUE(fetched.status) << fetched.error;
    EXPECT_EQ(*fetched.status, 200);
    EXPECT_EQ(server.requests().back().host, "shop.example.test");

    EXPECT_TRUE(proxy_for_url("http", "shop.example.test"));
    EXPECT_FALSE(proxy_for_url("http", "localhost"));
    EXPECT_FALSE(proxy_for_url("http", "a.internal.example"));
    // The entry ".internal.example" covers the bare domain as well as names below it.
    EXPECT_FALSE(proxy_for_url("http", "internal.example"));
    EXPECT_FALSE(proxy_for_url("https", "shop.example.test")) << "https uses https_proxy";
    test::ScopedEnv all("no_proxy", "*");
    EXPECT_FALSE(proxy_for_url("http", "shop.example.test"));
}

} // namespace
} // namespace orvane
