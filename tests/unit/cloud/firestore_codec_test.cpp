/*
 * Checks the conversion between plain JSON and Firestore's typed JSON, in which a value is wrapped
 * in an object naming its kind, such as {"integerValue": 5}. Decoding unwraps a document's fields
 * into a plain map, and encoding wraps a map back; one test sends the same data both ways to show
 * what survives. The remaining tests cover the document id taken from a resource path, the body of
 * a structured query and the documents picked from its answer. Inputs and expected results are
 * written as JSON text and compared as parsed values.
 */
#include "core/cloud/firestore_codec.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::firestore {
namespace {

Json parse(const char* text)
{
    return Json::parse(text);
}

TEST(FirestoreDecode, EmptyAbsentAndFieldlessDocumentsGiveAnEmptyMap)
{
    // A null value, an empty object, a document with a name but no fields, one with empty fields
    // and a plain string are treated alike: the result is an empty map, not null and not an
    // exception.
    for (const Json& document : {Json(), Json::object(), parse(R"({"name": "projects/p/x/1"})"),
                                 parse(R"({"fields": {}})"), Json("not a document")}) {
        EXPECT_EQ(_from_firestore(document), Json::object()) << document.dump();
    }
}

TEST(FirestoreDecode, EveryKindOfTheTableInFieldOrder)
{
    // Sixteen fields go in and thirteen come out. The time stamp, reference and geo point are
    // dropped together with their keys, whereas a nullValue keeps its key with null. The field
    // "after" shows that decoding carries on past the dropped kinds.
    const Json document = parse(R"({"name": "projects/p/databases/d/documents/users/u1", "fields": {
        "s": {"stringValue": "text"},
        "int_text": {"integerValue": "42"},
        "int_number": {"integerValue": 42},
        "big": {"integerValue": "-9223372036854775808"},
        "d": {"doubleValue": 1.5},
        "nan": {"doubleValue": "NaN"},
        "b": {"booleanValue": true},
        "n": {"nullValue": null},
        "when": {"timestampValue": "2024-01-01T00:00:00Z"},
        "m": {"mapValue": {"fields": {"inner": {"integerValue": "7"}}}},
        "empty_map": {"mapValue": {}},
        "list": {"arrayValue": {"values": [{"stringValue": "a"}, {"booleanValue": true}, {"nullValue": null},
                                           {"referenceValue": "projects/p/x"}]}},
        "empty_list": {"arrayValue": {}},
        "ref": {"referenceValue": "projects/p/databases/d/documents/x/y"},
        "geo": {"geoPointValue": {"latitude": 1, "longitude": 2}},
        "after": {"stringValue": "still here"}
    }})");
    const Json decoded = _from_firestore(document);

    const Json expected = parse(R"({"s": "text", "int_text": 42, "int_number": 42, "big": -9223372036854775808,
        "d": 1.5, "nan": null, "b": true, "n": null, "m": {"inner": 7}, "empty_map": {},
        "list": ["a", true, null], "empty_list": [], "after": "still here"})");
    // The loop below moves two iterators but tests only one for the end, so unequal sizes must
    // stop the test here.
    ASSERT_EQ(decoded.size(), expected.size()) << decoded.dump();
    auto want = expected.begin();
    for (auto got = decoded.begin(); got != decoded.end(); ++got, ++want) {
        EXPECT_EQ(got.key(), want.key());
        // JSON text cannot write NaN, so the expected map holds null in its place, and NaN is
        // unequal even to itself. It therefore has to be recognised by type and with isnan.
        if (got.key() == "nan") {
            EXPECT_TRUE(got->is_number_float() && std::isnan(got->get<double>()));
        } else {
            EXPECT_EQ(*got, *want) << got.key();
        }
    }
    EXPECT_TRUE(decoded["b"].is_boolean());
    // The JSON library treats 42 and 42.0 as equal, so the comparison above would not notice an
    // integer that was decoded as a double.
    EXPECT_TRUE(decoded["int_text"].is_number_integer());
}

TEST(FirestoreDecode, UnreadableNumbersAreErrors)
{
    // The text has to be a number from end to end: "4x2" is refused, not read as 4. Of the two
    // bare numbers at the end, 2^64 - 1 would turn into -1 in a signed 64-bit integer and 2^63
    // into the lowest negative value.
    for (const char* field :
         {R"({"integerValue": "4x2"})", R"({"integerValue": ""})", R"({"integerValue": "99999999999999999999"})",
          R"({"doubleValue": "one"})", R"({"integerValue": true})",
          // Beyond a signed 64-bit integer: refused rather than read as a negative number.
          R"({"integerValue": 18446744073709551615})", R"({"integerValue": 9223372036854775808})"}) {
        const Json document = Json{{"fields", Json{{"x", parse(field)}}}};
        EXPECT_THROW(_from_firestore(document), FirestoreDecodeError) << field;
    }
}

TEST(FirestoreEncode, KindsAreTestedInOrderAndBooleansStayBooleans)
{
    const Json data = parse(R"({"t": "x", "yes": true, "i": 5, "d": 2.5, "n": null, "m": {"a": 1, "b": {"c": "d"}},
                              "em": {}, "l": ["x", 1, false, null, {"k": "v"}, [1, 2], {}], "el": []})");
    // Integers stay JSON numbers here, although the decoder also takes them as text. Empty maps
    // and lists lose their inner "fields" or "values" key. Firestore does not allow a list
    // directly inside a list, so [1, 2] is stored as the string "[1, 2]", while a map inside a
    // list stays a map.
    const Json expected = parse(R"({"fields": {
        "t": {"stringValue": "x"},
        "yes": {"booleanValue": true},
        "i": {"integerValue": 5},
        "d": {"doubleValue": 2.5},
        "n": {"nullValue": null},
        "m": {"mapValue": {"fields": {"a": {"integerValue": 1},
                                      "b": {"mapValue": {"fields": {"c": {"stringValue": "d"}}}}}}},
        "em": {"mapValue": {}},
        "l": {"arrayValue": {"values": [{"stringValue": "x"}, {"integerValue": 1}, {"booleanValue": false},
                                        {"nullValue": null}, {"mapValue": {"fields": {"k": {"stringValue": "v"}}}},
                                        {"stringValue": "[1, 2]"}, {"mapValue": {}}]}},
        "el": {"arrayValue": {}}
    }})");
    EXPECT_EQ(_to_firestore(data), expected);
    // Key order survives the trip, and decoding gives the map back except for the nested list.
    Json round = _from_firestore(_to_firestore(data));
    EXPECT_EQ(round["l"][5], "[1, 2]");
    // The decoder cannot tell the stored text from an ordinary string, so the nested list is put
    // back by hand before the whole map is compared.
    round["l"][5] = Json::array({1, 2});
    EXPECT_EQ(round, data);
}

TEST(FirestoreEncode, ANonMapIsWrappedAsItsText)
{
    // A bare string goes in without JSON quotes, null becomes empty text and 12 becomes "12", in
    // each case under the single field "value".
    EXPECT_EQ(_to_firestore(Json("abc")), parse(R"({"fields": {"value": {"stringValue": "abc"}}})"));
    EXPECT_EQ(_to_firestore(Json(nullptr)), parse(R"({"fields": {"value": {"stringValue": ""}}})"));
    EXPECT_EQ(_to_firestore(Json(12)), parse(R"({"fields": {"value": {"stringValue": "12"}}})"));
}

TEST(FirestoreDocumentId, LastSegment)
{
    EXPECT_EQ(_extract_document_id("projects/p/databases/talvorin-db/documents/organizations/org-7"), "org-7");
    EXPECT_EQ(_extract_document_id("plain"), "plain");
    // An empty path has no id and gives no value, while a path without a slash is its own id.
    EXPECT_EQ(_extract_document_id(""), std::nullopt);
}

TEST(FirestoreQuery, BodyAndAnswerDocuments)
{
    const Json body = run_query_body("members", field_filter("uid", "EQUAL", encode_value("u1")));
    EXPECT_EQ(body, parse(R"({"structuredQuery": {"from": [{"collectionId": "members"}], "where":
        {"fieldFilter": {"field": {"fieldPath": "uid"}, "op": "EQUAL", "value": {"stringValue": "u1"}}}}})"));
    const Json answer = parse(R"([{"readTime": "t"}, {"document": {"name": "a"}}, {"document": {"name": "b"}}])");
    // The first entry carries a read time and no document, so it is passed over and the two
    // documents keep their order. An answer that is an object instead of a list, such as an error,
    // gives an empty list.
    EXPECT_EQ(query_documents(answer), parse(R"([{"name": "a"}, {"name": "b"}])"));
    EXPECT_EQ(query_documents(parse(R"({"error": {}})")), Json::array());
}

} // namespace
} // namespace orvane::firestore
