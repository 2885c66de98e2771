// Every path of the consent flows, answered through the real dialogs on the offscreen platform.

#include "ui/privacy_dialogs.h"

#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "main_window/main_window.h"
#include "main_window_test_support.h"
#include "support/test_support.h"
#include "ui/alert_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

namespace orvane::test {
namespace {

/// One dialog as the user saw it.
struct Shown {
    QString title; // upper case, as the dialog shows it
    QString message;
    QString confirm;
    QString cancel; // empty for a single-button dialog
};

// Escape is kept apart from Cancel so that a test can show that the key leads to the same outcome
// as the button.
enum class Answer { Confirm, Cancel, Escape };

/**
 * Answers the alert dialogs of a flow from a script, in order, and records each one. A
 * single-button dialog (a confirmation) is acknowledged without using the script.
 */
class ScriptedAnswerer {
public:
    // Create the answerer before the call that opens the dialogs: that call returns only once they
    // are answered, and the timer does this from inside the dialog's own event loop. The lambda
    // holds `this`, so the object must stay where it was built.
    explicit ScriptedAnswerer(std::deque<Answer> script) : script_(std::move(script))
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start(5);
    }

    /// Runs as each dialog shows, before it is answered.
    void on_shown(std::function<void(const Shown&)> hook) { hook_ = std::move(hook); }

    const std::vector<Shown>& shown() const { return shown_; }
    // True says only that no answer is left over. A script that is too short goes unnoticed here,
    // as `answer` falls back to Cancel, so the flow tests compare the titles or the number of
    // dialogs as well.
    bool script_used_up() const { return script_.empty(); }

    std::vector<QString> titles() const
    {
        std::vector<QString> result;
        for (const auto& dialog : shown_) {
            result.push_back(dialog.title);
        }
        return result;
    }

private:
    // Runs on every timer tick and handles at most one dialog per tick; ticks without a new,
    // visible alert dialog do nothing.
    void answer()
    {
        // The cast gives null both when no modal widget is up and when it is of another type, so
        // other windows are left alone.
        auto* dialog = qobject_cast<AlertDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog == last_) {
            return;
        }
        // Remembered before the click, because the dialog can still be the active modal widget at
        // a later tick and would then use up a second answer.
        last_ = dialog;
        // The label holds rich text. Going through a document gives the plain text, with
        // zero-width spaces dropped and separators turned into "\n", so that the tests can expect
        // ordinary strings.
        QTextDocument document;
        document.setHtml(dialog->findChild<QLabel*>(QStringLiteral("alert_message"))->text());
        QString message = document.toPlainText();
        message.remove(QChar(0x200B));
        message.replace(QChar(0x2029), QLatin1Char('\n'));
        message.replace(QChar(0x2028), QLatin1Char('\n'));
        message.replace(QChar(QChar::Nbsp), QLatin1Char(' '));
        // The labels are found by object name, so `AlertDialog` must keep the names "alert_title"
        // and "alert_message". A missing cancel button is recorded as an empty text.
        shown_.push_back({dialog->findChild<QLabel*>(QStringLiteral("alert_title"))->text(), message,
                          dialog->confirm_btn()->text(),
                          dialog->cancel_btn() ? dialog->cancel_btn()->text() : QString()});
        // Called while the question is still open, so a hook sees the state left by the earlier
        // answers only.
        if (hook_) {
            hook_(shown_.back());
        }
        // Such a dialog is in `shown_` but takes nothing from the script: a flow with five
        // questions and a closing confirmation needs five answers and records six dialogs.
        if (!dialog->cancel_btn()) {
            dialog->confirm_btn()->click();
            return;
        }
        // An exhausted script answers Cancel, so a flow with an unexpected extra question runs to
        // its end and fails on its titles instead of blocking in a modal loop.
        const Answer next = script_.empty() ? Answer::Cancel : script_.front();
        if (!script_.empty()) {
            script_.pop_front();
        }
        switch (next) {
        case Answer::Confirm:
            dialog->confirm_btn()->click();
            break;
        case Answer::Cancel:
            dialog->cancel_btn()->click();
            break;
        case Answer::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        }
    }

    std::deque<Answer> script_;
    std::function<void(const Shown&)> hook_;
    std::vector<Shown> shown_;
    // A QPointer becomes null when its dialog is destroyed, so a later dialog created at the same
    // address is not mistaken for the one already answered.
    QPointer<AlertDialog> last_;
    // Declared last and so destroyed first, which ends the connection before the members its
    // lambda uses are gone.
    QTimer timer_;
};

/// The stored outcome of a flow.
struct Stored {
    std::string mode;
    bool full_analytics;
    bool crash_reports;
    // Held by `telemetry()`, while the three values above come from `privacy_manager()`; the
    // dialogs change both.
    bool basic;
};

// Asks the live managers after a flow. The values are listed in the order of the fields, and three
// of them are bools, so a swap would compile unnoticed.
Stored stored()
{
    return {privacy_mode_name(privacy_manager().get_current_mode()).toStdString(),
            privacy_manager().is_telemetry_enabled(), privacy_manager().is_crash_reporting_enabled(),
            telemetry().is_basic_enabled()};
}

// Lets the expected titles be written in normal case, although the dialogs show and record them in
// upper case.
QStringList upper(std::initializer_list<const char*> titles)
{
    QStringList result;
    for (const char* title : titles) {
        result << QString::fromUtf8(title).toUpper();
    }
    return result;
}

// Converted to the type of the expected lists, so one comparison covers number, order and wording
// of the dialogs.
QStringList as_list(const std::vector<QString>& titles)
{
    return QStringList(titles.begin(), titles.end());
}

// The letters stand for the confirm and cancel buttons, not for consent: N on the first-run prompt
// presses "Review Settings", and Y on "Change this setting?" only opens the follow-up question.
constexpr auto Y = Answer::Confirm;
constexpr auto N = Answer::Cancel;
constexpr auto ESC = Answer::Escape;

class PrivacyDialogsTest : public ::testing::Test {
protected:
    // Built anew for every test before its body runs. Tests that loop over cases add a fresh one
    // per case, so no case starts from the answers of the one before.
    IsolatedProfile profile;
};

TEST_F(PrivacyDialogsTest, AcceptingTheFirstRunPromptKeepsTheDefaults)
{
    ScriptedAnswerer answerer({Y});
    telemetry().disable_basic(); // accepting switches it back on
    // Has to exist before the flow starts, as a spy counts only the signals sent after its
    // creation.
    QSignalSpy changed(&privacy_manager(), &PrivacyManager::privacy_changed);
    EXPECT_TRUE(privacy_manager().needs_consent());
    EXPECT_TRUE(PrivacyDialogs::show_privacy_consent_dialog());

    const auto& shown = answerer.shown();
    // One scripted answer but two dialogs, since the closing confirmation is acknowledged without
    // the script. This is an ASSERT because the entries are indexed below.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, QStringLiteral("PRIVACY & DATA COLLECTION"));
    EXPECT_EQ(shown[0].message,
              QStringLiteral("Orvane Crawler respects your privacy.\n\nBy default, we send anonymous basic telemetry "
                             "to help improve the app:\n• App version and OS type\n• App launch counts\n• Crash "
                             "reports (error types only, no stack traces)\n\nYou can disable this anytime in "
                             "settings.\n\nWe NEVER collect:\n• Your personal information\n• URLs or domain "
                             "names\n• Your crawl data\n• Page content\n\nDo you accept these privacy settings?"));
    EXPECT_EQ(shown[0].confirm, QStringLiteral("Accept"));
    EXPECT_EQ(shown[0].cancel, QStringLiteral("Review Settings"));
    EXPECT_EQ(shown[1].title, QStringLiteral("PRIVACY SETTINGS SAVED"));
    EXPECT_EQ(shown[1].message, QStringLiteral("Your privacy preferences have been saved.\n\nYou can change them "
                                               "anytime via Help → Privacy Settings."));

    const Stored after = stored();
    EXPECT_EQ(after.mode, "standard");
    EXPECT_FALSE(after.full_analytics);
    EXPECT_TRUE(after.crash_reports);
    EXPECT_TRUE(after.basic);
    EXPECT_FALSE(privacy_manager().needs_consent());
    // The whole flow saves once, however many values it sets.
    EXPECT_EQ(changed.size(), 1);
}

TEST_F(PrivacyDialogsTest, ReviewFlowFollowsEveryAnswer)
{
    struct Case {
        const char* name;
        std::deque<Answer> script;
        QStringList titles;
        Stored expected;
        const char* summary_mode;
    };
    // The longest path: six questions and the closing message. The "Confirm Debug Mode" step
    // appears only after a yes to debug logging, so the shorter path is this list without it.
    const QStringList review_to_debug =
        upper({"Privacy & Data Collection", "Basic Telemetry", "Anonymous Usage Statistics (Optional)",
               "Crash Reporting", "Debug Logging Mode", "Confirm Debug Mode", "Privacy Settings Saved"});
    QStringList review_standard = review_to_debug;
    review_standard.removeAll(QStringLiteral("CONFIRM DEBUG MODE"));
    // Each script starts with N or ESC, as accepting the first prompt would skip the review. In
    // "debug not confirmed", N opens the review, Y keeps basic telemetry, N declines usage
    // statistics, Y allows crash reports, Y asks for debug mode and N takes that back, which gives
    // standard, false, true, true.
    const Case cases[] = {
        {"every question declined", {N, N, N, N, N}, review_standard, {"standard", false, false, false}, "Standard"},
        {"escape counts as cancel",
         {ESC, ESC, ESC, ESC, ESC},
         review_standard,
         {"standard", false, false, false},
         "Standard"},
        {"everything accepted", {N, Y, Y, Y, Y, Y}, review_to_debug, {"debug", true, true, true}, "Debug"},
        {"debug not confirmed", {N, Y, N, Y, Y, N}, review_to_debug, {"standard", false, true, true}, "Standard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedProfile fresh;
        ScriptedAnswerer answerer(c.script);
        // The result is true even when every question is declined: refusing is also a decision,
        // and consent is no longer needed afterwards.
        EXPECT_TRUE(PrivacyDialogs::show_privacy_consent_dialog());
        EXPECT_TRUE(answerer.script_used_up());
        EXPECT_EQ(as_list(answerer.titles()), c.titles);
        const Stored after = stored();
        EXPECT_EQ(after.mode, c.expected.mode);
        EXPECT_EQ(after.full_analytics, c.expected.full_analytics);
        EXPECT_EQ(after.crash_reports, c.expected.crash_reports);
        EXPECT_EQ(after.basic, c.expected.basic);
        EXPECT_FALSE(privacy_manager().needs_consent());
        // The closing message must report the new values, not those from before the flow.
        EXPECT_EQ(answerer.shown().back().message,
                  QStringLiteral("Privacy settings saved successfully.\n\nMode: ") +
                      QString::fromLatin1(c.summary_mode) + QStringLiteral("\nBasic Telemetry: ") +
                      PrivacyDialogs::state_word(c.expected.basic) + QStringLiteral("\nFull Analytics: ") +
                      PrivacyDialogs::state_word(c.expected.full_analytics) + QStringLiteral("\nCrash Reports: ") +
                      PrivacyDialogs::state_word(c.expected.crash_reports) +
                      QStringLiteral("\n\nYou can change these anytime via Help → Privacy Settings."));
    }
}

TEST_F(PrivacyDialogsTest, ReviewStepsSayWhatTheyAsk)
{
    // Takes the longest path, with Y for debug logging, so that the wording of all six questions
    // can be checked; the closing message makes seven dialogs.
    ScriptedAnswerer answerer({N, Y, N, N, Y, N});
    PrivacyDialogs::show_privacy_consent_dialog();
    const auto& shown = answerer.shown();
    ASSERT_EQ(shown.size(), 7u);
    // Basic telemetry is on in a fresh profile, hence "Enabled". Only the start and end of this
    // text are checked.
    EXPECT_TRUE(shown[1].message.startsWith(QStringLiteral(
        "Orvane Crawler sends anonymous basic telemetry to help improve the app.\n\nCurrently: Enabled\n\n")));
    EXPECT_TRUE(shown[1].message.endsWith(QStringLiteral("• Your crawl data\n\nKeep basic telemetry enabled?")));
    // Row i belongs to the dialog at index i. The closing message has a single button and no row.
    const std::pair<QString, QString> buttons[] = {
        {QStringLiteral("Accept"), QStringLiteral("Review Settings")},
        {QStringLiteral("Yes, keep enabled"), QStringLiteral("No, disable")},
        {QStringLiteral("Yes, help improve"), QStringLiteral("No, thanks")},
        {QStringLiteral("Yes, send reports"), QStringLiteral("No, don't send")},
        {QStringLiteral("Enable Debug Mode"), QStringLiteral("Keep Standard Mode")},
        {QStringLiteral("Yes, enable debug mode"), QStringLiteral("No, keep standard")},
    };
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        EXPECT_EQ(shown[i].confirm, buttons[i].first) << i;
        EXPECT_EQ(shown[i].cancel, buttons[i].second) << i;
    }
    EXPECT_EQ(shown[5].message, QStringLiteral("You are about to enable debug logging mode.\n\nThis will log more "
                                               "detailed information including URLs.\n\nYou can disable this anytime "
                                               "via Help → Privacy Settings.\n\nDo you want to proceed?"));
}

TEST_F(PrivacyDialogsTest, SettingsFlowFollowsEveryAnswer)
{
    // The path when no setting is to be changed: four questions answered N, then the summary. Each
    // Y adds at least one follow-up dialog.
    const QStringList keep_all =
        upper({"Basic Telemetry", "Full Analytics", "Crash Reporting", "Debug Mode", "Settings Updated"});
    struct Case {
        const char* name;
        Stored before;
        std::deque<Answer> script;
        QStringList titles;
        Stored expected;
        const char* summary_mode;
    };
    // Y at "Debug Mode" leads to the warning, where Y goes on to the confirmation and N to the
    // strict mode question. For "strict chosen", N, N, N leave the switches alone, Y opens the
    // mode change, N refuses debug and Y picks strict. Saying no to the last question always ends
    // in standard here, even if strict or debug was stored before.
    const Case cases[] = {
        {"keep everything",
         {"debug", true, false, false},
         {N, N, N, N},
         keep_all,
         {"debug", true, false, false},
         "⚠️ Debug Mode (Detailed Logs)"},
        {"strict chosen",
         {"standard", false, true, true},
         {N, N, N, Y, N, Y},
         upper({"Basic Telemetry", "Full Analytics", "Crash Reporting", "Debug Mode", "Debug Mode Warning",
                "Strict Privacy Mode", "Settings Updated"}),
         {"strict", false, true, true},
         "🔒 Strict (Minimum Data)"},
        {"strict declined",
         {"strict", false, true, true},
         {N, N, N, Y, N, N},
         upper({"Basic Telemetry", "Full Analytics", "Crash Reporting", "Debug Mode", "Debug Mode Warning",
                "Strict Privacy Mode", "Settings Updated"}),
         {"standard", false, true, true},
         "✓ Standard (Recommended)"},
        {"everything changed, debug confirmed",
         {"standard", false, true, true},
         {Y, N, Y, Y, Y, N, Y, Y, Y},
         upper({"Basic Telemetry", "Basic Telemetry", "Full Analytics", "Full Analytics", "Crash Reporting",
                "Crash Reporting", "Debug Mode", "Debug Mode Warning", "Confirm Debug Mode", "Settings Updated"}),
         {"debug", true, false, false},
         "⚠️ Debug Mode (Detailed Logs)"},
        {"debug not confirmed",
         {"debug", false, true, true},
         {N, N, N, Y, Y, N},
         upper({"Basic Telemetry", "Full Analytics", "Crash Reporting", "Debug Mode", "Debug Mode Warning",
                "Confirm Debug Mode", "Settings Updated"}),
         {"standard", false, true, true},
         "✓ Standard (Recommended)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IsolatedProfile fresh;
        // Puts the starting state in place directly, without dialogs. The `.value()` call throws
        // if a row names a mode that does not parse.
        privacy_manager()._save_consent(parse_privacy_mode(QString::fromStdString(c.before.mode)).value(),
                                        c.before.full_analytics, c.before.crash_reports);
        c.before.basic ? telemetry().enable_basic() : telemetry().disable_basic();
        // Created after the starting state is saved, so that only the signal of the dialog flow is
        // counted.
        QSignalSpy changed(&privacy_manager(), &PrivacyManager::privacy_changed);

        ScriptedAnswerer answerer(c.script);
        PrivacyDialogs::show_settings_dialog();
        EXPECT_TRUE(answerer.script_used_up());
        EXPECT_EQ(as_list(answerer.titles()), c.titles);
        const Stored after = stored();
        EXPECT_EQ(after.mode, c.expected.mode);
        EXPECT_EQ(after.full_analytics, c.expected.full_analytics);
        EXPECT_EQ(after.crash_reports, c.expected.crash_reports);
        EXPECT_EQ(after.basic, c.expected.basic);
        ASSERT_EQ(changed.size(), 1) << "saved even when nothing changed";
        // The signal carries the mode as its first argument, which must be the mode that was
        // stored. The ASSERT above guarantees that there is an entry to read.
        EXPECT_EQ(privacy_mode_name(changed.front().front().value<PrivacyMode>()).toStdString(), c.expected.mode);

        const auto& shown = answerer.shown();
        // The first question quotes the value from before the flow, the summary below those after
        // it.
        EXPECT_EQ(shown.front().message, QStringLiteral("Anonymous basic telemetry helps us improve Orvane "
                                                        "Crawler.\n\nCurrently: ") +
                                             PrivacyDialogs::state_word(c.before.basic) +
                                             QStringLiteral("\n\nChange this setting?"));
        EXPECT_EQ(shown.back().message,
                  QStringLiteral("Privacy settings have been updated.\n\nMode: ") + QString::fromUtf8(c.summary_mode) +
                      QStringLiteral("\nBasic Telemetry: ") + PrivacyDialogs::state_word(c.expected.basic) +
                      QStringLiteral("\nFull Analytics: ") + PrivacyDialogs::state_word(c.expected.full_analytics) +
                      QStringLiteral("\nCrash Reports: ") + PrivacyDialogs::state_word(c.expected.crash_reports));
    }
}

TEST_F(PrivacyDialogsTest, SettingsFlowNamesAnUnknownStoredModeStandard)
{
    // Writes the mode straight into the store, as the enum has no such value. The organisation and
    // application names must be the ones the privacy manager uses. The temporary object writes its
    // change out when it is destroyed, before the dialogs open.
    QSettings(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy"))
        .setValue(QStringLiteral("privacy_mode"), QStringLiteral("verbose"));
    ScriptedAnswerer answerer({N, N, N, N});
    PrivacyDialogs::show_settings_dialog();
    ASSERT_EQ(answerer.shown().size(), 5u);
    // Index 3 is the debug question, after basic telemetry, analytics and crash reports.
    EXPECT_EQ(answerer.shown()[3].message, QStringLiteral("Debug mode enables detailed logging including URLs.\n\n"
                                                          "Currently: Standard\n\nChange debug mode?"));
    // The line break matters: the summary shows the bare word here, not the "✓ Standard
    // (Recommended)" of a stored standard mode.
    EXPECT_TRUE(answerer.shown()[4].message.contains(QStringLiteral("Mode: Standard\n")));
}

TEST_F(PrivacyDialogsTest, BasicTelemetryFollowsItsAnswerAtOnce)
{
    // Review, then "No, disable": the switch is off and stored while the next question is up,
    // before anything else is saved.
    ScriptedAnswerer answerer({N, N, Y, Y, N});
    // Optionals, so that a hook that never met its dialog leaves them empty and the comparisons
    // fail, where a plain bool could match by chance.
    std::optional<bool> basic_at_step_two;
    std::optional<bool> stored_at_step_two;
    std::optional<bool> consent_needed_at_step_two;
    answerer.on_shown([&](const Shown& shown) {
        if (shown.title == QStringLiteral("ANONYMOUS USAGE STATISTICS (OPTIONAL)")) {
            basic_at_step_two = telemetry().is_basic_enabled();
            // Searches the settings file as text, so it depends on the key being written with one
            // space after the colon.
            stored_at_step_two = test::read_text(SettingsManager::get_instance().settings_path)
                                     .find("\"basic_telemetry_enabled\": false") != std::string::npos;
            consent_needed_at_step_two = privacy_manager().needs_consent();
        }
    });
    PrivacyDialogs::show_privacy_consent_dialog();
    EXPECT_EQ(basic_at_step_two, false);
    EXPECT_EQ(stored_at_step_two, true);
    EXPECT_EQ(consent_needed_at_step_two, true) << "the other switches wait for the final save";
    // The final save must leave the earlier "No, disable" in place, while the Y to usage
    // statistics takes effect with it.
    EXPECT_FALSE(telemetry().is_basic_enabled());
    EXPECT_TRUE(privacy_manager().is_telemetry_enabled());
}

TEST_F(PrivacyDialogsTest, StartUpPromptsOnceAtTheHandOverOnlyWhileConsentIsNeeded)
{
    for (const bool consent_given : {false, true}) {
        SCOPED_TRACE(consent_given ? "consent given" : "first run");
        IsolatedProfile fresh;
        if (consent_given) {
            mark_privacy_consent_given();
        }
        // Also present when consent was given: a prompt that should not appear would then be
        // recorded and answered instead of blocking the test.
        ScriptedAnswerer answerer({Y});
        auto window = std::make_unique<MainWindow>();
        window->show();
        // Hand-over about 500 ms after construction, the prompt 100 ms after it.
        ASSERT_TRUE(wait_until([&window] { return !window->splash_up_for_test(); }, 10000));
        // The result of this wait is not used, as the size check below reports a missing prompt.
        if (!consent_given) {
            wait_until([&answerer] { return answerer.shown().size() >= 2; }, 10000);
        }
        // Longer than the 100 ms delay of the prompt, so an unwanted prompt, or a second one after
        // the first run, has time to show up.
        QTest::qWait(400);
        if (consent_given) {
            EXPECT_TRUE(answerer.shown().empty());
        } else {
            ASSERT_EQ(answerer.shown().size(), 2u);
            EXPECT_EQ(answerer.shown()[0].title, QStringLiteral("PRIVACY & DATA COLLECTION"));
            // Nothing modal may be left open once the prompt and its confirmation are answered.
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            EXPECT_FALSE(privacy_manager().needs_consent());
        }
        window->close();
    }
}

} // namespace
} // namespace orvane::test
