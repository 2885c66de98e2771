/*
 * Drives UpdateWorker from its start to its own deletion against an UpdateServer and checks what
 * it reports, then checks how a version document's links reach the settings store and the live
 * configuration. The worker tests go through run_worker, which keeps the event loop turning so
 * that signals sent from the worker's thread can arrive. Each test creates an IsolatedProfile
 * first, because settings and configuration are shared by the whole process.
 */
#include "core/config.h"
#include "core/settings_manager.h"
#include "core/update/update_manager.h"
#include "support/test_support.h"
#include "update_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>

#include <vector>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

struct Outcome {
    bool has_update = false;
    Json data;
};

/// Runs one worker to its end and collects every `finished` it emitted, received on this thread.
std::vector<Outcome> run_worker(const std::string& url, const QString& current = QStringLiteral("0.9.0"))
{
    std::vector<Outcome> outcomes;
    // Ties the lambda to this thread: a signal emitted on another thread is queued and runs here
    // inside qWait, so `outcomes` needs no lock. Being destroyed before `outcomes`, it also cuts
    // the connection in time.
    QObject receiver;
    auto* worker = new UpdateWorker(current, QString::fromStdString(url));
    // Turns null when the worker is deleted, which is how the loop below notices the end without
    // touching a dead object.
    QPointer<UpdateWorker> alive(worker);
    QObject::connect(worker, &UpdateWorker::finished, &receiver, [&outcomes](bool has_update, const Json& data) {
        outcomes.push_back({has_update, data});
    });
    worker->start();
    QElapsedTimer timer;
    timer.start();
    // Waits for the deletion and not for the first signal, so a second `finished` would be
    // collected too and fail the size checks.
    while (alive && timer.elapsed() < 20000) {
        QTest::qWait(10);
    }
    EXPECT_FALSE(alive) << "the worker deletes itself once its thread ended";
    return outcomes;
}

TEST(UpdateWorkerTest, AnswersEachVersionDocumentOnceWithTheRightVerdict)
{
    IsolatedProfile profile;
    UpdateServer server;
    struct Case {
        const char* path;
        bool has_update;
        bool has_document;
    };
    // A false verdict comes in two kinds: "/equal" gives no update but still hands over its
    // document, while "/invalid" gives no update and an empty object.
    const Case cases[] = {
        {"/newer", true, true},         {"/equal", false, true},         {"/older", false, true},
        {"/no-latest", false, false},   {"/invalid", false, false},      {"/not-object", false, false},
        {"/bad-version", false, false}, {"/server-error", false, false}, {"/half-emoji", true, true},
    };
    for (const auto& c : cases) {
        const auto outcomes = run_worker(server.url(c.path));
        ASSERT_EQ(outcomes.size(), 1u) << c.path;
        EXPECT_EQ(outcomes[0].has_update, c.has_update) << c.path;
        EXPECT_EQ(!outcomes[0].data.empty(), c.has_document) << c.path << ' ' << outcomes[0].data.dump();
        // A JSON null also counts as empty, so the check above would accept it; this one insists
        // on an object even after a failure.
        EXPECT_TRUE(outcomes[0].data.is_object()) << c.path;
    }
    const auto newer = run_worker(server.url("/newer"));
    ASSERT_EQ(newer.size(), 1u);
    EXPECT_EQ(newer[0].data.value("other", 0), 1) << "the whole document is passed on";
    // Half a surrogate pair costs one character, not the document.
    const auto half = run_worker(server.url("/half-emoji"));
    ASSERT_EQ(half.size(), 1u);
    // The three bytes are U+FFFD, the replacement character, in UTF-8.
    EXPECT_EQ(half[0].data["changelog"][0], "Faster crawls \xEF\xBF\xBD") << half[0].data.dump();
}

TEST(UpdateWorkerTest, ANetworkFailureOrASilentServerEndsAsNoUpdateWithinItsTimeOut)
{
    IsolatedProfile profile;
    UpdateServer server;
    QElapsedTimer timer;
    timer.start();
    const auto silent = run_worker(server.url("/hang"));
    const auto waited = timer.elapsed();
    ASSERT_EQ(silent.size(), 1u);
    EXPECT_FALSE(silent[0].has_update);
    EXPECT_TRUE(silent[0].data.empty());
    // The lower bound shows that the worker really waited for the server and did not fail at once;
    // the 20 seconds in run_worker are the upper bound.
    EXPECT_GE(waited, 4500);
    std::printf("silent version server: answered after %lld ms\n", static_cast<long long>(waited));

    // Nothing listens on the discard port of loopback.
    const auto refused = run_worker("http://127.0.0.1:9/assets/api/crawler-version.json");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].has_update);
    EXPECT_TRUE(refused[0].data.empty());
}

TEST(UpdateLinksTest, SafeLinksAreStoredAndAppliedOthersIgnored)
{
    IsolatedProfile profile;
    testing::reload_app_config();
    const std::string default_portable = APP_CONFIG.PORTABLE_URL();

    apply_update_links(Json{{"latest", "0.8.0"}, {"downloadUrl", "https://downloads.example/Setup.exe"}});
    EXPECT_EQ(SettingsManager::get_instance().get(setting::DOWNLOAD_URL), "https://downloads.example/Setup.exe");
    EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), "https://downloads.example/Setup.exe");
    EXPECT_EQ(APP_CONFIG.PORTABLE_URL(), default_portable) << "no portable link: nothing changes";

    // Neither a file: link nor a plain http: link is accepted, so the values from the previous
    // step must still stand.
    apply_update_links(Json{{"downloadUrl", "file:///C:/Windows/System32/calc.exe"},
                            {"portableUrl", "http://downloads.example/Portable.zip"}});
    EXPECT_EQ(APP_CONFIG.DOWNLOAD_URL(), "https://downloads.example/Setup.exe");
    EXPECT_EQ(APP_CONFIG.PORTABLE_URL(), default_portable);
    // Looks at the stored data as well, since a refused link could be saved without showing in
    // APP_CONFIG.
    EXPECT_FALSE(SettingsManager::get_instance().data().contains("portable_url"));

    // The links are judged one by one: a number in downloadUrl must not keep the valid portable
    // link from being applied.
    apply_update_links(Json{{"downloadUrl", 42}, {"portableUrl", "https://downloads.example/Portable.zip"}});
    EXPECT_EQ(APP_CONFIG.PORTABLE_URL(), "https://downloads.example/Portable.zip");
    EXPECT_EQ(SettingsManager::get_instance().get(setting::PORTABLE_URL), "https://downloads.example/Portable.zip");

    // A link in the document wins; without one the configured download link is the answer.
    EXPECT_EQ(download_link_for(Json{{"downloadUrl", "https://x.example/a.exe"}}),
              QStringLiteral("https://x.example/a.exe"));
    EXPECT_EQ(download_link_for(Json::object()).toStdString(), APP_CONFIG.DOWNLOAD_URL());
    testing::reload_app_config();
}

} // namespace
} // namespace orvane::test
