/*
 * Checks that the privacy choices made through the manager are stored, survive a restart of the
 * services and reach the logger. The manager and the logger work on the same stored switches, so a
 * change made through either must show in the other. Saving also has a fixed order: the logger is
 * updated first, then the change signal is sent.
 */
#include "core/diagnostics/privacy_manager.h"

#include "core/logger.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QSignalSpy>

namespace orvane {
namespace {

class PrivacyManagerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with a profile of its
    // own and no saved answer.
    test::IsolatedProfile profile;
};

TEST_F(PrivacyManagerTest, DefaultsBeforeAnyAnswer)
{
    auto& manager = privacy_manager();
    EXPECT_TRUE(manager.needs_consent());
    EXPECT_EQ(manager.get_current_mode(), PrivacyMode::Standard);
    EXPECT_FALSE(manager.is_telemetry_enabled());
    EXPECT_TRUE(manager.is_crash_reporting_enabled());
}

TEST_F(PrivacyManagerTest, SavedChoicesReadBackAsBooleansAfterARestart)
{
    struct Case {
        PrivacyMode mode;
        bool telemetry;
        bool crash_reports;
    };
    // Standard is also the default mode, but crash reports default to on; reading back false there
    // proves that the saved value was used.
    for (const Case c : {Case{PrivacyMode::Debug, true, false}, Case{PrivacyMode::Strict, false, true},
                         Case{PrivacyMode::Standard, false, false}}) {
        SCOPED_TRACE(privacy_mode_name(c.mode).toStdString());
        privacy_manager()._save_consent(c.mode, c.telemetry, c.crash_reports);
        test::IsolatedProfile::reset_services();

        // Fetched only after the reset, so the answers have to come from the store and not from
        // the object that saved them.
        auto& manager = privacy_manager();
        EXPECT_FALSE(manager.needs_consent());
        EXPECT_EQ(manager.get_current_mode(), c.mode);
        EXPECT_EQ(manager.is_telemetry_enabled(), c.telemetry);
        EXPECT_EQ(manager.is_crash_reporting_enabled(), c.crash_reports);
        EXPECT_EQ(logger().privacy_mode(), c.mode);
        EXPECT_EQ(logger().telemetry_enabled(), c.telemetry);
        EXPECT_EQ(logger().crash_reporting_enabled(), c.crash_reports);

        // Reads the keys straight from the store, since renaming one would lose the choices users
        // have already saved.
        QSettings store(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"));
        EXPECT_EQ(store.value(QStringLiteral("privacy_consent_given")).toBool(), true);
        EXPECT_EQ(store.value(QStringLiteral("telemetry_enabled")).toBool(), c.telemetry);
    }
}

TEST_F(PrivacyManagerTest, SaveAppliesToTheLoggerThenAnnouncesTheMode)
{
    auto& manager = privacy_manager();
    QSignalSpy changed(&manager, &PrivacyManager::privacy_changed);
    std::optional<PrivacyMode> mode_seen_by_logger;
    // Connected without a receiver object, the lambda runs inside the emit and so records the
    // logger's mode at that moment. Were the signal sent before the logger was updated, it would
    // see the old mode.
    QObject::connect(&manager, &PrivacyManager::privacy_changed,
                     [&mode_seen_by_logger] { mode_seen_by_logger = logger().privacy_mode(); });
    manager._save_consent(PrivacyMode::Debug, true, true);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.front().front().value<PrivacyMode>(), PrivacyMode::Debug);
    EXPECT_EQ(mode_seen_by_logger, PrivacyMode::Debug);
    const std::string debug = test::read_text(profile.settings_dir() / "logs" / "debug.log");
    EXPECT_NE(debug.find("Privacy mode changed to: debug"), std::string::npos);
    // The space after the colon is part of the match, so a change in how events are written out
    // would fail here.
    EXPECT_NE(debug.find("\"event\": \"telemetry_opted_in\""), std::string::npos);
}

TEST_F(PrivacyManagerTest, SwitchesChangedThroughTheLoggerAreSeenAtOnce)
{
    // The settings dialog changes the shared store through the logger's setters.
    auto& manager = privacy_manager();
    EXPECT_FALSE(manager.is_telemetry_enabled());
    // The manager was already asked once above, so an answer it had cached would still be false
    // after this.
    logger().set_telemetry_enabled(true);
    logger().set_crash_reporting_enabled(false);
    EXPECT_TRUE(manager.is_telemetry_enabled());
    EXPECT_FALSE(manager.is_crash_reporting_enabled());
}

} // namespace
} // namespace orvane
