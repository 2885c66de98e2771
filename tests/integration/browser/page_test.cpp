/*
 * Exercises pages and contexts against the fixture server: when a navigation counts as done or
 * failed, what evaluate returns, how selectors and clicks behave, and how user agents and cookies
 * are kept per context. The fixture aliases all name BrowserTest and just group the tests. A test
 * opens a page, loads a fixture and compares results; where it matters what reached the network,
 * it reads the server's record, which BrowserTest clears before each test. Several tests walk a
 * table of cases on one page, so a case also shows that the one before left the page usable.
 */
#include "browser_environment.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace orvane::test {
namespace {

using browser::ErrorKind;
using browser::Json;
using browser::NavigateOptions;
using browser::WaitUntil;
using namespace std::chrono_literals;

using NavigationTest = BrowserTest;

/// A loopback port nobody listens on.
int unused_port()
{
    // Listening without a port number lets the system pick a free one. The probe closes when the
    // function returns, so a connection there is refused.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

using EvaluationTest = BrowserTest;
using DomTest = BrowserTest;
using ContextTest = BrowserTest;

browser::ContextOptions with_user_agent(const char* user_agent)
{
    browser::ContextOptions options;
    options.user_agent = QString::fromLatin1(user_agent);
    return options;
}

TEST_F(NavigationTest, WaitsForDomContentLoadedNotForTheLoadEvent)
{
    auto page = new_page();
    // The image never finishes, so load never fires; DOMContentLoaded does.
    QElapsedTimer timer;
    timer.start();
    const auto result = wait_for(page->goto_url(url("/stalled-image.html"), {WaitUntil::DomContentLoaded, 10s}));
    // Well below the 10 s limit, so the navigation ended on the event and not on its deadline.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(result.loader_id.empty());
    // "interactive" means parsed but still loading subresources; "complete" would mean that load
    // is due.
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("document.readyState"))), "interactive");
    EXPECT_EQ(page->url(), url("/stalled-image.html"));

    // The same page with WaitUntil::Load has to run out of time, and the text tells that a
    // document was committed.
    const std::string text =
        error_of(page->goto_url(url("/stalled-image.html"), {WaitUntil::Load, 1500ms}), ErrorKind::Timeout);
    EXPECT_EQ(text, "Navigation to " + server().url("/stalled-image.html") +
                        " timed out after 1500 ms (the document committed but did not load)");
}

TEST_F(NavigationTest, StalledResponsesTimeOutAndLeaveThePageUsable)
{
    auto page = new_page();
    for (const std::string path : {"/stall-headers", "/stall-body"}) {
        SCOPED_TRACE(path);
        QElapsedTimer timer;
        timer.start();
        const std::string text =
            error_of(page->goto_url(url(path), {WaitUntil::DomContentLoaded, 1500ms}), ErrorKind::Timeout);
        // Headers that never come hold the commit; a body that never ends holds DOMContentLoaded.
        EXPECT_NE(text.find(path == "/stall-headers"
                                ? "timed out after 1500 ms (no response committed)"
                                : "timed out after 1500 ms (the document committed but did not load)"),
                  std::string::npos)
            << text;
        // The lower bound shows that the wait used its deadline and did not fail early; 100 ms are
        // allowed for timer differences.
        EXPECT_GE(timer.elapsed(), 1400);
        EXPECT_LT(timer.elapsed(), 4500); // the deadline plus the stop, not the server's stall
        // The load was stopped: the session answers again.
        EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("6 * 7"))), 42);
    }
    wait_for(page->goto_url(url("/basic.html")));
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("document.title"))), "Basic fixture");
}

TEST_F(NavigationTest, NetworkErrorsFailButHttpErrorStatusesDoNot)
{
    auto page = new_page();
    struct Case {
        std::string url;
        std::string error; // empty: success
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + std::to_string(unused_port()) + "/", "net::ERR_CONNECTION_REFUSED"},
        {"http://unresolvable.test/", "net::ERR_NAME_NOT_RESOLVED"},
        {server().url("/status/404"), ""},
        {server().url("/status/500"), ""},
        {"http://vendor.example/basic.html", ""}, // mapped to the fixture server
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.error.empty()) {
            EXPECT_NO_THROW(
                wait_for(page->goto_url(QString::fromStdString(c.url), {WaitUntil::DomContentLoaded, 10s})));
        } else {
            const std::string text =
                error_of(page->goto_url(QString::fromStdString(c.url), {WaitUntil::DomContentLoaded, 10s}),
                         ErrorKind::Navigation);
            EXPECT_EQ(text, "Navigation to " + c.url + " failed: " + c.error);
        }
    }
}

TEST_F(NavigationTest, WaitInsideThePageEndsWhenThePageCloses)
{
    auto page = new_page();
    QElapsedTimer timer;
    timer.start();
    wait_for(page->wait_for_timeout(200ms));
    EXPECT_GE(timer.elapsed(), 195);

    auto waiting = page->wait_for_timeout(20s);
    // Fires while error_of runs the event loop. The captured pointer keeps the page alive until
    // then, and the task returned by close() is dropped because the wait's failure is what is
    // checked.
    QTimer::singleShot(150, [page] { page->close(); });
    timer.restart();
    const std::string text = error_of(std::move(waiting), ErrorKind::TargetClosed);
    EXPECT_NE(text.find("Target closed"), std::string::npos) << text;
    EXPECT_LT(timer.elapsed(), 2000);
    // A wait begun after the close fails with another text than one cut off by it.
    EXPECT_NE(error_of(page->wait_for_timeout(10ms)).find("context or browser has been closed"), std::string::npos);
}

TEST_F(EvaluationTest, ReturnsJsonCallsFunctionsAndAwaitsPromises)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/basic.html")));
    struct Case {
        QString script;
        Json expected;
    };
    // Covers the forms a script may take: expression, function, async function, promise. undefined
    // becomes null, and a DOM node comes back as {}. The script ending in a // comment would break
    // if code were appended to it on the same line.
    const std::vector<Case> cases = {
        {QStringLiteral("1 + 2"), 3},
        {QStringLiteral("() => 'called'"), "called"},
        {QStringLiteral("async () => { await new Promise(r => setTimeout(r, 30)); return {a: [1, 2], b: null}; }"),
         Json{{"a", {1, 2}}, {"b", nullptr}}},
        {QStringLiteral("Promise.resolve(7)"), 7},
        {QStringLiteral("undefined"), nullptr},
        {QStringLiteral("document.body"), Json::object()},
        {QStringLiteral("window.pageGlobal // the page's own globals are visible"), Json{{"answer", 42}}},
        {QStringLiteral("function () { return document.querySelectorAll('a').length; }"), 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wait_for(page->evaluate(c.script)), c.expected) << c.script.toStdString();
    }
    EXPECT_EQ(error_of(page->evaluate(QStringLiteral("() => { throw new Error('boom'); }")), ErrorKind::Evaluation),
              "Page.evaluate failed: Error: boom");
    EXPECT_EQ(error_of(page->evaluate(QStringLiteral("Promise.reject(new TypeError('nope'))")), ErrorKind::Evaluation),
              "Page.evaluate failed: TypeError: nope");
}

TEST_F(DomTest, SelectorWorkIsImmuneToPatchedBuiltIns)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/dom.html")));
    // e.href yields the resolved URL, so links to the fixture's own site are expected with the
    // server's origin.
    const Json hrefs = wait_for(page->eval_on_selector_all(QStringLiteral("a[href]"), QStringLiteral("e => e.href")));
    EXPECT_EQ(hrefs, Json({server().url("/one"), server().url("/two#frag"), "https://vendor.example/tag.js?id=1"}));
    EXPECT_EQ(wait_for(page->eval_on_selector_all(QStringLiteral(".none"), QStringLiteral("e => e.id"))),
              Json::array());
    // The main world really is broken, which is why the helpers do not run there.
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("document.querySelectorAll('a').length"))), 0);
}

TEST_F(DomTest, FindsElementsAndTellsWhichAreVisible)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/dom.html")));
    struct Case {
        QString selector;
        std::optional<bool> visible; // nullopt: not found
    };
    // Text matching ignores case and runs of spaces: 'accept   ALL' here and 'Accept All' further
    // down both find a button. #below-fold counts as visible, since being outside the viewport
    // does not hide an element. The last two selectors are valid but match nothing.
    const std::vector<Case> cases = {
        {QStringLiteral("#visible"), true},
        {QStringLiteral("#display-none"), false},
        {QStringLiteral("#visibility-hidden"), false},
        {QStringLiteral("#zero-size"), false},
        {QStringLiteral("#below-fold"), true},
        {QStringLiteral("#missing"), std::nullopt},
        {QStringLiteral("button:has-text('accept   ALL')"), true},
        {QStringLiteral("button:has-text(\"Far below\")"), true},
        {QStringLiteral("button:has-text('I Agree')"), std::nullopt},
        {QStringLiteral("[data-modal=\"accept-cookies\"]"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector.toStdString());
        const auto element = wait_for(page->query_selector(c.selector));
        ASSERT_EQ(element != nullptr, c.visible.has_value());
        if (element) {
            EXPECT_EQ(wait_for(element->is_visible()), *c.visible);
        }
    }
    const auto accept = wait_for(page->query_selector(QStringLiteral("button:has-text('Accept All')")));
    ASSERT_TRUE(accept);
    EXPECT_EQ(wait_for(accept->evaluate(QStringLiteral("e => e.id"))), "accept");
    // An invalid selector raises an error, whereas #missing above gave null.
    EXPECT_NE(
        error_of(page->query_selector(QStringLiteral("##broken")), ErrorKind::Evaluation).find("not a valid selector"),
        std::string::npos);
}

TEST_F(DomTest, ClicksAreTrustedWhereAUserCouldClick)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/dom.html")));
    // window.clicks lists the clicks in this order. The flag after the colon is false for #covered
    // alone, whose click did not come from the mouse.
    for (const char* id : {"#mousedown-only", "#below-fold", "#covered", "#accept"}) {
        const auto element = wait_for(page->query_selector(QString::fromLatin1(id)));
        ASSERT_TRUE(element) << id;
        wait_for(element->click());
    }
    // Real mouse events reach mousedown-only handlers and elements below the fold; an element under
    // an overlay gets the element's own click instead of the overlay getting the mouse.
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("window.clicks"))),
              Json({"mousedown-only:true", "below-fold:true", "covered:false", "accept:true"}));

    // The handle is taken before the removal, so the click meets an element that has left the
    // document.
    const auto gone = wait_for(page->query_selector(QStringLiteral("#visible")));
    wait_for(page->evaluate(QStringLiteral("document.getElementById('visible').remove()")));
    EXPECT_NE(error_of(gone->click(), ErrorKind::Evaluation).find("no longer in the document"), std::string::npos);
}

TEST_F(ContextTest, UserAgentOverrideHoldsForEveryPageWithMatchingClientHints)
{
    browser::ContextOptions options;
    // The other values expected below follow from this string: Windows gives "Win32" and
    // "Windows", Chrome/123 gives brand version 123.
    options.user_agent = QStringLiteral("Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0 Orvane-Test");
    options.accept_language = QStringLiteral("de-DE,de");
    auto custom = open_context(options);
    // Two pages, because the override has to hold for later pages as well as the first.
    for (int i = 0; i < 2; ++i) {
        auto page = wait_for(custom->new_page());
        wait_for(page->goto_url(url("/echo")));
        EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("navigator.userAgent"))), options.user_agent.toStdString());
        EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("navigator.platform"))), "Win32");
        EXPECT_EQ(wait_for(page->evaluate(
                      QStringLiteral("navigator.userAgentData.brands.map(b => b.brand + '/' + b.version).join()"))),
                  "Not)A;Brand/8,Chromium/123,Google Chrome/123");
    }
    const auto seen = server().requests("/echo");
    // One request per page; at() below throws if a header is missing, which fails the test.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.headers.at("user-agent"), options.user_agent.toStdString());
        EXPECT_EQ(request.headers.at("accept-language"), "de-DE,de;q=0.9");
        EXPECT_NE(request.headers.at("sec-ch-ua").find("\"Google Chrome\";v=\"123\""), std::string::npos);
        EXPECT_EQ(request.headers.at("sec-ch-ua-platform"), "\"Windows\"");
    }
}

TEST_F(ContextTest, UserAgentOverrideHoldsInCrossSiteFrames)
{
    auto page = wait_for(open_context(with_user_agent("Orvane-Frame-Test/1.0"))->new_page());
    wait_for(page->goto_url(url("/iframe.html")));
    // The frame's own request follows its alert(); on a loaded machine that takes a while.
    for (int i = 0; i < 200 && server().requests("/echo").size() < 2; ++i) {
        // At most 200 rounds of 50 ms, about 10 s; the loop ends early once both requests are in.
        // Waiting through the page also keeps the event loop running.
        wait_for(page->wait_for_timeout(50ms));
    }
    const auto seen = server().requests("/echo");
    ASSERT_EQ(seen.size(), 2u);
    int from_cross_site_frame = 0;
    for (const auto& request : seen) {
        EXPECT_EQ(request.headers.at("user-agent"), "Orvane-Frame-Test/1.0");
        // The header tells the frame's request from the other one, so exactly one of the two may
        // carry it.
        if (request.headers.count("x-navigator-ua")) {
            // Sent by the frame's script after its alert() was answered, with what the script sees.
            EXPECT_EQ(request.headers.at("x-navigator-ua"), "Orvane-Frame-Test/1.0");
            ++from_cross_site_frame;
        }
    }
    EXPECT_EQ(from_cross_site_frame, 1);
    // The request for the frame's document itself must carry the override too, before a script of
    // the frame has run.
    const auto frame = server().requests("/frame-content.html");
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_EQ(frame[0].headers.at("user-agent"), "Orvane-Frame-Test/1.0");
}

TEST_F(ContextTest, UserAgentOverrideHoldsInServiceWorkers)
{
    auto page = wait_for(open_context(with_user_agent("Orvane-Worker-Test/1.0"))->new_page());
    wait_for(page->goto_url(url("/service-worker.html")));
    // The worker's request may come some time after the page has loaded, hence the same polling
    // with a limit of about 10 s.
    for (int i = 0; i < 200 && server().requests("/echo").empty(); ++i) {
        wait_for(page->wait_for_timeout(50ms));
    }
    const auto seen = server().requests("/echo");
    ASSERT_EQ(seen.size(), 1u);
    // What servers see. (Chromium keeps its own navigator.userAgent inside service workers.)
    EXPECT_EQ(seen[0].headers.at("user-agent"), "Orvane-Worker-Test/1.0");
}

TEST_F(ContextTest, PagesOfAContextShareCookiesAndOtherContextsDoNot)
{
    auto first = new_page();
    wait_for(first->goto_url(url("/set-cookie")));
    auto second = new_page();
    wait_for(second->goto_url(url("/basic.html")));
    EXPECT_EQ(wait_for(second->evaluate(QStringLiteral("document.cookie"))), "session=abc");
    EXPECT_EQ(context->pages().size(), 2u);

    // Opened directly instead of through open_context, because the test closes it itself and
    // checks the count.
    auto other = wait_for(browser->new_context());
    auto stranger = wait_for(other->new_page());
    wait_for(stranger->goto_url(url("/basic.html")));
    EXPECT_EQ(wait_for(stranger->evaluate(QStringLiteral("document.cookie"))), "");
    const auto contexts = browser->contexts();
    // The fixture's context and this one; contexts left over from earlier tests in the shared
    // browser would raise the number.
    EXPECT_EQ(contexts.size(), 2u);
    wait_for(other->close());
    EXPECT_EQ(browser->contexts().size(), 1u);
}

} // namespace
} // namespace orvane::test
