/*
 * Keeps one process-wide cache behind two locks: slot_mutex guards creating and dropping the
 * instance, mutex_ guards its entries and clock. Expiry is fixed on writing and tested on reading,
 * so unread stale entries stay until overwritten, deleted or cleared.
 */
#include "core/cloud/cache_manager.h"

#include <memory>

namespace orvane {

namespace {

std::mutex slot_mutex;
std::unique_ptr<CacheManager> slot;

} // namespace

CacheManager& CacheManager::instance()
{
    std::lock_guard lock(slot_mutex);
    if (!slot) {
        slot.reset(new CacheManager());
    }
    return *slot;
}

// Destroys the instance, so references obtained earlier from `instance()` dangle afterwards.
void CacheManager::reset_for_tests()
{
    std::lock_guard lock(slot_mutex);
    slot.reset();
}

void CacheManager::set_clock_for_tests(std::function<Clock::time_point()> clock)
{
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Callers hold mutex_, which protects clock_; a test clock that calls back into the cache would
// deadlock.
CacheManager::Clock::time_point CacheManager::now() const
{
    return clock_ ? clock_() : Clock::now();
}

void CacheManager::set(const std::string& key, const Json& value, double ttl_minutes)
{
    std::lock_guard lock(mutex_);
    // Fractions count: 0.5 minutes gives 30 seconds. Zero or less is already expired at the next
    // read.
    const auto lifetime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ttl_minutes * 60));
    entries_[key] = Entry{value, now() + lifetime};
}

CacheManager::Json CacheManager::get(const std::string& key)
{
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return nullptr;
    }
    if (it->second.expiry <= now()) {
        entries_.erase(it);
        return nullptr;
    }
    return it->second.value;
}

void CacheManager::delete_(const std::string& key)
{
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

void CacheManager::clear_cache()
{
    std::lock_guard lock(mutex_);
    entries_.clear();
}

std::size_t CacheManager::size() const
{
    std::lock_guard lock(mutex_);
    return entries_.size();
}

} // namespace orvane
