#include "core/analysis/url_filters.h"

#include "core/analysis/auditor.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

TEST(UrlFilters, NetworkEndpoints)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://www.google-analytics.com/g/collect?v=2", true},
        {"https://shop.test/PageView/1", true},
        {"https://shop.test/beacon", true},
        {"https://shop.test/events/2024", true},
        {"https://shop.test/api/v1/cart", true},
        {"https://www.google.com/ccm/form-data", true},
        {"https://ad.doubleclick.net/ddm/x", true},
        {"https://www.googleadservices.com/pagead/conversion.js", true},
        {"https://shop.test/collections/summer", true},
        {"https://shop.test/about", false},
        {"https://shop.test/apis", false},
        {"", false},
    };
    for (const auto& [url, endpoint] : cases) {
        EXPECT_EQ(_is_network_endpoint(url), endpoint) << url;
    }

    std::vector<std::string> lines;
    const LogSink sink = [&lines](std::string_view message, LogLevel level) {
        lines.push_back(std::string(log_level_name(level)) + " " + std::string(message));
    };
    const std::string long_url = "https://shop.test/collect?" + std::string(120, 'q');
    EXPECT_TRUE(_is_network_endpoint(long_url, sink));
    EXPECT_FALSE(_is_network_endpoint("https://shop.test/", sink));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "DEBUG Identified network endpoint: " + long_url.substr(0, 100) + "...");
}

TEST(UrlFilters, CrawlSkipRulesInOrder)
{
    struct Row {
        std::string url;
        std::string log;
    };
    const std::vector<Row> rows = {
        {"https://shop.test/files/Report.PDF", "Skipping file URL: https://shop.test/files/Report.PDF"},
        {"https://shop.test/feed.atom", "Skipping file URL: https://shop.test/feed.atom"},
        {"https://players.brightcovecdn.com/v/1", "Skipping noise URL (matched 'brightcovecdn.com'): "
                                                  "https://players.brightcovecdn.com/v/1"},
        {"https://shop.test/shop.tshirts/red",
         "Skipping noise URL (matched '.ts'): https://shop.test/shop.tshirts/red"},
        {"https://shop.test/Static/page",
         "Skipping infrastructure URL (matched '/static/'): https://shop.test/Static/page"},
        {"https://shop.test/products/red-shirt", ""},
        {"https://shop.test/pdf-guide", ""},
    };
    for (const auto& row : rows) {
        std::vector<std::string> lines;
        const bool skipped = _should_skip_crawl_url(
            row.url, [&lines](std::string_view message, LogLevel) { lines.emplace_back(message); });
        EXPECT_EQ(skipped, !row.log.empty()) << row.url;
        EXPECT_EQ(lines, row.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.log});
    }
    // A Brightcove CDN URL is never crawled, yet it is a Brightcove tag when captured.
    const auto finding =
        TagAuditor::process_request(RequestToClassify("https://players.brightcovecdn.com/v/1", "shop.test"));
    ASSERT_TRUE(finding);
    EXPECT_EQ(finding->name, "Brightcove");
}

TEST(UrlFilters, HostPartAndBaseDomain)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"https://www.Example.com/", "www.Example.com", "example.com"},
        {"http://www.shop.example.com:8080/a?b#c", "www.shop.example.com:8080", "shop.example.com:8080"},
        {"https://user:secret@www.example.com/x", "www.example.com", "example.com"},
        {"https://example.com?q=1", "example.com", "example.com"},
        {"//cdn.example.net/x.js", "cdn.example.net", "cdn.example.net"},
        {"example.com/path", "", ""},
        {"data:text/plain,hello", "", ""},
        {"", "", ""},
    };
    for (const auto& [url, host, base] : cases) {
        EXPECT_EQ(url_host_part(url), host) << url;
        EXPECT_EQ(base_domain(url), base) << url;
    }
}

} // namespace
} // namespace orvane
