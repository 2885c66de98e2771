/*
 * Drives the application's main window through its menu actions and start-up, and checks what the
 * user would notice: dialogs, opened links, saved settings, console lines and files. A shared
 * fixture supplies the profile, a local update server and a recorder of opened links, and the
 * update address has to be set before a window is built. Tests put a ModalScript in place before
 * the step that brings up a dialog; it takes its queued answers in order, closes dialogs that have
 * none and records them all in `shown`. The last test exercises the export dialogs of two tabs
 * directly, with no main window.
 */
#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "core/config.h"
#include "core/crawl/playwright_manager.h"
#include "core/crawl/scan_worker.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "core/update/update_manager.h"
#include "dialog_test_support.h"
#include "shell_test_support.h"
#include "support/test_support.h"
#include "ui/tabs/issue_tab.h"
#include "ui/tabs/network_tab.h"
#include "update_server.h"
#include "utils/resource_helper.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>

#include <filesystem>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Flattens a menu into one list, so a single comparison covers texts, order and grouping. Hidden
// actions are listed too, because actions() does not filter by visibility; tests that care check
// isVisible() separately.
QStringList texts_of(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return texts;
}

// The members are built before the constructor body runs, which is why it can already ask `server`
// for an address. They are destroyed in reverse order, so the isolated profile, declared first,
// outlasts the others.
class MenusTest : public ::testing::Test {
protected:
    // Every test begins with the "/equal" address; one that needs another answer calls point_at()
    // again before it builds its window.
    MenusTest() { point_at(server.url("/equal")); }
    ~MenusTest() override { testing::reload_app_config(); }

    // Switches the update address for windows built afterwards. The variable is set before the
    // configuration is reloaded, since the reload is what makes the new value take effect.
    void point_at(const std::string& url)
    {
        update_url_.reset(); // restores the variable before it is set again
        // Without the reset above, this assignment would build the new ScopedEnv first and destroy
        // the old one second, and the old one's restore would then wipe out the new address.
        update_url_ = std::make_unique<ScopedEnv>("ORVANE_UPDATE_URL", url);
        testing::reload_app_config();
    }

    // Returns a shown window that is past its splash, owned by the caller. Dialogs can already
    // appear during the wait in here, so a test that expects one at start-up must create its
    // ModalScript before calling this.
    std::unique_ptr<MainWindow> make_window()
    {
        // Consent has to be stored before the constructor runs. The temporary QSettings writes its
        // change out when it is destroyed at the end of this statement.
        QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
            .setValue(QStringLiteral("privacy_consent_given"), true);
        auto window = std::make_unique<MainWindow>();
        window->show();
        QTest::qWait(700); // the splash hands over
        return window;
    }

    // Looks an action up by object name, not by its visible text. A miss is recorded with EXPECT
    // because gtest's ASSERT macros cannot be used in a function that returns a value; callers use
    // the result at once, so the name must exist.
    QAction* action(MainWindow& window, const char* name)
    {
        auto* found = window.findChild<QAction*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Searches all the text now in the console, not just the latest line. A check that something
    // is absent therefore also covers everything printed earlier by the same window.
    static bool console_has(MainWindow& window, const QString& text)
    {
        return console_widget(window)->toPlainText().contains(text);
    }

    IsolatedProfile profile;
    UpdateServer server;
    UrlRecorder urls;
    // Held by pointer so that point_at() can end one override and begin another in the middle of a
    // test.
    std::unique_ptr<ScopedEnv> update_url_;
};

TEST_F(MenusTest, TheMenuBarListsItsEntriesInOrder)
{
    auto window = make_window();
    const auto menus = window->menuBar()->actions();
    // ASSERT rather than EXPECT, because the lines below index the list and would read past its
    // end if an entry were missing.
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text(), QStringLiteral("File"));
    EXPECT_EQ(menus[1]->text(), QStringLiteral("Audits"));
    EXPECT_EQ(menus[2]->text(), QStringLiteral("Help"));
    auto* file_menu = window->findChild<QMenu*>(QStringLiteral("file_menu"));
    ASSERT_NE(file_menu, nullptr);
    EXPECT_EQ(file_menu->minimumWidth(), 150);
    EXPECT_EQ(texts_of(file_menu),
              (QStringList{QStringLiteral("Browser"), QStringLiteral("---"), QStringLiteral("Login"),
                           QStringLiteral("Logout"), QStringLiteral("---"), QStringLiteral("Settings"),
                           QStringLiteral("---"), QStringLiteral("Exit")}));
    // Login and Logout are both in the list compared above; which of them the user sees depends on
    // visibility. In this fresh profile it is Login.
    EXPECT_TRUE(action(*window, "login_action")->isVisible());
    EXPECT_FALSE(action(*window, "logout_action")->isVisible());
    auto* browser_menu = window->findChild<QMenu*>(QStringLiteral("browser_menu"));
    ASSERT_NE(browser_menu, nullptr);
    EXPECT_EQ(texts_of(browser_menu), (QStringList{QStringLiteral("✓ Browser ready (bundled)"), QStringLiteral("---"),
                                                   QStringLiteral("Clear Browser Cache"), QStringLiteral("---")}));
    EXPECT_FALSE(action_named(*window, QStringLiteral("browser_status_action"))->isEnabled());
    EXPECT_EQ(texts_of(menus[1]->menu()),
              (QStringList{QStringLiteral("View Audit History 🔒"), QStringLiteral("Sync to Registry"),
                           QStringLiteral("---"), QStringLiteral("Compare Consent")}));
    EXPECT_TRUE(action_named(*window, QStringLiteral("compare_consent_action"))->isEnabled());
    // The entry is in the menu list above but hidden, so the text comparison alone would not
    // notice if it became visible.
    EXPECT_FALSE(action_named(*window, QStringLiteral("sync_to_registry"))->isVisible());
    EXPECT_EQ(texts_of(menus[2]->menu()),
              (QStringList{QStringLiteral("Orvane Docs"), QStringLiteral("Privacy Settings"),
                           QStringLiteral("Export Support Bundle"), QStringLiteral("Open Log Folder"),
                           QStringLiteral("About Orvane Crawler")}));
}

// Recorded links accumulate over the whole test, so each step checks the new total first and then
// looks at the newest index: 0 for the docs page, 1 for the log folder.
TEST_F(MenusTest, HelpEntriesOpenPagesFoldersAndDialogs)
{
    auto window = make_window();
    action(*window, "docs_action")->trigger();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0].toString(), QString::fromStdString(APP_CONFIG.WEB_URL) + QStringLiteral("/support"));

    const QString logs = QString::fromStdString((SettingsManager::get_instance().settings_dir / "logs").string());
    ASSERT_TRUE(QFileInfo(logs).isDir()) << "the logger writes there";
    action(*window, "log_folder_action")->trigger();
    ASSERT_EQ(urls.opened.size(), 2u);
    EXPECT_EQ(urls.opened[1], QUrl::fromLocalFile(logs));

    {
        ModalScript script; // the About dialog is closed again
        // trigger() returns only after the modal dialog has been closed, so the record can be read
        // on the next line without waiting.
        action(*window, "about_action")->trigger();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("About Orvane Crawler"));
    }
    {
        ModalScript script; // every privacy question kept as is
        action(*window, "privacy_settings_action")->trigger();
        // A lower bound, since a varying number of questions may follow; only the first dialog's
        // kind is checked.
        ASSERT_GE(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].kind, QStringLiteral("alert"));
    }
    // Changes the mode on the manager itself, bypassing the menu, to show that the window's
    // console reports the change wherever it comes from.
    privacy_manager()._save_consent(PrivacyMode::Debug, false, true);
    EXPECT_TRUE(console_has(*window, QStringLiteral("Privacy mode changed to: Debug")));
}

// Three rounds with different answers: basic content with saving cancelled, detailed content
// refused, and basic content saved to a chosen file. Titles are compared in upper case so that the
// dialog's own capitalisation does not matter.
TEST_F(MenusTest, SupportBundleIsSavedWhereTheUserChoosesAndNowhereOnCancel)
{
    auto window = make_window();
    QTemporaryDir target;
    {
        ModalScript script; // "No, basic only", then the save dialog cancelled
        action(*window, "support_bundle_action")->trigger();
        // Declining the details does not end the export: the save dialog still follows, which
        // makes two dialogs. Cancelling that one brings no further message.
        ASSERT_EQ(script.shown.size(), 2u);
        EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("EXPORT SUPPORT BUNDLE"));
        EXPECT_EQ(script.shown[0].message,
                  QStringLiteral("Support bundle helps troubleshoot issues.\n\nInclude detailed debug information?\n"
                                 "(Includes URLs if debug mode is enabled)"));
        EXPECT_EQ(script.shown[1].title, QStringLiteral("Save Support Bundle"));
        EXPECT_EQ(QFileInfo(script.shown[1].suggested_file).fileName(),
                  QStringLiteral("orvane_support_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                      QStringLiteral(".zip"));
    }
    EXPECT_TRUE(QDir(target.path()).isEmpty());

    {
        // Details are only given in debug mode: in standard mode the bundle is refused.
        ModalScript script;
        // One queued answer is enough: it accepts the details question, and the next dialog is
        // already the failure message, with no save dialog in between.
        script.then(ModalScript::confirm());
        action(*window, "support_bundle_action")->trigger();
        ASSERT_EQ(script.shown.size(), 2u);
        EXPECT_EQ(script.shown[1].title.toUpper(), QStringLiteral("EXPORT FAILED"));
        EXPECT_EQ(script.shown[1].message, QStringLiteral("Failed to create support bundle."));
    }

    const QString chosen = target.filePath(QStringLiteral("bundle.zip"));
    ModalScript script;
    // Answers are used in the order they are queued: the first goes to the details question and
    // the second to the save dialog. The success message, third, has none and is simply closed.
    script.then(ModalScript::cancel()); // "No, basic only"
    script.then(ModalScript::choose_file(chosen));
    action(*window, "support_bundle_action")->trigger();
    ASSERT_EQ(script.shown.size(), 3u);
    EXPECT_EQ(script.shown[2].title.toUpper(), QStringLiteral("SUPPORT BUNDLE CREATED"));
    EXPECT_EQ(script.shown[2].message, QStringLiteral("Support bundle saved to:\n") + chosen);
    QFile zip(chosen);
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    // ZIP archives begin with the letters "PK", so two bytes are enough to tell that an archive
    // was written and not an empty or plain text file.
    EXPECT_EQ(zip.read(2), QByteArray("PK"));
}

TEST_F(MenusTest, SettingsAreSavedAndConfirmedOnlyWhenAccepted)
{
    auto window = make_window();
    {
        ModalScript script; // cancelled
        action(*window, "settings_action")->trigger();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("Orvane Settings"));
    }
    // Looks for the key itself instead of reading it with a default, since a default would hide
    // the difference between "never saved" and "saved as false".
    EXPECT_FALSE(SettingsManager::get_instance().data().contains("bypass_consent"));
    EXPECT_FALSE(console_has(*window, QStringLiteral("Settings updated successfully")));

    ModalScript script;
    // Accepts the dialog without touching a control, so what gets saved is what the dialog showed
    // on opening.
    script.then([](QDialog* dialog) { dialog->accept(); });
    action(*window, "settings_action")->trigger();
    // Polls while running the event loop and returns as soon as the text appears, with 3000 ms as
    // the upper limit.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->statusBar()->currentMessage() == QStringLiteral("Settings updated successfully"); },
        3000));
    EXPECT_TRUE(console_has(*window, QStringLiteral("[INFO] Settings updated successfully")));
    // The fallback passed here is false, so a true result can only come from a stored value.
    EXPECT_TRUE(SettingsManager::get_instance().get(setting::BYPASS_CONSENT, false));
}

TEST_F(MenusTest, ClearBrowserCacheAsksFirstAndReportsTheOutcome)
{
    auto window = make_window();
    // A folder one level below "browsers", so that the check after clearing can tell whether the
    // whole "browsers" folder went or just its content.
    const auto cache = SettingsManager::get_instance().settings_dir / "browsers" / "chromium-1";
    std::filesystem::create_directories(cache);
    // The system's Chromium, as a development run uses it.
    const QTemporaryDir chromium_dir;
    const QString chromium = chromium_dir.filePath(QStringLiteral("chromium"));
    QFile fake(chromium);
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.close();
    // The file is empty and is never meant to run; the execute permission lets it pass as a
    // program.
    fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // This list is static state that outlives the window and the test, so it is handed back with
    // std::nullopt further down. An empty list is different: it means that no system browser
    // exists.
    PlaywrightManager::set_system_candidates_for_tests(QStringList{chromium});
    ScopedEnv no_chromium_override(PlaywrightManager::CHROMIUM_PATH_ENV, nullptr);
    {
        ModalScript script; // "Keep"
        action(*window, "uninstall_browser_action")->trigger();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("CLEAR BROWSER CACHE"));
        EXPECT_TRUE(std::filesystem::exists(cache));
    }
    {
        ModalScript script;
        script.then(ModalScript::confirm());
        action(*window, "uninstall_browser_action")->trigger();
        // The outcome may arrive after trigger() has returned, so the test waits for the second
        // dialog instead of counting at once.
        ASSERT_TRUE(script.wait_for(2));
        EXPECT_EQ(script.shown[1].title.toUpper(), QStringLiteral("SUCCESS"));
        EXPECT_EQ(script.shown[1].message, QStringLiteral("Browser cache has been cleared.\n\nThe browser will be "
                                                          "re-extracted when you run your next crawl."));
        EXPECT_FALSE(std::filesystem::exists(cache.parent_path()));
    }
    // The cache folder is already gone from the round above. With no system candidates left
    // either, there is nothing to remove, and a single notice replaces the confirmation question.
    PlaywrightManager::set_system_candidates_for_tests(QStringList{});
    {
        ModalScript script;
        action(*window, "uninstall_browser_action")->trigger();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("NO BROWSER CACHE"));
        EXPECT_EQ(script.shown[0].message, QStringLiteral("No browser files found to remove."));
    }
    PlaywrightManager::set_system_candidates_for_tests(std::nullopt);

    // Left to the end because it closes the window that the earlier rounds need.
    action(*window, "exit_action")->trigger();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(MenusTest, AMissingChromiumIsExplainedForTheRunKind)
{
    auto window = make_window();
    // Together with the two environment overrides below, this closes the ways in which a Chromium
    // on the test machine could be found, so the result does not depend on what is installed
    // there.
    PlaywrightManager::set_system_candidates_for_tests(QStringList{});
    ScopedEnv no_chromium_override(PlaywrightManager::CHROMIUM_PATH_ENV, nullptr);
    ScopedEnv no_browsers_folder(PlaywrightManager::BROWSERS_PATH_ENV, nullptr);
    {
        ModalScript script;
        EXPECT_FALSE(window->run_crawl_start(QStringLiteral("https://www.example.com")));
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("CHROMIUM REQUIRED"));
        EXPECT_TRUE(script.shown[0].message.contains(QStringLiteral("sudo apt install chromium")))
            << script.shown[0].message.toStdString();
    }
    QTemporaryDir packaged;
    // An empty marker file in the application folder is enough to make the run count as packaged.
    // The advice then changes from installing Chromium to reinstalling the application.
    QFile marker(packaged.filePath(QStringLiteral("orvane-crawler.packaged")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    set_application_dir_for_tests(packaged.path());
    {
        ModalScript script;
        EXPECT_FALSE(window->run_crawl_start(QStringLiteral("https://www.example.com")));
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("BROWSER ERROR"));
        EXPECT_EQ(script.shown[0].message,
                  QStringLiteral("Could not initialize browser. Please reinstall Orvane Crawler."));
    }
    set_application_dir_for_tests(QString());
    PlaywrightManager::set_system_candidates_for_tests(std::nullopt);
    // Both refused starts ended before a worker was created.
    EXPECT_FALSE(window->scan_for_test().current_worker());
}

// Three starts share one profile, so what one start stores decides what the next does. The
// server's hit count goes 1, 1, 2: a first check, one skipped within the day, and one made despite
// a stored time in the future.
TEST_F(MenusTest, TheUpdateCheckRunsOnceADayOverRestarts)
{
    point_at(server.url("/newer"));
    {
        ModalScript script;
        // Queued before the window exists, because the prompt can open while make_window() is
        // still waiting.
        script.then(ModalScript::confirm()); // "Download and Install"
        auto window = make_window();
        ASSERT_TRUE(script.wait_for(1));
        EXPECT_EQ(script.shown[0].title, QStringLiteral("Software Update Available"));
        EXPECT_EQ(server.hits("/newer"), 1);
        ASSERT_EQ(urls.opened.size(), 1u);
        EXPECT_EQ(urls.opened[0], QUrl(QStringLiteral("https://downloads.example/Setup-0.10.0.exe")));
        EXPECT_EQ(SettingsManager::get_instance().get(setting::DOWNLOAD_URL),
                  "https://downloads.example/Setup-0.10.0.exe");
        EXPECT_GT(SettingsManager::get_instance().get("last_update_check", 0).get<double>(), 0.0);
        window->close();
    }
    // A new start: the configuration begins from its defaults again, as in a new process.
    testing::reload_app_config();
    // Shows that the reload dropped the link from the configuration. Finding it there after the
    // next start then proves that it was read back from the settings.
    ASSERT_NE(APP_CONFIG.DOWNLOAD_URL(), "https://downloads.example/Setup-0.10.0.exe");
    ::testing::internal::CaptureStdout();
    {
        ModalScript script;
        auto window = make_window();
        // Extra time for a late check to reach the server; without it the unchanged hit count
        // would prove less.
        QTest::qWait(300);
        EXPECT_TRUE(script.shown.empty());
        EXPECT_EQ(server.hits("/newer"), 1) << "the second start within a day contacts nothing";
        EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), "https://downloads.example/Setup-0.10.0.exe") << "stored link applied";
        window->close();
    }
    // Ends the capture begun before this start, so the log line can be searched and later output
    // goes to the console again.
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Skipping update check (last checked 0 hours ago)"), std::string::npos) << out;

    // A last check "in the future" (a clock set back) does not block the check for good.
    SettingsManager::get_instance().save(
        Json{{"last_update_check", double(QDateTime::currentSecsSinceEpoch()) + 10 * 86400.0}});
    {
        ModalScript script; // the prompt is skipped this time
        auto window = make_window();
        ASSERT_TRUE(script.wait_for(1));
        // The stored time lies 10 * 86400 = 864000 seconds ahead, which makes the age of the last
        // check about -240 hours. A bare "less than 24 hours" test would take that for a recent
        // check and go on skipping for days.
        EXPECT_EQ(server.hits("/newer"), 2);
        // Still the one link opened in the first round, as the recorder lives for the whole test.
        EXPECT_EQ(urls.opened.size(), 1u) << "skipping opens nothing";
        window->close();
    }
}

TEST_F(MenusTest, TheDailyUpdateCheckStartsOnlyAfterTheSplashHandsOver)
{
    // Done by hand here because make_window() waits past the splash and would hide the very moment
    // under test.
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_consent_given"), true);
    // A check running while the window is built can answer inside the constructor's event pumps,
    // and its prompt would then hold the start-up behind the splash.
    point_at(server.url("/hang"));
    {
        auto window = std::make_unique<MainWindow>();
        EXPECT_TRUE(window->splash_up_for_test());
        // With a time limit of 0 this only asks whether a check is running now: true means none
        // is.
        EXPECT_TRUE(UpdateWorker::wait_for_all(0)) << "no update check runs while the window is being built";
        window->show();
        // The version document never comes: the check, once started, runs until its time-out.
        QElapsedTimer waited;
        waited.start();
        // Waits for a check to start, not to finish. An address that answered quickly could let
        // the check begin and end between two 15 ms polls; one that hangs keeps it running long
        // enough to be seen.
        while (UpdateWorker::wait_for_all(0) && waited.elapsed() < 10000) {
            QTest::qWait(15);
        }
        EXPECT_FALSE(UpdateWorker::wait_for_all(0)) << "the check starts at the hand-over";
        EXPECT_FALSE(window->splash_up_for_test());
        window->close();
    }

    // An update found: its prompt opens over the shown window, the splash gone.
    SettingsManager::get_instance().save(Json{{"last_update_check", 0}});
    // The last check was just set to 0, far more than a day ago, so the next start checks again
    // even though the round above has already begun one.
    point_at(server.url("/newer"));
    ModalScript script;
    // Stays null until the constructor has returned. A prompt opened during construction would
    // therefore leave `over_the_window` false and fail the test.
    MainWindow* built = nullptr;
    bool over_the_window = false;
    // Captures by reference, so it sees the value that `built` has when the prompt opens, not the
    // null it held when the answer was queued.
    script.then([&](QDialog* prompt) {
        over_the_window = built && !built->splash_up_for_test() && built->isVisible();
        prompt->reject();
    });
    auto window = std::make_unique<MainWindow>();
    built = window.get();
    window->show();
    ASSERT_TRUE(script.wait_for(1));
    EXPECT_EQ(script.shown[0].title, QStringLiteral("Software Update Available"));
    EXPECT_TRUE(over_the_window);
    window->close();
}

TEST_F(MenusTest, ExportsSuggestTimestampedNamesAndCanOpenTheCsv)
{
    QTemporaryDir folder;
    NetworkTab tab;
    // One entry gives the export a row to write.
    tab.add_network_entry(QStringLiteral("https://a.example/"), QStringLiteral("a.example"), QStringLiteral("script"),
                          QStringLiteral("Unknown"), QStringLiteral("Unknown"), Json("Unknown"));
    struct Case {
        bool include_timestamp;
        bool auto_open;
        const char* name_pattern;
    };
    const Case cases[] = {
        {false, false, "^orvane_network_export\\.csv$"},
        {true, true, "^orvane_network_export_\\d{8}_\\d{6}\\.csv$"},
    };
    for (const auto& c : cases) {
        SettingsManager::get_instance().save(Json{{"default_export_dir", folder.path().toStdString()},
                                                  {"include_timestamp", c.include_timestamp},
                                                  {"auto_open_report", c.auto_open}});
        // The recorder is shared by both cases, so it is emptied to make the counts below apply to
        // the current case alone.
        urls.opened.clear();
        ModalScript script;
        QString suggested;
        // Keeps the suggested name for the checks below, then selects and accepts it, so the file
        // is really written under that name. value(0) yields an empty string if nothing is
        // selected, where indexing would be invalid.
        script.then([&suggested](QDialog* dialog) {
            suggested = qobject_cast<QFileDialog*>(dialog)->selectedFiles().value(0);
            qobject_cast<QFileDialog*>(dialog)->selectFile(suggested);
            dialog->accept();
        });
        tab.export_to_csv();
        ASSERT_TRUE(script.wait_for(2)) << "save dialog and result message";
        // Both sides go through absolutePath(), so a difference in how the same folder is written
        // does not count.
        EXPECT_EQ(QFileInfo(suggested).absolutePath(), QDir(folder.path()).absolutePath());
        EXPECT_TRUE(
            QRegularExpression(QString::fromLatin1(c.name_pattern)).match(QFileInfo(suggested).fileName()).hasMatch())
            << suggested.toStdString();
        ASSERT_TRUE(QFileInfo::exists(suggested));
        if (c.auto_open) {
            ASSERT_EQ(urls.opened.size(), 1u);
            EXPECT_EQ(urls.opened[0], QUrl::fromLocalFile(suggested));
        } else {
            EXPECT_TRUE(urls.opened.empty());
        }
    }

    // The PDF report suggests its name the same way (the save dialog is cancelled here).
    IssueTab issues;
    issues.setProperty("is_authenticated", true);
    // One page with one issue, so the report has content when its export button is clicked.
    issues.update_with_page_result(
        Json{{"pages_count", 1}},
        Json{{"1", Json::array({Json{{"severity", 8}, {"description", "Unmanaged Vendor: Criteo"}}})}});
    for (const bool include_timestamp : {false, true}) {
        SettingsManager::get_instance().save(Json{{"include_timestamp", include_timestamp}});
        ModalScript script;
        issues.export_btn->click();
        // Cancelling ends the export quietly: the save dialog is the only one, where the CSV
        // export above showed a result message as well.
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("Save Report"));
        const QString name = QFileInfo(script.shown[0].suggested_file).fileName();
        EXPECT_TRUE(QRegularExpression(include_timestamp ? QStringLiteral("^orvane_audit_report_\\d{8}_\\d{6}\\.pdf$")
                                                         : QStringLiteral("^orvane_audit_report\\.pdf$"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
    }
}

} // namespace
} // namespace orvane::test
