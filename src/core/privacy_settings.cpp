/*
 * Reads and writes the privacy choices through one QSettings object guarded by one mutex. The
 * public getters and single setters go through the private read and write helpers, which take the
 * lock themselves, so no caller may already hold it. Saving the consent takes the lock once and
 * writes to the store directly. Modes are stored as text, converted by the two name functions.
 */
#include "core/privacy_settings.h"

#include <QUuid>

namespace orvane {

namespace {

QString key_name(std::string_view name)
{
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

} // namespace

QString privacy_mode_name(PrivacyMode mode)
{
    switch (mode) {
    case PrivacyMode::Strict:
        return QStringLiteral("strict");
    case PrivacyMode::Debug:
        return QStringLiteral("debug");
    case PrivacyMode::Standard:
        // Standard shares the final return with values outside the enum; without a default label,
        // compilers can warn about an unhandled new mode.
        break;
    }
    return QStringLiteral("standard");
}

std::optional<PrivacyMode> parse_privacy_mode(const QString& name)
{
    // Comparing against the names made above keeps both directions in step; a new mode must be
    // added to this list too.
    for (const PrivacyMode mode : {PrivacyMode::Strict, PrivacyMode::Standard, PrivacyMode::Debug}) {
        if (name == privacy_mode_name(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

PrivacySettings::PrivacySettings()
    : store_(key_name(setting::PRIVACY_STORE_ORGANISATION), key_name(setting::PRIVACY_STORE_APPLICATION))
{}

bool PrivacySettings::read(const SettingKey<bool>& key) const
{
    std::lock_guard lock(mutex_);
    const QVariant value = store_.value(key_name(key.name));
    // An absent key gives an invalid QVariant, which toBool would turn into false, so the key's
    // own fallback is used instead.
    return value.isValid() ? value.toBool() : key.fallback;
}

QString PrivacySettings::read(const SettingKey<std::string>& key) const
{
    std::lock_guard lock(mutex_);
    return store_.value(key_name(key.name), QString::fromUtf8(key.fallback.data(), qsizetype(key.fallback.size())))
        .toString();
}

void PrivacySettings::write(std::string_view name, const QVariant& value)
{
    std::lock_guard lock(mutex_);
    store_.setValue(key_name(name), value);
    store_.sync();
}

bool PrivacySettings::consent_given() const
{
    return read(setting::PRIVACY_CONSENT_GIVEN);
}

std::optional<PrivacyMode> PrivacySettings::stored_mode() const
{
    // An absent key yields the key's fallback text, which is parsed like a stored one; only an
    // unknown name ends as nothing.
    return parse_privacy_mode(read(setting::PRIVACY_MODE));
}

bool PrivacySettings::telemetry_enabled() const
{
    return read(setting::TELEMETRY_ENABLED);
}

bool PrivacySettings::crash_reporting_enabled() const
{
    return read(setting::CRASH_REPORTING_ENABLED);
}

QString PrivacySettings::anonymous_id()
{
    QString id = read(setting::ANONYMOUS_ID);
    // A stored but empty id counts as missing, so clearing the value leads to a new id on the next
    // call.
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        write(setting::ANONYMOUS_ID.name, id);
    }
    return id;
}

void PrivacySettings::set_mode(PrivacyMode mode)
{
    write(setting::PRIVACY_MODE.name, privacy_mode_name(mode));
}

void PrivacySettings::set_telemetry_enabled(bool enabled)
{
    write(setting::TELEMETRY_ENABLED.name, enabled);
}

void PrivacySettings::set_crash_reporting_enabled(bool enabled)
{
    write(setting::CRASH_REPORTING_ENABLED.name, enabled);
}

void PrivacySettings::save_consent(PrivacyMode mode, bool telemetry, bool crash_reports)
{
    // Calling write here would lock the non-recursive mutex a second time. Holding it across all
    // four values also keeps readers of this object from seeing half a choice.
    std::lock_guard lock(mutex_);
    store_.setValue(key_name(setting::PRIVACY_CONSENT_GIVEN.name), true);
    store_.setValue(key_name(setting::PRIVACY_MODE.name), privacy_mode_name(mode));
    store_.setValue(key_name(setting::TELEMETRY_ENABLED.name), telemetry);
    store_.setValue(key_name(setting::CRASH_REPORTING_ENABLED.name), crash_reports);
    store_.sync();
}

} // namespace orvane
