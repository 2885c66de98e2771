/*
 * Creates the one PrivacyManager on first use behind a mutex, answers the consent queries from the
 * settings store, and on a save passes the choices to the logger before it tells listeners.
 */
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
        // The constructor is private, so std::make_unique could not call it.
        slot.reset(new PrivacyManager());
    }
    return *slot;
}

void PrivacyManager::reset_for_tests()
{
    std::lock_guard lock(instance_mutex());
    instance_slot().reset();
}

PrivacyManager::PrivacyManager() = default;

bool PrivacyManager::needs_consent() const
{
    return !settings_.consent_given();
}

PrivacyMode PrivacyManager::get_current_mode() const
{
    return settings_.mode();
}

bool PrivacyManager::is_telemetry_enabled() const
{
    return settings_.telemetry_enabled();
}

bool PrivacyManager::is_crash_reporting_enabled() const
{
    return settings_.crash_reporting_enabled();
}

void PrivacyManager::_save_consent(PrivacyMode privacy_mode, bool telemetry, bool crash_reports)
{
    settings_.save_consent(privacy_mode, telemetry, crash_reports);
    // The logger is switched before the signal goes out, so a directly connected slot already
    // finds both store and logger on the new choices.
    logger().set_privacy_mode(privacy_mode);
    logger().set_telemetry_enabled(telemetry);
    logger().set_crash_reporting_enabled(crash_reports);
    emit privacy_changed(privacy_mode);
}

} // namespace orvane
