/*
 * Drives the settings dialog through its widgets and checks what ends up in the settings file and
 * the logger. Where a test needs stored values it seeds the store or the logger first, because the
 * dialog takes its values on construction, then it changes widgets and clicks save or cancel.
 * Results are read back from the JSON file on disk, the logger and the dialog's result code. Where
 * a click opens another modal dialog, a ModalScript has to exist beforehand, since its timer is
 * what answers that dialog.
 */
#include "ui/settings_dialog.h"

#include "core/config.h"
#include "core/consent/consent.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "dialog_test_support.h"
#include "shell_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>

#include <filesystem>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

class SettingsDialogTest : public ::testing::Test {
protected:
    IsolatedProfile profile;
    // The manager is a process-wide singleton, so the tests seed the same instance that other code
    // obtains through get_instance().
    SettingsManager& settings() { return SettingsManager::get_instance(); }
};

TEST_F(SettingsDialogTest, ShowsTheDefaultsOfAFreshProfileAndWritesNothingOnCancel)
{
    SettingsDialog dialog(false);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orvane Settings"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("settings_dialog"));
    // Fatal on a mismatch, because buttons 0 and 3 are indexed below.
    ASSERT_EQ(dialog.nav_buttons.size(), 4);
    EXPECT_EQ(dialog.pages->currentIndex(), 0);
    EXPECT_TRUE(dialog.nav_buttons[0]->property("active").toBool());
    EXPECT_TRUE(dialog.robots_cb->isChecked());
    EXPECT_EQ(dialog.ua_combo->currentIndex(), 0);
    // Equal counts mean no extra item was added; a stored agent outside the configured list would
    // add one.
    EXPECT_EQ(dialog.ua_combo->count(), int(APP_CONFIG.CRAWLER.USER_AGENTS.size()));
    EXPECT_TRUE(dialog.headless_cb->isChecked());
    // The browser window option is available only while headless mode is off, and a fresh profile
    // starts headless.
    EXPECT_FALSE(dialog.show_browser_cb->isEnabled());
    EXPECT_EQ(dialog.concurrency_combo->currentText(), QStringLiteral("1"));
    EXPECT_EQ(dialog.timeout_combo->currentText(), QStringLiteral("15"));
    // The default map blocks images, fonts and stylesheets.
    EXPECT_TRUE(dialog.asset_checkboxes[0]->isChecked());
    EXPECT_TRUE(dialog.asset_checkboxes[1]->isChecked());
    EXPECT_TRUE(dialog.asset_checkboxes[2]->isChecked());
    EXPECT_FALSE(dialog.asset_checkboxes[3]->isChecked());
    EXPECT_EQ(dialog.asset_checkboxes[3]->toolTip(),
              QStringLiteral("Blocking media (video, audio) speeds up crawling but may break some sites."));
    EXPECT_TRUE(dialog.export_dir_input->text().endsWith(QStringLiteral("Orvane_Audits")));
    EXPECT_FALSE(dialog.auto_open_cb->isChecked());
    EXPECT_TRUE(dialog.timestamp_cb->isChecked());
    EXPECT_TRUE(dialog.bypass_consent_cb->isChecked());
    EXPECT_EQ(dialog.privacy_combo->currentIndex(), 1);
    EXPECT_FALSE(dialog.format_combo->isEnabled());
    EXPECT_NE(dialog.findChild<QLabel*>(QStringLiteral("guest_page_limit")), nullptr) << "signed out: guest limit";
    // The temporary dialog lives until the end of the full expression, so the label lookup is
    // valid; the pointer is only compared with null.
    EXPECT_EQ(SettingsDialog(true).findChild<QLabel*>(QStringLiteral("guest_page_limit")), nullptr);

    dialog.switch_page(3);
    EXPECT_EQ(dialog.pages->currentIndex(), 3);
    EXPECT_FALSE(dialog.nav_buttons[0]->property("active").toBool());
    EXPECT_TRUE(dialog.nav_buttons[3]->property("active").toBool());

    // Cancel after changes writes nothing, neither the settings file nor the logger.
    const PrivacyMode mode_before = logger().privacy_mode();
    dialog.robots_cb->setChecked(false);
    dialog.privacy_combo->setCurrentIndex(2);
    dialog.cancel_btn->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Nothing was saved in this test, so a missing file shows that neither opening nor cancelling
    // the dialog created one.
    EXPECT_FALSE(std::filesystem::exists(settings().settings_path));
    EXPECT_EQ(logger().privacy_mode(), mode_before);
}

TEST_F(SettingsDialogTest, LoadsAndSavesTheStoredValuesRoundTrip)
{
    const std::string odd_agent = "MyAuditBot/2.0 (typed into the file)";
    const std::string folder = "/tmp/Exporte Ä/Orvane";
    // Most values differ from the defaults, so a widget that ignored the store would be noticed.
    // The assets are stored as media, font, the reverse of the order in which the dialog writes
    // them.
    settings().save(Json{{"user_agent", odd_agent},
                         {"request_timeout", 25000},
                         {"max_concurrent_pages", 8},
                         {"block_assets", Json{"media", "font"}},
                         {"default_export_dir", folder},
                         {"auto_open_report", true},
                         {"include_timestamp", false},
                         {"follow_robots", false},
                         {"headless_mode", false},
                         {"show_browser_window", true},
                         {"bypass_consent", false}});
    // Privacy mode and crash reporting are held by the logger, not by the JSON above, so they are
    // seeded separately.
    logger().set_privacy_mode(PrivacyMode::Strict);
    logger().set_crash_reporting_enabled(false);

    SettingsDialog dialog(true);
    EXPECT_EQ(dialog.ua_combo->currentText().toStdString(), odd_agent);
    EXPECT_EQ(dialog.ua_combo->currentIndex(), dialog.ua_combo->count() - 1) << "an unknown agent is a last item";
    EXPECT_EQ(dialog.timeout_combo->currentText(), QStringLiteral("10")) << "25 s matches no item";
    EXPECT_EQ(dialog.concurrency_combo->currentText(), QStringLiteral("8"));
    EXPECT_FALSE(dialog.asset_checkboxes[0]->isChecked());
    EXPECT_TRUE(dialog.asset_checkboxes[1]->isChecked());
    EXPECT_FALSE(dialog.asset_checkboxes[2]->isChecked());
    EXPECT_TRUE(dialog.asset_checkboxes[3]->isChecked());
    EXPECT_EQ(dialog.export_dir_input->text().toStdString(), folder);
    EXPECT_TRUE(dialog.auto_open_cb->isChecked());
    EXPECT_FALSE(dialog.timestamp_cb->isChecked());
    EXPECT_FALSE(dialog.robots_cb->isChecked());
    EXPECT_FALSE(dialog.headless_cb->isChecked());
    EXPECT_TRUE(dialog.show_browser_cb->isEnabled());
    EXPECT_TRUE(dialog.show_browser_cb->isChecked());
    EXPECT_FALSE(dialog.bypass_consent_cb->isChecked());
    EXPECT_EQ(dialog.privacy_combo->currentIndex(), 0);
    EXPECT_FALSE(dialog.crash_reports_cb->isChecked());

    // Checking headless again disables the second box without changing its state.
    dialog.headless_cb->setChecked(true);
    // The box keeps its check mark while disabled, and the save below still writes
    // show_browser_window as true.
    EXPECT_FALSE(dialog.show_browser_cb->isEnabled());
    EXPECT_TRUE(dialog.show_browser_cb->isChecked());

    // Index 2 stands for Debug, as the logger check after saving shows; Strict was index 0 above.
    dialog.privacy_combo->setCurrentIndex(2);
    dialog.crash_reports_cb->setChecked(true);
    dialog.save_btn->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    // Parsing the file itself, not asking the manager, proves that the values reached the disk.
    // Most fallbacks passed to value() differ from the expected result, so a missing key fails
    // too.
    const Json saved = Json::parse(read_text(settings().settings_path));
    EXPECT_EQ(saved.value("user_agent", std::string()), odd_agent) << "saved back unchanged";
    // The combo holds seconds and the file milliseconds: 25000 matched no item, 10 was shown, and
    // saving writes 10 * 1000.
    EXPECT_EQ(saved.value("request_timeout", 0), 10000);
    EXPECT_EQ(saved.value("max_concurrent_pages", 0), 8);
    EXPECT_EQ(saved["block_assets"], (Json{"font", "media"})) << "in the order image, font, stylesheet, media";
    EXPECT_EQ(saved.value("default_export_dir", std::string()), folder);
    EXPECT_TRUE(saved.value("headless_mode", false));
    EXPECT_TRUE(saved.value("show_browser_window", false));
    EXPECT_FALSE(saved.value("bypass_consent", true));
    EXPECT_FALSE(saved.value("include_timestamp", true));
    EXPECT_TRUE(saved.value("auto_open_report", false));
    // Searches the raw text because a parser returns the same string for a literal Ä and for its
    // escape.
    EXPECT_NE(read_text(settings().settings_path).find("\\u00c4"), std::string::npos) << "non-ASCII as escapes";
    EXPECT_EQ(logger().privacy_mode(), PrivacyMode::Debug);
    EXPECT_TRUE(logger().crash_reporting_enabled());
}

TEST_F(SettingsDialogTest, TheConsentChoiceIsStoredAndTheCrawlTakesIt)
{
    const auto combo = [](SettingsDialog& dialog) {
        return dialog.findChild<QComboBox*>(QStringLiteral("consent_action_combo"));
    };
    {
        SettingsDialog dialog(false);
        ASSERT_NE(combo(dialog), nullptr);
        const QStringList items = {QStringLiteral("Accept"), QStringLiteral("Refuse"),
                                   QStringLiteral("Leave untouched")};
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_EQ(combo(dialog)->itemText(i), items[i]);
        }
        EXPECT_EQ(combo(dialog)->currentText(), QStringLiteral("Accept")) << "a fresh profile";
        EXPECT_TRUE(dialog.asset_checkboxes[2]->toolTip().contains(
            QStringLiteral("Consent-aware runs (refusing consent, or comparing consent) never block stylesheets")));
        // Without auto-accept nothing is clicked, whatever the choice: the combo says so by being off.
        dialog.bypass_consent_cb->setChecked(false);
        EXPECT_FALSE(combo(dialog)->isEnabled());
        dialog.bypass_consent_cb->setChecked(true);
        EXPECT_TRUE(combo(dialog)->isEnabled());
    }

    // One row: the stored action and auto-accept flag, the label shown for them, the label then
    // picked, the action written by saving, and the action a crawl takes from the result.
    struct Case {
        Json stored;
        const char* shown;
        const char* chosen;
        std::string saved;
        bool bypass;
        consent::Action crawl;
    };
    // The third row separates storing from acting: with auto-accept off, picking Refuse still
    // saves "refuse", yet the crawl gets none. The last row shows that an unknown stored action
    // appears as Accept and is saved as "accept".
    const Case cases[] = {
        {"refuse", "Refuse", "Leave untouched", "none", true, consent::Action::none},
        {"none", "Leave untouched", "Refuse", "refuse", true, consent::Action::refuse},
        {"accept", "Accept", "Refuse", "refuse", false, consent::Action::none},
        {"typed-by-hand", "Accept", "Accept", "accept", true, consent::Action::accept},
    };
    for (const Case& c : cases) {
        // Both keys are written for every row, so no row depends on what the previous one saved.
        settings().save(Json{{"consent_action", c.stored}, {"bypass_consent", c.bypass}});
        SettingsDialog dialog(false);
        EXPECT_EQ(combo(dialog)->currentText().toStdString(), c.shown) << c.stored.dump();
        EXPECT_EQ(combo(dialog)->isEnabled(), c.bypass) << c.stored.dump();
        // Setting the text from code works on a disabled combo too, which the row without
        // auto-accept relies on.
        combo(dialog)->setCurrentText(QString::fromUtf8(c.chosen));
        dialog.save_btn->click();
        ASSERT_EQ(dialog.result(), QDialog::Accepted);
        const Json saved = Json::parse(read_text(settings().settings_path));
        EXPECT_EQ(saved.value("consent_action", std::string()), c.saved) << c.stored.dump();
        // The fallback is the opposite of the expected flag, so a missing key fails for either
        // value.
        EXPECT_EQ(saved.value("bypass_consent", !c.bypass), c.bypass) << "auto-accept keeps its meaning";
        EXPECT_EQ(consent::action_from_settings(), c.crawl) << c.stored.dump();
    }
}

TEST_F(SettingsDialogTest, AFailingSaveShowsTheErrorAndKeepsTheDialogOpen)
{
    // A folder where the settings file should be: the store cannot write it.
    std::filesystem::create_directories(settings().settings_path);
    SettingsDialog dialog(false);
    dialog.show();
    // Created before the click so that its timer is already running if the alert blocks inside
    // click(). With no scripted answer, the alert is closed through its cancel button, or its
    // confirm button if it has none.
    ModalScript script;
    dialog.save_btn->click();
    ASSERT_TRUE(script.wait_for(1));
    EXPECT_EQ(script.shown[0].title.toUpper(), QStringLiteral("SAVE ERROR"));
    EXPECT_TRUE(script.shown[0].message.startsWith(QStringLiteral("Could not save settings: ")))
        << script.shown[0].message.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    // 0 is the initial result but also the value of QDialog::Rejected, so the visibility check
    // above is what tells an open dialog from a rejected one.
    EXPECT_EQ(dialog.result(), 0);
}

TEST_F(SettingsDialogTest, BrowseFillsTheFolderAndCancellingChangesNothing)
{
    QTemporaryDir target;
    SettingsDialog dialog(false);
    dialog.show();
    const QString before = dialog.export_dir_input->text();
    {
        // No answer is scripted, so the file dialog is cancelled. The size is checked without
        // waiting, which relies on click() returning only after that dialog has closed.
        ModalScript script;
        dialog.browse_btn->click();
        ASSERT_EQ(script.shown.size(), 1u);
        EXPECT_EQ(script.shown[0].title, QStringLiteral("Select Export Directory"));
    }
    EXPECT_EQ(dialog.export_dir_input->text(), before);
    {
        ModalScript script;
        script.then([&target](QDialog* shown) {
            auto* files = qobject_cast<QFileDialog*>(shown);
            files->setDirectory(target.path());
            // The name field is looked up by Qt's internal object name, which a native file dialog
            // lacks, hence the null check. It is filled after setDirectory() so that the typed
            // path is the one accepted.
            if (auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->setText(target.path());
            }
            // accept() is protected in QFileDialog but public in QDialog, so the call goes through
            // the base pointer and still reaches the override.
            shown->accept();
        });
        dialog.browse_btn->click();
    }
    // Canonical paths resolve symbolic links, so a temporary folder reached through a link still
    // compares equal.
    EXPECT_EQ(QDir(dialog.export_dir_input->text()).canonicalPath(), QDir(target.path()).canonicalPath());
}

} // namespace
} // namespace orvane::test
