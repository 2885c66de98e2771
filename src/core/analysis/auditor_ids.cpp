// Vendor ID extraction: which account, container or project a request URL belongs to.
#include "core/analysis/auditor.h"

#include "core/text_util.h"
#include "core/vendor_hosts.h"

namespace orvane {

namespace {

// Plain range checks keep the result independent of the locale, and bytes outside ASCII are never
// digits.
bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

bool is_alnum(char ch)
{
    return is_digit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

/// The value of query parameter `name`: the first "?name=" or "&name=" followed by at least one
/// character other than "&", up to the next "&".
std::optional<std::string_view> param(std::string_view u, std::string_view name, bool digits_only = false)
{
    for (std::size_t pos = u.find(name); pos != std::string_view::npos; pos = u.find(name, pos + 1)) {
        // Points just past the "=": for "?id=ab" and name "id", `pos` is 1 and the value starts at
        // 4.
        const std::size_t value_start = pos + name.size() + 1;
        // The character in front must be a delimiter, which keeps "id" from matching inside "tid"
        // or "pid". The size test comes before the "=" test so that the index stays in range.
        if (pos == 0 || (u[pos - 1] != '?' && u[pos - 1] != '&') || value_start > u.size() ||
            u[value_start - 1] != '=') {
            continue;
        }
        std::size_t value_end = value_start;
        if (digits_only) {
            // Stops at the first other character, so "pid=12ab" yields "12".
            while (value_end < u.size() && is_digit(u[value_end])) {
                ++value_end;
            }
        } else {
            value_end = std::min(u.find('&', value_start), u.size());
        }
        // An empty value does not end the search; a later occurrence of the same parameter may
        // still have one.
        if (value_end > value_start) {
            return u.substr(value_start, value_end - value_start);
        }
    }
    return std::nullopt;
}

/// The run of characters accepted by `accept` right after the first `prefix` that has at least one.
template <typename Accept>
std::optional<std::string_view> run_after(std::string_view u, std::string_view prefix, Accept accept)
{
    // Nothing is required in front of `prefix`, so it also matches in the middle of a word. The
    // result is a view into `u` and lives no longer than that text.
    for (std::size_t pos = u.find(prefix); pos != std::string_view::npos; pos = u.find(prefix, pos + 1)) {
        const std::size_t start = pos + prefix.size();
        std::size_t end = start;
        while (end < u.size() && accept(u[end])) {
            ++end;
        }
        if (end > start) {
            return u.substr(start, end - start);
        }
    }
    return std::nullopt;
}

// An "id" parameter beginning "gtm-" is taken whole. Otherwise the first alphanumeric run after
// "gtm-" anywhere in the URL is used, so "/gtm-ab12.js" gives "GTM-AB12". The search text is
// lower-case because the URL is already lower-cased.
std::optional<std::string> gtm_container_id(std::string_view u)
{
    if (const auto id = param(u, "id")) {
        std::string upper = ascii_upper(*id);
        if (upper.starts_with("GTM-")) {
            return upper;
        }
    }
    if (const auto tail = run_after(u, "gtm-", is_alnum)) {
        return "GTM-" + ascii_upper(*tail);
    }
    return std::nullopt;
}

std::optional<std::string> google_ads_id(std::string_view u)
{
    // The digits win over the parameter: "?id=aw-123/xyz" gives "AW-123". The whole "id" value is
    // returned only when no "aw-" in the URL is followed by a digit.
    if (const auto digits = run_after(u, "aw-", is_digit)) {
        return "AW-" + std::string(*digits);
    }
    if (const auto id = param(u, "id")) {
        std::string upper = ascii_upper(*id);
        if (contains(upper, "AW-")) {
            return upper;
        }
    }
    return std::nullopt;
}

/// The two path segments in front of the first "/utag" that has two whole segments before it.
std::optional<std::string> tealium_profile(std::string_view u)
{
    // After scheme and host, the path "/utag/acme/main/prod/utag.js" is passed over at its first
    // "/utag", which has only the host before it, and gives "MAIN/PROD" at the second.
    for (std::size_t pos = u.find("/utag"); pos != std::string_view::npos; pos = u.find("/utag", pos + 1)) {
        // The tests for position 0, here and on `second_slash`, keep the subtractions of 1 from
        // wrapping around.
        const std::size_t second_slash = pos == 0 ? std::string_view::npos : u.rfind('/', pos - 1);
        if (second_slash == std::string_view::npos || second_slash + 1 == pos || second_slash == 0) {
            continue;
        }
        const std::size_t first_slash = u.rfind('/', second_slash - 1);
        if (first_slash == std::string_view::npos || first_slash + 1 == second_slash) {
            continue;
        }
        const auto first = u.substr(first_slash + 1, second_slash - first_slash - 1);
        const auto second = u.substr(second_slash + 1, pos - second_slash - 1);
        return ascii_upper(first) + "/" + ascii_upper(second);
    }
    return std::nullopt;
}

/// The first of the generic parameters id, pid, project, account, unless its value is a plain number.
std::optional<std::string> generic_id(std::string_view u)
{
    static constexpr std::string_view NAMES[] = {"id=", "pid=", "project=", "account="};
    // Position in the URL decides, not the order of NAMES: "?project=x&id=y" gives "x".
    for (std::size_t pos = u.find_first_of("?&"); pos != std::string_view::npos; pos = u.find_first_of("?&", pos + 1)) {
        const auto rest = u.substr(pos + 1);
        for (const auto name : NAMES) {
            if (!rest.starts_with(name)) {
                continue;
            }
            // Without a following "&" the length is `npos` minus the name's size, still far beyond
            // the text, and `substr` cuts it to the end.
            const auto value = rest.substr(name.size(), rest.find('&', name.size()) - name.size());
            if (value.empty()) {
                continue;
            }
            // Dots are ignored, so "1.5" counts as a plain number. `any_digit` records that some
            // character other than a dot was seen; a value of dots alone is returned as text.
            bool any_digit = false;
            bool only_digits = true;
            for (const char ch : value) {
                if (ch == '.') {
                    continue;
                }
                any_digit = true;
                only_digits = only_digits && is_digit(ch);
            }
            // A plain number ends the whole search: "?id=42&pid=abc" gives nothing, although "pid"
            // would qualify.
            if (any_digit && only_digits) {
                return std::nullopt;
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

// Copies the view into an owned string, so that the ID can outlive the lower-cased URL it was cut
// from.
std::optional<std::string> to_string(std::optional<std::string_view> value)
{
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
}

} // namespace

namespace auditor_detail {

std::optional<std::string> google_analytics_id(std::string_view u)
{
    // An "id" with another prefix does not settle the matter; "tid" is still tried after it.
    for (const std::string_view name : {std::string_view("id"), std::string_view("tid")}) {
        if (const auto value = param(u, name)) {
            std::string upper = ascii_upper(*value);
            if (upper.starts_with("G-") || upper.starts_with("UA-")) {
                return upper;
            }
        }
    }
    return std::nullopt;
}

// Rules are tried from top to bottom, and the first whose vendor name or URL text matches decides,
// even when it then finds no ID. Only the Tealium rule can go on to the generic parameters. Moving
// a rule therefore changes results for URLs that fit several. `u` must be lower-cased already,
// since the texts searched for are lower-case.
std::optional<std::string> extract_id_lowered(std::string_view u, std::string_view vendor)
{
    namespace vh = vendor_hosts;
    if (vendor == "Google Tag Manager" || contains(u, vh::GTM_DOMAIN)) {
        return gtm_container_id(u);
    }
    if (contains(u, vh::GA_COLLECT_DOMAIN) || contains(u, "gtag/js")) {
        return google_analytics_id(u);
    }
    if (vendor == "Google Ads" || contains(u, "googleads") || contains(u, "aw-") || contains(u, "doubleclick")) {
        return google_ads_id(u);
    }
    if (vendor == "ContentSquare" || contains(u, "contentsquare")) {
        return to_string(param(u, "pid", true));
    }
    if (vendor == "Heap Analytics" || contains(u, "heap")) {
        return to_string(run_after(u, "/h/", is_digit));
    }
    if (vendor == "Hotjar" || contains(u, "hotjar")) {
        return to_string(param(u, "hj", true));
    }
    if (vendor == "FullStory" || contains(u, "fullstory")) {
        return to_string(param(u, "fs_org"));
    }
    if (vendor == "Mixpanel" || contains(u, "mixpanel")) {
        return to_string(param(u, "token"));
    }
    if (vendor == "Amplitude" || contains(u, "amplitude")) {
        return to_string(param(u, "api_key"));
    }
    if (vendor == "Tealium iQ" || contains(u, "tealium")) {
        // Falls through to the generic parameters when the path has no profile in front of "/utag".
        if (auto profile = tealium_profile(u)) {
            return profile;
        }
    }
    return generic_id(u);
}

} // namespace auditor_detail

std::optional<std::string> TagAuditor::_extract_id_from_url(std::string_view url, std::string_view vendor)
{
    // The lower-cased copy is a temporary that lasts until this statement ends, which is enough
    // because the result owns its text.
    return auditor_detail::extract_id_lowered(ascii_lower(url), vendor);
}

} // namespace orvane
