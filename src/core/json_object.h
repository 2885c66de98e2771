#pragma once

#include <nlohmann/json.hpp>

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

} // namespace orvane
