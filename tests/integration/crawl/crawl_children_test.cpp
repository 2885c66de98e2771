// Requests made outside the page's own document - in cross-site frames (frames inside frames too)
// and in dedicated, shared and service workers - are captured as the page's, tagged with where
// they were made and attributed to what brought the frame or worker in.

#include "crawl_harness.h"

#include "core/analysis/auditor.h"

#include <QProcess>

#include <mutex>

namespace orvane::test {
namespace {

const std::string HOST = "www.frames-shop.test";
const QString START_URL = QStringLiteral("http://www.frames-shop.test/frames/");
// Service workers need a secure origin; the fixture site is plain http.
const QString SECURE_ORIGIN_FLAG =
    QStringLiteral("--unsafely-treat-insecure-origin-as-secure=http://www.frames-shop.test");

class CrawlChildrenTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    /// The first captured entry whose URL contains `fragment`, or null.
    static const Json* entry_with(const Json& raw, const std::string& fragment)
    {
        for (const Json& entry : raw.at("raw_requests")) {
            if (entry.value("url", std::string()).find(fragment) != std::string::npos) {
                return &entry;
            }
        }
        return nullptr;
    }

    IsolatedProfile profile;
    CrawlSite site{fixture_path("sites"), HOST};
};

TEST_F(CrawlChildrenTest, FrameAndWorkerRequestsAreCapturedWithTheirContextAndLoader)
{
    std::mutex raw_mutex;
    std::vector<Json> raw_records;
    CrawlRequest request;
    request.url = START_URL;
    request.mode = CrawlMode::SinglePage;
    request.overrides = site.overrides();
    request.overrides.chromium_args << SECURE_ORIGIN_FLAG;
    request.overrides.raw_page_observer = [&](const Json& raw) {
        std::lock_guard lock(raw_mutex);
        raw_records.push_back(raw);
    };
    const CrawlReport report = run_crawl(request);

    ASSERT_TRUE(report.finished);
    EXPECT_TRUE(report.errors.empty());
    ASSERT_EQ(report.results.size(), 1u);
    ASSERT_EQ(raw_records.size(), 1u);
    const Json& raw = raw_records.front();
    const Json& page = report.results.front();

    struct Expected {
        const char* fragment;
        const char* context;
        std::string_view loader; // empty: not asserted
    };
    const Expected expected[] = {
        {"googletagmanager.com/gtm.js?id=gtm-frames1", "page", {}},
        {"pid=framepixel&src=injected", "frame", loaders::AUTHORIZED_TAG_MANAGER},
        {"sdkid=framenest", "frame", loaders::AUTHORIZED_TAG_MANAGER},
        {"pid=framepixel&src=hardcoded", "frame", loaders::ROGUE},
        {"tid=g-worker1", "worker", loaders::FIRST_PARTY},
        {"pid=shared1", "shared_worker", {}},
        {"ti=sworker1", "service_worker", {}},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.fragment);
        const Json* entry = entry_with(raw, e.fragment);
        ASSERT_NE(entry, nullptr) << raw.at("raw_requests").dump(1);
        EXPECT_EQ(entry->value("context", std::string()), e.context);
        EXPECT_TRUE(entry->at("initiator").is_object());
        EXPECT_NE(entry->value("status_code", 0), 0) << "the child's response reached its entry";
        if (!e.loader.empty()) {
            EXPECT_EQ(loader_of(page, e.fragment), e.loader) << entry->dump(1);
        }
    }

    // One numbering in arrival order over the page and all its children.
    const Json& entries = raw.at("raw_requests");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].value("order", -1), int(i));
    }
}

TEST_F(CrawlChildrenTest, TheRunnerReportsTheFramesPixelsWithTheirLoaders)
{
    QStringList arguments = {QStringLiteral("--mode=single")};
    arguments << site.runner_chromium_arguments() << QStringLiteral("--chromium-flag=") + SECURE_ORIGIN_FLAG << START_URL;
    QProcess runner;
    runner.setProcessEnvironment(site.runner_environment());
    runner.start(QStringLiteral(ORVANE_AUDIT_PATH), arguments);
    ASSERT_TRUE(runner.waitForFinished(180000));
    const QByteArray err = runner.readAllStandardError();
    ASSERT_EQ(runner.exitCode(), 0) << err.toStdString();
    const QList<QByteArray> lines = runner.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 2) << "one page and the site report";
    const Json page = Json::parse(lines.front().toStdString());
    EXPECT_EQ(loader_of(page, "pid=framepixel&src=injected"), loaders::AUTHORIZED_TAG_MANAGER) << page.dump(1);
    EXPECT_EQ(loader_of(page, "pid=framepixel&src=hardcoded"), loaders::ROGUE);
    EXPECT_TRUE(result_mentions(page, "tid=g-worker1"));
}

} // namespace
} // namespace orvane::test
