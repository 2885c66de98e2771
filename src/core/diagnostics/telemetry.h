#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orvane {

class AnalyticsClient;

/**
 * The one place through which usage events leave the application.
 *
 * Each `record_` operation checks its level on the caller's thread at every event (basic
 * telemetry: opt-out switch `basic_telemetry_enabled` of the settings file; full analytics: the
 * privacy manager's opt-in), then hands the event to one background thread and returns. That
 * thread adds the anonymous base properties (`app_version`, `os`, `os_version`, `install_id`) and
 * passes the event to the analytics client, chosen once at construction: the PostHog client with
 * an analytics key, otherwise a client that sends nothing. The hand-over queue is bounded; events
 * beyond it are dropped. No URL, domain, e-mail address or page content is part of any event.
 */
class Telemetry {
public:
    using Json = nlohmann::ordered_json;

    /// Events waiting for the background thread at most.
    static constexpr std::size_t MAX_PENDING = 10000;
    /// What `shutdown` gives held events at exit.
    static constexpr std::chrono::milliseconds EXIT_BUDGET{2000};

    static Telemetry& instance();
    /// Tests only: shut the instance down and drop it, so the next `instance()` reads the
    /// configuration and the settings again.
    static void reset_for_tests();
    /// `shutdown` of the instance if one was created, for programs whose exit need not create it.
    static void shutdown_if_started(std::chrono::milliseconds budget = EXIT_BUDGET);

    ~Telemetry();
    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

    bool is_basic_enabled() const;
    void enable_basic();
    void disable_basic();

    void record_app_launch();
    void record_app_update(const QString& old_version, const QString& new_version);
    void record_crash(const QString& error_type, const std::optional<QString>& component = std::nullopt);
    /// `crawl_data` may hold any of `pages_crawled`, `scripts_found`, `unmanaged_tags`,
    /// `duration_seconds`, `crawl_mode` and `user_type`; other members are ignored.
    void record_crawl(const Json& crawl_data);
    void record_cloud_sync(bool success, int pages_synced = 0);
    void record_version_check(const QString& current_version,
                              const std::optional<QString>& latest_version = std::nullopt,
                              bool update_available = false);

    /// Asks the client to deliver what it holds, without waiting.
    void flush();
    /// Hands over every pending event and gives the client at most `budget` to deliver; later
    /// events are ignored. Called once at exit.
    void shutdown(std::chrono::milliseconds budget = EXIT_BUDGET);

    const QString& install_id() const { return install_id_; }
    /// Events dropped because the hand-over queue was full.
    std::uint64_t dropped() const;

private:
    Telemetry();

    struct Pending {
        std::string event;
        Json properties;
    };

    void send(std::string event, Json properties);
    void run();
    void load_install_id();

    QString install_id_;
    Json base_properties_;
    std::unique_ptr<AnalyticsClient> client_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    std::uint64_t dropped_ = 0;
    std::thread thread_;
};

/// The process-wide telemetry service.
inline Telemetry& telemetry()
{
    return Telemetry::instance();
}

} // namespace orvane
