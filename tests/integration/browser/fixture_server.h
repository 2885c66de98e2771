#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

/**
 * A loopback HTTP server for the browser tests: the fixture pages of tests/fixtures/browser plus a
 * few dynamic routes.
 *
 *   /echo            the request headers as JSON (and recorded for `requests`)
 *   /set-cookie      sets "session=abc"
 *   /stall-headers   never answers
 *   /stall-body      sends the start of an HTML body, then nothing more
 *   /download        a file sent as an attachment
 *   /status/<n>      an empty page with that status
 *   anything else    the fixture file of that name, or 404
 *
 * Stalled responses are held until `release_stalls` (each test's tear-down) or `stop`.
 */
class FixtureServer {
public:
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;
    };

    FixtureServer();
    ~FixtureServer();
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }
    /// "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    /// Requests seen so far for a path (in order).
    std::vector<Request> requests(const std::string& path) const;
    void clear_requests();
    void release_stalls();
    void stop();

private:
    void stall();
    void record(const httplib::Request& request);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<Request> requests_;
};

} // namespace orvane::test
