// How a page capture ties the requests of its children (frames, workers) to what created them.

#include "core/analysis/auditor.h"
#include "core/crawl/page_capture.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// The smallest stack the loader rules can read: a single call frame, so each stack adds exactly
// one URL to an expected chain.
Json stack_of(const std::string& url)
{
    return Json{{"callFrames", Json::array({Json{{"functionName", "f"}, {"url", url}}})}};
}

// Carries no timestamp, and the initiator may be null, as the tests for unknown sessions and
// bounded input pass it.
Json request_event(const std::string& url, Json initiator)
{
    return Json{{"request", Json{{"url", url}}}, {"initiator", std::move(initiator)}};
}

/// The stack URLs the loader rules read, outermost last.
std::vector<std::string> stack_urls(const Json& initiator)
{
    std::vector<std::string> urls;
    for (const auto& url : TagAuditor::get_stack_urls(initiator)) {
        urls.push_back(url);
    }
    return urls;
}

// Chains are built from three links: a frame id joins an attached frame to the session added for
// it, a script URL joins a worker to the request that loaded it, and the parent session leads one
// level further out. The events are fed in that order, creation first and then the child session,
// so the creator is already known when the child is added.
TEST(PageCapture, ChildRequestsCarryTheirCreatorsStackChainedOutwards)
{
    CaptureState capture("page");
    // The tag manager inserts frame A into the page; A's document inserts frame B.
    capture.on_frame_attached(Json{{"frameId", "A"}, {"stack", stack_of("https://gtm.example/gtm.js")}});
    // The third argument matches the frameId of the attach event above, and the last one names the
    // parent session.
    capture.add_child("sA", "iframe", "A", "https://partner.example/a.html", "page");
    capture.on_frame_attached(Json{{"frameId", "B"}, {"stack", stack_of("https://partner.example/a.js")}});
    capture.add_child("sB", "iframe", "B", "https://nest.example/b.html", "sA");
    // A's script starts a worker; its script load names only A's document.
    capture.on_request("sA",
                       request_event("https://partner.example/w.js",
                                     Json{{"type", "other"}, {"url", "https://partner.example/a.html"}}),
                       "https://partner.example/w.js", "script", false);
    // The script was requested as w.js but the worker reports W.js, so the two must be matched
    // without regard to case; otherwise a.html would be missing from sW's chain. The load was
    // passed with false as its last argument: it is remembered for this link but not stored as an
    // entry.
    capture.add_child("sW", "worker", "W", "https://partner.example/W.js", "sA");
    // A frame written into A's HTML by hand: no creating stack.
    capture.add_child("sC", "iframe", "C", "https://plain.example/c.html", "sA");

    struct Case {
        const char* session;
        Json initiator;
        const char* context;
        std::vector<std::string> urls;
    };
    // For sB the chain reads b.js (its own stack), a.js (which inserted B), then gtm.js (which
    // inserted A). Frame C has no creating stack, yet still gets gtm.js through its parent sA. An
    // initiator that has a URL but no stack, as in sA and sC, lists that URL after the inherited
    // ones. A session that was never added is treated as the page.
    const Case cases[] = {
        {"page",
         Json{{"type", "script"}, {"stack", stack_of("https://shop.example/site.js")}},
         "page",
         {"https://shop.example/site.js"}},
        {"sA",
         Json{{"type", "parser"}, {"url", "https://partner.example/a.html"}},
         "frame",
         {"https://gtm.example/gtm.js", "https://partner.example/a.html"}},
        {"sB",
         Json{{"type", "script"}, {"stack", stack_of("https://nest.example/b.js")}},
         "frame",
         {"https://nest.example/b.js", "https://partner.example/a.js", "https://gtm.example/gtm.js"}},
        {"sW",
         Json{{"type", "script"}, {"stack", stack_of("https://partner.example/w.js")}},
         "worker",
         {"https://partner.example/w.js", "https://partner.example/a.html", "https://gtm.example/gtm.js"}},
        {"sC",
         Json{{"type", "parser"}, {"url", "https://plain.example/c.html"}},
         "frame",
         {"https://gtm.example/gtm.js", "https://plain.example/c.html"}},
        {"unknown", Json(), "page", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.session);
        // Each round sends the same URL and must still add an entry of its own, since the check
        // after the loop picks the sA request by its position, 1. The assertion also guards the
        // call to back() below.
        ASSERT_TRUE(capture.on_request(c.session, request_event("https://px.example/p", c.initiator),
                                       "https://px.example/p", "beacon", true));
        const CapturedRequest& entry = capture.entries().back();
        EXPECT_EQ(entry.context, c.context);
        EXPECT_EQ(stack_urls(entry.initiator), c.urls) << entry.initiator.dump();
    }
    // The request's own initiator is kept as it came, only extended.
    EXPECT_EQ(capture.entries()[1].initiator.value("type", std::string()), "parser");
}

// Odd numbers go to the service worker and even ones to the page, so an entry's index tells which
// session it must belong to. The first requests are the ones kept: past the cap only total() goes
// on counting.
TEST(PageCapture, OneNumberingTheCapAndResponsesAcrossSessions)
{
    CaptureState capture("page");
    capture.add_child("sW", "service_worker", "W", "https://shop.example/sw.js", "page");
    for (int i = 0; i < 600; ++i) {
        const std::string url = "https://px.example/p?n=" + std::to_string(i);
        capture.on_request(i % 2 ? "sW" : "page", request_event(url, Json{{"type", "other"}}), url, "beacon", true);
    }
    EXPECT_EQ(capture.total(), 600u);
    ASSERT_EQ(capture.entries().size(), CaptureState::MAX_ENTRIES);
    // A response names no session and is matched by URL alone, with the host's case ignored:
    // PX.example finds the entry for n=3, which the worker sent.
    capture.on_response(Json{{"response", Json{{"url", "https://PX.example/p?n=3"}, {"status", 204}}}});
    const Json entries = capture.entries_json();
    EXPECT_EQ(entries[3].value("status_code", 0), 204);
    EXPECT_EQ(entries[3].value("context", std::string()), "service_worker");
    EXPECT_EQ(entries[4].value("context", std::string()), "page");
    // Numbering starts at 0 and is shared by both sessions, so order equals index.
    EXPECT_EQ(entries[499].value("order", 0), 499);
    EXPECT_EQ(entries[0].size(), 8u) << "url, type, status_code, initiator, order, body, context, consent";
}

TEST(PageCapture, HostileInputStaysBounded)
{
    CaptureState capture("page");
    // Two frames naming each other as parent cannot make the chain endless.
    capture.on_frame_attached(Json{{"frameId", "A"}, {"stack", stack_of("https://a.example/a.js")}});
    capture.on_frame_attached(Json{{"frameId", "B"}, {"stack", stack_of("https://b.example/b.js")}});
    // Session sB does not exist yet when it is named as parent; adding it below with sA as its
    // parent closes the loop.
    capture.add_child("sA", "iframe", "A", "https://a.example/", "sB");
    capture.add_child("sB", "iframe", "B", "https://b.example/", "sA");
    ASSERT_TRUE(capture.on_request("sA", request_event("https://px.example/p", Json()), "https://px.example/p",
                                   "beacon", true));
    // Following the loop would alternate a.js and b.js for ever. The test fixes an upper limit,
    // not the exact length.
    EXPECT_LE(stack_urls(capture.entries().back().initiator).size(), 20u);

    // Malformed events are passed over.
    capture.on_frame_attached(Json{{"frameId", 7}, {"stack", "no"}});
    // These calls have no expectation of their own: an exception escaping from one of them is what
    // would fail the test.
    capture.on_response(Json{{"response", "no"}});
    capture.on_response(Json::object());

    // An endless stream of untracked requests and frames is remembered only up to the bound: the
    // oldest worker script load is forgotten, the newest still ties its worker to its creator.
    for (int i = 0; i < 10000; ++i) {
        const std::string url = "https://shop.example/w" + std::to_string(i) + ".js";
        capture.on_request(
            "page", request_event(url, Json{{"type", "script"}, {"stack", stack_of("https://shop.example/s.js")}}), url,
            "script", false);
        capture.on_frame_attached(
            Json{{"frameId", "F" + std::to_string(i)}, {"stack", stack_of("https://x.example/")}});
    }
    // w0.js was the first script load of the loop and w9999.js the last, so they sit at the two
    // ends of what could be remembered.
    capture.add_child("old", "worker", "W0", "https://shop.example/w0.js", "page");
    capture.add_child("new", "worker", "W9", "https://shop.example/w9999.js", "page");
    capture.on_request("old", request_event("https://px.example/o", Json()), "https://px.example/o", "beacon", true);
    capture.on_request("new", request_event("https://px.example/n", Json()), "https://px.example/n", "beacon", true);
    const auto& entries = capture.entries();
    // The flood was sent as untracked and left no entries, so the last two are "old" and "new".
    // Both came with a null initiator, so a URL found here can only stem from the remembered
    // script load.
    EXPECT_TRUE(stack_urls(entries[entries.size() - 2].initiator).empty());
    EXPECT_EQ(stack_urls(entries.back().initiator), std::vector<std::string>{"https://shop.example/s.js"});
}

} // namespace
} // namespace orvane
