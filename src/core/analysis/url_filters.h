#pragma once

#include "core/log_level.h"

#include <functional>
#include <string>
#include <string_view>

namespace orvane {

/**
 * Receives the diagnostic lines of the pure URL and page functions (message, level). The crawl
 * engine routes them to the logger; an empty sink drops them, so the functions stay free of I/O.
 */
using LogSink = std::function<void(std::string_view message, LogLevel level)>;

/// The host of a URL with any port ("host:port"), without user information; empty when the URL
/// names no host (no "//" authority).
std::string_view url_host_part(std::string_view url);

/// The crawl's same-site key: the URL's host part lower-cased, with every "www." removed.
std::string base_domain(std::string_view url);

/// Whether the URL is a collection or advertising endpoint rather than a page (never crawled and
/// never kept as a page's URL).
bool _is_network_endpoint(std::string_view url, const LogSink& log = {});

/// Whether a discovered link is a file download, a noise URL or an infrastructure URL.
bool _should_skip_crawl_url(std::string_view url, const LogSink& log = {});

} // namespace orvane
