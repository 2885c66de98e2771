/*
 * Checks that a page that misbehaves harms neither the caller nor its neighbours: dialogs,
 * downloads, pop-ups, endless scripts and crashes. Typically a test loads a fixture or script that
 * provokes the trouble, expects an automatic answer or a BrowserError of a given kind within a
 * time limit, and then uses the page, or another one of the context, to show that work can go on.
 * Contexts come fresh from BrowserTest, so pages left open go with their test.
 */
#include "browser_environment.h"

#include <QDirIterator>
#include <QElapsedTimer>

namespace orvane::test {
namespace {

using browser::ErrorKind;
using browser::Json;
using browser::WaitUntil;
using namespace std::chrono_literals;

using HostilePageTest = BrowserTest;

TEST_F(HostilePageTest, DialogsAreAnsweredAutomatically)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/dialogs.html"), {WaitUntil::DomContentLoaded, 10s}));
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("window.dialogResults"))), Json({nullptr, true, ""}));
    // The beforeunload handler does not hold the next navigation or the close.
    wait_for(page->evaluate(QStringLiteral("() => { window.scrollTo(0, 1); return 1; }")));
    wait_for(page->goto_url(url("/basic.html"), {WaitUntil::DomContentLoaded, 10s}));
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("document.title"))), "Basic fixture");
    wait_for(page->goto_url(url("/dialogs.html"), {WaitUntil::DomContentLoaded, 10s}));
    // Closed with the beforeunload handler in place; the 10 s limit bounds a close that would hang
    // on its prompt.
    wait_for(page->close(), 10s);
}

TEST_F(HostilePageTest, DownloadsAreDenied)
{
    auto page = new_page();
    const std::string text =
        error_of(page->goto_url(url("/download"), {WaitUntil::DomContentLoaded, 10s}), ErrorKind::Navigation);
    EXPECT_NE(text.find("download"), std::string::npos) << text;
    // Leaves time for a file to appear before the folders are searched.
    wait_for(page->wait_for_timeout(300ms));
    for (const QString& root :
         {BrowserEnvironment::get().temp_dir(), QDir::homePath() + QStringLiteral("/Downloads")}) {
        QDirIterator it(root, {QStringLiteral("report-download*")}, QDir::Files, QDirIterator::Subdirectories);
        // The message is built on failure only, when next() has an entry to return.
        EXPECT_FALSE(it.hasNext()) << it.next().toStdString();
    }
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("1"))), 1);
}

TEST_F(HostilePageTest, PopUpsAreClosed)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/popup.html")));
    for (const char* id : {"#blank", "#opener"}) {
        wait_for(wait_for(page->query_selector(QString::fromLatin1(id)))->click());
    }
    wait_for(page->wait_for_timeout(800ms));
    EXPECT_EQ(context->pages().size(), 1u);
    // The context's list is the library's view; the targets are Chromium's own. The browser is
    // shared, hence the filter by context.
    const Json targets = wait_for(browser->session()->send("Target.getTargets"));
    int pages_in_context = 0;
    for (const auto& info : targets["targetInfos"]) {
        if (info["type"] == "page" && info["browserContextId"] == context->id()) {
            ++pages_in_context;
        }
    }
    EXPECT_EQ(pages_in_context, 1) << targets.dump();
}

TEST_F(HostilePageTest, AnEndlessScriptIsTerminatedByItsDeadline)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/basic.html")));
    page->set_default_timeout(1500ms);
    QElapsedTimer timer;
    timer.start();
    const std::string text = error_of(page->evaluate(QStringLiteral("() => { while (true) {} }")), ErrorKind::Timeout);
    EXPECT_NE(text.find("terminated"), std::string::npos) << text;
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("1 + 1"))), 2);

    // An endless timer loop started by the page holds every call until its deadline, then recovers.
    wait_for(page->evaluate(QStringLiteral("setTimeout(() => { while (true) {} }, 0), 1")));
    // This call runs into the page's loop and its timeout ends that too, so the next call gets an
    // answer. Position 0 means the text starts with "Page.evaluate".
    EXPECT_EQ(error_of(page->evaluate(QStringLiteral("2")), ErrorKind::Timeout).find("Page.evaluate"), 0u);
    EXPECT_EQ(wait_for(page->evaluate(QStringLiteral("3"))), 3);
}

TEST_F(HostilePageTest, APageStuckWhileLoadingTimesOutAndCloses)
{
    auto page = new_page();
    page->set_default_timeout(1500ms);
    QElapsedTimer timer;
    timer.start();
    error_of(page->goto_url(url("/loop.html"), {WaitUntil::DomContentLoaded, 2000ms}), ErrorKind::Timeout);
    // Looser than the 2 s deadline, because stopping the stuck page takes time too.
    EXPECT_LT(timer.elapsed(), 6000);
    // Restarted so that the close is timed alone: the looping script must not hold it up.
    timer.restart();
    wait_for(page->close(), 5s);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(page->is_closed());
}

TEST_F(HostilePageTest, APageLoopingWhileLoadingHoldsUpNoOtherPageOfItsSite)
{
    // Pages of one site run in renderers of their own: a page stuck in its script while parsing
    // leaves the site's other pages free to load and run theirs.
    auto looping = new_page();
    // Not awaited, so the page goes on looping while the others load.
    auto stuck = looping->goto_url(url("/loop.html"), {WaitUntil::DomContentLoaded, 60s});
    auto first = new_page();
    // Waiting in a second page lets the event loop run and the stuck navigation get under way.
    wait_for(first->wait_for_timeout(1000ms));
    for (int i = 0; i < 4; ++i) {
        auto other = new_page();
        wait_for(other->goto_url(url("/basic.html"), {WaitUntil::DomContentLoaded, 15s}));
        EXPECT_EQ(wait_for(other->evaluate(QStringLiteral("document.title"))), "Basic fixture");
    }
    wait_for(looping->close(), 10s);
    // The kind is left open; the task just has to end with a BrowserError.
    error_of(std::move(stuck));
}

TEST_F(HostilePageTest, ACrashedPageFailsPendingCallsAtOnce)
{
    auto page = new_page();
    wait_for(page->goto_url(url("/basic.html")));
    auto pending = page->evaluate(QStringLiteral("new Promise(() => {})"));
    auto cdp = wait_for(page->new_cdp_session());
    // Not awaited, as the crashing page cannot be relied on to answer.
    cdp->call("Page.crash");
    QElapsedTimer timer;
    timer.start();
    EXPECT_NE(error_of(std::move(pending), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_TRUE(page->is_closed());
    EXPECT_EQ(page->close_reason(), QStringLiteral("page crashed"));
    // Closing a crashed page must still complete.
    wait_for(page->close());
    // The context carries on.
    auto fresh = new_page();
    wait_for(fresh->goto_url(url("/basic.html")));
}

} // namespace
} // namespace orvane::test
