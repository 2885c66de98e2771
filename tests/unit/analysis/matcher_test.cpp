/*
 * Checks the multi-pattern matcher and the text helpers used beside it. Hand-picked patterns pin
 * down overlaps, the empty pattern and case folding, and a randomised test then compares the
 * matcher with plain substring search. The remaining tests cover the range lookup on a hit set,
 * lower-casing, folded search, cutting UTF-8 by characters and the truth value of JSON.
 */
#include "core/analysis/pattern_matcher.h"
#include "core/text_util.h"

#include <gtest/gtest.h>

#include <random>

namespace orvane {
namespace {

// Lists the set indexes below count in ascending order. The caller passes the number of patterns,
// so a hit beyond the table would not show up here.
std::vector<std::size_t> hit_list(const PatternHits& hits, std::size_t count)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (hits.test(i)) {
            out.push_back(i);
        }
    }
    return out;
}

TEST(PatternMatcher, OverlappingAndNestedPatterns)
{
    // Index 5 is the empty pattern, which occurs in every text and so appears in each expected
    // list.
    const std::vector<std::string> patterns = {"utag", "utag.js", "tag", "gtm.js", "m.js", "", "Upper"};
    const MultiPatternMatcher matcher(patterns, true);
    EXPECT_EQ(hit_list(matcher.scan("https://x/UTAG.JS"), patterns.size()), (std::vector<std::size_t>{0, 1, 2, 5}));
    EXPECT_EQ(hit_list(matcher.scan("gtm.js"), patterns.size()), (std::vector<std::size_t>{3, 4, 5}));
    // An upper-case pattern never occurs in lower-cased text.
    EXPECT_EQ(hit_list(matcher.scan("Upper upper"), patterns.size()), (std::vector<std::size_t>{5}));

    // Without folding, UTAG.JS no longer matches "utag", and "Upper" can now be found.
    const MultiPatternMatcher exact(patterns, false);
    EXPECT_EQ(hit_list(exact.scan("https://x/UTAG.JS Upper"), patterns.size()), (std::vector<std::size_t>{5, 6}));
}

TEST(PatternMatcher, FirstInRangeFollowsTableOrder)
{
    PatternHits hits;
    // The indexes lie more than 64 apart up to the last one below 256, so a lookup has to cross
    // long empty stretches.
    for (const std::size_t index : {3u, 70u, 130u, 255u}) {
        hits.set(index);
    }
    // The end of the range is exclusive: index 3 is outside 0 to 3 but inside 0 to 4.
    EXPECT_EQ(hits.first_in(0, 3), std::nullopt);
    EXPECT_EQ(hits.first_in(0, 4), 3u);
    EXPECT_EQ(hits.first_in(4, 200), 70u);
    EXPECT_EQ(hits.first_in(71, 131), 130u);
    EXPECT_EQ(hits.first_in(131, 255), std::nullopt);
    EXPECT_EQ(hits.first_in(131, 256), 255u);
}

TEST(PatternMatcher, AgreesWithPlainSubstringSearch)
{
    // Small alphabets make many overlaps and shared prefixes: the automaton must agree with a plain
    // "pattern in text.lower()" for every pattern.
    std::mt19937 random(20240611);
    const std::string alphabet = "abAB./-";
    auto random_text = [&](std::size_t max_length) {
        std::string text(std::uniform_int_distribution<std::size_t>(0, max_length)(random), ' ');
        for (auto& ch : text) {
            ch = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        }
        return text;
    };
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> patterns;
        for (int i = 0; i < 40; ++i) {
            // Patterns are lower-cased because the folding matcher compares them with lower-cased
            // text. Lengths from 0 to 5 also yield empty and duplicate patterns, and each index
            // must still report its own hit.
            patterns.push_back(ascii_lower(random_text(5)));
        }
        const MultiPatternMatcher folded(patterns, true);
        for (int probe = 0; probe < 20; ++probe) {
            const std::string text = random_text(40);
            const std::string lowered = ascii_lower(text);
            const PatternHits hits = folded.scan(text);
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                ASSERT_EQ(hits.test(i), lowered.find(patterns[i]) != std::string::npos)
                    << "pattern '" << patterns[i] << "' text '" << text << "'";
            }
        }
    }
}

TEST(TextUtil, LowerCasingAndFoldedSearch)
{
    // Every byte value, at every offset of the eight-byte steps.
    std::string all;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte) {
            all.push_back(static_cast<char>(byte));
        }
        // The extra byte makes a round 257 bytes long, so a given value moves by one place against
        // the eight-byte steps from round to round.
        all.push_back('Q');
    }
    const std::string lowered = ascii_lower(all);
    ASSERT_EQ(lowered.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Where char is signed, bytes above 127 would be negative; the cast keeps them in 128 to
        // 255, outside A to Z, so they must come through unchanged.
        const auto ch = static_cast<unsigned char>(all[i]);
        const auto expected = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
        ASSERT_EQ(lowered[i], expected) << i;
    }

    // Only the text is folded. The needle must already be in lower case, which is why
    // "Example.com" is not found below.
    EXPECT_TRUE(contains_lowered("https://WWW.Example.COM/x", "example.com"));
    EXPECT_TRUE(contains_lowered("abc", ""));
    EXPECT_FALSE(contains_lowered("https://example.com/", "Example.com"));
    EXPECT_FALSE(contains_lowered("exam", "example"));
}

TEST(TextUtil, Utf8PrefixAndTruthiness)
{
    // The limit counts characters, not bytes: two characters here take three bytes.
    EXPECT_EQ(utf8_prefix("a\xC3\xA9z", 2), "a\xC3\xA9");
    EXPECT_EQ(utf8_prefix("abc", 10), "abc");
    EXPECT_EQ(utf8_prefix("abc", 0), "");
    using Json = nlohmann::ordered_json;
    for (const Json& value :
         {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
        EXPECT_FALSE(truthy(value)) << value.dump();
    }
    // Containers are judged by size alone, so an array holding 0 and an object holding null are
    // both true.
    for (const Json& value : {Json(true), Json(-1), Json(0.5), Json("x"), Json::array({0}), Json{{"a", nullptr}}}) {
        EXPECT_TRUE(truthy(value)) << value.dump();
    }
}

} // namespace
} // namespace orvane
