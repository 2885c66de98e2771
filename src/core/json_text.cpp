/*
 * Turns JSON values into text and reads text members out of records. `json_text` walks containers
 * recursively through `append`, which writes the separators itself and leaves keys and scalars to
 * the library's `dump`.
 */
#include "core/json_text.h"

namespace orvane {

namespace {

void append(std::string& out, const nlohmann::ordered_json& value)
{
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            // Wrapping the key as a JSON value gives it quotes and escapes; invalid UTF-8 becomes
            // U+FFFD instead of throwing.
            out += nlohmann::ordered_json(key).dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
            out += ": ";
            append(out, member);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& item : value) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append(out, item);
        }
        out += ']';
    } else {
        out += value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
    }
}

} // namespace

std::string json_text(const nlohmann::ordered_json& value)
{
    std::string out;
    append(out, value);
    return out;
}

std::string text_or_json(const nlohmann::ordered_json& value)
{
    // `dump` with its defaults puts no spaces after separators and keeps non-ASCII characters,
    // unlike `json_text`.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

QString member_text(const nlohmann::ordered_json& record, std::string_view key, const QString& fallback)
{
    if (record.is_object()) {
        // An empty text member is returned as it is, not replaced by the fallback.
        if (const auto it = record.find(key); it != record.end() && it->is_string()) {
            return QString::fromStdString(it->get_ref<const std::string&>());
        }
    }
    return fallback;
}

} // namespace orvane
