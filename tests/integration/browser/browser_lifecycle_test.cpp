/*
 * Checks that a Chromium started by a test leaves no process and no profile folder, whether the
 * launch fails, the browser is closed, its handle is dropped or its process is killed. A typical
 * test launches its own browser, notes pid and profile path while it is alive, leaves calls
 * pending, ends the browser and then expects those calls to fail and both traces to be gone. The
 * environment supplies launch options and the fixture server, but its shared browser is not
 * touched.
 */
#include "browser_environment.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>

namespace orvane::test {
namespace {

using browser::Browser;
using browser::ErrorKind;
using browser::WaitUntil;
using namespace std::chrono_literals;

/// Each test here launches a browser of its own, to take it down.
class BrowserLifecycleTest : public ::testing::Test {
protected:
    // Frees server threads still held by a /stall-headers request a test left open.
    void TearDown() override { BrowserEnvironment::get().server().release_stalls(); }

    static std::shared_ptr<Browser> launch()
    {
        return wait_for(Browser::launch(BrowserEnvironment::get().launch_options()));
    }
    static QString url(const std::string& path)
    {
        return QString::fromStdString(BrowserEnvironment::get().server().url(path));
    }
};

TEST_F(BrowserLifecycleTest, LaunchFailuresSayWhatWentWrongAndLeaveNothing)
{
    // Compared with a snapshot, not with an empty list, because the shared browser may be running
    // with a profile in the same folder.
    const auto before = leftover_profiles();
    for (const char* executable : {"/nonexistent/chromium", "/bin/false"}) {
        browser::LaunchOptions options = BrowserEnvironment::get().launch_options();
        options.executable = QString::fromLatin1(executable);
        options.timeout = 5s;
        const std::string text = error_of(Browser::launch(options), ErrorKind::Launch);
        // rfind with position 0 can match just at the start, so this is a prefix test.
        EXPECT_EQ(text.rfind(std::string("Failed to launch Chromium (") + executable + ")", 0), 0u) << text;
    }
    EXPECT_EQ(leftover_profiles(), before);
}

TEST_F(BrowserLifecycleTest, CloseFailsPendingWorkAndRemovesProcessesAndProfile)
{
    auto browser = launch();
    const qint64 pid = browser->pid();
    const QString profile = browser->profile_dir();
    EXPECT_TRUE(QFileInfo(profile).isDir());
    EXPECT_TRUE(browser->version().startsWith(QStringLiteral("1")));
    auto context = wait_for(browser->new_context());
    auto page = wait_for(context->new_page());
    wait_for(page->goto_url(url("/basic.html")));
    EXPECT_FALSE(live_processes_in_group(pid).empty());

    // Two kinds of pending work: a navigation the server does not answer, and a wait inside the
    // page. Both have 30 s to run, so an end within 5 s comes from the close.
    auto stalled = page->goto_url(url("/stall-headers"), {WaitUntil::DomContentLoaded, 30s});
    auto waiting = page->wait_for_timeout(30s);
    QElapsedTimer timer;
    timer.start();
    wait_for(browser->close());
    EXPECT_NE(error_of(std::move(stalled), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_NE(error_of(std::move(waiting), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_LT(timer.elapsed(), 5000);

    EXPECT_TRUE(group_is_gone(pid));
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_FALSE(browser->is_connected());
    EXPECT_TRUE(browser->contexts().empty());
    wait_for(browser->close()); // idempotent
    wait_for(context->close());
    wait_for(page->close());
    // Calls begun after the close get this message, not the "Target closed" of calls that were
    // pending.
    for (const std::string& text : {error_of(browser->new_context()), error_of(context->new_page()),
                                    error_of(page->evaluate(QStringLiteral("1")))}) {
        EXPECT_NE(text.find("context or browser has been closed"), std::string::npos) << text;
    }
}

TEST_F(BrowserLifecycleTest, DroppingTheBrowserWithoutClosingStillCleansUp)
{
    auto browser = launch();
    const qint64 pid = browser->pid();
    const QString profile = browser->profile_dir();
    auto context = wait_for(browser->new_context());
    auto page = wait_for(context->new_page());
    auto pending = page->wait_for_timeout(30s);
    // Context and page are still held here, so the clean-up must not depend on their release.
    browser.reset();
    EXPECT_NE(error_of(std::move(pending), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_TRUE(group_is_gone(pid));
    EXPECT_FALSE(QFileInfo::exists(profile));
    EXPECT_TRUE(page->is_closed());
}

TEST_F(BrowserLifecycleTest, AKilledChromiumFailsEveryPendingCallPromptly)
{
    auto browser = launch();
    const qint64 pid = browser->pid();
    const QString profile = browser->profile_dir();
    auto context = wait_for(browser->new_context());
    auto page = wait_for(context->new_page());
    wait_for(page->goto_url(url("/basic.html")));
    auto evaluating = page->evaluate(QStringLiteral("new Promise(() => {})"));
    // The page's handle is a temporary; the test keeps just the task.
    auto navigating =
        wait_for(context->new_page())->goto_url(url("/stall-headers"), {WaitUntil::DomContentLoaded, 30s});

    // The positive pid signals one process, not the group; group_is_gone below also expects its
    // children to have gone.
    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_NE(error_of(std::move(evaluating), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_NE(error_of(std::move(navigating), ErrorKind::TargetClosed).find("Target closed"), std::string::npos);
    EXPECT_LT(timer.elapsed(), 3000);
    EXPECT_FALSE(browser->is_connected());
    EXPECT_TRUE(group_is_gone(pid));
    EXPECT_FALSE(QFileInfo::exists(profile));
    wait_for(browser->close());
}

} // namespace
} // namespace orvane::test
