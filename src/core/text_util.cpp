/*
 * Byte-level text helpers and tolerant JSON readers. The case functions change ASCII letters and
 * leave other bytes as they are, so UTF-8 text passes through intact. percent_decode gathers
 * decoded bytes into runs and hands each run to append_utf8_replacing, which repairs broken
 * sequences. On the JSON side, text_member reads through member_or_null, so a missing member or a
 * value that is no object ends in a fallback instead of an exception.
 */
#include "core/text_util.h"

#include <cstdint>
#include <cstring>

namespace orvane {

namespace {

int hex_value(char ch)
{
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

bool in_range(unsigned char ch, unsigned char low, unsigned char high)
{
    return ch >= low && ch <= high;
}

/// Appends `bytes` as UTF-8, replacing each maximal invalid subsequence by U+FFFD.
void append_utf8_replacing(std::string& out, std::string_view bytes)
{
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise
        // admit overlong forms, ED the surrogates, and F4 values above U+10FFFF.
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (in_range(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (in_range(lead, 0xE0, 0xEF)) {
            length = 3;
            if (lead == 0xE0) {
                second_low = 0xA0;
            } else if (lead == 0xED) {
                second_high = 0x9F;
            }
        } else if (in_range(lead, 0xF0, 0xF4)) {
            length = 4;
            if (lead == 0xF0) {
                second_low = 0x90;
            } else if (lead == 0xF4) {
                second_high = 0x8F;
            }
        }
        // Zero is left for bytes that cannot start a character: stray continuation bytes, C0, C1
        // and F5 upwards. Each is replaced on its own.
        if (length == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        // Counts the bytes that fit so far, lead included. For E2 82 41 the loop stops at 41 with
        // valid = 2: one U+FFFD is written, i moves by 2, and 41 is then read as the letter A.
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const auto ch = static_cast<unsigned char>(bytes[i + valid]);
            const bool ok = valid == 1 ? in_range(ch, second_low, second_high) : in_range(ch, 0x80, 0xBF);
            if (!ok) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += REPLACEMENT;
        }
        i += valid;
    }
}

} // namespace

std::string ascii_lower(std::string_view text)
{
    std::string out(text.size(), '\0');
    ascii_lower_into(text, out.data());
    return out;
}

void ascii_lower_into(std::string_view text, char* out)
{
    // Eight bytes at a time: a byte from 'A' to 'Z' has bit 7 set in exactly one of the two sums
    // below, and gains 0x20; any other byte, non-ASCII ones included, stays as it is.
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        // Dropping bit 7 keeps each sum within its byte: the largest is 0x7F + 0x3F = 0xBE, so no
        // carry reaches the neighbour. The sums are 0x80 and 0x66 for 'A', 0x99 and 0x7F for 'Z';
        // for '[' they are 0x9A and 0x80, where the XOR cancels bit 7.
        const std::uint64_t low7 = word & (0x7F * ONES);
        const std::uint64_t from_a = low7 + (0x80 - 'A') * ONES;
        const std::uint64_t past_z = low7 + (0x80 - 'Z' - 1) * ONES;
        // ~word discards bytes that had bit 7 set, since 0xC1 looks like 'A' once reduced to 0x41.
        // Shifting 0x80 right by 2 then gives the 0x20 that separates the cases.
        const std::uint64_t upper = (from_a ^ past_z) & ~word & (0x80 * ONES);
        word |= upper >> 2;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < text.size(); ++i) {
        const char ch = text[i];
        out[i] = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
}

// Lowers one byte of text at a time while comparing, so no lowered copy is allocated.
bool contains_lowered(std::string_view text, std::string_view needle)
{
    if (needle.empty()) {
        return true;
    }
    if (needle.size() > text.size()) {
        return false;
    }
    const char first = needle[0];
    // Cannot wrap below zero: a needle longer than the text has already returned.
    const std::size_t last_start = text.size() - needle.size();
    for (std::size_t i = 0; i <= last_start; ++i) {
        char ch = text[i];
        if (ch >= 'A' && ch <= 'Z') {
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        if (ch != first) {
            continue;
        }
        std::size_t k = 1;
        for (; k < needle.size(); ++k) {
            char other = text[i + k];
            if (other >= 'A' && other <= 'Z') {
                other = static_cast<char>(other - 'A' + 'a');
            }
            if (other != needle[k]) {
                break;
            }
        }
        if (k == needle.size()) {
            return true;
        }
    }
    return false;
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (auto& ch : out) {
        if (ch >= 'a' && ch <= 'z') {
            ch = static_cast<char>(ch - 'a' + 'A');
        }
    }
    return out;
}

// Counts the bytes that are not continuation bytes (10xxxxxx) and cuts before the first one beyond
// count. With C3 A9 61 and count 1 the cut falls at index 2, after both bytes of the first
// character.
std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if ((ch & 0xC0) != 0x80) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::string run;
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            // Characters outside ASCII are kept as written; only ASCII runs carry escapes.
            out.push_back(text[i]);
            ++i;
            continue;
        }
        // An ASCII run is collected whole before the repair, because one character may span
        // several escapes: "%C3%A9" becomes the bytes C3 A9, which are valid only together.
        run.clear();
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
            if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
                run.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
                i += 3;
            } else {
                run.push_back(text[i]);
                ++i;
            }
        }
        append_utf8_replacing(out, run);
    }
    return out;
}

bool truthy(const nlohmann::ordered_json& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
        return false;
    case nlohmann::json::value_t::boolean:
        return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float:
        return value.get<double>() != 0.0;
    case nlohmann::json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::binary:
        return !value.empty();
    }
    return false;
}

std::string json_as_text(const nlohmann::ordered_json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "None";
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    // Indent -1 gives one line, false keeps non-ASCII characters unescaped, and the replace
    // handler puts U+FFFD for invalid UTF-8 where the default would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view text_member(const nlohmann::ordered_json& object, std::string_view key, std::string_view fallback)
{
    const auto& value = member_or_null(object, key);
    // The view points into object or is the fallback itself, so it must not be used once that
    // source is gone.
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : fallback;
}

const nlohmann::ordered_json& member_or_null(const nlohmann::ordered_json& object, std::string_view key)
{
    // A static null outlives the call, which lets the fallback be returned by reference too.
    static const nlohmann::ordered_json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    const auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

} // namespace orvane
