#pragma once

#include "core/privacy_settings.h"

#include <QObject>
#include <QString>

namespace orvane {

/**
 * The store and switches of the user's privacy choices: privacy mode, full analytics and crash
 * reporting, in the native Qt settings store (organisation "Orvane-Crawler", application
 * "Privacy"), the store the logger shares. Basic telemetry lives in the telemetry service.
 *
 * Reads may come from any thread (the telemetry gates run on the caller's thread); saves run on
 * the GUI thread. The consent dialogs that drive `_save_consent` live in the user interface
 * (`PrivacyDialogs`).
 */
class PrivacyManager : public QObject {
    Q_OBJECT

public:
    static PrivacyManager& instance();
    /// Tests only: drop the instance so the next `instance()` opens the store again.
    static void reset_for_tests();

    /// True until the user has answered the consent prompt once (any save).
    bool needs_consent() const;
    /// The stored mode; standard when absent or unknown.
    PrivacyMode get_current_mode() const;
    /// The stored mode as the settings flow names it: nothing for a name that is none of the three.
    std::optional<PrivacyMode> stored_mode() const { return settings_.stored_mode(); }
    /// The full-analytics opt-in; false when absent.
    bool is_telemetry_enabled() const;
    /// True when absent.
    bool is_crash_reporting_enabled() const;

    /// Stores the three choices and the consent mark, applies them to the logger, then emits
    /// `privacy_changed` with the mode.
    void _save_consent(PrivacyMode privacy_mode, bool telemetry, bool crash_reports);

signals:
    void privacy_changed(orvane::PrivacyMode mode);

private:
    PrivacyManager();

    mutable PrivacySettings settings_;
};

/// The process-wide privacy manager.
inline PrivacyManager& privacy_manager()
{
    return PrivacyManager::instance();
}

} // namespace orvane
