/*
 * Drives raw protocol sessions of a page: one test records the page's requests and reads from
 * their initiators what caused them, the other closes a page while a session call is pending. The
 * first enables the domains it needs, registers its handlers and then navigates, since events
 * before that would be missed. After the load it checks the recorded events, detaches and shows
 * that the handlers stay silent while the page still works.
 */
#include "browser_environment.h"

namespace orvane::test {
namespace {

using browser::ErrorKind;
using browser::Json;
using namespace std::chrono_literals;

using CdpSessionTest = BrowserTest;

/// The descriptions along an initiator's asynchronous stack chain, innermost first.
std::vector<std::string> async_chain(const Json& initiator)
{
    // The first entry belongs to the synchronous stack and is empty when that has no description:
    // a timer callback gives {"", "setTimeout"}. Without a stack the result is empty. The walk
    // follows pointers into initiator and copies nothing but the descriptions.
    std::vector<std::string> chain;
    const Json* stack = initiator.contains("stack") ? &initiator["stack"] : nullptr;
    while (stack) {
        chain.push_back(stack->value("description", std::string()));
        stack = stack->contains("parent") ? &(*stack)["parent"] : nullptr;
    }
    return chain;
}

bool contains(const std::vector<std::string>& values, const std::string& wanted)
{
    return std::find(values.begin(), values.end(), wanted) != values.end();
}

TEST_F(CdpSessionTest, CapturesRequestsWithTheirAsynchronousInitiatorChains)
{
    auto page = new_page();
    auto cdp = wait_for(page->new_cdp_session());
    // The capture's own set-up; skipping pauses keeps a page's `debugger;` statement from freezing it.
    wait_for(cdp->send("Network.enable"));
    wait_for(cdp->send("Debugger.enable"));
    wait_for(cdp->send("Debugger.setSkipAllPauses", {{"skip", true}}));
    // Parents in the stack chain are recorded only with a depth above zero.
    wait_for(cdp->send("Debugger.setAsyncCallStackDepth", {{"maxDepth", 32}}));
    // The handlers hold references to both maps, so these have to outlive the session's events.
    std::map<std::string, Json> requests;
    std::map<std::string, int> statuses;
    cdp->on("Network.requestWillBeSent", [&requests, this](const Json& params) {
        // Strips the origin: with port 4000 it is 21 characters long, which leaves "/tag.js". A
        // repeated path overwrites the earlier entry.
        std::string path = params["request"]["url"].get<std::string>().substr(server().url("").size());
        requests[path] = params;
    });
    cdp->on("Network.responseReceived", [&statuses, this](const Json& params) {
        statuses[params["response"]["url"].get<std::string>().substr(server().url("").size())] =
            params["response"]["status"].get<int>();
    });

    wait_for(page->goto_url(url("/initiators.html")));
    // Gives the requests started by timers and promises time to go out.
    wait_for(page->wait_for_timeout(700ms));

    // The count checks come first because operator[] would insert a null entry for a missing path.
    ASSERT_TRUE(requests.count("/initiators.html"));
    EXPECT_EQ(requests["/initiators.html"]["type"], "Document");
    EXPECT_EQ(requests["/initiators.html"]["initiator"]["type"], "other");

    ASSERT_TRUE(requests.count("/tag.js"));
    EXPECT_EQ(requests["/tag.js"]["initiator"]["type"], "parser");
    EXPECT_EQ(requests["/tag.js"]["initiator"]["url"], server().url("/initiators.html"));
    EXPECT_EQ(statuses["/tag.js"], 200);

    ASSERT_TRUE(requests.count("/inserted.js"));
    EXPECT_EQ(requests["/inserted.js"]["type"], "Script");
    EXPECT_EQ(requests["/inserted.js"]["initiator"]["type"], "script");

    // Only the asynchronous stack chain says where these came from.
    ASSERT_TRUE(requests.count("/pixel.gif?from=timeout"));
    const Json& pixel = requests["/pixel.gif?from=timeout"];
    EXPECT_EQ(pixel["type"], "Image");
    EXPECT_EQ(pixel["initiator"]["type"], "script");
    EXPECT_TRUE(contains(async_chain(pixel["initiator"]), "setTimeout")) << pixel["initiator"].dump();

    ASSERT_TRUE(requests.count("/echo?from=promise"));
    EXPECT_EQ(requests["/echo?from=promise"]["type"], "Fetch");
    EXPECT_TRUE(contains(async_chain(requests["/echo?from=promise"]["initiator"]), "Promise.then"))
        << requests["/echo?from=promise"]["initiator"].dump();

    // After detaching, the session is dead but the page is not.
    wait_for(cdp->detach());
    EXPECT_TRUE(cdp->is_detached());
    EXPECT_NE(error_of(cdp->send("Network.enable"), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    // /basic.html was not requested before, so a handler still at work would add a key.
    const auto captured = requests.size();
    wait_for(page->goto_url(url("/basic.html")));
    EXPECT_EQ(requests.size(), captured);
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("1 + 1"))), 2);
}

TEST_F(CdpSessionTest, SessionsOfAClosedPageFailTheirPendingCalls)
{
    auto page = new_page();
    auto cdp = wait_for(page->new_cdp_session());
    wait_for(cdp->send("Runtime.enable"));
    // awaitPromise keeps the call open, as this promise does not settle.
    auto pending = cdp->send("Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}});
    wait_for(page->close());
    EXPECT_NE(error_of(std::move(pending), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_TRUE(cdp->is_detached());
}

} // namespace
} // namespace orvane::test
