/*
 * Queues analytics events in memory and posts them to PostHog in JSON batches from one background
 * thread. initialize checks the key and host and starts that thread; capture appends records, run
 * takes them off in batches, and deliver posts each batch with its retries. Client and thread
 * share one State whose mutex guards the changing fields: the wake condition drives the sender,
 * the idle condition tells waiters that the queue is empty or the thread has ended. shutdown sets
 * a deadline that shortens the remaining waits and requests, then breaks off a request that
 * outlasts it.
 */
#include "analytics/posthog_client.h"

#include "core/net/http_client.h"

#include <zlib.h>

#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

/// How events name their sender library.
constexpr const char* LIBRARY = "orvane-crawler";

// Seconds and milliseconds come from one clock reading, so they belong to the same instant; 5 ms
// past the second prints as .005. gmtime_r fills a local struct, which matters because capturing
// threads and the sender may call this at the same time.
std::string iso_utc_now()
{
    const auto now = std::chrono::system_clock::now();
    const auto seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(millis));
    return text;
}

// Compresses in a single deflate call, so the output buffer must hold the worst case, which
// deflateBound gives for this stream. A throw from here passes through post to deliver, where it
// is treated like a missing answer.
std::string gzip(const std::string& data)
{
    z_stream stream{};
    // 15 window bits plus 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip initialisation failed");
    }
    std::string out(deflateBound(&stream, uLong(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd releases the stream, and the result is judged after it,
    // so the failure path frees zlib's memory too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip compression failed");
    }
    return out;
}

/// Where batches go: the batch endpoint under the configured host.
QUrl batch_endpoint(const std::string& host)
{
    QUrl url(QString::fromStdString(host));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        throw std::invalid_argument("PostHog host is not an http(s) URL");
    }
    // Trailing slashes go first so the join yields exactly one: the path /ingest// becomes
    // /ingest/batch/ and an empty path becomes /batch/.
    QString base = url.path();
    while (base.endsWith(u'/')) {
        base.chop(1);
    }
    url.setPath(base + QStringLiteral("/batch/"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

// The mutex covers the queue, flags, deadline and stats. options is const, and api_key and
// endpoint are written before the thread starts and left alone afterwards, so the sender reads
// those three without locking.
struct PostHogClient::State {
    explicit State(PostHogOptions opts) : options(std::move(opts)) {}

    const PostHogOptions options;

    mutable std::mutex mutex;
    std::condition_variable wake;         // the sender: work, flush, stop
    mutable std::condition_variable idle; // waiters for an empty queue, and for the sender's end
    std::deque<Json> queue;
    // Events taken off the queue whose batch is still undecided; an empty queue alone does not
    // mean idle.
    std::size_t in_flight = 0;
    bool initialized = false;
    // Stays set until the queue is empty, so one flush drains several batches without a pause
    // between them.
    bool flush_requested = false;
    bool stopping = false;
    bool aborted = false;
    bool finished = false;
    bool debug = false;
    // max() means that no shutdown has begun; budget_for tests for exactly this value.
    Clock::time_point exit_deadline = Clock::time_point::max();
    PostHogStats stats;

    std::string api_key;
    QUrl endpoint;
    /// Breaks off the request in flight at shutdown, on whatever thread runs it.
    const std::shared_ptr<net::Abort> abort = std::make_shared<net::Abort>();

    // Locks the mutex itself, so a caller must not hold it. The flag is copied first so that
    // writing to standard error does not block capturing threads.
    void say(const std::string& line) const
    {
        bool enabled = false;
        {
            std::lock_guard lock(mutex);
            enabled = debug;
        }
        if (enabled) {
            std::cerr << "[posthog] " + line + "\n" << std::flush;
        }
    }

    /// Time left for a network step: the request time-out, or less once shutdown has begun.
    std::chrono::milliseconds budget_for(std::chrono::milliseconds wanted) const
    {
        std::lock_guard lock(mutex);
        if (exit_deadline == Clock::time_point::max()) {
            return wanted;
        }
        // With 10000 ms wanted and 1500 ms left this gives 1500; past the deadline it gives 1.
        // clamp needs its bounds in order, so the wanted time must be at least 1 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(exit_deadline - Clock::now());
        return std::clamp(left, std::chrono::milliseconds(1), wanted);
    }

    bool out_of_time() const
    {
        std::lock_guard lock(mutex);
        return aborted || Clock::now() >= exit_deadline;
    }

    /// Sleeps for `delay` unless shutdown cuts it short; false when no time is left to retry.
    bool wait_backoff(std::chrono::milliseconds delay)
    {
        std::unique_lock lock(mutex);
        // A shutdown that begins during the sleep notifies wake. If its deadline falls before the
        // planned retry, the sleep ends at once and the result is still true, so the next attempt
        // uses the remaining budget: a 30 s wait met by a 2 s shutdown retries immediately.
        const auto until = std::min(Clock::now() + delay, exit_deadline);
        wake.wait_until(lock, until, [this, until] { return aborted || (stopping && exit_deadline <= until); });
        return !aborted && Clock::now() < exit_deadline;
    }

    struct Attempt {
        int status = 0; // 0: no answer
        net::Failure failure = net::Failure::none;
        std::string error;
        std::chrono::milliseconds retry_after{0};
    };

    Attempt post(const std::string& body)
    {
        net::Request request;
        request.method = QByteArrayLiteral("POST");
        request.url = endpoint;
        request.content_type = QByteArrayLiteral("application/json");
        request.headers = {{QByteArrayLiteral("User-Agent"), QByteArray(LIBRARY)}};
        request.timeout = budget_for(options.request_timeout);
        request.abort = abort;
        if (options.gzip) {
            request.body = QByteArray::fromStdString(gzip(body));
            request.headers.append({QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("gzip")});
        } else {
            request.body = QByteArray::fromStdString(body);
        }
        {
            // Counted before sending, so retries and unanswered requests are included.
            std::lock_guard lock(mutex);
            ++stats.requests;
        }
        const net::Response response = net::send_blocking(std::move(request));
        Attempt attempt;
        if (!response.answered()) {
            attempt.failure = response.failure;
            attempt.error = response.error.toStdString();
            return attempt;
        }
        attempt.status = response.status;
        if (const QByteArray retry_after = response.header(QByteArrayLiteral("Retry-After")); !retry_after.isEmpty()) {
            bool ok = false;
            const int seconds = retry_after.trimmed().toInt(&ok);
            // A date instead of seconds: fall back to our own backoff.
            if (ok && seconds >= 0) {
                attempt.retry_after = std::chrono::seconds(seconds);
            }
        }
        return attempt;
    }

    /// Sends one batch with its retries; returns whether the service took it.
    bool deliver(const Json& batch)
    {
        // The body is built once, so each retry carries the same event uuids and the same sent_at.
        Json body = Json::object();
        body["api_key"] = api_key;
        body["batch"] = batch;
        body["sent_at"] = iso_utc_now();
        // Invalid UTF-8 in an event is replaced instead of throwing; this line is outside the try
        // below, and an exception leaving the thread function would terminate the process.
        const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);

        auto backoff = options.initial_backoff;
        for (int attempt_number = 0;; ++attempt_number) {
            if (out_of_time()) {
                return false;
            }
            Attempt attempt;
            try {
                attempt = post(text);
            } catch (const std::exception& error) {
                // status stays 0 here, so a failure to build or send the request is retried like a
                // missing answer.
                attempt.error = error.what();
            }
            if (attempt.status >= 200 && attempt.status < 300) {
                return true;
            }
            // Must come before the retry test, because a request broken off also has status 0 and
            // would count as retryable.
            if (attempt.failure == net::Failure::aborted) {
                // Broken off by the exit: a retry would be refused just the same.
                say("batch of " + std::to_string(batch.size()) + " events dropped: " + attempt.error);
                return false;
            }
            const bool retryable = attempt.status == 0 || attempt.status == 429 || attempt.status >= 500;
            const std::string what =
                attempt.status ? "status " + std::to_string(attempt.status) : "no answer (" + attempt.error + ")";
            if (!retryable) {
                say("batch of " + std::to_string(batch.size()) + " events rejected: " + what);
                return false;
            }
            // attempt_number starts at 0, so 3 retries allow four requests in all.
            if (attempt_number >= options.max_retries) {
                say("batch of " + std::to_string(batch.size()) + " events dropped after " +
                    std::to_string(attempt_number + 1) + " attempts: " + what);
                return false;
            }
            // With a backoff of 1000 ms, a Retry-After of 5 seconds waits 5000 ms and one of 60 is
            // cut to the default maximum of 30000.
            const auto delay = std::min(std::max(backoff, attempt.retry_after), options.max_backoff);
            say(what + ", retrying in " + std::to_string(delay.count()) + " ms");
            if (!wait_backoff(delay)) {
                return false;
            }
            // Doubles the own backoff, not the delay just used, so a long Retry-After does not
            // inflate later waits: 1000, 2000, then 4000 ms by default.
            backoff = std::min(backoff * 2, options.max_backoff);
        }
    }

    // The sender thread's body. The mutex is held throughout except while deliver runs, so the
    // network never blocks capture.
    void run()
    {
        std::unique_lock lock(mutex);
        while (true) {
            // The outcome of the wait is ignored on purpose: when the interval passes, whatever is
            // queued goes out as a partial batch.
            wake.wait_for(lock, options.flush_interval,
                          [this] { return stopping || flush_requested || queue.size() >= options.batch_size; });
            if (queue.empty()) {
                flush_requested = false;
                idle.notify_all();
                if (stopping) {
                    break;
                }
                continue;
            }
            // Out of time with events still held: they are counted as undelivered so the stats add
            // up.
            if (aborted || (stopping && Clock::now() >= exit_deadline)) {
                stats.dropped_undelivered += queue.size();
                queue.clear();
                break;
            }
            const std::size_t count = std::min(queue.size(), options.batch_size);
            Json batch = Json::array();
            for (std::size_t i = 0; i < count; ++i) {
                batch.push_back(std::move(queue.front()));
                queue.pop_front();
            }
            // Set before unlocking, so wait_until_idle cannot see an empty queue and miss the
            // batch being sent.
            in_flight = count;
            lock.unlock();
            const bool delivered = deliver(batch);
            lock.lock();
            in_flight = 0;
            (delivered ? stats.delivered : stats.dropped_undelivered) += count;
            if (queue.empty()) {
                flush_requested = false;
                idle.notify_all();
            }
        }
        finished = true;
        idle.notify_all();
    }

    /// Breaks off a request in progress; the sender then sees that its time is up.
    void abort_request()
    {
        {
            std::lock_guard lock(mutex);
            // Set before the request is broken off, so the sender finds it when the request
            // returns and starts no further attempt.
            aborted = true;
        }
        wake.notify_all();
        abort->abort();
    }
};

PostHogClient::PostHogClient(PostHogOptions options) : state_(std::make_shared<State>(std::move(options))) {}

PostHogClient::~PostHogClient()
{
    // Returns at once if a shutdown already ran or the client was never initialized.
    shutdown(DEFAULT_EXIT_BUDGET);
    if (sender_.joinable()) {
        // Only when an earlier shutdown could not wait the sender out; it shares the state it works on.
        sender_.detach();
    }
}

void PostHogClient::initialize(const std::string& api_key, const std::string& host)
{
    if (api_key.empty()) {
        throw std::invalid_argument("PostHog project key is empty");
    }
    // Validated before any state changes, so a bad host leaves the client uninitialized and a
    // later call can still succeed.
    QUrl endpoint = batch_endpoint(host);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->initialized || state_->stopping) {
            return;
        }
        state_->api_key = api_key;
        state_->endpoint = std::move(endpoint);
        // Switches debug output on, overriding a set_debug(false) made before initialization.
        state_->debug = true;
        state_->initialized = true;
    }
    // The thread shares the state, so a sender that outlives a shutdown never touches freed memory.
    sender_ = std::thread([state = state_] { state->run(); });
}

void PostHogClient::capture(const std::string& distinct_id, const std::string& event, const Json& properties)
{
    try {
        Json record = Json::object();
        record["event"] = event;
        record["distinct_id"] = distinct_id;
        Json merged = properties.is_object() ? properties : Json::object();
        // Set after the caller's properties are copied, so these values win over properties of the
        // same name.
        merged["$lib"] = LIBRARY;
        merged["$ip"] = nullptr;
        merged["$geoip_disable"] = true;
        record["properties"] = std::move(merged);
        record["timestamp"] = iso_utc_now();
        record["uuid"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        record["type"] = "capture";
        record["library"] = LIBRARY;

        bool wake_sender = false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->initialized || state_->stopping) {
                return;
            }
            // Counts refused events too: captured equals delivered plus both kinds of drops plus
            // what is queued or in flight.
            ++state_->stats.captured;
            if (state_->queue.size() >= state_->options.max_queue_size) {
                ++state_->stats.dropped_queue_full;
                return;
            }
            state_->queue.push_back(std::move(record));
            // Below a full batch the sender is left asleep and picks the event up when its
            // interval ends; with a batch size of 100, the 100th queued event wakes it.
            wake_sender = state_->queue.size() >= state_->options.batch_size;
        }
        if (wake_sender) {
            state_->wake.notify_one();
        }
    } catch (const std::exception& error) {
        std::cerr << "PostHog capture failed: " << error.what() << std::endl;
    }
}

void PostHogClient::flush()
{
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->initialized) {
            return;
        }
        state_->flush_requested = true;
    }
    state_->wake.notify_one();
}

void PostHogClient::shutdown(std::chrono::milliseconds budget)
{
    const auto deadline = Clock::now() + budget;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->initialized || state_->stopping) {
            return;
        }
        // The flag and the deadline change under one lock, so the sender cannot see stopping
        // without its deadline.
        state_->stopping = true;
        state_->exit_deadline = deadline;
    }
    state_->wake.notify_all();

    std::unique_lock lock(state_->mutex);
    // A little grace past the budget lets a request that just got its answer finish cleanly.
    constexpr auto GRACE = std::chrono::milliseconds(100);
    if (!state_->idle.wait_until(lock, deadline + GRACE, [this] { return state_->finished; })) {
        lock.unlock();
        // Connecting or waiting for an answer alike: the request ends at once.
        state_->abort_request();
        lock.lock();
        // The broken-off request gets up to one more request time-out to return, so with the
        // default options a 2000 ms budget can take 12100 ms at worst.
        state_->idle.wait_for(lock, state_->options.request_timeout, [this] { return state_->finished; });
    }
    const bool ended = state_->finished;
    lock.unlock();
    if (sender_.joinable()) {
        if (ended) {
            // finished is set at the very end of run, so this join returns almost at once.
            sender_.join();
        } else {
            // Never holds the exit up longer; the sender works only on the shared state.
            sender_.detach();
        }
    }
    if (!ended) {
        state_->say("the sender did not end in time at shutdown");
    }
}

bool PostHogClient::sender_ended() const
{
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

// Stays true after shutdown.
bool PostHogClient::initialized() const
{
    std::lock_guard lock(state_->mutex);
    return state_->initialized;
}

void PostHogClient::set_debug(bool enabled)
{
    std::lock_guard lock(state_->mutex);
    state_->debug = enabled;
}

PostHogStats PostHogClient::stats() const
{
    std::lock_guard lock(state_->mutex);
    return state_->stats;
}

// Does not request a flush, so a partial batch first waits out its interval. Before initialization
// the queue is empty and this returns true at once.
bool PostHogClient::wait_until_idle(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(state_->mutex);
    return state_->idle.wait_for(
        lock, timeout, [this] { return state_->finished || (state_->queue.empty() && state_->in_flight == 0); });
}

} // namespace orvane
