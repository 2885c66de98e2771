#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::robots {

/**
 * Whether a robots.txt `user-agent` value names a crawler's product token (RFC 9309, 2.2.1): the
 * value is taken up to its first character that cannot be part of a product token (letters, "_"
 * and "-"), so "Orvane-Crawler/1.0" names "Orvane-Crawler", and compared case-insensitively.
 */
bool matches_product_token(std::string_view user_agent_value, std::string_view product_token);

/**
 * A parsed robots.txt (RFC 9309) that answers whether a crawler may fetch a URL.
 *
 * The groups naming the crawler's product token apply, all merged into one; only when none does,
 * the "*" groups apply (merged too). Within the rules that apply, the longest matching path
 * pattern decides and allow wins a tie; no matching rule means allowed. Patterns know "*" (any
 * run of characters) and a final "$" (end of the path). Paths and patterns are compared with
 * percent-encoding normalised: octets outside ASCII encoded, encoded unreserved characters decoded,
 * hex digits upper-cased. "/robots.txt" is always allowed.
 *
 * Parsing is lenient: a UTF-8 byte order mark, CR, LF and CRLF line ends, comments, unknown lines
 * (sitemaps among them) and rules outside any group are accepted or skipped. The first
 * `PARSE_LIMIT` bytes are read; anything after them is ignored.
 */
class RobotsTxt {
public:
    static constexpr std::size_t PARSE_LIMIT = 512 * 1024;

    static RobotsTxt parse(std::string_view text);
    /// For a robots.txt that cannot be had (HTTP 4xx except 401/403): everything is allowed.
    static RobotsTxt allow_all();
    /// For one that may exist but cannot be read (401/403, 5xx): nothing but /robots.txt is allowed.
    static RobotsTxt disallow_all();

    /// May the crawler with this product token (or a user-agent string starting with it) fetch the
    /// URL? `url` is absolute ("https://host/path?query") or a path with an optional query.
    bool can_fetch(std::string_view user_agent, std::string_view url) const;

private:
    struct Rule {
        bool allow = false;
        std::string pattern; // normalised
    };
    struct Group {
        std::vector<std::string> agents; // product tokens, lower-cased; "*" for the wildcard
        std::vector<Rule> rules;
    };
    enum class Verdict { FromRules, AllowAll, DisallowAll };

    std::vector<Group> groups_;
    Verdict verdict_ = Verdict::FromRules;
};

} // namespace orvane::robots
