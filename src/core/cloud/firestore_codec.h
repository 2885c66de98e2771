#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace orvane::firestore {

using Json = nlohmann::ordered_json;

/// A typed value that cannot be read (an "integerValue" that is not a number, for instance).
class FirestoreDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/**
 * Encodes an in-memory map as a Firestore document body {"fields": {...}}. A value that is not a map
 * is wrapped as {"value": its text}. Never fails.
 */
Json _to_firestore(const Json& data);

/**
 * Decodes a document, or anything with a "fields" member, into a map; kinds without an in-memory
 * counterpart (time stamps, references, points, bytes) are left out. Throws FirestoreDecodeError for
 * an integer or double that cannot be read.
 */
Json _from_firestore(const Json& document);

/// The last segment of a resource name; nullopt for an empty text.
std::optional<std::string> _extract_document_id(const std::string& document_path);

/// The value of the `Authorization` header for an ID token.
std::string bearer(const std::string& id_token);

/// A field filter of a structured query: op is "EQUAL" or "IN"; `value` is an encoded typed value.
Json field_filter(const std::string& field_path, const std::string& op, const Json& value);

/// The body of a ":runQuery" request over collection `collection_id`.
Json run_query_body(const std::string& collection_id, const Json& where);

/// The documents of a ":runQuery" answer: elements without a "document" member are skipped.
Json query_documents(const Json& answer);

/// One encoded typed value, as a field of `_to_firestore` would hold it.
Json encode_value(const Json& value);

} // namespace orvane::firestore
