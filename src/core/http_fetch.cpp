/*
 * Fetches a URL with a blocking GET that walks redirects itself, one httplib client per hop. Each
 * hop checks the scheme, asks the environment for a proxy that suits that scheme and host, sends
 * the request, then either moves on to the redirect target or returns the response. No state is
 * kept between calls, and the proxy variables are read again for each hop.
 */
#include "core/http_fetch.h"

#include <httplib.h>

#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace orvane {

namespace {

// The lower-case name wins, and a variable set to an empty string counts as unset.
std::string env_value(const char* lower, const char* upper)
{
    if (const char* value = std::getenv(lower); value && *value) {
        return value;
    }
    if (const char* value = std::getenv(upper); value && *value) {
        return value;
    }
    return {};
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

/// `no_proxy` entries: "*", host names (matching the host and its subdomains, with or without a
/// leading "."), optionally with a port, which is ignored here.
bool bypasses_proxy(const std::string& host)
{
    const std::string list = env_value("no_proxy", "NO_PROXY");
    std::size_t start = 0;
    while (start <= list.size()) {
        // The last entry has no comma, so its end is clamped to the list's size; `start` then
        // passes the size and ends the loop. In "a.com, .b.org:8080" the second entry is cut down
        // to "b.org", which matches "b.org" and "x.b.org".
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string entry = lowered(list.substr(start, comma - start));
        start = comma + 1;
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (entry.empty()) {
            continue;
        }
        if (entry == "*") {
            return true;
        }
        if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos) {
            entry.erase(colon);
        }
        if (entry.front() == '.') {
            entry.erase(0, 1);
        }
        // The added dot keeps "b.org" from matching "ab.org".
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<ProxyChoice> proxy_for_url(const std::string& scheme, const std::string& host)
{
    const std::string proxy =
        scheme == "https" ? env_value("https_proxy", "HTTPS_PROXY") : env_value("http_proxy", "HTTP_PROXY");
    if (proxy.empty() || bypasses_proxy(lowered(host))) {
        return std::nullopt;
    }
    // `fromUserInput` also takes a value without a scheme, such as "proxy.local:3128".
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(proxy));
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    return ProxyChoice{url.host().toStdString(), url.port(url.scheme() == QLatin1String("https") ? 443 : 80)};
}

HttpFetchResult http_get(const std::string& url, const std::string& user_agent, int timeout_ms)
{
    HttpFetchResult result;
    QUrl current(QString::fromStdString(url));
    for (int hop = 0; hop <= 10; ++hop) {
        const std::string scheme = current.scheme().toLower().toStdString();
        if ((scheme != "http" && scheme != "https") || current.host().isEmpty()) {
            result.error = "Unsupported URL: " + current.toString().toStdString();
            return result;
        }
        const std::string host = current.host().toStdString();
        const int port = current.port(scheme == "https" ? 443 : 80);
        httplib::Client client(scheme + "://" + host + ":" + std::to_string(port));
        // The limits hold for each connection, read and write of each hop, so a whole call can
        // last longer than `timeout_ms`.
        client.set_connection_timeout(std::chrono::milliseconds(timeout_ms));
        client.set_read_timeout(std::chrono::milliseconds(timeout_ms));
        client.set_write_timeout(std::chrono::milliseconds(timeout_ms));
        // The loop follows redirects itself, since another host or scheme may need another proxy.
        client.set_follow_location(false);
        if (const auto proxy = proxy_for_url(scheme, host)) {
            client.set_proxy(proxy->host, proxy->port);
        }
        std::string target = current.path(QUrl::FullyEncoded).toStdString();
        if (target.empty()) {
            target = "/";
        }
        if (current.hasQuery()) {
            target += "?" + current.query(QUrl::FullyEncoded).toStdString();
        }
        const httplib::Headers headers = {{"User-Agent", user_agent}, {"Accept", "text/plain, */*"}};
        const auto response = client.Get(target, headers);
        if (!response) {
            result.error = httplib::to_string(response.error());
            return result;
        }
        result.final_url = current.toString(QUrl::FullyEncoded).toStdString();
        const int status = response->status;
        // A 304, or a 3xx without `Location`, is a final answer and is returned with its status. A
        // relative target takes its scheme and host from the current URL.
        if (status >= 300 && status < 400 && status != 304 && response->has_header("Location")) {
            current = current.resolved(QUrl(QString::fromStdString(response->get_header_value("Location"))));
            continue;
        }
        result.status = status;
        result.body = response->body;
        return result;
    }
    // Hops 0 to 10 make eleven requests, so the eleventh redirect ends here.
    result.error = "Too many redirects";
    return result;
}

} // namespace orvane
