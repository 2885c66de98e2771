#pragma once

#include <httplib.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

/// One request the capture server received, its body decoded when it came gzip-compressed.
struct CapturedRequest {
    std::string path;
    std::string content_type;
    std::string content_encoding;
    std::string body;
    int answered = 0;
};

/**
 * A stand-in for the analytics service's capture API on 127.0.0.1: records every POST (plain and
 * gzip bodies) and answers with the statuses queued by the test, then 200. `set_delay` makes it a
 * slow service that holds each answer back.
 */
class CaptureServer {
public:
    CaptureServer()
    {
        server_.Post(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~CaptureServer()
    {
        stopping_ = true;
        server_.stop();
        thread_.join();
    }

    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    /// The next requests are answered with these statuses, in order; later ones with 200.
    void answer_with(std::vector<int> statuses)
    {
        std::lock_guard lock(mutex_);
        statuses_.insert(statuses_.end(), statuses.begin(), statuses.end());
    }

    void set_delay(std::chrono::milliseconds delay) { delay_ms_ = int(delay.count()); }

    std::vector<CapturedRequest> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    /// Every event of every batch body received, in arrival order.
    std::vector<nlohmann::json> events() const
    {
        std::vector<nlohmann::json> all;
        for (const auto& request : requests()) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            if (body.is_object() && body.contains("batch") && body["batch"].is_array()) {
                for (const auto& event : body["batch"]) {
                    all.push_back(event);
                }
            }
        }
        return all;
    }

    /// The events of the requests that were answered 2xx.
    std::vector<nlohmann::json> accepted_events() const
    {
        std::vector<nlohmann::json> all;
        for (const auto& request : requests()) {
            if (request.answered < 200 || request.answered >= 300) {
                continue;
            }
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            for (const auto& event : body.value("batch", nlohmann::json::array())) {
                all.push_back(event);
            }
        }
        return all;
    }

    static std::string gunzip(const std::string& data)
    {
        z_stream stream{};
        if (inflateInit2(&stream, 15 + 32) != Z_OK) {
            return {};
        }
        std::string out;
        char buffer[16384];
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = uInt(data.size());
        int result = Z_OK;
        while (result == Z_OK) {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = inflate(&stream, Z_NO_FLUSH);
            out.append(buffer, sizeof buffer - stream.avail_out);
        }
        inflateEnd(&stream);
        return result == Z_STREAM_END ? out : std::string();
    }

private:
    void handle(const httplib::Request& request, httplib::Response& response)
    {
        for (int waited = 0; waited < delay_ms_ && !stopping_; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        CapturedRequest captured;
        captured.path = request.path;
        captured.content_type = request.get_header_value("Content-Type");
        captured.content_encoding = request.get_header_value("Content-Encoding");
        // The server library may already have inflated the body; only raw gzip bytes need it here.
        const bool gzip_bytes = request.body.size() > 2 && request.body[0] == '\x1f' && request.body[1] == '\x8b';
        captured.body = gzip_bytes ? gunzip(request.body) : request.body;
        int status = 200;
        {
            std::lock_guard lock(mutex_);
            if (!statuses_.empty()) {
                status = statuses_.front();
                statuses_.pop_front();
            }
            captured.answered = status;
            requests_.push_back(std::move(captured));
        }
        response.status = status;
        response.set_content(status == 200 ? R"({"status": 1})" : R"({"error": "test"})", "application/json");
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> delay_ms_{0};
    mutable std::mutex mutex_;
    std::deque<int> statuses_;
    std::vector<CapturedRequest> requests_;
};

} // namespace orvane::test
