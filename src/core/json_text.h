#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace orvane {

/**
 * Compact JSON text with ", " and ": " separators and non-ASCII characters escaped as \u
 * sequences: the form used wherever a JSON value appears inside a log line.
 */
std::string json_text(const nlohmann::ordered_json& value);

/// A text value as it is, any other value in its compact JSON form.
std::string text_or_json(const nlohmann::ordered_json& value);

/// The text member `key` of `record`, or `fallback` when `record` is no map or the member no text.
QString member_text(const nlohmann::ordered_json& record, std::string_view key, const QString& fallback = {});

} // namespace orvane
