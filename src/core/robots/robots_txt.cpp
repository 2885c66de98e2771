/*
 * Parses robots.txt text into groups of agents and rules, and decides whether a user agent may
 * fetch a URL. Parsing reduces agent names to lower-case product tokens and rule values to a
 * normal form; the fetch check puts its own agent and URL through the same helpers, so both sides
 * compare byte for byte. It then gathers the rules that apply and lets the longest matching
 * pattern decide. A fixed verdict, set by the two factory methods, bypasses the rules.
 */
#include "core/robots/robots_txt.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace orvane::robots {

namespace {

bool is_token_char(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

/// The product token a user-agent value starts with, lower-cased; "*" for the wildcard.
std::string product_token_of(std::string_view value)
{
    // Any value that starts with "*" counts as the wildcard, whatever follows it.
    if (!value.empty() && value.front() == '*') {
        return "*";
    }
    // The token stops at the first character that is not a letter, "-" or "_", so "MyBot/2.1"
    // gives "mybot". A value that starts with another character gives an empty token.
    std::size_t end = 0;
    while (end < value.size() && is_token_char(value[end])) {
        ++end;
    }
    return lower(value.substr(0, end));
}

std::string_view trim(std::string_view text)
{
    const auto space = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool is_unreserved(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/// The form paths and patterns are compared in (RFC 9309, 2.2.2).
std::string normalise(std::string_view text)
{
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Escapes of unreserved characters are decoded and the others get upper-case digits:
        // "%7Ea" becomes "~a" and "%2f" becomes "%2F". As "%2A" stays escaped, it never turns into
        // a wildcard. A "%" without two hex digits after it is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                const auto decoded = static_cast<unsigned char>(high * 16 + low);
                if (is_unreserved(decoded)) {
                    out += static_cast<char>(decoded);
                } else {
                    out += '%';
                    out += digits[high];
                    out += digits[low];
                }
                i += 2;
                continue;
            }
        }
        // Raw bytes are escaped so that they equal their escaped spelling: the UTF-8 bytes C3 A9
        // become "%C3%A9".
        if (c >= 0x80 || c < 0x20 || c == ' ') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

/// Does the pattern ("*" wildcards, optional final "$") match a prefix of the path (or, with "$",
/// the whole path)? Tracks every position the path could be at, so it never backtracks.
bool pattern_matches(std::string_view path, std::string_view pattern)
{
    std::vector<std::size_t> positions{0};
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char p = pattern[i];
        // Only a final "$" is an anchor; elsewhere it is compared as an ordinary character.
        if (p == '$' && i + 1 == pattern.size()) {
            return std::find(positions.begin(), positions.end(), path.size()) != positions.end();
        }
        if (p == '*') {
            const std::size_t first = positions.front();
            positions.clear();
            // The star may match nothing or everything left, so the smallest position already
            // covers all that the larger ones could reach. The end of the path is included.
            for (std::size_t at = first; at <= path.size(); ++at) {
                positions.push_back(at);
            }
            continue;
        }
        next.clear();
        for (const std::size_t at : positions) {
            if (at < path.size() && path[at] == p) {
                next.push_back(at + 1);
            }
        }
        if (next.empty()) {
            return false;
        }
        positions.swap(next);
    }
    // The pattern is used up with a position left, so it matched a prefix and the rest of the path
    // does not matter.
    return true;
}

/// Whether the text before "://" is a URL scheme (RFC 3986, 3.1), so the text is an absolute URL
/// rather than a path whose query happens to carry one ("/go?to=https://...").
bool is_scheme(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

/// The path and query of a URL ("/" when it has neither), without its fragment.
std::string path_of(std::string_view url)
{
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos && is_scheme(url.substr(0, scheme))) {
        url.remove_prefix(scheme + 3);
        const auto start = url.find_first_of("/?#");
        url = start == std::string_view::npos ? std::string_view() : url.substr(start);
    }
    if (const auto fragment = url.find('#'); fragment != std::string_view::npos) {
        url = url.substr(0, fragment);
    }
    std::string path(url);
    if (path.empty() || path.front() != '/') {
        path = "/" + path;
    }
    return path;
}

} // namespace

bool matches_product_token(std::string_view user_agent_value, std::string_view product_token)
{
    // An empty or wildcard product token matches nothing here, not even a "*" line. Versions and
    // letter case do not count.
    const std::string wanted = product_token_of(product_token);
    return !wanted.empty() && wanted != "*" && product_token_of(trim(user_agent_value)) == wanted;
}

RobotsTxt RobotsTxt::allow_all()
{
    RobotsTxt robots;
    robots.verdict_ = Verdict::AllowAll;
    return robots;
}

RobotsTxt RobotsTxt::disallow_all()
{
    RobotsTxt robots;
    robots.verdict_ = Verdict::DisallowAll;
    return robots;
}

RobotsTxt RobotsTxt::parse(std::string_view text)
{
    if (text.size() > PARSE_LIMIT) {
        // A line cut in half could turn into a different rule: drop it whole.
        text = text.substr(0, PARSE_LIMIT);
        const auto last_end = text.find_last_of("\r\n");
        text = last_end == std::string_view::npos ? std::string_view() : text.substr(0, last_end);
    }
    // A byte order mark left in place would become part of the first key, and that line would not
    // be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }

    RobotsTxt robots;
    bool in_agent_lines = false; // the previous significant line named an agent
    while (!text.empty()) {
        // Either character ends a line, so a CR LF pair yields an extra empty line, which is
        // skipped for having no colon.
        const auto end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        if (const auto comment = line.find('#'); comment != std::string_view::npos) {
            line = line.substr(0, comment);
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));

        if (key == "user-agent") {
            // Consecutive agent lines share one group. Blank lines, comments and unknown keys
            // leave the flag alone, so they do not split the run.
            if (!in_agent_lines || robots.groups_.empty()) {
                robots.groups_.emplace_back();
            }
            const std::string token = product_token_of(value);
            // A value without a usable token still leaves its group in place, so the rules after
            // it do not fall to the previous group.
            if (!token.empty()) {
                robots.groups_.back().agents.push_back(token);
            }
            in_agent_lines = true;
        } else if (key == "allow" || key == "disallow") {
            // Cleared before the value is checked: even an empty "Disallow:" ends the run of agent
            // lines, and the next one opens a new group.
            in_agent_lines = false;
            // Rules before any group belong to nobody; an empty value is no rule; a pattern must be
            // a path (or start with a wildcard) to ever match one.
            if (robots.groups_.empty() || value.empty() || (value.front() != '/' && value.front() != '*')) {
                continue;
            }
            robots.groups_.back().rules.push_back({key == "allow", normalise(value)});
        }
    }
    return robots;
}

bool RobotsTxt::can_fetch(std::string_view user_agent, std::string_view url) const
{
    const std::string path = normalise(path_of(url));
    // The robots file itself stays fetchable, even under a verdict that disallows everything else.
    if (path == "/robots.txt" || path.rfind("/robots.txt?", 0) == 0) {
        return true;
    }
    if (verdict_ != Verdict::FromRules) {
        return verdict_ == Verdict::AllowAll;
    }

    const std::string token = product_token_of(trim(user_agent));
    const auto applicable = [this](const std::string& wanted) {
        std::vector<const Rule*> rules;
        for (const Group& group : groups_) {
            // Groups that name the same agent are merged here. The pointers refer into groups_ and
            // are used only within this call.
            if (std::find(group.agents.begin(), group.agents.end(), wanted) != group.agents.end()) {
                for (const Rule& rule : group.rules) {
                    rules.push_back(&rule);
                }
            }
        }
        return rules;
    };
    // Once a group names the agent, the "*" groups no longer apply, even if the named group has no
    // rules and thus allows everything.
    bool named = false;
    if (!token.empty() && token != "*") {
        for (const Group& group : groups_) {
            named = named || std::find(group.agents.begin(), group.agents.end(), token) != group.agents.end();
        }
    }
    const std::vector<const Rule*> rules = applicable(named ? token : std::string("*"));

    std::optional<Rule> best;
    for (const Rule* rule : rules) {
        if (!pattern_matches(path, rule->pattern)) {
            continue;
        }
        // The longest normalised pattern wins, whatever the order in the file. With "Disallow: /a"
        // and "Allow: /a/b", the path "/a/b/c" matches both, and length 4 beats 2, so it is
        // allowed. At equal length, allow wins.
        const bool longer = !best || rule->pattern.size() > best->pattern.size();
        const bool wins_tie = best && rule->pattern.size() == best->pattern.size() && rule->allow && !best->allow;
        if (longer || wins_tie) {
            best = *rule;
        }
    }
    // A path that no rule matches is allowed.
    return !best || best->allow;
}

} // namespace orvane::robots
