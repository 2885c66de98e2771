#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace orvane {

/**
 * A product-analytics client: where telemetry events go once the user's choices allow them.
 *
 * `capture` may be called from several threads at once and never waits for the network; what
 * it cannot deliver is dropped, never raised to the caller.
 */
class AnalyticsClient {
public:
    using Json = nlohmann::ordered_json;

    virtual ~AnalyticsClient() = default;

    /// Prepares the client for the service at `host` with the project key `api_key`.
    virtual void initialize(const std::string& api_key, const std::string& host) = 0;
    /// Hands one event over for delivery; `properties` null counts as an empty record.
    virtual void capture(const std::string& distinct_id, const std::string& event,
                         const Json& properties = nullptr) = 0;
    /// Asks for whatever the client still holds to be delivered now, without waiting for it.
    virtual void flush() = 0;
    /// Gives held events at most `budget` to be delivered, then stops the client for good. Used
    /// once at exit: undelivered events are lost rather than holding the process up.
    virtual void shutdown(std::chrono::milliseconds budget) = 0;
};

/// The client used without an analytics key: nothing is sent anywhere.
class NoOpClient : public AnalyticsClient {
public:
    void initialize(const std::string& /*api_key*/, const std::string& /*host*/) override {}
    void capture(const std::string& /*distinct_id*/, const std::string& /*event*/,
                 const Json& /*properties*/ = nullptr) override
    {}
    void flush() override {}
    void shutdown(std::chrono::milliseconds /*budget*/) override {}
};

} // namespace orvane
