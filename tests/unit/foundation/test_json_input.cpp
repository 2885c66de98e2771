#include "core/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace orvane {
namespace {

constexpr auto NONE = std::string_view::npos;

TEST(JsonInput, FindsAndRepairsOnlyUnpairedSurrogateEscapes)
{
    struct Case {
        std::string text;
        std::size_t first; // offset of the first unpaired escape, or NONE
        std::string repaired;
    };
    const Case cases[] = {
        {R"("plain text, no escapes")", NONE, R"("plain text, no escapes")"},
        {R"("\ud83d\ude00 pair")", NONE, R"("\ud83d\ude00 pair")"},
        {R"("\uD83D\uDE00 upper-case pair")", NONE, R"("\uD83D\uDE00 upper-case pair")"},
        {R"("end \ud83d")", 5, R"("end \ufffd")"},
        {R"("\udc00 low")", 1, R"("\ufffd low")"},
        {R"("\ud83d\n")", 1, R"("\ufffd\n")"},
        {R"("\ud83d\u0041")", 1, R"("\ufffd\u0041")"},
        {R"("\ude00\ud83d")", 1, R"("\ufffd\ufffd")"},
        {R"("\ud83d\ud83d\ude00")", 1, R"("\ufffd\ud83d\ude00")"},
        {R"("\\ud83d")", NONE, R"("\\ud83d")"},
        {R"("\\\ud83d")", 3, R"("\\\ufffd")"},
        {R"("\\\\udc00")", NONE, R"("\\\\udc00")"},
        {R"("\"\ud800")", 3, R"("\"\ufffd")"},
        {R"({"\udbff": "\udfff"})", 2, R"({"\ufffd": "\ufffd"})"},
        // Escapes cut short or with bad digits are the parser's to refuse, not ours to rewrite.
        {R"("\ud83")", NONE, R"("\ud83")"},
        {R"("\ud8x3d")", NONE, R"("\ud8x3d")"},
        {"\"\\ud83d", 1, "\"\\ufffd"},
        {"\\", NONE, "\\"},
        {"", NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(find_lone_surrogate_escape(c.text), c.first);
        std::string repaired = c.text;
        const std::size_t count = replace_lone_surrogate_escapes(repaired);
        EXPECT_EQ(repaired, c.repaired);
        // The number of replacements must agree with the search: zero exactly when no unpaired
        // escape was found.
        EXPECT_EQ(count == 0, c.first == NONE);
        EXPECT_EQ(find_lone_surrogate_escape(repaired), NONE) << "nothing is left to repair";
    }
}

TEST(JsonInput, ParsesExternalTextWithLoneSurrogatesAndRefusesMalformedText)
{
    const auto parsed = parse_external_json(R"({"title": "caf\u00e9 \ud83d", "n": [1, "\\ud83d"]})");
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed["title"], "caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_EQ(parsed["n"][1], "\\ud83d");
    // Member order is kept, as for every record of the program.
    EXPECT_EQ(parsed.begin().key(), "title");

    // The fourth text has a lone surrogate that can be repaired, but its string never closes, so
    // it is refused all the same. The last holds the byte 0xff, which is not valid UTF-8.
    for (const std::string_view bad : {"{not json", "", R"({"a": "\ud83")", R"({"a": "\ud83d)", "\"\xff\""}) {
        EXPECT_TRUE(parse_external_json(bad).is_discarded()) << bad;
    }
}

} // namespace
} // namespace orvane
