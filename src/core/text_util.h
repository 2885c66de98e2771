#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvane {

std::string ascii_lower(std::string_view text);
/// Writes `text` ASCII-lower-cased to `out` (room for `text.size()` bytes).
void ascii_lower_into(std::string_view text, char* out);
/// Whether `needle` occurs in `text` read ASCII-lower-cased, as `needle in text.lower()` would
/// answer: a needle holding upper-case letters never occurs, an empty one always does.
bool contains_lowered(std::string_view text, std::string_view needle);
std::string ascii_upper(std::string_view text);

/// The first `count` characters (code points) of UTF-8 text; never splits a character.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

/**
 * URL percent-decoding to UTF-8 text, "+" left as it is. Malformed escapes stay as written;
 * decoded bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid subsequence,
 * so the result is always valid UTF-8 when the input is.
 */
std::string percent_decode(std::string_view text);

/// Whether a JSON value counts as set: not null, false, zero, nor an empty text, list or map.
bool truthy(const nlohmann::ordered_json& value);

/// A JSON value as display text: a text as it is, null as "None", booleans as "True"/"False",
/// anything else in its JSON form.
std::string json_as_text(const nlohmann::ordered_json& value);

/// The text member `key` of `object`, or `fallback` when `object` is no map or the member no text.
std::string_view text_member(const nlohmann::ordered_json& object, std::string_view key,
                             std::string_view fallback = {});

/// The member `key` of `object`, or a null value when `object` is no map or lacks it.
const nlohmann::ordered_json& member_or_null(const nlohmann::ordered_json& object, std::string_view key);

} // namespace orvane
