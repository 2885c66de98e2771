/*
 * Classifies URLs by text alone, without parsing them fully. The two predicates run a URL through
 * matchers that are built once from constants and the configuration, and the crawl check first
 * compares the ending with a list of file suffixes. Host extraction stands apart from that:
 * `base_domain` normalises what `url_host_part` cuts out. Log sinks are optional and do not affect
 * the answers.
 */
#include "core/analysis/url_filters.h"

#include "core/analysis/pattern_matcher.h"
#include "core/config.h"
#include "core/text_util.h"
#include "core/vendor_hosts.h"

#include <array>
#include <vector>

namespace orvane {

namespace {

bool is_scheme_char(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' ||
           ch == '.';
}

// Folds `text` alone, so the suffix must already be lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view lower_suffix)
{
    if (text.size() < lower_suffix.size()) {
        return false;
    }
    const auto tail = text.substr(text.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char ch = tail[i];
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (ch != lower_suffix[i]) {
            return false;
        }
    }
    return true;
}

// The stated size must match the entries. Fewer would leave empty views at the end, and every URL
// ends with an empty suffix.
constexpr std::array<std::string_view, 38> FILE_SUFFIXES = {
    ".pdf", ".xlsx", ".xls", ".csv", ".doc", ".docx", ".ppt",  ".pptx", ".zip",  ".rar", ".7z",  ".tar", ".gz",
    ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".svg",  ".webp", ".ico",  ".mp3",  ".mp4", ".wav", ".avi", ".mov",
    ".mkv", ".exe",  ".msi", ".dmg", ".pkg", ".xml",  ".json", ".rss",  ".atom", ".txt", ".md",  ".log",
};

// Each list is kept beside its matcher because a hit is an index into that list, used to name the
// pattern in the log.
struct FilterTables {
    MultiPatternMatcher endpoints;
    std::vector<std::string> noise;
    MultiPatternMatcher noise_matcher;
    std::vector<std::string> infra;
    MultiPatternMatcher infra_matcher;
};

// A folding matcher never reports a pattern with upper-case letters, so configured patterns are
// lowered first.
std::vector<std::string> lowered(const std::vector<std::string>& patterns)
{
    std::vector<std::string> out;
    out.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        out.push_back(ascii_lower(pattern));
    }
    return out;
}

const FilterTables& filter_tables()
{
    // Built on the first call, with initialisation that is thread-safe in C++; later changes to
    // the configuration are not picked up.
    static const FilterTables tables = [] {
        namespace vh = vendor_hosts;
        FilterTables built;
        const std::vector<std::string> endpoints = {
            "/collect",
            "/pageview",
            "/beacon",
            "/event",
            "/api/",
            std::string(vh::GOOGLE_MAIN_DOMAIN) + "/ccm",
            std::string(vh::CONTENTSQUARE_COLLECT_HOST) + "/pageview",
            std::string(vh::DOUBLECLICK_DOMAIN),
            std::string(vh::GOOGLE_AD_SERVICES_DOMAIN),
        };
        built.endpoints = MultiPatternMatcher(endpoints, true);
        built.noise = lowered(APP_CONFIG.CRAWLER.NOISE_PATTERNS);
        built.noise_matcher = MultiPatternMatcher(built.noise, true);
        built.infra = lowered(APP_CONFIG.CRAWLER.INFRA_PATTERNS);
        built.infra_matcher = MultiPatternMatcher(built.infra, true);
        return built;
    }();
    return tables;
}

} // namespace

std::string_view url_host_part(std::string_view url)
{
    std::string_view rest = url;
    const auto colon = url.find(':');
    // A scheme starts with a letter and has scheme characters up to the colon; otherwise the colon
    // belongs to the rest of the text.
    if (colon != std::string_view::npos && colon > 0 &&
        ((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
        bool scheme = true;
        for (std::size_t i = 0; i < colon; ++i) {
            scheme = scheme && is_scheme_char(url[i]);
        }
        if (scheme) {
            rest = url.substr(colon + 1);
        }
    }
    if (!rest.starts_with("//")) {
        return {};
    }
    rest.remove_prefix(2);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" is taken, so one inside the user info does not cut the host short.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return authority;
}

std::string base_domain(std::string_view url)
{
    std::string host = ascii_lower(url_host_part(url));
    for (auto pos = host.find("www."); pos != std::string::npos; pos = host.find("www.", pos)) {
        host.erase(pos, 4);
    }
    return host;
}

bool _is_network_endpoint(std::string_view url, const LogSink& log)
{
    if (filter_tables().endpoints.scan(url).empty()) {
        return false;
    }
    if (log) {
        log("Identified network endpoint: " + std::string(utf8_prefix(url, 100)) + "...", LogLevel::Debug);
    }
    return true;
}

// Tests run in a fixed order of file suffix, noise, then infrastructure, and the first match
// decides which reason is logged.
bool _should_skip_crawl_url(std::string_view url, const LogSink& log)
{
    for (const auto suffix : FILE_SUFFIXES) {
        if (ends_with_ignoring_case(url, suffix)) {
            if (log) {
                log("Skipping file URL: " + std::string(url), LogLevel::Debug);
            }
            return true;
        }
    }
    const auto& tables = filter_tables();
    // The lowest index wins, so the log names the pattern listed first in the configuration, not
    // the one found first in the URL.
    if (const auto hit = tables.noise_matcher.scan(url).first_in(0, tables.noise.size())) {
        if (log) {
            log("Skipping noise URL (matched '" + tables.noise[*hit] + "'): " + std::string(url), LogLevel::Debug);
        }
        return true;
    }
    if (const auto hit = tables.infra_matcher.scan(url).first_in(0, tables.infra.size())) {
        if (log) {
            log("Skipping infrastructure URL (matched '" + tables.infra[*hit] + "'): " + std::string(url),
                LogLevel::Debug);
        }
        return true;
    }
    return false;
}

} // namespace orvane
