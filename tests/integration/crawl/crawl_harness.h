#pragma once

#include "core/crawl/crawler.h"
#include "core/crawl/scan_worker.h"
#include "loopback_site_server.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

using Json = nlohmann::ordered_json;

/**
 * Sends Chromium's profiles to a private temporary folder for the whole test binary, so that a test
 * can tell which Chromium processes and profile folders its own crawls left behind.
 */
class CrawlEnvironment : public ::testing::Environment {
public:
    static CrawlEnvironment& get();

    void SetUp() override;
    void TearDown() override;

    QString temp_dir() const { return temp_->path(); }

private:
    std::unique_ptr<QTemporaryDir> temp_;
    std::optional<std::string> old_tmpdir_;
};

/// Live processes (zombies excluded) of every Chromium started with a profile in the private folder.
/// The Chromium executable of the test crawls.
QString test_chromium();
std::vector<int> chromium_processes();
/// The browser process itself among them (the one without a "--type=" flag).
std::optional<int> chromium_browser_process();
/// Expects that no Chromium process and no profile folder outlived the crawls of this test.
void expect_nothing_left_behind();

/**
 * A loopback server standing for a site and every vendor host. Chromium reaches it through
 * host-resolver rules, the robots.txt requests through the crawl's own proxy route (`overrides`). The
 * machine's proxy variables are cleared for the object's lifetime.
 */
class CrawlSite {
public:
    explicit CrawlSite(const std::filesystem::path& root, const std::string& site_host = {});

    LoopbackSiteServer& server() { return server_; }
    const LoopbackSiteServer& server() const { return server_; }
    /// Chromium, its host mapping and robots.txt on: what every test crawl starts from.
    CrawlOverrides overrides() const;
    /// The server as an HTTP proxy (it answers for any host).
    QNetworkProxy proxy() const;
    /// The environment of a runner process crawling this site: its robots.txt requests take the proxy
    /// that the environment names, as on a user's machine behind a proxy.
    QProcessEnvironment runner_environment() const;
    /// The runner's options for the test's Chromium with this site's flags (host mapping, proxy).
    QStringList runner_chromium_arguments() const;
    /// How often the server was asked for this host and path (query ignored).
    int count(const std::string& host, const std::string& path) const;
    /// How often any path containing `fragment` was asked for (any host).
    int count_containing(const std::string& fragment) const;

private:
    LoopbackSiteServer server_;
    ScopedEnv http_proxy_;
    ScopedEnv upper_http_proxy_;
    ScopedEnv no_proxy_;
    ScopedEnv upper_no_proxy_;
};

/// Everything one crawl reported, in the order it arrived on the test thread.
struct CrawlReport {
    std::vector<Json> results;
    std::vector<Json> errors;
    std::vector<Json> validations;
    /// The worker's `log_signal` lines.
    QStringList worker_lines;
    /// The logger's console lines of the crawl (all levels).
    QStringList log_lines;
    bool finished = false;
    /// Whether `finished_signal` was the last of the worker's signals.
    bool finished_last = true;
    bool validation_failed = false;
    std::chrono::milliseconds elapsed{0};

    std::vector<std::string> result_urls() const;
    /// The result whose `url` is this URL, or null.
    const Json* result_for(const std::string& url) const;
    int worker_lines_with(const QString& fragment) const;
    int log_lines_with(const QString& fragment) const;
};

struct CrawlRequest {
    QString url;
    CrawlMode mode = CrawlMode::FullSite;
    bool guest_mode = true;
    CrawlOverrides overrides;
    /// Called on the test thread before the worker starts.
    std::function<void(ScanWorker&)> before_start;
    /// Called on the test thread for each result as it arrives.
    std::function<void(ScanWorker&, const Json&)> on_result;
    /// A hang guard, not a speed target: a crawl still running then has failed.
    std::chrono::seconds deadline{180};
};

/// Runs one crawl through a `ScanWorker` exactly as the main window does and returns its reports.
CrawlReport run_crawl(const CrawlRequest& request);

/// Whether any network entry or finding of a result has a URL containing `fragment`.
bool result_mentions(const Json& result, const std::string& fragment);
/// The loader of the first finding whose URL contains `fragment`; empty when there is none.
std::string loader_of(const Json& result, const std::string& fragment);

/// The JSON lines of a runner's output, blank lines skipped.
inline std::vector<Json> json_lines(const QByteArray& text)
{
    std::vector<Json> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.push_back(Json::parse(line.toStdString()));
        }
    }
    return lines;
}

} // namespace orvane::test
