/*
 * Gives the browser tests one shared Chromium, one fixture server and one private temporary
 * folder, and checks at the end that Chromium left nothing behind. Before the first test, TMPDIR
 * is pointed at that folder and the server is started; the browser waits until a test asks for it,
 * because its launch options need the server's port. BrowserTest then opens a context in it per
 * test. Tear-down takes things apart in the order browser, leak checks, server, TMPDIR.
 */
#include "browser_environment.h"

#include "core/crawl/playwright_manager.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <thread>

namespace orvane::test {

namespace {

// Runs during static initialisation, since the environment has to be registered before
// RUN_ALL_TESTS. GoogleTest takes ownership of the pointer and deletes it, so nothing here may do
// so.
BrowserEnvironment* const registered = [] {
    auto* environment = new BrowserEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}();

} // namespace

BrowserEnvironment& BrowserEnvironment::get()
{
    return *registered;
}

void BrowserEnvironment::SetUp()
{
    temp_ = std::make_unique<QTemporaryDir>();
    if (const char* old = std::getenv("TMPDIR")) {
        // Copied into a string because the setenv below may invalidate the pointer getenv
        // returned.
        old_tmpdir_ = old;
    }
    ::setenv("TMPDIR", temp_->path().toLocal8Bit().constData(), 1);
    server_ = std::make_unique<FixtureServer>();
}

void BrowserEnvironment::TearDown()
{
    if (browser_) {
        // Read before closing; the same number serves as the process group to look for afterwards.
        const qint64 pid = browser_->pid();
        wait_for(browser_->close());
        browser_.reset();
        EXPECT_TRUE(group_is_gone(pid)) << "Chromium processes outlived the shared browser";
    }
    EXPECT_TRUE(leftover_profiles().isEmpty()) << leftover_profiles().join(QStringLiteral(", ")).toStdString();
    server_->stop();
    if (old_tmpdir_) {
        ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

browser::LaunchOptions BrowserEnvironment::launch_options() const
{
    browser::LaunchOptions options = orvane::PlaywrightManager::launch_options();
    options.args << QStringLiteral("--host-resolver-rules=MAP unresolvable.test ~NOTFOUND, MAP * 127.0.0.1:%1, "
                                   "EXCLUDE 127.0.0.1")
                        .arg(server_->port());
    return options;
}

std::shared_ptr<browser::Browser> BrowserEnvironment::shared_browser()
{
    // A browser that died in an earlier test is replaced here, so later tests start with a live
    // one.
    if (!browser_ || !browser_->is_connected()) {
        browser_ = wait_for(browser::Browser::launch(launch_options()));
    }
    return browser_;
}

std::vector<int> live_processes_in_group(qint64 group)
{
    std::vector<int> alive;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const int pid = entry.toInt(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process may have ended since /proc was listed.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (comm) state ppid pgrp ...": comm may contain spaces and parentheses.
        const QByteArray line = stat.readAll();
        // For "42 (a) b) S 1 40 ..." the cut after the last parenthesis leaves "S 1 40 ...":
        // state, parent, group 40.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z") {
            alive.push_back(pid);
        }
    }
    return alive;
}

bool group_is_gone(qint64 group, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!live_processes_in_group(group).empty()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

QStringList leftover_profiles()
{
    return QDir(BrowserEnvironment::get().temp_dir())
        .entryList({QStringLiteral("orvane-chromium-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

void BrowserTest::SetUp()
{
    server().clear_requests();
    browser = BrowserEnvironment::get().shared_browser();
    context = wait_for(browser->new_context());
}

void BrowserTest::TearDown()
{
    for (const auto& extra : extra_contexts) {
        wait_for(extra->close());
    }
    if (context) {
        wait_for(context->close());
    }
    server().release_stalls();
}

std::shared_ptr<browser::BrowserContext> BrowserTest::open_context(browser::ContextOptions options)
{
    extra_contexts.push_back(wait_for(browser->new_context(std::move(options))));
    return extra_contexts.back();
}

std::shared_ptr<browser::Page> BrowserTest::new_page()
{
    return wait_for(context->new_page());
}

} // namespace orvane::test
