/*
 * Turns a sites file into a list of entries, picks the share that one process audits, and reads
 * back how an earlier run of a site ended. Indexes and result file names are settled over the
 * whole list before shard_sites filters it, so processes given the same file agree on both. A
 * shard comes from parse_shard or auto_shard, which both ensure 0 <= index < count, the range
 * shard_sites depends on.
 */
#include "site_list.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

namespace orvane::audit {

namespace {

/// Only letters, digits, dots and hyphens reach a file name: a host is never a path.
QString file_stem(const QUrl& url)
{
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (url.port() > 0) {
        host += QStringLiteral("_%1").arg(url.port());
    }
    static const QRegularExpression unsafe(QStringLiteral("[^a-z0-9._-]"));
    host.replace(unsafe, QStringLiteral("_"));
    while (host.startsWith(QLatin1Char('.'))) {
        host.remove(0, 1);
    }
    return host.isEmpty() ? QStringLiteral("site") : host;
}

// Surrounding spaces are allowed; empty text, trailing letters or a number too big for an int give
// nothing rather than 0.
std::optional<int> whole_number(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

bool read_sites(const QString& path, std::vector<SiteEntry>& sites, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read the sites file %1: %2").arg(path, file.errorString());
        return false;
    }
    // Cleared once the file is open: a file that cannot be opened leaves the caller's list as it
    // was, while a bad line leaves the entries read before it.
    sites.clear();
    QSet<QString> names;
    int line_number = 0;
    while (!file.atEnd()) {
        ++line_number;
        QString line = QString::fromUtf8(file.readLine());
        if (const qsizetype comment = line.indexOf(QLatin1String(" #")); comment >= 0) {
            line.truncate(comment);
        }
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const QUrl url(line, QUrl::StrictMode);
        if (!(line.startsWith(QLatin1String("http://")) || line.startsWith(QLatin1String("https://"))) ||
            !url.isValid() || url.host().isEmpty()) {
            error = QStringLiteral("%1:%2: not an http:// or https:// URL: %3").arg(path).arg(line_number).arg(line);
            return false;
        }
        SiteEntry entry;
        entry.index = static_cast<int>(sites.size());
        entry.line = line_number;
        entry.url = line;
        const QString stem = file_stem(url);
        QString name = stem + QStringLiteral(".jsonl");
        // URLs on one host share a stem: the second becomes "a.example-2.jsonl", the third
        // "a.example-3.jsonl".
        for (int n = 2; names.contains(name); ++n) {
            name = QStringLiteral("%1-%2.jsonl").arg(stem).arg(n);
        }
        names.insert(name);
        entry.file_name = name;
        sites.push_back(entry);
    }
    return true;
}

std::optional<Shard> parse_shard(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 2) {
        return std::nullopt;
    }
    const auto index = whole_number(parts[0]);
    const auto count = whole_number(parts[1]);
    if (!index || !count || *count < 1 || *index < 0 || *index >= *count) {
        return std::nullopt;
    }
    return Shard{*index, *count};
}

bool auto_shard(const QProcessEnvironment& environment, std::optional<int> shards, Shard& shard, QString& error)
{
    if (environment.contains(QStringLiteral("JOB_COMPLETION_INDEX"))) {
        const auto index = whole_number(environment.value(QStringLiteral("JOB_COMPLETION_INDEX")));
        if (!shards) {
            error = QStringLiteral("--shard auto with JOB_COMPLETION_INDEX needs --shards N (the Job's completions)");
            return false;
        }
        // The upper bound also refuses a shard count of zero or less, since no index from 0 up is
        // below it.
        if (!index || *index < 0 || *index >= *shards) {
            error = QStringLiteral("JOB_COMPLETION_INDEX must be a whole number from 0 to %1").arg(*shards - 1);
            return false;
        }
        shard = Shard{*index, *shards};
        return true;
    }
    // One variable is enough to enter here; the missing one reads as empty text and fails the
    // check below, instead of the whole list being audited on every node.
    if (environment.contains(QStringLiteral("CI_NODE_INDEX")) || environment.contains(QStringLiteral("CI_NODE_TOTAL"))) {
        const auto index = whole_number(environment.value(QStringLiteral("CI_NODE_INDEX")));
        const auto total = whole_number(environment.value(QStringLiteral("CI_NODE_TOTAL")));
        if (!index || !total || *total < 1 || *index < 1 || *index > *total) {
            error = QStringLiteral("CI_NODE_INDEX must be a whole number from 1 to CI_NODE_TOTAL");
            return false;
        }
        if (shards && *shards != *total) {
            error = QStringLiteral("--shards %1 disagrees with CI_NODE_TOTAL=%2").arg(*shards).arg(*total);
            return false;
        }
        // From 1-based to 0-based: node 3 of 4 becomes shard 2 of 4.
        shard = Shard{*index - 1, *total};
        return true;
    }
    if (shards && *shards != 1) {
        error = QStringLiteral("--shard auto found no shard index in the environment "
                               "(JOB_COMPLETION_INDEX, CI_NODE_INDEX)");
        return false;
    }
    shard = Shard{0, 1};
    return true;
}

std::vector<SiteEntry> shard_sites(const std::vector<SiteEntry>& sites, Shard shard)
{
    std::vector<SiteEntry> mine;
    for (const SiteEntry& site : sites) {
        // Sites are dealt out in turn: of 7 sites in 3 shards, shard 0 takes indexes 0, 3 and 6.
        if (site.index % shard.count == shard.index) {
            mine.push_back(site);
        }
    }
    return mine;
}

std::optional<nlohmann::ordered_json> read_outcome(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The outcome is the last line; a page result can be large, so read only the file's tail.
    constexpr qint64 TAIL = 64 * 1024;
    if (file.size() > TAIL) {
        file.seek(file.size() - TAIL);
    }
    const QByteArray tail = file.readAll().trimmed();
    // Trimming removed the final line end, so the last newline left precedes the closing line. For
    // a single line lastIndexOf gives -1 and the whole text is taken.
    const QByteArray last = tail.mid(tail.lastIndexOf('\n') + 1);
    // A line cut short parses to a discarded value instead of throwing, and is_object() then
    // refuses it.
    const auto outcome = nlohmann::ordered_json::parse(last.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!outcome.is_object() || !outcome.contains("site") || !outcome.contains("exit") ||
        !outcome["exit"].is_number_integer()) {
        return std::nullopt;
    }
    return outcome;
}

bool audited_exit(int exit_code)
{
    return exit_code == 0 || exit_code == 5;
}

} // namespace orvane::audit
