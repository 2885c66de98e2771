#pragma once

#include <optional>
#include <string>

namespace orvane {

/// Outcome of a plain HTTP GET made outside the browser.
struct HttpFetchResult {
    /// Final status after redirects; empty when no response arrived (see `error`).
    std::optional<int> status;
    std::string body;
    /// The URL that produced the final response.
    std::string final_url;
    /// Why no response arrived: connection refused, name lookup failure, TLS error, too many redirects.
    std::string error;
};

/**
 * Blocking GET of an http or https URL, following up to 10 redirects. Honours the standard proxy
 * environment variables (`http_proxy`, `https_proxy`, `no_proxy` and their upper-case forms), as
 * users behind corporate proxies expect. Call it from a pool thread, never from an event loop.
 */
HttpFetchResult http_get(const std::string& url, const std::string& user_agent, int timeout_ms = 10000);

/// The proxy ("host:port" form parsed into parts) to use for a URL, from the environment.
struct ProxyChoice {
    std::string host;
    int port = 0;
};
std::optional<ProxyChoice> proxy_for_url(const std::string& scheme, const std::string& host);

} // namespace orvane
