#pragma once

#include "analytics/analytics_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace orvane {

/// Tuning of the PostHog client's delivery: queue bound, batching, retries and time-outs.
struct PostHogOptions {
    /// Events held for delivery at most; events captured beyond it are dropped.
    std::size_t max_queue_size = 10000;
    /// Events per request to the batch endpoint.
    std::size_t batch_size = 100;
    /// How long a partial batch waits for more events before it is sent.
    std::chrono::milliseconds flush_interval{500};
    /// Further attempts for a batch answered 429 or 5xx, or not answered at all.
    int max_retries = 3;
    /// Wait before the first retry; doubled for each further one, up to `max_backoff`.
    std::chrono::milliseconds initial_backoff{1000};
    std::chrono::milliseconds max_backoff{30000};
    /// The whole exchange of one request, connecting included.
    std::chrono::milliseconds request_timeout{10000};
    /// Send request bodies gzip-compressed (Content-Encoding: gzip).
    bool gzip = false;
};

/// Counters of what happened to captured events, for diagnostics and tests.
struct PostHogStats {
    std::uint64_t captured = 0;
    std::uint64_t delivered = 0;
    /// Refused at capture because the queue was full.
    std::uint64_t dropped_queue_full = 0;
    /// Given up after the retries, rejected by the service, or still held at shutdown.
    std::uint64_t dropped_undelivered = 0;
    std::uint64_t requests = 0;
};

/**
 * Our client of PostHog's public capture API: events go in batches to the `/batch/` endpoint of
 * the configured host, with the project key in the body and the installation's `distinct_id` on
 * every event.
 *
 * `capture` only appends to a bounded in-memory queue; one background thread sends. A batch
 * answered 429 or 5xx (or not answered) is retried with exponential backoff a bounded number of
 * times and then dropped; other 4xx answers drop it at once. While the service is unreachable the
 * queue stops growing at its bound and further events are dropped. `shutdown` (also run by the
 * destructor) gives held events a bounded time, then breaks off the request in flight (connecting or
 * waiting alike) and waits for the sending thread to end. A request broken off by the application's
 * exit (`net::close_requests`) drops its batch without retrying.
 *
 * Client IP addresses are anonymised as far as a sender can: every event carries `$ip` null (no
 * address of ours in the event) and `$geoip_disable` true (no location derived from the address
 * the request came from). The project's setting to discard client IP data completes this on the
 * service's side.
 */
class PostHogClient : public AnalyticsClient {
public:
    /// What the destructor gives held events when `shutdown` was not called before.
    static constexpr std::chrono::milliseconds DEFAULT_EXIT_BUDGET{2000};

    explicit PostHogClient(PostHogOptions options = {});
    ~PostHogClient() override;
    PostHogClient(const PostHogClient&) = delete;
    PostHogClient& operator=(const PostHogClient&) = delete;

    /// Throws std::invalid_argument for an empty key or a host that is not an http(s) URL.
    void initialize(const std::string& api_key, const std::string& host) override;
    void capture(const std::string& distinct_id, const std::string& event, const Json& properties = nullptr) override;
    void flush() override;
    void shutdown(std::chrono::milliseconds budget) override;

    bool initialized() const;
    /// Writes delivery problems (retries, drops, rejections) to standard error.
    void set_debug(bool enabled);
    PostHogStats stats() const;
    /// Waits until nothing is queued or being sent; false when `timeout` passed first.
    bool wait_until_idle(std::chrono::milliseconds timeout) const;
    /// Whether the sending thread has ended (after `shutdown`).
    bool sender_ended() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread sender_;
};

} // namespace orvane
