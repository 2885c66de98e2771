#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

/**
 * Builds a JSON map whose members are appended in order, room reserved up front. For records
 * built many times per page (findings, network entries): `operator[]` would search the map and
 * grow it once per member.
 */
class JsonObjectBuilder {
public:
    using Json = nlohmann::ordered_json;

    explicit JsonObjectBuilder(std::size_t members) { object_.reserve(members); }

    /// Appends a member; the caller keeps the keys distinct.
    template <typename Value>
    JsonObjectBuilder& add(std::string_view key, Value&& value)
    {
        object_.emplace_back(std::string(key), Json(std::forward<Value>(value)));
        return *this;
    }

    Json build() { return Json(std::move(object_)); }

private:
    Json::object_t object_;
};

/**
 * A JSON number as a 64-bit whole number (a fraction is cut off), or nothing when the value is not a
 * number or lies beyond the range: records from outside may hold any number, and converting a float
 * beyond the range is undefined while an unsigned one would wrap to a negative.
 */
inline std::optional<std::int64_t> whole_number(const nlohmann::ordered_json& value)
{
    constexpr double LIMIT = 9223372036854775808.0; // 2^63
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number >= -LIMIT && number < LIMIT)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

} // namespace orvane
