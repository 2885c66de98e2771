/*
 * Runs tables of inputs and expected outputs through the functions that split selectors, quote
 * text for JavaScript, wrap expressions and derive client hints from a user-agent string. The
 * tests call these functions directly and compare their return values. In the table-driven tests a
 * failure prints the row's input, so the row at fault can be found.
 */
#include "core/browser/dom_scripts.h"
#include "core/browser/user_agent.h"

#include <gtest/gtest.h>

namespace orvane::test {
namespace {

using namespace browser;

TEST(SelectorTest, SplitsATrailingHasText)
{
    struct Case {
        QString selector;
        QString css;
        // nullopt means the selector has no trailing text filter; css must then equal the input
        // unchanged.
        std::optional<QString> text;
    };
    // Quotes around the text are optional, outer blanks are dropped, and a bare filter gets * as
    // its CSS. In the last row the filter sits inside :not() with more selector after it, so it is
    // not trailing and the whole string stays CSS.
    const std::vector<Case> cases = {
        {QStringLiteral("#onetrust-accept-btn-handler"), QStringLiteral("#onetrust-accept-btn-handler"), std::nullopt},
        {QStringLiteral("[data-modal=\"accept-cookies\"]"), QStringLiteral("[data-modal=\"accept-cookies\"]"),
         std::nullopt},
        {QStringLiteral("button:has-text('Accept All')"), QStringLiteral("button"), QStringLiteral("Accept All")},
        {QStringLiteral("button:has-text(\"I Agree\")"), QStringLiteral("button"), QStringLiteral("I Agree")},
        {QStringLiteral("  div.banner button:has-text(OK)  "), QStringLiteral("div.banner button"),
         QStringLiteral("OK")},
        {QStringLiteral(":has-text('x')"), QStringLiteral("*"), QStringLiteral("x")},
        {QStringLiteral("a:not(:has-text(x)) b"), QStringLiteral("a:not(:has-text(x)) b"), std::nullopt},
    };
    for (const Case& c : cases) {
        const ParsedSelector parsed = parse_selector(c.selector);
        EXPECT_EQ(parsed.css, c.css) << c.selector.toStdString();
        EXPECT_EQ(parsed.has_text, c.text) << c.selector.toStdString();
    }
}

TEST(SelectorTest, TextsAreEmbeddedAsStringLiterals)
{
    // Double quotes delimit the literal, so the apostrophe stays as it is, while the inner double
    // quotes, the newline and the accented letter are escaped.
    EXPECT_EQ(js_string(QStringLiteral("it's \"x\"\n\u00e9")), QStringLiteral("\"it's \\\"x\\\"\\n\\u00e9\""));
    // A function's own "%1" must survive the assembly of the expression.
    EXPECT_TRUE(eval_on_selector_all_expression(QStringLiteral("a"), QStringLiteral("e => '%1'"))
                    .contains(QStringLiteral("e => '%1'")));
    // The newline before the closing parenthesis ends a trailing // comment, which would otherwise
    // swallow the rest of the wrapper.
    EXPECT_EQ(evaluation_expression(QStringLiteral("1 // comment")),
              QStringLiteral("(async () => { const f = (1 // comment\n); return typeof f === 'function' ? await f() : "
                             "await f; })()"));
}

TEST(UserAgentTest, ClientHintsAgreeWithTheString)
{
    struct Case {
        QString ua;
        std::string platform;
        std::string platform_version;
        std::string navigator;
        // Comes from the Chrome/ token if the string has one, otherwise from the full version
        // passed in: 156.0.8078.149 gives 156.
        std::string major;
        bool google_chrome;
        bool mobile;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0"), "Windows", "10.0.0", "Win32",
         "123", true, false},
        {QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) Safari/605.1.15"), "macOS", "14.4.0", "MacIntel",
         "156", false, false},
        {QStringLiteral("Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 Chrome/120.0.1.2 Mobile"),
         "Android", "14", "Linux armv8l", "120", true, true},
        {QStringLiteral("Orvane-Governance-Bot/1.0 (Compliance-Audit; +https://app.orvane.example/bot)"), "Linux", "",
         "Linux x86_64", "156", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ua.toStdString());
        const auto params = user_agent_override(c.ua, QStringLiteral("156.0.8078.149"), QStringLiteral("en-GB"));
        EXPECT_EQ(params["userAgent"], c.ua.toStdString());
        EXPECT_EQ(params["acceptLanguage"], "en-GB");
        EXPECT_EQ(params["platform"], c.navigator);
        const auto& metadata = params["userAgentMetadata"];
        EXPECT_EQ(metadata["platform"], c.platform);
        EXPECT_EQ(metadata["platformVersion"], c.platform_version);
        EXPECT_EQ(metadata["mobile"], c.mobile);
        bool has_chrome = false;
        for (const auto& brand : metadata["brands"]) {
            // Not)A;Brand is exempt, as its version need not follow the browser's major version.
            EXPECT_TRUE(brand["brand"] == "Not)A;Brand" || brand["version"] == c.major) << brand.dump();
            has_chrome = has_chrome || brand["brand"] == "Google Chrome";
        }
        EXPECT_EQ(has_chrome, c.google_chrome);
        EXPECT_EQ(metadata["brands"].size(), metadata["fullVersionList"].size());
    }
    // With no language argument the key must be absent, not empty.
    EXPECT_FALSE(user_agent_override(QStringLiteral("x"), QStringLiteral("1.0")).contains("acceptLanguage"));
}

} // namespace
} // namespace orvane::test
