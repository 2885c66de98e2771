/*
 * Keeps the current user id and a session counter under one mutex, and uses the id to find the
 * user's profile in the shared cache. Signing in and signing out each change both values in one
 * locked step.
 */
#include "core/cloud/user_service.h"

#include "core/cloud/cache_manager.h"

#include <memory>

namespace orvane {

namespace {

std::mutex slot_mutex;
std::unique_ptr<UserService> slot;

} // namespace

UserService& UserService::instance()
{
    std::lock_guard lock(slot_mutex);
    if (!slot) {
        slot.reset(new UserService());
    }
    return *slot;
}

void UserService::reset_for_tests()
{
    std::lock_guard lock(slot_mutex);
    slot.reset();
}

void UserService::initialize_session(const QString& uid)
{
    std::lock_guard lock(mutex_);
    _current_uid = uid;
    ++generation_;
}

std::optional<QString> UserService::get_uid() const
{
    std::lock_guard lock(mutex_);
    return _current_uid;
}

UserService::Session UserService::current_session() const
{
    // One lock covers both reads, so an id cannot be paired with another session's number.
    std::lock_guard lock(mutex_);
    return {_current_uid, generation_};
}

nlohmann::ordered_json UserService::get_user_data() const
{
    const auto uid = get_uid();
    if (!uid) {
        return nullptr;
    }
    return CacheManager::instance().get("user_profile_" + uid->toStdString());
}

void UserService::clear_session()
{
    std::lock_guard lock(mutex_);
    _current_uid.reset();
    ++generation_;
}

} // namespace orvane
