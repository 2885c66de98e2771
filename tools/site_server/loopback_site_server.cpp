/*
 * Runs a plain and a TLS httplib server on loopback ports picked by the system, both feeding one
 * request routine. That routine works out host, path and query, logs the request, offers it to the
 * caller's handler and then looks for a file under the root. It runs on many pool threads at once,
 * so the handler, the site host and the request log are shared under one mutex. The ports are
 * known after start() succeeds, so the resolver rules and the proxy URL must be asked for after
 * it.
 */
#include "loopback_site_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/socket.h>

namespace orvane {

namespace {

// The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string content_type_for(const std::filesystem::path& path)
{
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "application/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
    };
    if (!path.has_extension()) {
        return "application/javascript"; // vendor script paths such as "gtag/js"
    }
    // The lookup ignores case, so "LOGO.PNG" is still image/png.
    const auto it = types.find(lower(path.extension().string()));
    return it == types.end() ? "application/octet-stream" : it->second;
}

/// A self-signed certificate for any host name; Chromium is told to ignore certificate errors.
struct ThrowAwayCertificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;

    ThrowAwayCertificate()
    {
        key = EVP_EC_gen("prime256v1");
        cert = X509_new();
        // Either pointer may be null here; the destructor copes, because OpenSSL's free functions
        // accept null.
        if (!key || !cert) {
            return;
        }
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from an hour ago, so a slightly differing clock does not make it "not yet valid",
        // until seven days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                                   -1, 0);
        // Issuer equal to subject is what makes it self-signed. Signing comes last because the
        // signature covers the fields set above.
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~ThrowAwayCertificate()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    ThrowAwayCertificate(const ThrowAwayCertificate&) = delete;
    ThrowAwayCertificate& operator=(const ThrowAwayCertificate&) = delete;
};

} // namespace

// Kept out of the header so that its users need neither httplib nor OpenSSL. Both threads must be
// joined before this is destroyed, as destroying a joinable std::thread ends the program.
struct LoopbackSiteServer::Servers {
    ThrowAwayCertificate certificate;
    httplib::Server http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread http_thread;
    std::thread https_thread;
    // Atomic because handlers read it through serving() on pool threads while stop() clears it.
    std::atomic<bool> running = false;
    // Filled by the socket options callback while binding, so that start() can reach the sockets
    // and raise their backlog.
    std::vector<socket_t> listening;
};

LoopbackSiteServer::LoopbackSiteServer(std::filesystem::path root)
    : root_(std::move(root)), servers_(std::make_unique<Servers>())
{}

LoopbackSiteServer::~LoopbackSiteServer()
{
    stop();
}

bool LoopbackSiteServer::start()
{
    auto& s = *servers_;
    s.https = std::make_unique<httplib::SSLServer>(s.certificate.cert, s.certificate.key);
    for (httplib::Server* server : {&s.http, static_cast<httplib::Server*>(s.https.get())}) {
        const bool tls = server != &s.http;
        // Chromium keeps several connections open per host; one thread per connection needs room.
        server->new_task_queue = [] {
            return new httplib::ThreadPool(128);
        };
        // Chromium connects ahead of need and may leave a fresh connection unused for seconds while
        // its requests queue behind busy ones (six per host); closing it after 2 s idle made those
        // requests fail with net::ERR_SOCKET_NOT_CONNECTED, which Chromium does not retry on a
        // connection it never used.
        server->set_keep_alive_timeout(30);
        // A page firing thousands of requests would otherwise churn through a new connection every
        // five requests.
        server->set_keep_alive_max_count(1000);
        // Setting a callback replaces the library's own, so the default options are applied by
        // hand before the socket is noted.
        server->set_socket_options([&s](socket_t sock) {
            httplib::default_socket_options(sock);
            s.listening.push_back(sock);
        });
        // Handled ends httplib's routing, so handle() decides the answer. `tls` is captured by
        // value because it ends with this loop pass.
        server->set_pre_routing_handler([this, tls](const httplib::Request& request, httplib::Response& response) {
            handle(request, response, tls);
            return httplib::Server::HandlerResponse::Handled;
        });
    }
    http_port_ = s.http.bind_to_any_port("127.0.0.1");
    https_port_ = s.https->is_valid() ? s.https->bind_to_any_port("127.0.0.1") : -1;
    // No thread has started yet and `running` is still false, so a later stop() returns at once.
    if (http_port_ <= 0 || https_port_ <= 0) {
        return false;
    }
    // The library listens with a backlog of 5: a burst of new connections (ten pages opening at
    // once, each with its vendors) overflows it and Chromium sees connections fail.
    for (const socket_t sock : s.listening) {
        ::listen(sock, SOMAXCONN);
    }
    // Set before the threads start, so a handler polling serving() during the very first request
    // already sees true.
    s.running = true;
    s.http_thread = std::thread([&s] { s.http.listen_after_bind(); });
    s.https_thread = std::thread([&s] { s.https->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, leaving the loop running for ever.
    while (!s.http.is_running() || !s.https->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void LoopbackSiteServer::stop()
{
    auto& s = *servers_;
    // The exchange lets one caller through and makes repeated calls harmless. It also clears the
    // flag before the joins, which is what releases handlers that poll serving().
    if (!s.running.exchange(false)) {
        return;
    }
    s.http.stop();
    s.https->stop();
    s.http_thread.join();
    s.https_thread.join();
}

bool LoopbackSiteServer::serving() const
{
    return servers_->running;
}

std::string LoopbackSiteServer::host_resolver_rules() const
{
    return "MAP *:443 127.0.0.1:" + std::to_string(https_port_) + ", MAP * 127.0.0.1:" + std::to_string(http_port_);
}

std::string LoopbackSiteServer::proxy_url() const
{
    return "http://127.0.0.1:" + std::to_string(http_port_);
}

void LoopbackSiteServer::set_site_host(std::string host)
{
    std::lock_guard lock(mutex_);
    // Lower case like ServedRequest::host, since handle() compares the two exactly.
    site_host_ = lower(std::move(host));
}

void LoopbackSiteServer::set_handler(Handler handler)
{
    std::lock_guard lock(mutex_);
    // Takes effect for requests that have not copied the handler yet; one already in progress may
    // still be running the old one.
    handler_ = std::move(handler);
}

std::vector<ServedRequest> LoopbackSiteServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackSiteServer::clear_requests()
{
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void LoopbackSiteServer::handle(const httplib::Request& request, httplib::Response& response, bool tls)
{
    ServedRequest served;
    served.method = request.method;
    served.tls = tls;
    served.user_agent = request.get_header_value("User-Agent");
    std::string target = request.path;
    std::string host = request.get_header_value("Host");
    // Absolute targets arrive through an HTTP proxy: "http://host[:port]/path".
    for (const char* scheme : {"http://", "https://"}) {
        if (target.rfind(scheme, 0) == 0) {
            const auto rest = target.substr(std::strlen(scheme));
            const auto slash = rest.find('/');
            host = rest.substr(0, slash);
            target = slash == std::string::npos ? "/" : rest.substr(slash);
        }
    }
    // A "]" marks an IPv6 literal, whose last colon may lie inside the address, so "[::1]" is left
    // whole.
    if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos) {
        host.erase(colon);
    }
    served.host = lower(host);
    served.path = target.substr(0, target.find('?'));
    if (const auto q = target.find('?'); q != std::string::npos) {
        served.query = target.substr(q + 1);
    } else {
        // httplib has already moved the query into decoded parameters, so this is a rebuilt text:
        // "b=x%20y" is recorded as "b=x y".
        std::string query;
        for (const auto& [name, value] : request.params) {
            query += (query.empty() ? "" : "&") + name + "=" + value;
        }
        served.query = query;
    }

    Handler handler;
    std::string site_host;
    {
        // The lock covers just the logging and the copies. Holding it during the handler would
        // make requests queue behind a slow one, and deadlock a handler that calls requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(served);
        handler = handler_;
        site_host = site_host_;
    }
    if (handler && handler(served, response)) {
        return;
    }

    // Never serve anything outside the root: reject ".." segments outright.
    const std::filesystem::path relative = std::filesystem::path(served.path).relative_path();
    for (const auto& part : relative) {
        if (part == "..") {
            response.status = 400;
            return;
        }
    }
    // `relative` has no leading slash; joining an absolute path with "/" would discard root_
    // altogether.
    std::vector<std::filesystem::path> candidates = {root_ / "vendor" / served.host / relative};
    // Once a site host is set, other hosts get vendor files alone; with none set, every host falls
    // back to the site's files.
    if (site_host.empty() || served.host == site_host) {
        candidates.push_back(root_ / relative);
    }
    for (auto candidate : candidates) {
        if (std::filesystem::is_directory(candidate)) {
            candidate /= "index.html";
        }
        if (!std::filesystem::is_regular_file(candidate)) {
            // Lets addresses without an extension work: "/about" is answered from "about.html".
            const auto with_html = std::filesystem::path(candidate.string() + ".html");
            if (!std::filesystem::is_regular_file(with_html)) {
                continue;
            }
            candidate = with_html;
        }
        std::ifstream in(candidate, std::ios::binary);
        std::stringstream body;
        body << in.rdbuf();
        response.status = 200;
        // The type comes from the file found, not the path asked for, so "/about" is sent as HTML
        // rather than as an extensionless script.
        response.set_content(body.str(), content_type_for(candidate));
        return;
    }
    if (!site_host.empty() && served.host != site_host) {
        response.status = 204;
        return;
    }
    response.status = 404;
    response.set_content("Not found", "text/plain");
}

} // namespace orvane
