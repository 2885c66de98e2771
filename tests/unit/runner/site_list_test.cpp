/*
 * Checks how a list of sites is divided into work and how a finished result is recognised.
 * read_sites turns a text file into numbered entries with result file names, parse_shard or
 * auto_shard settles which share a job takes, and shard_sites picks the entries of that share.
 * read_outcome and audited_exit then judge a result file by its closing line and exit code. Bad
 * input is reported through return values, with a message in the error argument of read_sites and
 * auto_shard.
 */
#include "site_list.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace orvane::audit {
namespace {

// The file is closed, and so flushed, when it goes out of scope, which lets the caller read the
// path at once. The name is fixed, so a second call with the same directory would replace the
// first text.
QString write_file(const QTemporaryDir& dir, const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("sites.txt"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

TEST(SitesFile, SkipsCommentsAndBlankLinesAndNamesEachResultFileAfterItsHost)
{
    QTemporaryDir dir;
    const QString path = write_file(dir, "# nightly list\n"
                                         "\n"
                                         "https://www.Shop.test/\n"
                                         "   http://blog.shop.test/news   # the blog\n"
                                         "http://www.shop.test/checkout\n"
                                         "http://127.0.0.1:8080/\n"
                                         "#http://disabled.test/\n");
    std::vector<SiteEntry> sites;
    QString error;
    ASSERT_TRUE(read_sites(path, sites, error)) << error.toStdString();
    ASSERT_EQ(sites.size(), 4u);
    const std::vector<std::tuple<int, int, QString, QString>> expected = {
        {0, 3, QStringLiteral("https://www.Shop.test/"), QStringLiteral("www.shop.test.jsonl")},
        {1, 4, QStringLiteral("http://blog.shop.test/news"), QStringLiteral("blog.shop.test.jsonl")},
        // A second entry for the same host never overwrites the first one's results.
        {2, 5, QStringLiteral("http://www.shop.test/checkout"), QStringLiteral("www.shop.test-2.jsonl")},
        {3, 6, QStringLiteral("http://127.0.0.1:8080/"), QStringLiteral("127.0.0.1_8080.jsonl")},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& [index, line, url, name] = expected[i];
        EXPECT_EQ(sites[i].index, index);
        EXPECT_EQ(sites[i].line, line);
        EXPECT_EQ(sites[i].url, url);
        EXPECT_EQ(sites[i].file_name, name);
    }
}

TEST(SitesFile, RejectsALineThatIsNoWebAddressNamingItsLine)
{
    struct Case {
        QByteArray text;
        const char* message;
    };
    for (const Case& c : {Case{"http://ok.test/\nftp://files.test/\n", ":2: not an http:// or https:// URL: ftp://files.test/"},
                          Case{"# x\nwww.shop.test\n", ":2: not an http:// or https:// URL: www.shop.test"},
                          Case{"http://\n", ":1: not an http:// or https:// URL: http://"}}) {
        QTemporaryDir dir;
        std::vector<SiteEntry> sites;
        QString error;
        EXPECT_FALSE(read_sites(write_file(dir, c.text), sites, error));
        EXPECT_TRUE(error.endsWith(QLatin1String(c.message))) << error.toStdString();
    }
    std::vector<SiteEntry> sites;
    QString error;
    EXPECT_FALSE(read_sites(QStringLiteral("/nonexistent/sites.txt"), sites, error));
    EXPECT_TRUE(error.startsWith(QLatin1String("cannot read the sites file /nonexistent/sites.txt"))) << error.toStdString();
}

TEST(Shards, NShardsCoverEverySiteExactlyOnce)
{
    std::vector<SiteEntry> sites;
    // Of the shard counts tried, only 1 divides 23, so the shares are uneven in the other rounds.
    // With 5 shards, 23 / 5 = 4, and each must hold 4 or 5 sites.
    for (int i = 0; i < 23; ++i) {
        sites.push_back(SiteEntry{i, i + 1, QStringLiteral("http://site%1.test/").arg(i), {}});
    }
    for (int count = 1; count <= 8; ++count) {
        SCOPED_TRACE(count);
        std::map<int, int> seen;
        for (int index = 0; index < count; ++index) {
            // Written as index/count with the index from 0, so the last of 5 shards is "4/5".
            const auto shard = parse_shard(QStringLiteral("%1/%2").arg(index).arg(count));
            ASSERT_TRUE(shard);
            const auto mine = shard_sites(sites, *shard);
            // Shards differ by at most one site.
            EXPECT_LE(mine.size(), sites.size() / count + 1);
            EXPECT_GE(mine.size(), sites.size() / count);
            for (const SiteEntry& site : mine) {
                ++seen[site.index];
            }
        }
        // Equal sizes show that no site was left out; the counts of 1 below show that none was
        // taken twice.
        ASSERT_EQ(seen.size(), sites.size());
        for (const auto& [index, times] : seen) {
            EXPECT_EQ(times, 1) << "site " << index;
        }
    }
    // "3/3" is refused because the indexes of three shards end at 2. A negative index, a count of
    // zero, and missing, extra or non-numeric parts are refused as well.
    for (const char* bad : {"3/3", "-1/2", "1/0", "1", "a/b", "1/2/3", ""}) {
        EXPECT_FALSE(parse_shard(QString::fromLatin1(bad))) << bad;
    }
}

TEST(Shards, AutoReadsTheSchedulersEnvironment)
{
    struct Case {
        std::map<std::string, std::string> environment;
        // The count passed in by the caller, empty when none was given.
        std::optional<int> shards;
        std::optional<std::pair<int, int>> shard; // nothing: an error
        const char* error;
    };
    // JOB_COMPLETION_INDEX starts at 0 and brings no total, so the caller must supply one: index 2
    // with 4 gives shard 2 of 4. CI_NODE_INDEX is lowered by one, so node 3 of 3 becomes {2, 3},
    // and a differing count from the caller is an error. With neither variable nor count, the job
    // takes the whole list as {0, 1}. A count without an index fails, as a job could not tell
    // which share is its own.
    const std::vector<Case> cases = {
        {{{"JOB_COMPLETION_INDEX", "2"}}, 4, std::pair{2, 4}, ""},
        {{{"JOB_COMPLETION_INDEX", "0"}}, 1, std::pair{0, 1}, ""},
        {{{"JOB_COMPLETION_INDEX", "4"}}, 4, std::nullopt, "JOB_COMPLETION_INDEX must be a whole number from 0 to 3"},
        {{{"JOB_COMPLETION_INDEX", "1"}}, std::nullopt, std::nullopt, "needs --shards N"},
        // GitLab counts its nodes from 1.
        {{{"CI_NODE_INDEX", "1"}, {"CI_NODE_TOTAL", "3"}}, std::nullopt, std::pair{0, 3}, ""},
        {{{"CI_NODE_INDEX", "3"}, {"CI_NODE_TOTAL", "3"}}, std::nullopt, std::pair{2, 3}, ""},
        {{{"CI_NODE_INDEX", "0"}, {"CI_NODE_TOTAL", "3"}}, std::nullopt, std::nullopt, "CI_NODE_INDEX must be"},
        {{{"CI_NODE_INDEX", "2"}}, std::nullopt, std::nullopt, "CI_NODE_INDEX must be"},
        {{{"CI_NODE_INDEX", "2"}, {"CI_NODE_TOTAL", "3"}}, 4, std::nullopt, "--shards 4 disagrees with CI_NODE_TOTAL=3"},
        {{}, std::nullopt, std::pair{0, 1}, ""},
        {{}, 3, std::nullopt, "found no shard index"},
    };
    for (const Case& c : cases) {
        // Starts out empty, so variables of the machine that runs the tests cannot affect a row.
        QProcessEnvironment environment;
        QString trace;
        for (const auto& [key, value] : c.environment) {
            environment.insert(QString::fromStdString(key), QString::fromStdString(value));
            trace += QString::fromStdString(key + "=" + value + " ");
        }
        SCOPED_TRACE(trace.toStdString());
        Shard shard;
        QString error;
        const bool ok = auto_shard(environment, c.shards, shard, error);
        // Has to be an ASSERT: the branch below reads c.shard whenever ok is true.
        ASSERT_EQ(ok, c.shard.has_value()) << error.toStdString();
        if (ok) {
            EXPECT_EQ(shard.index, c.shard->first);
            EXPECT_EQ(shard.count, c.shard->second);
        } else {
            EXPECT_TRUE(error.contains(QLatin1String(c.error))) << error.toStdString();
        }
    }
}

TEST(ResultFiles, OnlyAClosingOutcomeLineMakesAFileComplete)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("site.jsonl"));
    // Returns nothing because ASSERT_TRUE leaves the function with a bare return. Closing the file
    // at the end of the call flushes it before read_outcome opens it.
    auto write = [&path](const QByteArray& text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    EXPECT_FALSE(read_outcome(path)) << "no file";
    // Both lines are whole JSON objects, so valid JSON at the end is not enough; the last line
    // must be an outcome.
    write("{\"url\":\"http://a.test\"}\n{\"pillar_summary\":{}}\n");
    EXPECT_FALSE(read_outcome(path)) << "cut off before its outcome line";
    write("{\"url\":\"http://a.test\"}\n{\"site\":\"http://a.test/\",\"exit\":0");
    EXPECT_FALSE(read_outcome(path)) << "outcome line cut off";
    // A page result larger than the tail that is read does not hide the outcome line.
    write("{\"url\":\"" + QByteArray(200000, 'x') + "\"}\n{\"site\":\"http://a.test/\",\"exit\":5}\n");
    const auto outcome = read_outcome(path);
    ASSERT_TRUE(outcome);
    // The fallback -1 would show up if the key were absent, so 5 was really read from the line.
    EXPECT_EQ(outcome->value("exit", -1), 5);
    // A closing line shows only that the run ended. The exit code tells whether the site counts as
    // audited: 0 and 5 do, 2 and 3 do not.
    EXPECT_TRUE(audited_exit(0));
    EXPECT_TRUE(audited_exit(5));
    EXPECT_FALSE(audited_exit(2));
    EXPECT_FALSE(audited_exit(3));
}

} // namespace
} // namespace orvane::audit
