#pragma once

#include "core/text_util.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

// Readers of the records the tabs are handed. Each key has the caller's default, which also stands
// in for a null member; values of an unexpected type never throw.
namespace orvane::tabs {

using Json = nlohmann::ordered_json;

/// The member as display text (texts as they are, other values in their text form), or `fallback`.
inline QString text_of(const Json& object, std::string_view key, const QString& fallback)
{
    const Json& value = member_or_null(object, key);
    return value.is_null() ? fallback : QString::fromStdString(json_as_text(value));
}

/// The member as a whole number (a real number truncated, both limited to int), or `fallback`
/// when it is no number.
inline int int_of(const Json& object, std::string_view key, int fallback)
{
    constexpr auto LOW = std::numeric_limits<int>::min();
    constexpr auto HIGH = std::numeric_limits<int>::max();
    const Json& value = member_or_null(object, key);
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > static_cast<std::uint64_t>(HIGH) ? HIGH : static_cast<int>(number);
    }
    if (value.is_number_integer()) {
        return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), LOW, HIGH));
    }
    if (value.is_number_float()) {
        const double number = std::trunc(value.get<double>());
        return std::isfinite(number) ? static_cast<int>(std::clamp<double>(number, LOW, HIGH)) : fallback;
    }
    return fallback;
}

/// Whether the member is set (true, non-zero, non-empty); `fallback` when it is missing or null.
inline bool flag_of(const Json& object, std::string_view key, bool fallback)
{
    const Json& value = member_or_null(object, key);
    return value.is_null() ? fallback : truthy(value);
}

} // namespace orvane::tabs
