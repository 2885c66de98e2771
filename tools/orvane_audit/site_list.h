#pragma once

#include <nlohmann/json.hpp>

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <vector>

namespace orvane::audit {

/// One site of a sites file.
struct SiteEntry {
    /// Position among the file's sites (comments and blank lines do not count): what shards split.
    int index = 0;
    /// The file's line number, for messages.
    int line = 0;
    QString url;
    /// The result file's name in the output folder: "<host>.jsonl", made unique within the list.
    QString file_name;
};

/// Reads a sites file: one http(s) URL per line; blank lines and lines starting with "#" are
/// skipped, as is anything after " #" on a line. False with a message naming the line otherwise.
bool read_sites(const QString& path, std::vector<SiteEntry>& sites, QString& error);

/// The part of a sites list one process audits: the sites whose index modulo `count` is `index`.
struct Shard {
    int index = 0;
    int count = 1;
};

/// "I/N" with 0 <= I < N.
std::optional<Shard> parse_shard(const QString& text);

/**
 * `--shard auto`: the shard a scheduler assigned through the environment. A Kubernetes Indexed
 * Job gives `JOB_COMPLETION_INDEX` (0-based) and the count comes from `--shards`; GitLab's parallel
 * jobs give `CI_NODE_INDEX` (1-based) and `CI_NODE_TOTAL`. Without either, the whole list is one
 * shard. False with a message when the environment is inconsistent.
 */
bool auto_shard(const QProcessEnvironment& environment, std::optional<int> shards, Shard& shard, QString& error);

std::vector<SiteEntry> shard_sites(const std::vector<SiteEntry>& sites, Shard shard);

/// The closing line of a site's result file: what `--resume` reads back.
std::optional<nlohmann::ordered_json> read_outcome(const QString& path);

/// Whether a site's exit code means it was audited (a tripped gate included): only such result
/// files are complete, so a resumed run tries the others again.
bool audited_exit(int exit_code);

} // namespace orvane::audit
