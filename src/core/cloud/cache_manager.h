#pragma once

#include <QObject>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace orvane {

/**
 * In-memory store of Firestore read results with a lifetime per entry. Process-wide single instance;
 * each operation is atomic with respect to the others. An expired entry is removed when it is read.
 */
class CacheManager : public QObject {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;
    using Clock = std::chrono::system_clock;

    static CacheManager& instance();
    /// Tests only: drop the instance so the next `instance()` starts empty.
    static void reset_for_tests();
    /// Tests only: the clock that lifetimes are measured against (empty restores the system clock).
    void set_clock_for_tests(std::function<Clock::time_point()> clock);

    void set(const std::string& key, const Json& value, double ttl_minutes = 60);
    /// The stored value, or null when absent or expired (an expired entry is removed).
    Json get(const std::string& key);
    void delete_(const std::string& key);
    void clear_cache();
    /// Number of entries held, expired ones included (tests).
    std::size_t size() const;

private:
    CacheManager() = default;
    Clock::time_point now() const;

    struct Entry {
        Json value;
        Clock::time_point expiry;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::function<Clock::time_point()> clock_;
};

} // namespace orvane
