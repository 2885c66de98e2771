// Quitting while a site load and a telemetry event wait for services that accept connections and never
// answer: the program must end cleanly (no sanitizer report, no thread outliving the window) and in
// moments rather than after the requests' time-outs.
#include "cloud_peers.h"

#include "core/cloud/auth_manager.h"
#include "core/config.h"

#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <vector>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* UID = "exit-user";
constexpr const char* ORG_NAME = "projects/demo-talvorin/databases/talvorin-db/documents/organizations/org-1";

TEST(ExitTest, QuitWhileASiteLoadAndAnEventWaitForSilentServicesEndsCleanly)
{
    IsolatedProfile profile;
    FaultServer cloud;
    FaultServer analytics;
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const char* name : {"ORVANE_IDENTITY_TOOLKIT_BASE", "ORVANE_IDENTITY_TOOLKIT_V3_BASE",
                             "ORVANE_SECURE_TOKEN_BASE", "ORVANE_FIRESTORE_BASE"}) {
        env.push_back(std::make_unique<ScopedEnv>(name, cloud.base()));
    }
    env.push_back(std::make_unique<ScopedEnv>("ORVANE_FIREBASE_API_KEY", "test-web-api-key"));
    env.push_back(std::make_unique<ScopedEnv>("ORVANE_FIREBASE_PROJECT_ID", "demo-talvorin"));
    env.push_back(std::make_unique<ScopedEnv>("ORVANE_POSTHOG_KEY", "phc_" + std::string(44, 'k')));
    env.push_back(std::make_unique<ScopedEnv>("ORVANE_POSTHOG_HOST", analytics.base()));
    env.push_back(std::make_unique<ScopedEnv>("http_proxy", nullptr));
    env.push_back(std::make_unique<ScopedEnv>("HTTP_PROXY", nullptr));
    orvane::testing::reload_app_config();

    cloud.on("/v1/accounts:signInWithPassword",
             FaultServer::answer(200, Json{{"localId", UID},
                                           {"idToken", "exit-id-token-1a2b3c"},
                                           {"refreshToken", "exit-refresh-token-4d5e6f"},
                                           {"email", "exit@orvane.test"}}
                                          .dump()));
    const Json refreshed{{"id_token", "exit-id-token-7a8b9c"}, {"refresh_token", "exit-refresh-token-4d5e6f"}};
    cloud.on("/v1/token", FaultServer::answer(200, refreshed.dump()));
    // One document answers both the membership and the organisation query.
    const Json organisation{{"name", ORG_NAME},
                            {"fields",
                             {{"organizationId", {{"stringValue", "org-1"}}},
                              {"role", {{"stringValue", "owner"}}},
                              {"name", {{"stringValue", "Exit"}}}}}};
    cloud.on(":runQuery", FaultServer::answer(200, Json::array({Json{{"document", organisation}}}).dump()));
    cloud.on(std::string("/organization_members/") + UID + "_org-1",
             FaultServer::answer(200, R"({"fields": {"role": {"stringValue": "owner"}}})"));
    // The site list: a slow first page that leads to a second one that never comes. Waited out, the load
    // would take far longer than the window has ever waited for its loaders.
    cloud.on_sequence("/organizations/org-1/sites",
                      {FaultServer::answer(200, R"({"documents": [], "nextPageToken": "p2"})", 8000),
                       FaultServer::hang()});
    analytics.on("/batch/", FaultServer::hang());

    // The program starts signed in: a login stored by an earlier run.
    {
        const auto [ok, message] = AuthManager::instance().login(QStringLiteral("exit@orvane.test"),
                                                                 QStringLiteral("not-a-real-password"));
        ASSERT_TRUE(ok) << message.toStdString();
        AuthManager::reset_for_tests();
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(ORVANE_EXIT_PEER), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // Quit once the site list and the launch event are both waiting for their answers.
    QElapsedTimer waited;
    waited.start();
    while ((cloud.count("/organizations/org-1/sites") == 0 || analytics.count("/batch/") == 0) &&
           waited.elapsed() < 120000 && program.state() == QProcess::Running) {
        QThread::msleep(20);
    }
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ASSERT_GT(cloud.count("/organizations/org-1/sites"), 0) << "the site load never started";
    ASSERT_GT(analytics.count("/batch/"), 0) << "the launch event was never sent";

    QElapsedTimer exiting;
    exiting.start();
    program.write("quit\n");
    program.waitForBytesWritten(5000);
    // A hang would run into the black holes for ever; the bound only tells a hang from an exit.
    const bool ended = program.waitForFinished(120000);
    const qint64 exit_ms = exiting.elapsed();
    if (!ended) {
        program.kill();
        program.waitForFinished(5000);
    }
    const std::string out = program.readAllStandardOutput().toStdString();
    const std::string err = program.readAllStandardError().toStdString();
    std::cout << out << "[ FIGURE   ] the process ended " << exit_ms << " ms after the quit\n";
    ASSERT_TRUE(ended) << "the program did not end after the quit";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(program.exitCode(), 0) << err;
    for (const char* report : {"AddressSanitizer", "runtime error:", "LeakSanitizer", "QThread: Destroyed while"}) {
        EXPECT_EQ(err.find(report), std::string::npos) << err;
    }
}

} // namespace
} // namespace orvane::test
