#pragma once

#include "core/crawl/crawl_mode.h"

#include <QNetworkProxy>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::audit {

inline constexpr int EXIT_AUDITED = 0;
inline constexpr int EXIT_USAGE = 1;
inline constexpr int EXIT_REFUSED = 2;
inline constexpr int EXIT_NO_RESULT = 3;
inline constexpr int EXIT_DISALLOWED = 4;
inline constexpr int EXIT_GATE = 5;
/// The cloud workspace: nobody signed in for --sync, --login refused, or an audit not stored.
inline constexpr int EXIT_CLOUD = 6;

enum class OutputFormat { jsonl, junit };

/// The command line of one run; options override the user's settings for this run only.
struct RunOptions {
    QString url;
    CrawlMode mode = CrawlMode::SinglePage;
    std::optional<int> concurrency;
    std::optional<int> timeout_ms;
    bool ignore_robots = false;
    std::optional<QString> user_agent;
    QString chromium;
    QStringList chromium_flags;
    bool demo = false;
    /// The route of the robots.txt requests (the demo's server); unset: the system's.
    std::optional<QNetworkProxy> robots_proxy;
    /// The lowest severity band that fails the run: "critical", "high", "medium" or "low".
    QString fail_on;
    OutputFormat format = OutputFormat::jsonl;
    /// Where the JSON lines or the JUnit report go instead of standard output.
    QString output;
    /// A list of sites audited in turn into `out_dir`, one result file per site.
    QString sites_file;
    QString out_dir;
    bool resume = false;
    /// "I/N" or "auto".
    QString shard;
    std::optional<int> shards;
    bool robots_check = false;
    /// Store each site's audit in the signed-in user's cloud workspace.
    bool sync = false;
    /// Ask for e-mail and password on the terminal and keep the login.
    bool login = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

/// Reads the arguments (the program name first); false with a message on bad usage.
bool parse_arguments(const QStringList& arguments, RunOptions& options, QString& error);

/// Runs what the options ask for and returns the process exit code.
int run(const RunOptions& options);

} // namespace orvane::audit
