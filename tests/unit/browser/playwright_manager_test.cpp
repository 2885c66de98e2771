/*
 * Checks how PlaywrightManager finds a Chromium executable and a browsers folder, and how
 * installation checks, cache removal and resource paths differ between a development run and a
 * packaged one. A run counts as packaged once the marker file orvane-crawler.packaged exists in
 * the application folder, so a test can switch modes midway by creating it. The fixture overrides
 * process-wide state before each test and undoes it afterwards, which keeps browsers installed on
 * the test machine out of the results.
 */
#include "core/crawl/playwright_manager.h"
#include "core/settings_manager.h"
#include "support/test_support.h"
#include "utils/resource_helper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace orvane::test {
namespace {

/// A fake installation folder standing in for the executable's folder, no system Chromium, and a
/// fresh settings folder.
class PlaywrightManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_application_dir_for_tests(app_.path());
        // An empty list is still an override, one with no candidates, so a Chromium installed on
        // the machine is not found. TearDown passes nullopt instead, to end the override.
        PlaywrightManager::set_system_candidates_for_tests(QStringList{});
    }
    void TearDown() override
    {
        set_application_dir_for_tests({});
        PlaywrightManager::set_system_candidates_for_tests(std::nullopt);
    }

    QString app(const QString& relative) const { return QDir(app_.path()).filePath(relative); }

    // Creates an empty file and any missing parent folders; the lookups under test accept such a
    // file as a browser if it is executable. ASSERT_TRUE returns only from this function, so after
    // a failure here the calling test carries on.
    static void touch(const QString& path, bool executable = false)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        if (executable) {
            file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        }
    }

    IsolatedProfile profile_;
    // These three guards keep values from the developer's shell from steering the lookups.
    ScopedEnv no_override_{PlaywrightManager::CHROMIUM_PATH_ENV, nullptr};
    ScopedEnv no_location_{PlaywrightManager::BROWSERS_PATH_ENV, nullptr};
    ScopedEnv no_skip_{PlaywrightManager::SKIP_DOWNLOAD_ENV, nullptr};
    // Members are built before SetUp and destroyed after TearDown, so this folder exists for as
    // long as the application folder override points to it.
    QTemporaryDir app_;
};

TEST_F(PlaywrightManagerTest, DevelopmentRunUsesTheSystemChromiumAndNeverInstallsOne)
{
    EXPECT_FALSE(is_packaged_run());
    EXPECT_EQ(PlaywrightManager::get_bundled_browsers_path(), std::nullopt);
    EXPECT_EQ(PlaywrightManager::get_playwright_browsers_path(), std::nullopt);
    EXPECT_FALSE(PlaywrightManager::are_browsers_installed());

    QString title;
    QString message;
    EXPECT_FALSE(PlaywrightManager::ensure_browsers_installed([&](const QString& t, const QString& m, bool is_error) {
        title = t;
        message = m;
        EXPECT_TRUE(is_error);
    }));
    // Both strings start out empty, so these two checks also prove that the callback ran; the
    // expectation inside the lambda could not show that by itself.
    EXPECT_TRUE(message.contains(QStringLiteral("package manager"))) << message.toStdString();
    EXPECT_FALSE(title.isEmpty());

    const QString system = app(QStringLiteral("system/chromium"));
    touch(system, true);
    // The first candidate does not exist, so the search has to move on to the second instead of
    // giving up.
    PlaywrightManager::set_system_candidates_for_tests(QStringList{QStringLiteral("/nonexistent/chromium"), system});
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), system);
    EXPECT_TRUE(PlaywrightManager::are_browsers_installed());
    EXPECT_TRUE(PlaywrightManager::ensure_browsers_installed());
}

TEST_F(PlaywrightManagerTest, ExplicitExecutableWinsEnvironmentFirst)
{
    const QString from_env = app(QStringLiteral("env/chrome"));
    const QString from_settings = app(QStringLiteral("settings/chrome"));
    touch(from_env, true);
    touch(from_settings, true);
    SettingsManager::get_instance().save(SettingsChanges().set(setting::CHROMIUM_PATH, from_settings.toStdString()));
    // SetUp left no system candidates and the environment variable is unset, so this result can
    // only come from the saved setting.
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), from_settings);
    {
        // The inner scope ends this override before the next guard sets the same variable.
        ScopedEnv env(PlaywrightManager::CHROMIUM_PATH_ENV, from_env.toStdString());
        EXPECT_EQ(PlaywrightManager::find_chromium_executable(), from_env);
    }
    // A configured path that is not an executable is skipped, not trusted.
    ScopedEnv broken(PlaywrightManager::CHROMIUM_PATH_ENV, app(QStringLiteral("missing")).toStdString());
    // The file named missing was never created, so the lookup falls through from the environment
    // to the setting.
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), from_settings);
}

TEST_F(PlaywrightManagerTest, PackagedRunPrefersTheBrowsersFolderNextToTheExecutable)
{
    touch(app(QStringLiteral("orvane-crawler.packaged")));
    // The folder below the build folder differs between the two paths, chrome-win64 here and
    // chrome in the other, and the lookup has to find the executable in both.
    const QString beside = app(QStringLiteral("browsers/chromium-1200/chrome-win64/chrome"));
    const QString in_resources = app(QStringLiteral("resources/browsers/chromium-1100/chrome/chrome"));
    touch(beside, true);
    touch(in_resources, true);
    EXPECT_TRUE(is_packaged_run());
    EXPECT_EQ(PlaywrightManager::get_bundled_browsers_path(), app(QStringLiteral("browsers")));
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), beside);

    // With the folder beside the executable gone, the same calls must fall back to
    // resources/browsers, so the earlier answer must not be remembered.
    QDir(app(QStringLiteral("browsers"))).removeRecursively();
    EXPECT_EQ(PlaywrightManager::get_bundled_browsers_path(), app(QStringLiteral("resources/browsers")));
    EXPECT_EQ(PlaywrightManager::get_playwright_browsers_path(), app(QStringLiteral("resources/browsers")));
    // The manager calls above are expected to have exported the folder and the skip flag to the
    // process environment, so these checks must come after them.
    EXPECT_EQ(qEnvironmentVariable(PlaywrightManager::BROWSERS_PATH_ENV), app(QStringLiteral("resources/browsers")));
    EXPECT_EQ(qEnvironmentVariable(PlaywrightManager::SKIP_DOWNLOAD_ENV), QStringLiteral("1"));
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), in_resources);
}

TEST_F(PlaywrightManagerTest, PackagedInstallationCountsABuildFolderEvenWithoutExecutable)
{
    touch(app(QStringLiteral("orvane-crawler.packaged")));
    EXPECT_FALSE(PlaywrightManager::are_browsers_installed());
    bool reported_error = false;
    // The flag becomes true only if both texts match exactly, so a wrong message fails the test
    // just as a missing call does.
    EXPECT_FALSE(PlaywrightManager::ensure_browsers_installed([&](const QString& title, const QString& message, bool) {
        reported_error = title == QStringLiteral("Browser Error") &&
                         message == QStringLiteral("Browser files not found. Please reinstall Orvane Crawler.");
    }));
    EXPECT_TRUE(reported_error);

    // An empty build folder is enough to count as installed, yet no executable is found in it. A
    // true from are_browsers_installed() therefore does not promise a path from
    // find_chromium_executable().
    QDir().mkpath(app(QStringLiteral("browsers/chromium-1200")));
    EXPECT_TRUE(PlaywrightManager::are_browsers_installed());
    EXPECT_EQ(PlaywrightManager::find_chromium_executable(), std::nullopt);
}

TEST_F(PlaywrightManagerTest, UninstallClearsTheCacheFolderWithProgressTexts)
{
    const QString cache = QString::fromStdString((SettingsManager::get_instance().settings_dir / "browsers").string());
    QStringList texts;
    const auto progress = [&texts](const QString& text) {
        texts << text;
    };

    // In a development run both texts are reported although the test has created no cache folder.
    EXPECT_TRUE(PlaywrightManager::uninstall_browsers(progress));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Removing browser files..."),
                                  QStringLiteral("Browser cache cleared successfully")}));

    // From here the run is packaged: a missing cache gets its own message and still counts as
    // success.
    touch(app(QStringLiteral("orvane-crawler.packaged")));
    texts.clear();
    EXPECT_TRUE(PlaywrightManager::uninstall_browsers(progress));
    EXPECT_EQ(texts, QStringList{QStringLiteral("No browser cache to remove")});

    // The file is nested three levels deep, so the removal has to be recursive; the check below
    // expects the cache folder itself to be gone too.
    touch(QDir(cache).filePath(QStringLiteral("chromium-1/chrome/chrome")));
    texts.clear();
    EXPECT_TRUE(PlaywrightManager::uninstall_browsers(progress));
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Removing old browser cache..."),
                                  QStringLiteral("Browser cache cleared successfully")}));
    EXPECT_FALSE(QFileInfo::exists(cache));
    // Covers a call with no progress callback and with nothing left to remove.
    EXPECT_TRUE(PlaywrightManager::uninstall_browsers());
}

TEST_F(PlaywrightManagerTest, ResourcePathsFollowTheRunKind)
{
    QTemporaryDir work;
    // The working directory belongs to the whole process, so it is saved here and put back at the
    // end, before work deletes its folder.
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    // A development run resolves against the working directory when the file is there, else
    // against the source tree; never against the executable's folder.
    touch(QDir(work.path()).filePath(QStringLiteral("styles.qss")));
    EXPECT_EQ(get_resource_path(QStringLiteral("styles.qss")),
              QDir(work.path()).filePath(QStringLiteral("styles.qss")));
    // The working directory holds only styles.qss, so this path has to come from the source tree.
    EXPECT_EQ(get_resource_path(QStringLiteral("src/core/crawl/page_auditor.js")),
              QDir(QStringLiteral(ORVANE_SOURCE_DIR)).filePath(QStringLiteral("src/core/crawl/page_auditor.js")));

    touch(app(QStringLiteral("orvane-crawler.packaged")));
    // The icon was never created, so a packaged path is returned without the file having to exist.
    EXPECT_EQ(PlaywrightManager::get_resource_path(QStringLiteral("icons/logo.svg")),
              app(QStringLiteral("icons/logo.svg")));
    QDir().mkpath(app(QStringLiteral("resources")));
    // Once a resources folder exists it becomes the base, and backslashes turn into forward
    // slashes: icons\logo.svg gives resources/icons/logo.svg.
    EXPECT_EQ(PlaywrightManager::get_resource_path_qt(QStringLiteral("icons\\logo.svg")),
              app(QStringLiteral("resources/icons/logo.svg")));
    QDir::setCurrent(old_cwd);
}

} // namespace
} // namespace orvane::test
