#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace orvane {

/// One request as the server saw it.
struct ServedRequest {
    std::string method;
    std::string host;  ///< Host header without the port, lower case
    std::string path;  ///< path without the query
    std::string query; ///< query without "?"
    std::string user_agent;
    bool tls = false;
};

/**
 * Serves a folder of site files to Chromium and to our own HTTP client on 127.0.0.1, for the demo
 * audit and the crawl tests.
 *
 * Every host name is sent here (see `host_resolver_rules`), so one server stands for the site and
 * for every vendor: a request for host H and path P is answered from "vendor/H/P" when that file
 * exists, else from the site's own "P" ("index.html" for folders). Plain HTTP and TLS (with a
 * throw-away certificate, for hosts Chromium always upgrades to https) listen on two ports.
 * Requests whose target is an absolute URL (as sent through an HTTP proxy) are understood too.
 */
class LoopbackSiteServer {
public:
    /// Answers a request itself when it returns true (set the response), else the files do.
    using Handler = std::function<bool(const ServedRequest&, httplib::Response&)>;

    explicit LoopbackSiteServer(std::filesystem::path root);
    ~LoopbackSiteServer();
    LoopbackSiteServer(const LoopbackSiteServer&) = delete;
    LoopbackSiteServer& operator=(const LoopbackSiteServer&) = delete;

    /// Binds both ports and starts serving; false when a port could not be bound.
    bool start();
    void stop();

    int http_port() const { return http_port_; }
    int https_port() const { return https_port_; }

    /// Chromium's --host-resolver-rules value sending every host to this server.
    std::string host_resolver_rules() const;
    /// The value for http_proxy so that our own HTTP client reaches this server for any host.
    std::string proxy_url() const;

    void set_handler(Handler handler);
    /// The site's own host: a path missing there is a 404, while a missing path on any other host
    /// (a vendor beacon, Chromium's own background traffic) is answered 204 No Content.
    void set_site_host(std::string host);
    std::vector<ServedRequest> requests() const;
    void clear_requests();

    /// True while the server runs; long-running handlers poll it so `stop` never waits for them.
    bool serving() const;

private:
    void handle(const httplib::Request& request, httplib::Response& response, bool tls);

    struct Servers;
    std::filesystem::path root_;
    std::unique_ptr<Servers> servers_;
    int http_port_ = 0;
    int https_port_ = 0;
    mutable std::mutex mutex_;
    Handler handler_;
    std::string site_host_;
    std::vector<ServedRequest> requests_;
};

} // namespace orvane
