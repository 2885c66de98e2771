/*
 * Runs the update downloader against a local HTTP server and checks what it signals and what it
 * leaves on disk. The download() helper records the signals of one transfer, and the fixture
 * supplies the server and a temporary destination. The tests cover a body with and without a known
 * length, transfers that fail or stall over an existing file, and links that must be refused.
 */
#include "core/update/update_downloader.h"
#include "support/test_support.h"
#include "update_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

struct Download {
    std::vector<int> progress;
    QStringList finished;
    QStringList errors;
    qint64 elapsed_ms = 0;
};

// Nothing here runs an event loop after the call, so download_package() must have finished and
// signalled by the time it returns. The recorders hold result by reference; it is declared before
// the downloader and so outlives it.
Download download(const std::string& url, const QString& dest, std::chrono::milliseconds stall = 30s)
{
    Download result;
    UpdateDownloader downloader;
    downloader.set_stall_timeout(stall);
    QObject::connect(&downloader, &UpdateDownloader::progress_signal,
                     [&result](int percent) { result.progress.push_back(percent); });
    QObject::connect(&downloader, &UpdateDownloader::finished_signal,
                     [&result](const QString& path) { result.finished << path; });
    QObject::connect(&downloader, &UpdateDownloader::error_signal,
                     [&result](const QString& message) { result.errors << message; });
    QElapsedTimer timer;
    timer.start();
    downloader.download_package(QString::fromStdString(url), dest);
    result.elapsed_ms = timer.elapsed();
    return result;
}

QByteArray read_all(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so the comparison with the expected content
    // fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class UpdateDownloaderTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UpdateServer server;
    // Built from folder, which must therefore be declared first. The downloads subfolder does not
    // exist yet, so the downloader has to create it.
    QString dest = folder.filePath(QStringLiteral("downloads/OrvaneCrawler-Setup.exe"));

    /// Only the destination itself may be there: no temporary file left behind.
    QStringList files() const
    {
        // Hidden entries are included so that a leftover whose name starts with a dot shows up
        // too.
        return QDir(folder.filePath(QStringLiteral("downloads"))).entryList(QDir::Files | QDir::Hidden);
    }
};

TEST_F(UpdateDownloaderTest, StreamsTheWholeBodyWithRisingProgress)
{
    const Download result = download(server.url("/installer"), dest);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join(u'\n').toStdString();
    ASSERT_EQ(result.finished, QStringList{dest});
    EXPECT_EQ(read_all(dest), QByteArray::fromStdString(server.installer()));
    ASSERT_FALSE(result.progress.empty());
    EXPECT_TRUE(std::is_sorted(result.progress.begin(), result.progress.end()));
    EXPECT_EQ(result.progress.back(), 100);
    EXPECT_EQ(files(), QStringList{QStringLiteral("OrvaneCrawler-Setup.exe")});
    std::printf("installer download: %zu bytes in %lld ms, %zu progress signals\n", server.installer().size(),
                static_cast<long long>(result.elapsed_ms), result.progress.size());
}

TEST_F(UpdateDownloaderTest, WithoutALengthThereIsNoProgressButTheFileArrives)
{
    const Download result = download(server.url("/installer-chunked"), dest);
    ASSERT_TRUE(result.errors.isEmpty()) << result.errors.join(u'\n').toStdString();
    EXPECT_EQ(result.finished, QStringList{dest});
    EXPECT_TRUE(result.progress.empty());
    EXPECT_EQ(read_all(dest), QByteArray::fromStdString(server.installer()));
}

TEST_F(UpdateDownloaderTest, FailuresLeaveTheEarlierFileAndNoPartialOne)
{
    // The folder is made by hand here because the earlier file must exist before the first
    // download.
    QDir().mkpath(QFileInfo(dest).absolutePath());
    {
        QFile earlier(dest);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("the installer downloaded last week");
    }
    struct Case {
        const char* path;
        const char* error_fragment;
    };
    const Case cases[] = {
        {"/installer-short", ""},
        {"/installer-missing", "404"},
        {"/installer-stall", "stalled"},
    };
    for (const auto& c : cases) {
        // The same destination serves each case, so the old file has to survive them in turn. The
        // 1.5 s stall limit is far below the 60 s the server stays silent, so the downloader gives
        // up first.
        const Download result = download(server.url(c.path), dest, 1500ms);
        ASSERT_EQ(result.errors.size(), 1) << c.path;
        EXPECT_TRUE(result.finished.isEmpty()) << c.path;
        EXPECT_TRUE(result.errors[0].contains(QString::fromLatin1(c.error_fragment)))
            << c.path << ": " << result.errors[0].toStdString();
        EXPECT_EQ(read_all(dest), QByteArray("the installer downloaded last week")) << c.path;
        EXPECT_EQ(files(), QStringList{QStringLiteral("OrvaneCrawler-Setup.exe")}) << c.path;
    }
}

TEST_F(UpdateDownloaderTest, RefusesLinksThatAreNotHttps)
{
    for (const char* url : {"http://downloads.example/Setup.exe", "file:///etc/passwd", "ftp://127.0.0.1/x"}) {
        const Download result = download(url, dest);
        EXPECT_EQ(result.errors.size(), 1) << url;
        EXPECT_FALSE(QFileInfo::exists(dest)) << url;
    }
}

} // namespace
} // namespace orvane::test
