#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace orvane {

/**
 * Compact JSON text with ", " and ": " separators and non-ASCII characters escaped as \u
 * sequences: the form used wherever a JSON value appears inside a log line.
 */
std::string json_text(const nlohmann::ordered_json& value);

} // namespace orvane
