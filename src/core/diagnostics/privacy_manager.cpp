#include "core/diagnostics/privacy_manager.h"

#include "core/logger.h"

#include <memory>

namespace orvane {

namespace {

std::unique_ptr<PrivacyManager>& instance_slot()
{
    static std::unique_ptr<PrivacyManager> slot;
    return slot;
}

std::mutex& instance_mutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

PrivacyManager& PrivacyManager::instance()
{
    std::lock_guard lock(instance_mutex());
    auto& slot = instance_slot();
    if (!slot) {
        slot.reset(new PrivacyManager());
    }
    return *slot;
}

void PrivacyManager::reset_for_tests()
{
    std::lock_guard lock(instance_mutex());
    instance_slot().reset();
}

PrivacyManager::PrivacyManager() : settings_(QStringLiteral("Orvane-Crawler"), QStringLiteral("Privacy")) {}

bool PrivacyManager::read_bool(const QString& key, bool fallback) const
{
    std::lock_guard lock(mutex_);
    const QVariant value = settings_.value(key);
    if (!value.isValid()) {
        return fallback;
    }
    // Stores that keep text give "true"/"false"; QVariant converts both spellings and real booleans.
    return value.toBool();
}

bool PrivacyManager::needs_consent() const
{
    return !read_bool(QStringLiteral("privacy_consent_given"), false);
}

QString PrivacyManager::get_current_mode() const
{
    std::lock_guard lock(mutex_);
    return settings_.value(QStringLiteral("privacy_mode"), QStringLiteral("standard")).toString();
}

bool PrivacyManager::is_telemetry_enabled() const
{
    return read_bool(QStringLiteral("telemetry_enabled"), false);
}

bool PrivacyManager::is_crash_reporting_enabled() const
{
    return read_bool(QStringLiteral("crash_reporting_enabled"), true);
}

void PrivacyManager::_save_consent(const QString& privacy_mode, bool telemetry, bool crash_reports)
{
    {
        std::lock_guard lock(mutex_);
        settings_.setValue(QStringLiteral("privacy_consent_given"), true);
        settings_.setValue(QStringLiteral("privacy_mode"), privacy_mode);
        settings_.setValue(QStringLiteral("telemetry_enabled"), telemetry);
        settings_.setValue(QStringLiteral("crash_reporting_enabled"), crash_reports);
        settings_.sync();
    }
    logger().set_privacy_mode(privacy_mode);
    logger().set_telemetry_enabled(telemetry);
    logger().set_crash_reporting_enabled(crash_reports);
    emit privacy_changed(privacy_mode);
}

} // namespace orvane
