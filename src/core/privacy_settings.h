#pragma once

#include "core/settings_keys.h"

#include <QMetaType>
#include <QSettings>
#include <QString>

#include <mutex>
#include <optional>
#include <string_view>

namespace orvane {

/// How much the log files keep: strict redacts most, debug nothing (and adds "debug.log").
enum class PrivacyMode { Strict, Standard, Debug };

/// The mode's stored and logged name: "strict", "standard" or "debug".
QString privacy_mode_name(PrivacyMode mode);
/// The mode a name stands for (exact, lower case); nothing for any other text.
std::optional<PrivacyMode> parse_privacy_mode(const QString& name);

/**
 * The privacy choices in the native Qt settings store: consent mark, privacy mode, full-analytics
 * opt-in, crash reporting and the anonymous installation id. The only reader and writer of those
 * keys; the logger and the privacy manager both go through it.
 *
 * Safe to use from any thread. Booleans are written as booleans; stores that keep text read
 * "true"/"false" back as booleans.
 */
class PrivacySettings {
public:
    PrivacySettings();

    bool consent_given() const;
    /// The stored mode; nothing when the stored name is none of the three (or absent: standard).
    std::optional<PrivacyMode> stored_mode() const;
    /// The stored mode; an unknown stored name counts as the default, standard, as the views show it.
    PrivacyMode mode() const { return stored_mode().value_or(PrivacyMode::Standard); }
    bool telemetry_enabled() const;
    bool crash_reporting_enabled() const;
    /// The stored anonymous id, or a new random one stored at once when missing or empty.
    QString anonymous_id();

    void set_mode(PrivacyMode mode);
    void set_telemetry_enabled(bool enabled);
    void set_crash_reporting_enabled(bool enabled);
    /// Writes the consent mark and the three choices together and flushes the store.
    void save_consent(PrivacyMode mode, bool telemetry, bool crash_reports);

private:
    bool read(const SettingKey<bool>& key) const;
    QString read(const SettingKey<std::string>& key) const;
    void write(std::string_view name, const QVariant& value);

    mutable std::mutex mutex_;
    mutable QSettings store_;
};

} // namespace orvane

Q_DECLARE_METATYPE(orvane::PrivacyMode)
