#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

/**
 * JSON text written by others (Chromium, cloud services, a settings file a user edited) may hold
 * the escape of one half of a UTF-16 surrogate pair, e.g. "\ud83d" alone: Chromium escapes a
 * JavaScript string unit by unit, and a page's string can hold half an emoji. The JSON parser
 * refuses such text outright, losing the whole document for one broken character. These helpers
 * turn each unpaired surrogate escape into the escape of U+FFFD (the replacement character) and
 * leave everything else as it is: valid pairs stay pairs, an escaped backslash before a "u"
 * ("\\ud83d", which is text, not an escape) is left alone.
 *
 * Header-only: the DevTools layer, which links nothing of the product, parses with it too.
 */

namespace json_input_detail {

inline int hex_digit(char c) noexcept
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

/// The UTF-16 unit written by the four hex digits at `digits`, or -1 when they are not four digits.
inline int escaped_unit(const char* digits) noexcept
{
    int unit = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(digits[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

inline bool is_high_surrogate(int unit) noexcept
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool is_low_surrogate(int unit) noexcept
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace json_input_detail

/// Byte offset of the first unpaired surrogate escape ("\uD800" to "\uDFFF" not part of a
/// high-low pair), or `std::string_view::npos` when there is none. Reads only; fast enough for
/// every message (a scan for backslashes).
inline std::size_t find_lone_surrogate_escape(std::string_view json) noexcept
{
    using namespace json_input_detail;
    const char* const begin = json.data();
    const char* const end = begin + json.size();
    const char* at = begin;
    // Backslashes occur only inside strings, and each one starts an escape: walking from escape
    // to escape keeps "\\" (an escaped backslash) from being read as the start of a "\u".
    while (at < end) {
        at = static_cast<const char*>(std::memchr(at, '\\', std::size_t(end - at)));
        if (!at || end - at < 6) {
            return std::string_view::npos; // No escape left, or one cut short: the parser decides.
        }
        if (at[1] != 'u') {
            at += 2;
            continue;
        }
        const int unit = escaped_unit(at + 2);
        if (unit < 0) {
            at += 2;
            continue;
        }
        if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) {
            at += 6;
            continue;
        }
        if (is_high_surrogate(unit) && end - at >= 12 && at[6] == '\\' && at[7] == 'u' &&
            is_low_surrogate(escaped_unit(at + 8))) {
            at += 12;
            continue;
        }
        return std::size_t(at - begin);
    }
    return std::string_view::npos;
}

/// Rewrites every unpaired surrogate escape in place as "\ufffd" (the same length) and returns how
/// many it rewrote. The span must start outside any escape (at the start of the text, or at an
/// offset `find_lone_surrogate_escape` returned).
inline std::size_t replace_lone_surrogate_escapes(std::span<char> json) noexcept
{
    std::size_t replaced = 0;
    std::size_t from = 0;
    while (from < json.size()) {
        const std::size_t found = find_lone_surrogate_escape(std::string_view(json.data() + from, json.size() - from));
        if (found == std::string_view::npos) {
            break;
        }
        std::memcpy(json.data() + from + found + 2, "fffd", 4);
        from += found + 6;
        ++replaced;
    }
    return replaced;
}

/// Parses JSON text from outside the program, unpaired surrogate escapes read as U+FFFD. Copies the
/// text only when there is something to repair. Malformed text gives a value whose
/// `is_discarded()` is true, as `parse` without exceptions does.
inline nlohmann::ordered_json parse_external_json(std::string_view text)
{
    const std::size_t first = find_lone_surrogate_escape(text);
    if (first == std::string_view::npos) {
        return nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    }
    std::string repaired(text);
    replace_lone_surrogate_escapes(std::span<char>(repaired).subspan(first));
    return nlohmann::ordered_json::parse(repaired, nullptr, /*allow_exceptions=*/false);
}

} // namespace orvane
