/*
 * Turns a series of yes-or-no questions into a privacy mode and three switches. The first-run
 * prompt either stores fixed defaults or hands over to a step-by-step review, while the settings
 * flow starts from the stored values and changes only what the user asks to change. In the review
 * and the settings flow, basic telemetry is switched in the telemetry service right after its
 * question; the mode, full analytics and crash reports wait in local variables for one
 * _save_consent call. The closing summary comes after that save.
 */
#include "ui/privacy_dialogs.h"

#include "core/diagnostics/privacy_manager.h"
#include "core/diagnostics/telemetry.h"
#include "ui/alert_dialog.h"

namespace orvane {

namespace {

/// "Strict", "Standard" or "Debug": the mode names of the first-run review.
QString plain_mode_name(PrivacyMode mode)
{
    // Raises only the first letter and keeps the rest as it is, so "debug" would become "Debug".
    // An empty name stays empty.
    const QString name = privacy_mode_name(mode);
    return name.left(1).toUpper() + name.mid(1);
}

} // namespace

QString PrivacyDialogs::state_word(bool enabled)
{
    return enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
}

QString PrivacyDialogs::settings_mode_name(std::optional<PrivacyMode> mode)
{
    // An empty mode is shown as Standard, which is also what show_settings_dialog saves in that
    // case.
    if (!mode) {
        return QStringLiteral("Standard");
    }
    switch (*mode) {
    case PrivacyMode::Strict:
        return QStringLiteral("🔒 Strict (Minimum Data)");
    case PrivacyMode::Standard:
        return QStringLiteral("✓ Standard (Recommended)");
    case PrivacyMode::Debug:
        return QStringLiteral("⚠️ Debug Mode (Detailed Logs)");
    }
    // Reached only by a value that is none of the three enumerators. The switch has no default, so
    // a compiler can warn when a new mode is added without a case here.
    return QStringLiteral("Standard");
}

// Accept stores the defaults here; the other answer, which includes Escape, opens the review, so
// dismissing the box does not count as accepting. Both paths return true: the result says that the
// flow ran to its end, not what the user chose.
bool PrivacyDialogs::show_privacy_consent_dialog(QWidget* parent)
{
    const bool accepted =
        AlertDialog::question(parent, QStringLiteral("Privacy & Data Collection"),
                              QStringLiteral("Orvane Crawler respects your privacy.\n\n"
                                             "By default, we send anonymous basic telemetry to help improve the app:\n"
                                             "• App version and OS type\n"
                                             "• App launch counts\n"
                                             "• Crash reports (error types only, no stack traces)\n\n"
                                             "You can disable this anytime in settings.\n\n"
                                             "We NEVER collect:\n"
                                             "• Your personal information\n"
                                             "• URLs or domain names\n"
                                             "• Your crawl data\n"
                                             "• Page content\n\n"
                                             "Do you accept these privacy settings?"),
                              QStringLiteral("Accept"), QStringLiteral("Review Settings"));
    if (!accepted) {
        return _show_detailed_privacy_settings(parent);
    }
    // The defaults behind Accept are Standard mode, full analytics off and crash reports on. The
    // two bools come in the order analytics, crash reports, as in the other _save_consent calls
    // here; swapped, they would still compile but store each answer under the other switch.
    privacy_manager()._save_consent(PrivacyMode::Standard, false, true);
    // The basic switch belongs to the telemetry service and is not among the values passed to
    // _save_consent, so it needs a call of its own.
    telemetry().enable_basic();
    AlertDialog::success(parent, QStringLiteral("Privacy Settings Saved"),
                         QStringLiteral("Your privacy preferences have been saved.\n\n"
                                        "You can change them anytime via Help → Privacy Settings."));
    return true;
}

// Asks about basic telemetry, full analytics, crash reports and debug mode, in that order and
// whatever the earlier answers were. The mode that comes out is Standard or Debug; Strict is not
// offered here, but show_settings_dialog has it. The result is always true, because a refused
// question is an answer like any other and does not stop the flow.
bool PrivacyDialogs::_show_detailed_privacy_settings(QWidget* parent)
{
    auto& service = telemetry();
    // The state in the text is read when the box is built, before the answer changes it. True
    // means keep, so Escape switches basic telemetry off.
    const bool keep_basic = AlertDialog::question(
        parent, QStringLiteral("Basic Telemetry"),
        QStringLiteral("Orvane Crawler sends anonymous basic telemetry to help improve the app.\n\n"
                       "Currently: ") +
            state_word(service.is_basic_enabled()) +
            QStringLiteral("\n\nWhat we collect:\n"
                           "• App version and OS type\n"
                           "• App launch counts\n"
                           "• Crash reports (error types only, no stack traces)\n\n"
                           "What we NEVER collect:\n"
                           "• Personal data (email, name)\n"
                           "• URLs or domains\n"
                           "• Your crawl data\n\n"
                           "Keep basic telemetry enabled?"),
        QStringLiteral("Yes, keep enabled"), QStringLiteral("No, disable"));
    // Basic telemetry follows the answer at once, even if the rest of the flow is abandoned.
    keep_basic ? service.enable_basic() : service.disable_basic();

    // Stays in a local variable until the save below. Only the explicit yes button turns it on;
    // Escape leaves it off.
    const bool full_analytics =
        AlertDialog::question(parent, QStringLiteral("Anonymous Usage Statistics (Optional)"),
                              QStringLiteral("Help us improve Orvane Crawler by sending anonymous usage statistics?\n\n"
                                             "What we collect:\n"
                                             "• Feature usage counts\n"
                                             "• Crawl statistics (pages crawled, scripts found)\n"
                                             "• Performance metrics\n\n"
                                             "What we DON'T collect:\n"
                                             "• Personal data\n"
                                             "• URLs\n"
                                             "• Page content\n\n"
                                             "This data is completely anonymous."),
                              QStringLiteral("Yes, help improve"), QStringLiteral("No, thanks"));

    // Dismissing this question gives false, although the Accept path of the first-run prompt
    // stores true: whoever enters the review has to confirm crash reports here to get them.
    const bool crash_reports =
        AlertDialog::question(parent, QStringLiteral("Crash Reporting"),
                              QStringLiteral("Send anonymous crash reports to help fix bugs?\n\n"
                                             "When the app crashes, we receive:\n"
                                             "• Error type and stack trace (no personal data)\n"
                                             "• App version and OS type\n\n"
                                             "This helps us fix issues faster."),
                              QStringLiteral("Yes, send reports"), QStringLiteral("No, don't send"));

    // Remains Standard unless both debug questions below are answered with yes.
    PrivacyMode mode = PrivacyMode::Standard;
    const bool wants_debug =
        AlertDialog::question(parent, QStringLiteral("Debug Logging Mode"),
                              QStringLiteral("Enable debug logging mode?\n\n"
                                             "⚠️ Debug mode logs MORE information including:\n"
                                             "• Full URLs (paths only, query params stripped)\n"
                                             "• Detailed operation logs\n\n"
                                             "This data stays on YOUR computer and is NEVER shared\n"
                                             "unless you explicitly create a support bundle.\n\n"
                                             "Enable debug mode?"),
                              QStringLiteral("Enable Debug Mode"), QStringLiteral("Keep Standard Mode"));
    // The && shows the confirmation only after a first yes, so a no at either box keeps Standard.
    if (wants_debug &&
        AlertDialog::question(parent, QStringLiteral("Confirm Debug Mode"),
                              QStringLiteral("You are about to enable debug logging mode.\n\n"
                                             "This will log more detailed information including URLs.\n\n"
                                             "You can disable this anytime via Help → Privacy Settings.\n\n"
                                             "Do you want to proceed?"),
                              QStringLiteral("Yes, enable debug mode"), QStringLiteral("No, keep standard"))) {
        mode = PrivacyMode::Debug;
    }

    // The first point at which the mode, analytics and crash answers are stored. If the flow ends
    // earlier, these three keep their former stored values, while the basic switch has already
    // changed.
    privacy_manager()._save_consent(mode, full_analytics, crash_reports);
    // The basic state is read back from the service and not taken from keep_basic, so the summary
    // shows what the service now reports. The other lines show the values just passed to the save.
    AlertDialog::success(parent, QStringLiteral("Privacy Settings Saved"),
                         QStringLiteral("Privacy settings saved successfully.\n\nMode: ") + plain_mode_name(mode) +
                             QStringLiteral("\nBasic Telemetry: ") + state_word(service.is_basic_enabled()) +
                             QStringLiteral("\nFull Analytics: ") + state_word(full_analytics) +
                             QStringLiteral("\nCrash Reports: ") + state_word(crash_reports) +
                             QStringLiteral("\n\nYou can change these anytime via Help → Privacy Settings."));
    return true;
}

// Takes each topic in two steps: a first box shows the current value and offers to change it, and
// only then does a second box ask for the new value. With analytics on, "Keep as is" saves true
// again, while "Change" followed by "Disable" saves false.
void PrivacyDialogs::show_settings_dialog(QWidget* parent)
{
    auto& manager = privacy_manager();
    auto& service = telemetry();
    // These three are working copies: the questions below edit them, and the stored values stay
    // untouched until the save at the end. The mode is optional because there may be none to read.
    std::optional<PrivacyMode> mode = manager.stored_mode();
    bool full_analytics = manager.is_telemetry_enabled();
    bool crash_reports = manager.is_crash_reporting_enabled();

    if (AlertDialog::question(parent, QStringLiteral("Basic Telemetry"),
                              QStringLiteral("Anonymous basic telemetry helps us improve Orvane Crawler.\n\n"
                                             "Currently: ") +
                                  state_word(service.is_basic_enabled()) + QStringLiteral("\n\nChange this setting?"),
                              QStringLiteral("Change"), QStringLiteral("Keep as is"))) {
        // The answer is the new state itself, not a toggle. Escape at this second box counts as
        // Disable, even when the switch was on before.
        const bool enable = AlertDialog::question(parent, QStringLiteral("Basic Telemetry"),
                                                  QStringLiteral("Enable anonymous basic telemetry?\n\n"
                                                                 "This sends:\n"
                                                                 "• App version and OS type\n"
                                                                 "• App launch counts\n"
                                                                 "• Crash reports (error types only)\n\n"
                                                                 "No personal data or URLs are ever sent."),
                                                  QStringLiteral("Enable"), QStringLiteral("Disable"));
        // Takes effect at once and is not undone if a later step fails. The summary at the end
        // therefore reads the new state from the service.
        enable ? service.enable_basic() : service.disable_basic();
    }

    if (AlertDialog::question(parent, QStringLiteral("Full Analytics"),
                              QStringLiteral("Full analytics help us understand feature usage.\n\nCurrently: ") +
                                  state_word(full_analytics) + QStringLiteral("\n\nChange this setting?"),
                              QStringLiteral("Change"), QStringLiteral("Keep as is"))) {
        // Replaces only the working copy. As above, leaving this second box with Escape means off,
        // whereas Escape at the first box keeps the old value.
        full_analytics = AlertDialog::question(parent, QStringLiteral("Full Analytics"),
                                               QStringLiteral("Enable full analytics?\n\n"
                                                              "This sends crawl statistics (pages crawled, scripts "
                                                              "found)\nand feature usage data.\n\n"
                                                              "No personal data or URLs are ever sent."),
                                               QStringLiteral("Enable"), QStringLiteral("Disable"));
    }

    if (AlertDialog::question(parent, QStringLiteral("Crash Reporting"),
                              QStringLiteral("Crash reports help us fix bugs faster.\n\nCurrently: ") +
                                  state_word(crash_reports) + QStringLiteral("\n\nChange this setting?"),
                              QStringLiteral("Change"), QStringLiteral("Keep as is"))) {
        // Follows the same pattern: the loaded value survives unless the user chose Change, and
        // after that this answer alone decides.
        crash_reports = AlertDialog::question(parent, QStringLiteral("Crash Reporting"),
                                              QStringLiteral("Enable crash reporting?\n\n"
                                                             "When the app crashes, we receive:\n"
                                                             "• Error type (no stack trace unless you enable debug "
                                                             "mode)\n"
                                                             "• App version and OS type"),
                                              QStringLiteral("Enable"), QStringLiteral("Disable"));
    }

    // The mode has three values, so one yes-or-no box cannot set it. The current one is shown by
    // its settings name, and "Keep current" skips all the boxes inside.
    if (AlertDialog::question(parent, QStringLiteral("Debug Mode"),
                              QStringLiteral("Debug mode enables detailed logging including URLs.\n\nCurrently: ") +
                                  settings_mode_name(mode) + QStringLiteral("\n\nChange debug mode?"),
                              QStringLiteral("Change mode"), QStringLiteral("Keep current"))) {
        // Two answers lead to one mode: enable and confirm gives Debug, enable without confirming
        // gives Standard, decline and then choose strict gives Strict, decline both gives
        // Standard. The old mode is no longer a possible "keep" from here on: a user in Strict who
        // picks "Keep Standard Mode" twice ends in Standard.
        const bool wants_debug =
            AlertDialog::question(parent, QStringLiteral("Debug Mode Warning"),
                                  QStringLiteral("⚠️ Debug mode logs MORE information including URLs.\n\n"
                                                 "This data stays on YOUR computer and is never shared\n"
                                                 "unless you explicitly create a support bundle.\n\n"
                                                 "Enable debug mode?"),
                                  QStringLiteral("Enable Debug Mode"), QStringLiteral("Keep Standard Mode"));
        if (wants_debug) {
            mode = AlertDialog::question(parent, QStringLiteral("Confirm Debug Mode"),
                                         QStringLiteral("You are enabling debug mode which logs detailed "
                                                        "information.\n\nDo you want to proceed?"),
                                         QStringLiteral("Yes, enable"), QStringLiteral("No, keep standard"))
                       ? PrivacyMode::Debug
                       : PrivacyMode::Standard;
        } else {
            // Strict is offered only after debug was turned down, so the two opposite modes are
            // never asked for in one box.
            mode = AlertDialog::question(parent, QStringLiteral("Strict Privacy Mode"),
                                         QStringLiteral("Strict mode logs ONLY error signatures.\n\n"
                                                        "No URLs, domains, or any browsing data will be logged.\n\n"
                                                        "Note: This makes troubleshooting difficult.\n\n"
                                                        "Enable strict mode?"),
                                         QStringLiteral("Enable Strict Mode"), QStringLiteral("Keep Standard Mode"))
                       ? PrivacyMode::Strict
                       : PrivacyMode::Standard;
        }
    }

    // Runs even when nothing was changed. An empty mode is passed on as Standard, so a user who
    // keeps everything still ends up with a definite mode.
    manager._save_consent(mode.value_or(PrivacyMode::Standard), full_analytics, crash_reports);
    // The mode may still be empty here; settings_mode_name() then shows "Standard", which matches
    // the value saved above.
    AlertDialog::success(parent, QStringLiteral("Settings Updated"),
                         QStringLiteral("Privacy settings have been updated.\n\nMode: ") + settings_mode_name(mode) +
                             QStringLiteral("\nBasic Telemetry: ") + state_word(service.is_basic_enabled()) +
                             QStringLiteral("\nFull Analytics: ") + state_word(full_analytics) +
                             QStringLiteral("\nCrash Reports: ") + state_word(crash_reports));
}

} // namespace orvane
