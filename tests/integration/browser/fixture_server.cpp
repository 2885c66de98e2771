/*
 * Serves fixture files and special routes over loopback HTTP and keeps a record of the requests it
 * gets. The constructor registers the routes, binds a free port and starts the listening thread;
 * handlers run on pool threads and record the request before they answer. One mutex guards the
 * record and the stall state, as tests read and clear from their own thread. A stalled handler
 * sleeps on the condition variable until the tests release it, the server stops or a minute
 * passes.
 */
#include "fixture_server.h"

#include "support/test_support.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>

namespace orvane::test {

namespace {

std::string content_type_for(const std::filesystem::path& path)
{
    const std::string ext = path.extension().string();
    if (ext == ".html") {
        return "text/html; charset=utf-8";
    }
    if (ext == ".js") {
        return "application/javascript";
    }
    if (ext == ".gif") {
        return "image/gif";
    }
    return "text/plain";
}

} // namespace

FixtureServer::FixtureServer()
{
    // Chromium keeps several connections open per host, and stalled responses hold a thread each.
    server_.new_task_queue = [] {
        return new httplib::ThreadPool(48);
    };
    // Idle connections give up their pool thread after two seconds.
    server_.set_keep_alive_timeout(2);

    server_.Get("/echo", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) {
            headers[name] = value;
        }
        response.set_content(headers.dump(), "application/json");
    });
    server_.Get("/set-cookie", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        response.set_header("Set-Cookie", "session=abc; Path=/");
        response.set_content("<p>cookie set</p>", "text/html");
    });
    server_.Get("/stall-headers", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        stall();
        response.status = 503;
    });
    server_.Get("/stall-body", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        // The provider is called again until done: at offset 0 it sends the opening HTML, on the
        // next call it stalls, then ends the body.
        response.set_chunked_content_provider("text/html", [this](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
                const std::string start = "<!doctype html><html><body><p>start</p>";
                sink.write(start.data(), start.size());
                return true;
            }
            stall();
            sink.done();
            return true;
        });
    });
    server_.Get("/download", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        response.set_header("Content-Disposition", "attachment; filename=\"report-download.bin\"");
        response.set_content(std::string(4096, 'd'), "application/octet-stream");
    });
    server_.Get(R"(/status/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        response.status = std::stoi(request.matches[1]);
        response.set_content("<p>status page</p>", "text/html");
    });
    // Registered last, since routes are tried in order and this pattern matches the others' paths
    // too.
    server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
        record(request);
        const std::string name = request.matches[1];
        const auto path = fixture_path("browser/" + name);
        // Empty names, paths with ".." and directories get 404 like missing files.
        if (name.empty() || name.find("..") != std::string::npos || !std::filesystem::is_regular_file(path)) {
            response.status = 404;
            response.set_content("<p>not found</p>", "text/html");
            return;
        }
        response.set_content(read_text(path), content_type_for(path).c_str());
    });

    // Bound before the thread starts, so that port_ is set when the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

FixtureServer::~FixtureServer()
{
    stop();
}

std::string FixtureServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<FixtureServer::Request> FixtureServer::requests(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    std::vector<Request> matching;
    for (const auto& request : requests_) {
        // The recorded path has no query: "/echo?from=promise" is found under "/echo".
        if (request.path == path) {
            matching.push_back(request);
        }
    }
    return matching;
}

void FixtureServer::clear_requests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void FixtureServer::record(const httplib::Request& request)
{
    // Header names are lower-cased so tests can look them up in one spelling; of repeated headers
    // the last value stays.
    Request seen{request.path, {}};
    for (const auto& [name, value] : request.headers) {
        std::string lower = name;
        for (auto& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        seen.headers[lower] = value;
    }
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(seen));
}

void FixtureServer::stall()
{
    std::unique_lock lock(mutex_);
    // Waits for a change, not a value: a stall begun at generation 3 ends when a release makes it
    // 4, and one begun after that waits for the next.
    const auto generation = generation_;
    released_.wait_for(lock, std::chrono::seconds(60), [&] { return stopping_ || generation_ != generation; });
}

void FixtureServer::release_stalls()
{
    {
        std::lock_guard lock(mutex_);
        ++generation_;
    }
    released_.notify_all();
}

void FixtureServer::stop()
{
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit stop, returns here.
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    // Stalled handlers must wake first, with the mutex free, or the join would wait for their time
    // limit.
    released_.notify_all();
    server_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace orvane::test
