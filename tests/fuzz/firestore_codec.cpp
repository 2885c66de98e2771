// The Firestore value codec and the directory's reading of ":runQuery" answers. The input is one
// JSON text, used three ways: as a stored document to decode, as in-memory data to encode and decode
// again, and as a query answer whose documents are read the way the directory reads them.
#include "fuzz_support.h"

#include "core/cloud/firestore_codec.h"

#include <cmath>
#include <limits>

namespace {

namespace firestore = orvane::firestore;
using firestore::Json;

/// Whole numbers beyond a signed 64-bit integer, which no integerValue can hold.
bool beyond_int64(const Json& value)
{
    return value.is_number_unsigned() &&
           value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool holds_oversized(const Json& value)
{
    if (value.is_structured()) {
        for (const Json& element : value) {
            if (holds_oversized(element)) {
                return true;
            }
        }
        return false;
    }
    return beyond_int64(value);
}

/// Values the codec stores as they are: no list directly inside a list (written as its text, as
/// documented) and no NaN (which never equals itself).
bool storable(const Json& value, bool inside_list = false)
{
    switch (value.type()) {
    case Json::value_t::array:
        if (inside_list) {
            return false;
        }
        for (const Json& element : value) {
            if (!storable(element, true)) {
                return false;
            }
        }
        return true;
    case Json::value_t::object:
        for (const auto& [key, element] : value.items()) {
            if (!storable(element)) {
                return false;
            }
        }
        return true;
    case Json::value_t::number_float:
        return !std::isnan(value.get<double>());
    default:
        return true;
    }
}

/// Decodes, allowing only the documented error.
std::optional<Json> decode(const Json& document)
{
    try {
        Json decoded = firestore::_from_firestore(document);
        FUZZ_CHECK(decoded.is_object());
        return decoded;
    } catch (const firestore::FirestoreDecodeError&) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Json input = Json::parse(data, data + size, nullptr, false);
    if (input.is_discarded()) {
        return -1;
    }

    // A stored document: decoded or refused, and what is decoded is stored the same way again.
    if (const auto decoded = decode(input)) {
        (void)decoded->dump();
        if (storable(*decoded)) {
            const auto again = decode(firestore::_to_firestore(*decoded));
            FUZZ_CHECK(again ? *again == *decoded : holds_oversized(*decoded));
        }
    }

    // In-memory data: encoding never fails, and decoding gives the data back.
    const Json encoded = firestore::_to_firestore(input);
    FUZZ_CHECK(encoded.is_object() && encoded.contains("fields"));
    (void)encoded.dump();
    if (input.is_object() && storable(input)) {
        // A number no integerValue can hold may be refused when read back, never read as another.
        const auto back = decode(encoded);
        FUZZ_CHECK(back ? *back == input : holds_oversized(input));
    }

    // A query answer, read as the directory reads it.
    const Json documents = firestore::query_documents(input);
    FUZZ_CHECK(documents.is_array());
    for (const Json& document : documents) {
        (void)decode(document);
        if (document.is_object()) {
            if (const auto name = document.find("name"); name != document.end() && name->is_string()) {
                const auto id = firestore::_extract_document_id(name->get<std::string>());
                FUZZ_CHECK(id.has_value() == !name->get<std::string>().empty());
                FUZZ_CHECK(!id || id->find('/') == std::string::npos);
            }
        }
    }
    return 0;
}
