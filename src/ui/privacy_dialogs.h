#pragma once

#include "core/privacy_settings.h"

#include <QString>

class QWidget;

namespace orvane {

/**
 * The privacy consent flows: the first-run prompt, its step-by-step review and the Help menu's
 * privacy settings. Every question is an `AlertDialog::question` (Escape or closing counts as
 * its cancel answer) and every confirmation an `AlertDialog::success`. The answers are stored
 * through the privacy manager and the telemetry service. GUI thread only.
 */
class PrivacyDialogs {
public:
    /// The first-run prompt: accept the defaults or review them step by step. True whenever the
    /// flow completes.
    static bool show_privacy_consent_dialog(QWidget* parent = nullptr);
    /// Help → Privacy Settings: offers to change each switch, then saves and sums up.
    static void show_settings_dialog(QWidget* parent = nullptr);
    /// The review flow of the first-run prompt; true when it completes.
    static bool _show_detailed_privacy_settings(QWidget* parent);

    /// "Enabled" or "Disabled".
    static QString state_word(bool enabled);
    /// A mode's name in the settings flow, e.g. "✓ Standard (Recommended)"; "Standard" for an
    /// unrecognised mode.
    static QString settings_mode_name(std::optional<PrivacyMode> mode);
};

} // namespace orvane
