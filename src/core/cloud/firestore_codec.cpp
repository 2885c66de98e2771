/*
 * Translates between plain JSON and the typed JSON of the Firestore REST interface, where a value
 * sits in a small object whose member name tells its kind. Encoding descends from encode_fields
 * through encode_value and encode_map and back into encode_fields; decoding alternates in the same
 * way between _from_firestore and decode_value. A few helpers build query bodies and pick the
 * documents out of a query's answer. No state is kept between calls. An unreadable number throws
 * out of the whole decoding, so a caller gets a complete map or none.
 */
#include "core/cloud/firestore_codec.h"

#include "core/json_text.h"
#include "core/logger.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane::firestore {

namespace {

/// The text form of a value of a kind that Firestore cannot hold here.
std::string text_form(const Json& value)
{
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Null becomes empty text, so _to_firestore(null) yields {"fields": {"value": {"stringValue":
    // ""}}}.
    if (value.is_null()) {
        return {};
    }
    return json_text(value);
}

// Serves the log line in _to_firestore, which calls it for non-objects; the default branch then
// stands for binary or discarded values.
std::string kind_name(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "NoneType";
    case Json::value_t::string:
        return "str";
    case Json::value_t::boolean:
        return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "int";
    case Json::value_t::number_float:
        return "float";
    case Json::value_t::array:
        return "list";
    default:
        return "object";
    }
}

// Declared ahead because encode_map and encode_fields call each other for nested maps.
Json encode_fields(const Json& map);

Json encode_map(const Json& map)
{
    // An empty map is written without a "fields" member. Reading it back, _from_firestore finds no
    // fields and returns an empty map again, so the round trip holds.
    if (map.empty()) {
        return Json{{"mapValue", Json::object()}};
    }
    return Json{{"mapValue", Json{{"fields", encode_fields(map)}}}};
}

/// Scalars shared by fields and list elements; nullopt for maps, lists and anything else.
std::optional<Json> encode_scalar(const Json& value)
{
    if (value.is_null()) {
        return Json{{"nullValue", nullptr}};
    }
    if (value.is_string()) {
        return Json{{"stringValue", value}};
    }
    if (value.is_boolean()) {
        return Json{{"booleanValue", value}};
    }
    // True for signed and unsigned integers alike. The number is written as a JSON number, while
    // parse_integer also reads the text form that Firestore itself sends.
    if (value.is_number_integer()) {
        return Json{{"integerValue", value}};
    }
    if (value.is_number_float()) {
        return Json{{"doubleValue", value}};
    }
    return std::nullopt;
}

// Differs from encode_value in one case: a list inside a list. [[1, 2]] becomes an arrayValue with
// a single stringValue that holds the inner list as text, and it decodes as text, not as a list.
Json encode_element(const Json& value)
{
    if (auto scalar = encode_scalar(value)) {
        return *scalar;
    }
    if (value.is_object()) {
        return encode_map(value);
    }
    // The service refuses an array directly inside an array.
    return Json{{"stringValue", text_form(value)}};
}

Json encode_fields(const Json& map)
{
    Json fields = Json::object();
    for (const auto& [key, value] : map.items()) {
        fields[key] = encode_value(value);
    }
    return fields;
}

// Takes a JSON integer or decimal text; anything else throws, including a float such as 3.0.
long long parse_integer(const Json& value)
{
    // An integerValue is a signed 64-bit integer: a larger number is not one, and must not wrap.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
        throw FirestoreDecodeError("invalid integerValue: " + text_form(value));
    }
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        long long parsed = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over. For
        // a lone "+" begin then equals end, and the text is refused below.
        if (!text.empty() && *begin == '+') {
            ++begin;
        }
        const auto [ptr, error] = std::from_chars(begin, end, parsed);
        // The whole text must be used up: "12x" stops at the x and throws. "9223372036854775808"
        // is one above the largest value, gives an out-of-range error and throws as well.
        if (error == std::errc() && ptr == end && begin != end) {
            return parsed;
        }
    }
    throw FirestoreDecodeError("invalid integerValue: " + text_form(value));
}

double parse_double(const Json& value)
{
    if (value.is_number()) {
        return value.get<double>();
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Firestore's JSON has no number for these three values and sends them as words, so they
        // are matched before the numeric parse.
        if (text == "NaN") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "Infinity") {
            return std::numeric_limits<double>::infinity();
        }
        if (text == "-Infinity") {
            return -std::numeric_limits<double>::infinity();
        }
        double parsed = 0;
        const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        // As with integers, leftover characters are an error: "1.5 " with its trailing blank
        // throws.
        if (error == std::errc() && ptr == text.data() + text.size() && !text.empty()) {
            return parsed;
        }
    }
    throw FirestoreDecodeError("invalid doubleValue: " + text_form(value));
}

/// The in-memory value of one typed value; nullopt for kinds outside the table.
std::optional<Json> decode_value(const Json& typed)
{
    if (!typed.is_object()) {
        return std::nullopt;
    }
    if (auto it = typed.find("stringValue"); it != typed.end()) {
        return *it;
    }
    if (auto it = typed.find("booleanValue"); it != typed.end()) {
        // A booleanValue of another JSON type reads as false instead of throwing.
        return Json(it->is_boolean() ? it->get<bool>() : false);
    }
    if (auto it = typed.find("integerValue"); it != typed.end()) {
        return Json(parse_integer(*it));
    }
    if (auto it = typed.find("doubleValue"); it != typed.end()) {
        return Json(parse_double(*it));
    }
    // A mapValue has the same shape as a document, a "fields" member, so the document decoder
    // reads it, to any depth.
    if (auto it = typed.find("mapValue"); it != typed.end()) {
        return _from_firestore(*it);
    }
    if (auto it = typed.find("arrayValue"); it != typed.end()) {
        Json list = Json::array();
        if (it->is_object()) {
            if (auto values = it->find("values"); values != it->end() && values->is_array()) {
                for (const Json& element : *values) {
                    // Elements of an unlisted kind are dropped, so later ones move up: "a", a time
                    // stamp, "b" decodes to ["a", "b"]. Positions need not match those in the
                    // database.
                    if (auto decoded = decode_value(element)) {
                        list.push_back(std::move(*decoded));
                    }
                }
            }
        }
        return list;
    }
    // A stored null comes back as a filled optional holding JSON null, so the field stays in the
    // map. The nullopt below makes the caller drop the field.
    if (typed.contains("nullValue")) {
        return Json(nullptr);
    }
    return std::nullopt;
}

} // namespace

Json encode_value(const Json& value)
{
    if (auto scalar = encode_scalar(value)) {
        return *scalar;
    }
    if (value.is_object()) {
        return encode_map(value);
    }
    if (value.is_array()) {
        // An empty list has no "values" member; decode_value turns that back into an empty list.
        if (value.empty()) {
            return Json{{"arrayValue", Json::object()}};
        }
        Json values = Json::array();
        for (const Json& element : value) {
            values.push_back(encode_element(element));
        }
        return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
    }
    // Only binary and discarded values get this far; every other type was handled above.
    return Json{{"stringValue", text_form(value)}};
}

Json _to_firestore(const Json& data)
{
    if (!data.is_object()) {
        logger().log(QStringLiteral("Warning: _to_firestore received non-dict: ") +
                         QString::fromStdString(kind_name(data)),
                     LogLevel::Debug);
        // The text "abc", for instance, becomes {"fields": {"value": {"stringValue": "abc"}}}.
        return Json{{"fields", encode_fields(Json{{"value", text_form(data)}})}};
    }
    return Json{{"fields", encode_fields(data)}};
}

Json _from_firestore(const Json& document)
{
    Json result = Json::object();
    if (!document.is_object()) {
        return result;
    }
    const auto fields = document.find("fields");
    if (fields == document.end() || !fields->is_object()) {
        return result;
    }
    for (const auto& [name, typed] : fields->items()) {
        if (auto decoded = decode_value(typed)) {
            result[name] = std::move(*decoded);
        }
    }
    return result;
}

std::optional<std::string> _extract_document_id(const std::string& document_path)
{
    if (document_path.empty()) {
        return std::nullopt;
    }
    // "organizations/abc" gives "abc", and a text without a slash is returned whole. A trailing
    // slash gives empty text, not nullopt.
    const auto slash = document_path.rfind('/');
    return slash == std::string::npos ? document_path : document_path.substr(slash + 1);
}

std::string bearer(const std::string& id_token)
{
    return "Bearer " + id_token;
}

Json field_filter(const std::string& field_path, const std::string& op, const Json& value)
{
    return Json{{"fieldFilter", Json{{"field", Json{{"fieldPath", field_path}}}, {"op", op}, {"value", value}}}};
}

// The filter is inserted as it stands, so a compositeFilter serves as well as the result of
// field_filter.
Json run_query_body(const std::string& collection_id, const Json& where)
{
    return Json{
        {"structuredQuery", Json{{"from", Json::array({Json{{"collectionId", collection_id}}})}, {"where", where}}}};
}

Json query_documents(const Json& answer)
{
    Json documents = Json::array();
    // An error answer that is a single object yields an empty list, just like a query without
    // matches. A caller that must tell them apart has to look at the HTTP status.
    if (!answer.is_array()) {
        return documents;
    }
    for (const Json& element : answer) {
        if (element.is_object()) {
            if (auto document = element.find("document"); document != element.end()) {
                documents.push_back(*document);
            }
        }
    }
    return documents;
}

} // namespace orvane::firestore
