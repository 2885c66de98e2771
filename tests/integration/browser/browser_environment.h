#pragma once

#include "core/browser/browser.h"
#include "core/browser/browser_context.h"
#include "core/browser/browser_error.h"
#include "core/browser/page.h"
#include "core/browser/session.h"
#include "fixture_server.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

/**
 * The one Chromium and the one fixture server of this test binary. Chromium's profile goes to a
 * private temporary folder, and the tear-down checks that neither a Chromium process nor a profile
 * folder is left behind.
 */
class BrowserEnvironment : public ::testing::Environment {
public:
    static BrowserEnvironment& get();

    void SetUp() override;
    void TearDown() override;

    /// Launched on first use.
    std::shared_ptr<browser::Browser> shared_browser();
    FixtureServer& server() { return *server_; }
    /// What every test browser is launched with: host names resolve to the fixture server,
    /// "unresolvable.test" to nothing.
    browser::LaunchOptions launch_options() const;
    /// The private temporary folder Chromium profiles are created in.
    QString temp_dir() const { return temp_->path(); }

private:
    std::unique_ptr<QTemporaryDir> temp_;
    std::optional<std::string> old_tmpdir_;
    std::unique_ptr<FixtureServer> server_;
    std::shared_ptr<browser::Browser> browser_;
};

/// Processes of a process group that are still alive (zombies awaiting their reaper excluded).
std::vector<int> live_processes_in_group(qint64 group);
/// Waits up to `timeout` for the group to have no live process; true when it has none.
bool group_is_gone(qint64 group, std::chrono::milliseconds timeout = std::chrono::seconds(5));
/// Chromium profile folders left in the private temporary folder.
QStringList leftover_profiles();

/// A fresh context of the shared browser per test, closed afterwards.
class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    static FixtureServer& server() { return BrowserEnvironment::get().server(); }
    static QString url(const std::string& path) { return QString::fromStdString(server().url(path)); }
    std::shared_ptr<browser::Page> new_page();
    /// A further context of the shared browser, closed with the test.
    std::shared_ptr<browser::BrowserContext> open_context(browser::ContextOptions options);

    std::shared_ptr<browser::Browser> browser;
    std::shared_ptr<browser::BrowserContext> context;
    std::vector<std::shared_ptr<browser::BrowserContext>> extra_contexts;
};

/// The text of the BrowserError the task ends with (fails the test when it succeeds).
template <typename T>
std::string error_of(QCoro::Task<T> task, std::optional<browser::ErrorKind> expected = std::nullopt)
{
    try {
        wait_for(std::move(task));
    } catch (const browser::BrowserError& error) {
        if (expected) {
            EXPECT_EQ(static_cast<int>(error.kind()), static_cast<int>(*expected)) << error.what();
        }
        return error.what();
    }
    ADD_FAILURE() << "expected a BrowserError";
    return {};
}

} // namespace orvane::test
