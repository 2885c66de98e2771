/*
 * Answers update checks and installer downloads on a loopback port, with good responses and with
 * chosen failures. The constructor registers the handlers, fills the installer body, then binds
 * and starts the listening thread, returning only once the server runs. Handlers that hold a
 * request open wait on a condition variable, which the destructor triggers before it stops the
 * server and joins the thread. One mutex guards both that signal and the request counts.
 */
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace orvane::test {

/**
 * A stand-in for the web application's version document and the installer storage on 127.0.0.1.
 *
 * Version documents: /newer, /equal, /older, /no-latest, /invalid, /not-object, /server-error,
 * /half-emoji (a changelog line cut inside an emoji) and /hang (never answers until the server
 * stops). Installers: /installer (with Content-Length), /installer-chunked (without),
 * /installer-short (announces more than it sends), /installer-missing (404) and /installer-stall
 * (sends a little, then nothing).
 */
class UpdateServer {
public:
    // 3,145,851 bytes, a multiple of neither 50,000 nor 65,536, so a transfer in such pieces ends
    // with a short one.
    static constexpr std::size_t INSTALLER_SIZE = 3 * 1024 * 1024 + 123;

    UpdateServer()
    {
        document("/newer", R"({"latest": "0.10.0", "changelog": ["Faster crawls", "<b>Bold</b> fix"],)"
                           R"( "downloadUrl": "https://downloads.example/Setup-0.10.0.exe",)"
                           R"( "portableUrl": "https://downloads.example/Portable-0.10.0.zip", "other": 1})");
        document("/equal", R"({"latest": "0.9.0"})");
        document("/older", R"({"latest": "0.8.5", "downloadUrl": "https://downloads.example/Setup-0.8.5.exe"})");
        document("/no-latest", R"({"changelog": ["x"], "downloadUrl": "https://downloads.example/x.exe"})");
        document("/invalid", R"({"latest": "0.10.0",)");
        document("/not-object", R"(["0.10.0"])");
        document("/bad-version", R"({"latest": "ten"})");
        document("/half-emoji", R"({"latest": "0.10.0", "changelog": ["Faster crawls \ud83d"], "other": 2})");
        // The body is a valid version document on purpose: a client that ignored the status would
        // report 9.9.9.
        server_.Get("/server-error", [](const httplib::Request&, httplib::Response& response) {
            response.status = 500;
            response.set_content(R"({"latest": "9.9.9"})", "application/json");
        });
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& response) {
            // The wait releases the mutex, so other handlers can still count requests meanwhile.
            // The 60 s limit bounds the wait if nobody stops the server.
            std::unique_lock lock(mutex_);
            stopped_cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_.load(); });
            response.status = 200;
        });

        installer_.resize(INSTALLER_SIZE);
        for (std::size_t i = 0; i < installer_.size(); ++i) {
            // The i / 8192 term shifts the letters in each block: byte 0 is A, byte 1 is H, and
            // byte 8192 is P where it would otherwise be O. Misplaced data therefore tends to show
            // in a comparison.
            installer_[i] = char('A' + (i * 7 + i / 8192) % 26);
        }
        server_.Get("/installer", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(installer_, "application/octet-stream");
        });
        server_.Get("/installer-chunked", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                    // Sends 62 pieces of 50,000 bytes and a last one of 45,851; done() then ends
                    // the body, as no length was announced.
                    const std::size_t n = std::min<std::size_t>(50000, installer_.size() - offset);
                    sink.write(installer_.data() + offset, n);
                    if (offset + n == installer_.size()) {
                        sink.done();
                    }
                    return true;
                });
        });
        server_.Get("/installer-short", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(installer_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              // Half is 1,572,925 bytes. After 24 pieces of 65,536
                                              // the offset is 1,572,864, still below it, so a 25th
                                              // goes out and the transfer breaks at 1,638,400.
                                              if (offset >= installer_.size() / 2) {
                                                  return false; // the connection drops half-way
                                              }
                                              sink.write(installer_.data() + offset, 65536);
                                              return true;
                                          });
        });
        server_.Get("/installer-missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server_.Get("/installer-stall", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(installer_.size(), "application/octet-stream",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              // The first call sends 1,000 bytes of the announced
                                              // length. The next one starts at offset 1,000 and
                                              // blocks until the server stops, then returns false
                                              // to end the transfer.
                                              if (offset == 0) {
                                                  sink.write(installer_.data(), 1000);
                                                  return true;
                                              }
                                              std::unique_lock lock(mutex_);
                                              stopped_cv_.wait_for(lock, std::chrono::seconds(60),
                                                                   [this] { return stopping_.load(); });
                                              return false;
                                          });
        });
        // One request per connection: stopping the server never waits for an idle keep-alive client.
        server_.set_keep_alive_max_count(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Without this wait an early destructor could call stop() before the server was listening,
        // where it has no effect, and join() would hang.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~UpdateServer()
    {
        {
            // The flag is set under the mutex so that a handler cannot check it, miss the
            // notification and then sleep. Waking the handlers comes before stop() and join(),
            // because the listening thread ends only after its workers have finished.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        stopped_cv_.notify_all();
        server_.stop();
        thread_.join();
    }

    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& installer() const { return installer_; }
    // Counts only paths registered through document(); others, such as /hang and the installers,
    // read as 0.
    int hits(const std::string& path) const
    {
        std::lock_guard lock(mutex_);
        const auto found = hits_.find(path);
        return found == hits_.end() ? 0 : found->second;
    }

private:
    void document(const std::string& path, std::string body)
    {
        // The handler keeps its own copies of path and body, since it outlives this call. The
        // count rises before the answer is sent, so a client that has its response already finds
        // it in hits().
        server_.Get(path, [this, path, body](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard lock(mutex_);
                ++hits_[path];
            }
            response.set_content(body, "application/json");
        });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string installer_;
    // Mutable so that hits() can lock it while const.
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    std::atomic<bool> stopping_{false};
    std::map<std::string, int> hits_;
};

} // namespace orvane::test
