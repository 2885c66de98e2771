/*
 * Parses small robots.txt texts and asks can_fetch about an agent and a URL or bare path. An
 * answer takes two stages: the groups that name the agent are chosen, with "*" as the fallback,
 * and then the longest matching pattern among their rules decides, with allow as the result when
 * nothing matches. The larger tests keep their inputs in tables and print the row on a mismatch,
 * since all rows share one assertion. Precedence, percent-encoding, group choice and tolerant
 * reading are tested apart, so a failure points to one stage.
 */
#include "core/robots/robots_txt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::test {
namespace {

using robots::RobotsTxt;

// One question with its expected answer. The url may be a full URL or a bare path, because
// can_fetch takes both.
struct Case {
    const char* agent;
    const char* url;
    bool allowed;
};

// Puts every row to the same parsed file. EXPECT_EQ does not stop the loop, so one run shows all
// the rows that differ.
void expect_cases(const RobotsTxt& robots, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        EXPECT_EQ(robots.can_fetch(c.agent, c.url), c.allowed) << c.agent << " " << c.url;
    }
}

// RFC 9309, 5.1.
TEST(RobotsTxtTest, RfcSimpleExample)
{
    // The barbot and bazbot lines stand together and so share one group. The quxbot group has no
    // rules, yet it still counts as naming that agent, which keeps the "*" rules away from it. The
    // EOF line has no colon and must do no harm.
    const RobotsTxt robots = RobotsTxt::parse("User-Agent: *\n"
                                              "Disallow: *.gif$\n"
                                              "Disallow: /example/\n"
                                              "Allow: /publications/\n"
                                              "\n"
                                              "User-Agent: foobot\n"
                                              "Disallow:/\n"
                                              "Allow:/example/page.html\n"
                                              "Allow:/example/allowed.gif\n"
                                              "\n"
                                              "User-Agent: barbot\n"
                                              "User-Agent: bazbot\n"
                                              "Disallow: /example/page.html\n"
                                              "\n"
                                              "User-Agent: quxbot\n"
                                              "\n"
                                              "EOF\n");
    // For foobot both "/" and "/example/page.html" match the page, and the longer one allows it;
    // other.html is matched by "/" alone and refused. image.gif?size=2 is allowed because "*.gif$"
    // must match up to the end and the query counts as part of the path. FooBot/2.1 with its
    // trailing text must still select the foobot group.
    expect_cases(robots, {
                             {"otherbot", "https://www.example.com/", true},
                             {"otherbot", "https://www.example.com/example/", false},
                             {"otherbot", "https://www.example.com/example/page.html", false},
                             {"otherbot", "https://www.example.com/publications/", true},
                             {"otherbot", "https://www.example.com/image.gif", false},
                             {"otherbot", "https://www.example.com/image.gif?size=2", true},
                             {"foobot", "https://www.example.com/", false},
                             {"foobot", "https://www.example.com/example/page.html", true},
                             {"foobot", "https://www.example.com/example/allowed.gif", true},
                             {"foobot", "https://www.example.com/example/other.html", false},
                             {"FooBot/2.1 (+https://foo.example/bot)", "https://www.example.com/", false},
                             {"barbot", "https://www.example.com/example/page.html", false},
                             {"bazbot", "https://www.example.com/example/page.html", false},
                             {"bazbot", "https://www.example.com/image.gif", true},
                             {"quxbot", "https://www.example.com/example/", true},
                         });
}

// RFC 9309, 5.2: the longest match wins.
TEST(RobotsTxtTest, RfcLongestMatchExample)
{
    // Both patterns match disallowed.gif. The Disallow pattern has 28 characters against 14, so it
    // wins by length although it comes second.
    const RobotsTxt robots = RobotsTxt::parse("User-Agent: foobot\n"
                                              "Allow: /example/page/\n"
                                              "Disallow: /example/page/disallowed.gif\n");
    expect_cases(robots, {
                             {"foobot", "https://www.example.com/example/page/", true},
                             {"foobot", "https://www.example.com/example/page/disallowed.gif", false},
                             {"foobot", "https://www.example.com/example/page/allowed.gif", true},
                         });
}

TEST(RobotsTxtTest, PrecedenceAndPatterns)
{
    struct Row {
        const char* rules;
        const char* path;
        bool allowed;
    };
    // Lengths decide between rules that match: for /page, "/p" has 2 characters and "/page" has 5,
    // so the Disallow wins, while /pa is matched by "/p" alone. In the last two rows "/$" is
    // longer than "/" and wins for the root, but it does not match /page, which is left to
    // "Disallow: /".
    const std::vector<Row> rows = {
        {"Allow: /page\nDisallow: /page", "/page", true}, // a tie goes to allow
        {"Disallow: /page\nAllow: /page", "/page", true}, // whatever the order
        {"Allow: /p\nDisallow: /page", "/page", false},   // the longer pattern wins
        {"Allow: /p\nDisallow: /page", "/pa", true},      // ... where it matches
        {"Allow: /folder/\nDisallow: /folder/*.pdf", "/folder/a.pdf", false},
        {"Disallow: /*.php$", "/index.php", false}, // "$" ends the path
        {"Disallow: /*.php$", "/index.php?x=1", true},
        {"Disallow: /*.php", "/index.php?x=1", false},
        {"Disallow: /this/*/exactly", "/this/any/thing/exactly/more", false},
        {"Disallow: /fish*", "/fishheads/yummy.html", false},
        {"Disallow: /fish*", "/Fish.asp", true},        // paths are case-sensitive
        {"Disallow: /*?", "/search?q=1", false},        // the query is part of the path
        {"Disallow: /", "/robots.txt", true},           // always allowed
        {"Disallow: /private", "/private#frag", false}, // the fragment is not
        {"Disallow:", "/anything", true},               // an empty rule is no rule
        {"Disallow: private", "/private", true},        // not a path: ignored
        {"Disallow: /a$b", "/a$b", false},              // "$" inside is literal
        {"Disallow: /*", "/", false},
        {"Allow: /$\nDisallow: /", "/", true},
        {"Allow: /$\nDisallow: /", "/page", false},
    };
    for (const Row& row : rows) {
        // The rows hold rules only, so a "*" group is put in front; rules that stand before any
        // User-agent line are ignored.
        const RobotsTxt robots = RobotsTxt::parse(std::string("User-agent: *\n") + row.rules);
        EXPECT_EQ(robots.can_fetch("Orvane-Crawler", row.path), row.allowed) << row.rules << " | " << row.path;
    }
}

// RFC 9309, 2.2.2: octets are compared with percent-encoding normalised.
TEST(RobotsTxtTest, PercentEncodingIsNormalised)
{
    struct Row {
        const char* pattern;
        const char* url;
        bool matches;
    };
    // Pattern and URL are brought to the same form before they are compared. Raw bytes E3 83 84
    // equal their escapes in either direction, the case of the hex digits does not matter, and %62
    // equals b. An escaped slash keeps its escape: if it were decoded, a rule for /a%2Fb would
    // also catch the deeper path /a/b.
    const std::vector<Row> rows = {
        {"/foo/bar?baz=quz", "/foo/bar?baz=quz", true},
        {"/foo/bar/\xE3\x83\x84", "/foo/bar/%E3%83%84", true},
        {"/foo/bar/%E3%83%84", "/foo/bar/\xE3\x83\x84", true},
        {"/foo/bar/%e3%83%84", "/foo/bar/%E3%83%84", true},
        {"/foo/bar/%62%61%7A", "/foo/bar/baz", true},
        {"/foo/bar/baz", "/foo/bar/%62%61%7A", true},
        {"/a%2Fb", "/a/b", false}, // an encoded reserved character stays distinct
        {"/a%2fb", "/a%2Fb", true},
    };
    for (const Row& row : rows) {
        const RobotsTxt robots = RobotsTxt::parse(std::string("User-agent: *\nDisallow: ") + row.pattern + "\n");
        // The only rule is a Disallow, so a refusal means that the pattern matched; hence the
        // negation.
        EXPECT_EQ(!robots.can_fetch("bot", std::string("https://example.com") + row.url), row.matches)
            << row.pattern << " | " << row.url;
    }
}

TEST(RobotsTxtTest, GroupsAreChosenByProductTokenAndMerged)
{
    // Two separate groups name the crawler, one with a version and one in capitals. Its rules are
    // therefore /first, /second and /third together. The "*" group is a fallback and is not added
    // to them, which is why /everyone stays open to this crawler but not to SomeBot.
    const RobotsTxt robots = RobotsTxt::parse("user-agent: *\n"
                                              "disallow: /everyone\n"
                                              "\n"
                                              "User-agent: Orvane-Crawler/1.0\n"
                                              "Disallow: /first\n"
                                              "Sitemap: https://example.com/sitemap.xml\n"
                                              "Crawl-delay: 10\n"
                                              "Disallow: /second\n"
                                              "\n"
                                              "USER-AGENT: orvane-crawler\n"
                                              "Disallow: /third\n"
                                              "\n"
                                              "User-agent: Orvane-CrawlerPlus\n"
                                              "Disallow: /plus\n");
    expect_cases(robots, {
                             {"Orvane-Crawler", "/first", false},
                             {"Orvane-Crawler", "/second", false},  // unknown lines do not end a group
                             {"Orvane-Crawler", "/third", false},   // both groups apply, merged
                             {"Orvane-Crawler", "/plus", true},     // another product token
                             {"Orvane-Crawler", "/everyone", true}, // "*" only when no group names us
                             {"SomeBot", "/everyone", false},
                             {"SomeBot", "/first", true},
                         });
    // The names must be equal as a whole once outer spaces, letter case and a /version suffix are
    // set aside, so neither a longer name nor a mere prefix passes. "*" is no match here: the
    // wildcard is a separate fallback, and treating it as a name would merge its group into every
    // other.
    EXPECT_TRUE(robots::matches_product_token("Orvane-Crawler/1.0", "Orvane-Crawler"));
    EXPECT_TRUE(robots::matches_product_token(" orvane-crawler ", "ORVANE-CRAWLER"));
    EXPECT_FALSE(robots::matches_product_token("Orvane-CrawlerPlus", "Orvane-Crawler"));
    EXPECT_FALSE(robots::matches_product_token("Orvane", "Orvane-Crawler"));
    EXPECT_FALSE(robots::matches_product_token("*", "Orvane-Crawler"));
}

TEST(RobotsTxtTest, ToleratesTheWaysFilesAreWritten)
{
    struct Row {
        // Printed on failure, since several texts differ only in characters that do not show.
        const char* name;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"CRLF", "User-agent: *\r\nDisallow: /x\r\n"},
        {"CR", "User-agent: *\rDisallow: /x\r"},
        {"BOM", "\xEF\xBB\xBFUser-agent: *\nDisallow: /x\n"},
        {"comments and spacing", "# header\n  User-agent :\t* # everyone\n\tDisallow:   /x   # no x\n"},
        {"no final newline", "User-agent: *\nDisallow: /x"},
        {"rules before any group are ignored", "Disallow: /\nUser-agent: *\nDisallow: /x\n"},
    };
    for (const Row& row : rows) {
        const RobotsTxt robots = RobotsTxt::parse(row.text);
        // Two probes are needed: /x refused shows that the rule was read, and /y allowed shows
        // that nothing wider was. In the last row an early "Disallow: /" that counted would refuse
        // /y too.
        EXPECT_FALSE(robots.can_fetch("bot", "/x")) << row.name;
        EXPECT_TRUE(robots.can_fetch("bot", "/y")) << row.name;
    }
    // An empty file holds no rules and so allows everything.
    EXPECT_TRUE(RobotsTxt::parse("").can_fetch("bot", "/x"));
    EXPECT_TRUE(RobotsTxt::parse("\x00\xff garbage \x01").can_fetch("bot", "/x"));
}

TEST(RobotsTxtTest, ReadsAtLeastFiveHundredKibibytes)
{
    // The padding consists of comment lines, so only the position of the two rules matters. The
    // first rule starts at or just after 500 * 1024 = 512000 bytes, less than one padding line
    // beyond it, and must still be read.
    std::string text = "User-agent: *\n";
    const std::string filler = "# padding padding padding padding padding padding padding padding\n";
    while (text.size() < 500 * 1024) {
        text += filler;
    }
    text += "Disallow: /within-limit\n";
    // Counted from PARSE_LIMIT itself, so the test follows a change of the limit. The 10 KiB
    // margin puts the second rule past it even if a line that straddles the limit is read to its
    // end.
    while (text.size() < RobotsTxt::PARSE_LIMIT + 10 * 1024) {
        text += filler;
    }
    text += "Disallow: /beyond-limit\n";
    const RobotsTxt robots = RobotsTxt::parse(text);
    EXPECT_FALSE(robots.can_fetch("bot", "/within-limit"));
    EXPECT_TRUE(robots.can_fetch("bot", "/beyond-limit"));
}

TEST(RobotsTxtTest, WholeSiteVerdicts)
{
    expect_cases(RobotsTxt::allow_all(), {{"bot", "https://example.com/private", true}});
    // Even the blanket refusal leaves /robots.txt open, the same exemption that a parsed
    // "Disallow: /" gets.
    expect_cases(RobotsTxt::disallow_all(), {{"bot", "https://example.com/", false},
                                             {"bot", "https://example.com/page?x", false},
                                             {"bot", "https://example.com/robots.txt", true}});
}

// A path is asked about as it stands, even when its query carries a URL of its own.
TEST(RobotsTxtTest, PathWithAUrlInItsQueryIsNotReadAsThatUrl)
{
    // A scheme counts only at the start of the text. If "://" were searched for anywhere, the
    // first row would be judged by the inner URL's path "/" and allowed, and the third by the
    // inner "/go" and refused. The last two rows show that a scheme in capitals, or one with a
    // plus sign, is still cut off to leave the path /go.
    const RobotsTxt robots = RobotsTxt::parse("User-agent: *\nDisallow: /go\n");
    expect_cases(robots, {{"bot", "/go?to=https://www.example.org/", false},
                          {"bot", "https://www.example.com/go?to=https://www.example.org/", false},
                          {"bot", "/ok?to=https://www.example.org/go", true},
                          {"bot", "HTTPS://www.example.com/go", false},
                          {"bot", "svn+ssh://host/go", false}});
}

} // namespace
} // namespace orvane::test
