// The request typing and filtering of page capture, and the crawl's URL normalisation.

#include "core/browser/browser_error.h"
#include "core/config.h"
#include "core/crawl/crawler.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace orvane {
namespace {

// The order of the rules is what the table protects. A vendor URL turns an "image" or "other" hint
// into a beacon, but leaves "script" and "fetch" alone. Next, a hint that is itself a tracked type
// wins over the URL, so logo.png reported as "xhr" stays "xhr". Only then is the URL's own shape
// looked at, and the hint comes back unchanged when nothing fits.
TEST(DetectRequestType, FirstRuleThatAppliesDecides)
{
    struct Case {
        const char* url;
        const char* hint;
        const char* type;
    };
    // Not every URL rule is a suffix rule: collect?v=2 is still a beacon despite its query, while
    // app.js?v=2 no longer ends in .js and falls through to its hint, "other".
    const Case cases[] = {
        // A vendor request reported as an image or as nothing in particular is a beacon ...
        {"https://px.ads.linkedin.com/collect/pixel.gif", "image", "beacon"},
        {"https://static.hotjar.com/c/hotjar-1.js", "other", "beacon"},
        // ... whatever else Chromium reported is kept when the catalogue tracks it.
        {"https://connect.facebook.net/en_us/fbevents.js", "script", "script"},
        {"https://api.segment.io/v1/t", "fetch", "fetch"},
        {"https://www.example.com/logo.png", "xhr", "xhr"},
        {"https://www.example.com/b", "ping", "ping"},
        // Untracked hints fall through to the URL rules, in order.
        {"https://www.example.com/app.js", "other", "script"},
        {"https://www.example.com/js/app", "document", "script"},
        {"https://www.example.com/javascript-loader", "other", "script"},
        {"https://www.example.com/site.css", "other", "stylesheet"},
        {"https://www.example.com/css/site", "other", "stylesheet"},
        {"https://www.example.com/logo.png", "other", "image"},
        {"https://www.example.com/favicon.ico", "image", "image"},
        {"https://www.example.com/font.woff2", "font", "font"},
        {"https://www.example.com/api/cart", "other", "fetch"},
        {"https://www.example.com/graphql", "other", "fetch"},
        {"https://www.example.com/pixel", "other", "beacon"},
        {"https://www.example.com/collect?v=2", "other", "beacon"},
        // The suffix rules look at the whole URL, query included.
        {"https://www.example.com/logo.png?v=2", "other", "other"},
        {"https://www.example.com/app.js?v=2", "other", "other"},
        // Nothing applies: the hint itself.
        {"https://www.example.com/", "document", "document"},
        {"https://www.example.com/page", "other", "other"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvaneEngine::detect_request_type(c.url, c.hint), c.type) << c.url << " (" << c.hint << ")";
    }
}

// Runs through the filter from its strongest rule to its weakest. A vendor URL is tracked even as
// a font or image; any other request needs a tracked type first and must then pass each exclusion.
// A new case should trip only the one rule it is meant for, or it would pass for the wrong reason.
TEST(ShouldTrackRequest, VendorsAlwaysOtherRequestsOnlyWhenTrackedAndNotFiltered)
{
    const auto& defaults = APP_CONFIG.CRAWLER.IGNORE_EXTENSIONS;
    struct Case {
        const char* type;
        const char* url;
        bool tracked;
    };
    // The extension is taken from the part before the query: data.png?x=1 is dropped, while
    // feed?file=a.png is kept because its path has no extension. The plain app.js is the
    // counterpart to the cdn, cloudfront and dist cases, showing that the place and not the script
    // type excludes those.
    const Case cases[] = {
        // Vendor URLs win over every other rule.
        {"image", "https://static.hotjar.com/c/pixel.png", true},
        {"font", "https://connect.facebook.net/font.woff2", true},
        {"other", "https://www.googletagmanager.com/gtm.js?id=gtm-1", true},
        // Assets and untracked types.
        {"image", "https://www.example.com/logo.png", false},
        {"font", "https://www.example.com/font.woff2", false},
        {"stylesheet", "https://www.example.com/site.css", false},
        {"document", "https://www.example.com/", false},
        {"other", "https://www.example.com/x", false},
        // Tracked types, then protocols, extensions (before the query), infrastructure and noise.
        {"fetch", "https://www.example.com/api/cart", true},
        {"beacon", "https://www.example.com/collect?v=2", true},
        {"script", "https://www.example.com/app.js", true},
        {"script", "data:text/javascript,1", false},
        {"script", "blob:https://www.example.com/1234", false},
        {"xhr", "https://www.example.com/data.png?x=1", false},
        {"xhr", "https://www.example.com/app.js.map", false},
        {"xhr", "https://www.example.com/feed?file=a.png", true},
        {"script", "https://www.example.com/cdn/app.js", false},
        {"script", "https://d1.cloudfront.net/app.js", false},
        {"script", "https://www.example.com/jquery.min.js", false},
        {"script", "https://www.example.com/dist/app.js", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OrvaneEngine::should_track_request(c.type, c.url, defaults), c.tracked) << c.type << " " << c.url;
    }

    // The user's extension list replaces the catalogue's.
    EXPECT_FALSE(OrvaneEngine::should_track_request("xhr", "https://www.example.com/feed.json?p=1", {".json"}));
    // The same URL as in the check before, now with the default list, which does not hold .json:
    // only the list passed in makes the difference.
    EXPECT_TRUE(OrvaneEngine::should_track_request("xhr", "https://www.example.com/feed.json?p=1", defaults));
    // An empty list switches the extension rule off and does not fall back to the defaults, which
    // reject a .png path in the table above.
    EXPECT_TRUE(OrvaneEngine::should_track_request("xhr", "https://www.example.com/data.png", {}));
}

TEST(NormalizeUrl, CutsTheFragmentThenEveryTrailingSlash)
{
    // The fragment has to go first: a/#top becomes a/ and then a, whereas stripping slashes first
    // would leave a/. Only slashes at the very end are cut, so a/?q=1 keeps its slash, but a?q=1/
    // loses the one that belongs to the query. A lone slash ends up as the empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.example.com/", "https://www.example.com"},
        {"https://www.example.com/a///", "https://www.example.com/a"},
        {"https://www.example.com/a/#top", "https://www.example.com/a"},
        {"https://www.example.com/a#x/y/", "https://www.example.com/a"},
        {"https://www.example.com/a/?q=1", "https://www.example.com/a/?q=1"},
        {"https://www.example.com/a?q=1/", "https://www.example.com/a?q=1"},
        {"https://www.example.com/a?q=1#f", "https://www.example.com/a?q=1"},
        {"/", ""},
        {"", ""},
    };
    for (const auto& [url, normalized] : cases) {
        EXPECT_EQ(OrvaneEngine::normalize_url(QString::fromLatin1(url)), QString::fromLatin1(normalized)) << url;
    }
}

// Wording and kind are set against each other on purpose. "Session with given id not found."
// counts as closed because its kind is TargetClosed, while "Target closed" does not when it comes
// as an Evaluation error or a plain runtime_error. A check that searched the message text would
// fail these cases.
TEST(CaptureFailure, ClosedIsDecidedByTheErrorsKindNotItsWording)
{
    using browser::BrowserError;
    using browser::ErrorKind;
    struct Case {
        const char* label;
        // A function that throws, not a stored exception, so each error arrives with its real
        // type.
        std::function<void()> raise;
        bool closed;
    };
    const Case cases[] = {
        {"closed target, the layer's usual text", [] { throw browser::target_closed_error("Page.navigate", {}); },
         true},
        {"refused on a closed page", [] { throw browser::already_closed_error("Page.evaluate"); }, true},
        {"closed target, worded differently",
         [] { throw BrowserError(ErrorKind::TargetClosed, std::string("Session with given id not found.")); }, true},
        {"the page's own error naming a closed target",
         [] { throw BrowserError(ErrorKind::Evaluation, std::string("Runtime.evaluate failed: Target closed")); },
         false},
        {"a protocol error naming a closed context",
         [] { throw BrowserError(ErrorKind::Protocol, std::string("x: context or browser has been closed")); }, false},
        {"a timeout", [] { throw BrowserError(ErrorKind::Timeout, std::string("Navigation timeout of 30000 ms")); },
         false},
        {"not the layer's error at all", [] { throw std::runtime_error("Target closed"); }, false},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Without this, a case that threw nothing would skip the check in the handler and pass
            // unnoticed.
            ADD_FAILURE() << c.label << ": nothing thrown";
        } catch (const std::exception& error) {
            // Caught by reference, the error keeps its derived type; a copy as std::exception
            // would lose the kind that decides the answer.
            EXPECT_EQ(OrvaneEngine::is_closed_failure(error), c.closed) << c.label;
        }
    }
}

} // namespace
} // namespace orvane
