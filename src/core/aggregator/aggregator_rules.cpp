// The aggregator's pure rules: vendor categories, vendor ids read from script URLs, the quality
// rating, and the text helpers its records are built with.
#include "core/aggregator/aggregator.h"

#include "core/aggregator/aggregator_state.h"
#include "core/config.h"
#include "core/text_util.h"
#include "core/vendor_hosts.h"

#include <QChar>
#include <QList>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>

namespace orvane {

namespace {

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

bool is_ascii_alnum(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
}

bool is_digit(char ch)
{
    return ch >= '0' && ch <= '9';
}

char lower_char(char ch)
{
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

void remove_all(std::string& text, std::string_view part)
{
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos)) {
        text.erase(pos, part.size());
    }
}

/// The characters from `from` on that satisfy `accept`.
template <typename Accept>
std::string_view run_from(std::string_view text, std::size_t from, Accept accept)
{
    std::size_t end = from;
    while (end < text.size() && accept(text[end])) {
        ++end;
    }
    return text.substr(from, end - from);
}

/// The leftmost `prefix` (compared without regard to ASCII case) that is followed by at least one
/// character `accept` takes, and that run of characters.
template <typename Accept>
std::optional<std::string_view> prefixed_run(std::string_view url, std::string_view prefix, Accept accept)
{
    for (std::size_t at = 0; at + prefix.size() < url.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < prefix.size() && match; ++i) {
            match = lower_char(url[at + i]) == prefix[i];
        }
        if (!match) {
            continue;
        }
        const auto run = run_from(url, at + prefix.size(), accept);
        if (!run.empty()) {
            return run;
        }
    }
    return std::nullopt;
}

/// Each value of the query-style parameter `name` (after "?" or "&", up to the next "&"), in
/// order, until `take` accepts one.
template <typename Take>
std::optional<std::string> parameter_value(std::string_view url, std::string_view name, Take take)
{
    const std::string needle = std::string(name) + "=";
    for (auto pos = url.find(needle); pos != std::string_view::npos; pos = url.find(needle, pos + 1)) {
        if (pos == 0 || (url[pos - 1] != '?' && url[pos - 1] != '&')) {
            continue;
        }
        const auto value = run_from(url, pos + needle.size(), [](char ch) { return ch != '&'; });
        if (auto taken = take(value)) {
            return taken;
        }
    }
    return std::nullopt;
}

/// The text after the leftmost "id=" that is followed by something other than "&", up to the
/// next "&". Deliberately not bound to a parameter start: "cid=" and "tid=" end in "id=" too.
std::optional<std::string_view> loose_id_value(std::string_view url)
{
    for (auto pos = url.find("id="); pos != std::string_view::npos; pos = url.find("id=", pos + 1)) {
        const auto value = run_from(url, pos + 3, [](char ch) { return ch != '&'; });
        if (!value.empty()) {
            return value;
        }
    }
    return std::nullopt;
}

/// The two non-empty path segments after the leftmost `prefix` that is followed by two of them,
/// each ended by "/", joined by "/".
std::optional<std::string> two_segments_after(std::string_view url, std::string_view prefix)
{
    const auto segment = [](char ch) {
        return ch != '/';
    };
    for (auto pos = url.find(prefix); pos != std::string_view::npos; pos = url.find(prefix, pos + 1)) {
        const std::size_t first_at = pos + prefix.size();
        const auto first = run_from(url, first_at, segment);
        const std::size_t second_at = first_at + first.size() + 1;
        if (first.empty() || second_at > url.size()) {
            continue;
        }
        const auto second = run_from(url, second_at, segment);
        if (second.empty() || second_at + second.size() >= url.size()) {
            continue;
        }
        return std::string(first) + "/" + std::string(second);
    }
    return std::nullopt;
}

std::optional<std::string> google_analytics_id(std::string_view url)
{
    if (const auto run = prefixed_run(url, "g-", is_ascii_alnum)) {
        return "G-" + ascii_upper(*run);
    }
    return parameter_value(url, "tid", [](std::string_view value) -> std::optional<std::string> {
        std::string upper = ascii_upper(value);
        return upper.starts_with("G-") ? std::optional(std::move(upper)) : std::nullopt;
    });
}

std::optional<std::string> google_ads_id(std::string_view url)
{
    if (const auto run = prefixed_run(url, "aw-", is_digit)) {
        return "AW-" + std::string(*run);
    }
    return parameter_value(url, "id", [](std::string_view value) -> std::optional<std::string> {
        std::string upper = ascii_upper(value);
        return upper.starts_with("AW-") ? std::optional(std::move(upper)) : std::nullopt;
    });
}

std::optional<std::string> contentsquare_project_id(std::string_view url)
{
    if (const auto run = prefixed_run(url, "pid=", is_digit)) {
        return std::string(*run);
    }
    return std::nullopt;
}

std::optional<std::string> tealium_profile(std::string_view url)
{
    if (auto segments = two_segments_after(url, "utag/")) {
        return segments;
    }
    return two_segments_after(url, std::string(vendor_hosts::TEALIUM_TAG_CDN_HOST) + "/");
}

/// Whether the rules of a category hold for the category key `key` of a vendor whose name reads
/// `lowered_name` in lower case.
bool in_category(const VendorCategory& category, std::string_view key, std::string_view lowered_name)
{
    for (const auto& entry : category.keys) {
        if (entry == key || entry == lowered_name) {
            return true;
        }
    }
    for (const auto& entry : category.keys) {
        // A media "video_analytics" entry must not claim every analytics product.
        if (category.name == "media_video" && entry == "video_analytics" && contains(key, "analytics")) {
            continue;
        }
        // An empty key (a name made only of brackets or "gtag.js") would be part of every entry.
        if (contains(key, entry) || (!key.empty() && contains(entry, key))) {
            return true;
        }
    }
    return false;
}

bool is_cased(char32_t ch)
{
    return QChar::isLower(ch) || QChar::isUpper(ch) || QChar::isTitleCase(ch);
}

} // namespace

std::optional<std::string> AuditAggregator::_get_vendor_category(std::string_view vendor_name)
{
    const std::string lowered = aggregator_detail::unicode_lower(vendor_name);
    std::string key = lowered;
    std::replace(key.begin(), key.end(), ' ', '_');
    remove_all(key, "(");
    remove_all(key, ")");
    remove_all(key, "gtag.js");

    if (contains(key, "google_analytics_4") || vendor_name == "Google Analytics 4") {
        return "analytics";
    }
    if (contains(key, "google_ads") || contains(key, "adwords")) {
        return "marketing";
    }
    if (contains(key, "brightcove")) {
        return "media_video";
    }
    for (const std::string_view video : {"youtube", "vimeo", "wistia", "jwplayer", "vidyard"}) {
        if (contains(key, video)) {
            return "media_video";
        }
    }
    for (const auto& category : APP_CONFIG.VENDOR_CATEGORIES) {
        if (in_category(category, key, lowered)) {
            return category.name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AuditAggregator::_extract_vendor_id_from_script(std::string_view vendor_name,
                                                                           std::string_view script_url)
{
    if (contains(vendor_name, "Google Analytics") || contains(vendor_name, "GA4")) {
        return google_analytics_id(script_url);
    }
    if (vendor_name == "Google Ads") {
        return google_ads_id(script_url);
    }
    if (vendor_name == "ContentSquare") {
        return contentsquare_project_id(script_url);
    }
    if (vendor_name == "Tealium iQ") {
        return tealium_profile(script_url);
    }
    if (vendor_name == "Google Tag Manager") {
        if (const auto value = loose_id_value(script_url)) {
            return ascii_upper(*value);
        }
        return std::nullopt;
    }
    if (contains(vendor_name, "Google")) {
        if (const auto value = loose_id_value(script_url)) {
            return std::string(*value);
        }
    }
    return std::nullopt;
}

std::string AuditAggregator::_get_quality_rating(double score)
{
    if (score >= 80) {
        return "Excellent";
    }
    if (score >= 60) {
        return "Good";
    }
    if (score >= 40) {
        return "Fair";
    }
    if (score >= 20) {
        return "Poor";
    }
    return "Critical";
}

namespace aggregator_detail {

std::string unicode_lower(std::string_view text)
{
    if (is_ascii(text)) {
        return ascii_lower(text);
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string title_case(std::string_view text)
{
    if (is_ascii(text)) {
        std::string out(text);
        bool previous_cased = false;
        for (char& ch : out) {
            const bool upper = ch >= 'A' && ch <= 'Z';
            const bool lower = ch >= 'a' && ch <= 'z';
            if (previous_cased && upper) {
                ch = static_cast<char>(ch - 'A' + 'a');
            } else if (!previous_cased && lower) {
                ch = static_cast<char>(ch - 'a' + 'A');
            }
            previous_cased = upper || lower;
        }
        return out;
    }
    const QList<uint> code_points = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUcs4();
    std::u32string mapped;
    mapped.reserve(static_cast<std::size_t>(code_points.size()));
    bool previous_cased = false;
    for (const uint point : code_points) {
        const auto ch = static_cast<char32_t>(point);
        mapped.push_back(previous_cased ? QChar::toLower(ch) : QChar::toTitleCase(ch));
        previous_cased = is_cased(ch);
    }
    return QString::fromUcs4(mapped.data(), static_cast<qsizetype>(mapped.size())).toStdString();
}

double round_half_even(double value, int decimals)
{
    // Fixed-precision formatting rounds the exact binary value correctly, exact halves to even,
    // as decimal display does (and, unlike printf, ignores the locale).
    std::array<char, 400> buffer{};
    const auto written =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
    double rounded = value;
    std::from_chars(buffer.data(), written.ptr, rounded);
    return rounded;
}

} // namespace aggregator_detail

} // namespace orvane
