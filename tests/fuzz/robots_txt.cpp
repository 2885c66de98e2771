// robots.txt parser and matcher: the input is the file, then (after a NUL) the URL or path asked
// about, then (after another NUL) the crawler's user-agent.
#include "fuzz_support.h"

#include "core/robots/robots_txt.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane::robots::RobotsTxt;

std::string with_case(std::string_view text, int (*convert)(int))
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [convert](char c) { return static_cast<char>(convert(static_cast<unsigned char>(c))); });
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(from, start);
        out.append(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return out;
        }
        out.append(to);
        start = at + from.size();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto parts = orvane::fuzz::split_nul(input, 3);
    const std::string_view file = parts[0];
    const std::string_view url = parts.size() > 1 ? parts[1] : std::string_view("/");
    const std::string_view agent = parts.size() > 2 ? parts[2] : std::string_view("Orvane-Crawler/1.0");

    const RobotsTxt robots = RobotsTxt::parse(file);
    const bool verdict = robots.can_fetch(agent, url);

    // The file itself is never out of bounds, whatever the rules say.
    FUZZ_CHECK(robots.can_fetch(agent, "/robots.txt"));
    FUZZ_CHECK(RobotsTxt::disallow_all().can_fetch(agent, "https://example.com/robots.txt"));
    FUZZ_CHECK(RobotsTxt::allow_all().can_fetch(agent, url));

    // Product tokens are compared without regard to case.
    FUZZ_CHECK(robots.can_fetch(with_case(agent, ::toupper), url) == verdict);
    FUZZ_CHECK(robots.can_fetch(with_case(agent, ::tolower), url) == verdict);

    // A path asks the same as the absolute URL that carries it.
    if (!url.empty() && url.front() == '/' && url.find('#') == std::string_view::npos) {
        FUZZ_CHECK(robots.can_fetch(agent, "https://www.example.com" + std::string(url)) == verdict);
    }

    // Line ends and a byte order mark change nothing (within the part of the file that is read).
    if (file.size() + file.size() / 2 < RobotsTxt::PARSE_LIMIT && file.substr(0, 3) != "\xEF\xBB\xBF") {
        const std::string crlf = replace_all(replace_all(file, "\r", ""), "\n", "\r\n");
        const std::string lf = replace_all(file, "\r", "\n");
        if (file.find('\r') == std::string_view::npos) {
            FUZZ_CHECK(RobotsTxt::parse(crlf).can_fetch(agent, url) == verdict);
        }
        FUZZ_CHECK(RobotsTxt::parse(lf).can_fetch(agent, url) == verdict);
        FUZZ_CHECK(RobotsTxt::parse("\xEF\xBB\xBF" + std::string(file)).can_fetch(agent, url) == verdict);
    }
    return 0;
}
