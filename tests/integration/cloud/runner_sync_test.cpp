// orvane-audit with the cloud workspace: a signed-in run stores each site's audit as the desktop's sync
// does, a site outside the workspace is reported and not stored, and --login keeps a session that a
// later run (or the desktop program) restores. The real runner against the Firebase emulators, real
// Chromium and the fixture sites on loopback.
#include "../crawl/crawl_harness.h"
#include "../crawl/runner_process.h"
#include "auth_test_support.h"
#include "workspace_seed.h"

#include "core/aggregator/aggregator.h"
#include "core/cloud/audit_sync.h"
#include "core/cloud/firestore_codec.h"
#include "core/cloud/org_service.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test {
namespace {

/// Runs orvane-audit with the test's environment (profile, cloud endpoints), feeding `input` to it.
RunnerRun run_runner(const QStringList& arguments, const QByteArray& input = {})
{
    return test::run_runner(arguments, QProcessEnvironment::systemEnvironment(), input);
}

/// What a person at a terminal saw of a run of orvane-audit, and its exit code.
struct TerminalRun {
    int exit_code = -1;
    std::string screen;
};

/**
 * Runs orvane-audit on a pseudo-terminal of its own (with the test's environment), typing each line
 * once the screen shows its prompt; everything the terminal echoed or the program printed ends up
 * in `screen`.
 */
TerminalRun run_on_terminal(const QStringList& arguments,
                            const std::vector<std::pair<std::string, std::string>>& dialog)
{
    std::vector<std::string> texts{ORVANE_AUDIT_PATH};
    for (const QString& argument : arguments) {
        texts.push_back(argument.toStdString());
    }
    std::vector<char*> argv;
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    TerminalRun run;
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto read_until = [&](const std::string& wanted, int timeout_ms) {
        for (int waited = 0; waited < timeout_ms; waited += 100) {
            if (!wanted.empty() && run.screen.find(wanted) != std::string::npos) {
                return true;
            }
            pollfd ready{terminal, POLLIN, 0};
            if (::poll(&ready, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(terminal, buffer, sizeof buffer);
                if (got <= 0) {
                    return wanted.empty();
                }
                run.screen.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return false;
    };
    for (const auto& [prompt, line] : dialog) {
        if (!read_until(prompt, 30000)) {
            ADD_FAILURE() << "no prompt \"" << prompt << "\"";
            break;
        }
        const std::string typed = line + "\n";
        EXPECT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    read_until(std::string(), 120000);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < 10000 && ended == 0; waited += 100) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) {
            ::usleep(100000);
        }
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ADD_FAILURE() << "the runner did not finish";
        ::waitpid(child, &status, 0);
    }
    ::close(terminal);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/// The published schemas against the runner's output (Debian's python3-jsonschema); empty when it
/// conforms.
QString schema_errors(const QByteArray& output)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.jsonl"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size()) {
        return QStringLiteral("cannot write the output");
    }
    file.close();
    return test::schema_errors(QStringLiteral("page-result,site-report"), {path});
}

class RunnerSyncTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        start_with_empty_workspace(EMAIL, uid);
        if (IsSkipped()) {
            return;
        }
        configure_emulators();
        site = std::make_unique<CrawlSite>(fixture_path("sites"));
        // The emulators are reached directly; the site server is the proxy of the crawled hosts only.
        no_proxy = std::make_unique<ScopedEnv>("no_proxy", "127.0.0.1");
    }

    void TearDown() override
    {
        no_proxy.reset();
        site.reset();
        OrgService::reset_for_tests();
        CloudTest::TearDown();
    }

    /// The runner's command line for one single-page audit of `url` on the fixture sites.
    QStringList audit_arguments(const QString& url) const
    {
        return site->runner_chromium_arguments() << QStringLiteral("--mode") << QStringLiteral("single") << QStringLiteral("--sync") << url;
    }

    /// Signs in as the desktop program does, leaving its session file behind.
    void sign_in_as_desktop()
    {
        AuthManager& auth = start_program();
        ASSERT_TRUE(auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD)).first);
        remember_tokens(auth);
        reset_services();
    }

    void seed_workspace(const std::string& role)
    {
        WorkspaceSeed seed(SharedPeers::firestore());
        seed.org("org-shop", "Shop Org").member(uid, "org-shop", role);
        seed.site("org-shop", "shop", "https://fixture-shop.test", "Fixture shop");
        seed.commit();
    }

    /// The stored audit documents of the seeded site.
    Json stored_audits()
    {
        WorkspaceSeed seed(SharedPeers::firestore());
        return seed.documents("organizations/org-shop/sites/shop/audits");
    }

    /// Checks that the stored audit is the document the desktop's sync builds from the same pages.
    void expect_desktop_document(const RunnerRun& run)
    {
        const std::vector<Json> lines = json_lines(run.out);
        ASSERT_GE(lines.size(), 2u) << run.err.toStdString();
        const Json& report = lines.back();
        ASSERT_TRUE(report.contains("pillar_issues"));
        const Json& sync = report.at("sync");
        EXPECT_EQ(sync["status"], "synced");
        EXPECT_EQ(sync["org_id"], "org-shop");
        EXPECT_EQ(sync["site_id"], "shop");
        EXPECT_TRUE(sync["message"].is_null());
        EXPECT_EQ(schema_errors(run.out), QString());

        const Json stored = stored_audits();
        ASSERT_EQ(stored.size(), 1u);
        const std::string audit_id = sync["audit_id"];
        EXPECT_EQ(stored[0]["name"], WorkspaceSeed::resource("organizations/org-shop/sites/shop/audits/" + audit_id));

        // The same page results through the desktop's summary and the upload's document builder.
        AuditAggregator aggregator;
        QString last_url;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            aggregator.add_page_result(lines[i]);
            last_url = QString::fromStdString(lines[i].value("url", std::string()));
        }
        const Json summary = audit_sync::build_audit_summary(
            aggregator, last_url, static_cast<long long>(lines.size() - 1), QStringLiteral("Single Page Audit"));
        Json expected = firestore::_from_firestore(
            Json{{"fields", OrgService::build_audit_fields(QStringLiteral("org-shop"), QStringLiteral("shop"), summary,
                                                           QDateTime::currentDateTime())}});
        Json actual = firestore::_from_firestore(stored[0]);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^audit_\\d{8}_\\d{6}$"))
                        .match(QString::fromStdString(actual.value("audit_id", std::string())))
                        .hasMatch());
        EXPECT_FALSE(actual.value("created_at", std::string()).empty());
        for (Json* document : {&expected, &actual}) {
            document->erase("audit_id");
            document->erase("created_at");
        }
        EXPECT_EQ(nlohmann::json::parse(actual.dump()), nlohmann::json::parse(expected.dump()));
        EXPECT_EQ(actual.value("site_url", std::string()), last_url.toStdString());
        EXPECT_GT(actual.value("pages_crawled", 0), 0);
    }

    static constexpr const char* EMAIL = "runner@orvane.test";
    std::string uid;
    std::unique_ptr<CrawlSite> site;
    std::unique_ptr<ScopedEnv> no_proxy;
};

TEST_F(RunnerSyncTest, TheDesktopLoginSyncsTheAuditAsTheDesktopDocument)
{
    seed_workspace("editor");
    sign_in_as_desktop();

    const RunnerRun run = run_runner(audit_arguments(QStringLiteral("http://www.fixture-shop.test/loaders/")));
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    expect_desktop_document(run);
    EXPECT_TRUE(run.err.contains("Audit synced to cloud: ")) << run.err.toStdString();
    // A registered site is crawled as the member it belongs to, not as a guest.
    EXPECT_FALSE(run.err.contains("Continuing in guest mode")) << run.err.toStdString();
}

TEST_F(RunnerSyncTest, SitesThatCannotBeStoredAreAuditedReportedAndSkipped)
{
    seed_workspace("client");
    sign_in_as_desktop();
    struct Case {
        const char* url;
        const char* message;
        const char* org_id;
    };
    // A client of the organisation reaches no site without an assignment; with one, its role still
    // cannot save audits.
    WorkspaceSeed(SharedPeers::firestore()).assign(uid, "org-shop", "shop").commit();
    const Case cases[] = {
        {"http://other-site.test/", "The URL 'http://other-site.test/' is not registered in your workspace.", nullptr},
        {"http://www.fixture-shop.test/loaders/", "Your role 'client' cannot save audits.", "org-shop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const RunnerRun run = run_runner(audit_arguments(QString::fromLatin1(c.url)));
        EXPECT_EQ(run.exit_code, 6) << run.err.toStdString();
        const std::vector<Json> lines = json_lines(run.out);
        ASSERT_GE(lines.size(), 2u) << run.err.toStdString();
        const Json& sync = lines.back().at("sync");
        EXPECT_EQ(sync["status"], "skipped");
        EXPECT_EQ(sync["message"], c.message);
        EXPECT_EQ(sync["org_id"], c.org_id ? Json(c.org_id) : Json());
        EXPECT_TRUE(sync["audit_id"].is_null());
        EXPECT_EQ(schema_errors(run.out), QString());
        const QString line = QStringLiteral("orvane-audit: not synced: ") + QString::fromLatin1(c.message);
        EXPECT_EQ(QString::fromUtf8(run.err).count(line), 1) << run.err.toStdString();
    }
    EXPECT_EQ(stored_audits().size(), 0u);
}

TEST_F(RunnerSyncTest, LoginFromStandardInputKeepsTheSessionForSyncAndTheDesktop)
{
    seed_workspace("owner");
    const QStringList login{QStringLiteral("--login")};

    const RunnerRun refused = run_runner(login, QByteArray(EMAIL) + "\nNot-the-password\n");
    EXPECT_EQ(refused.exit_code, 6);
    EXPECT_TRUE(refused.err.contains("orvane-audit: sign-in failed: INVALID_PASSWORD")) << refused.err.toStdString();
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    const RunnerRun nobody = run_runner(audit_arguments(QStringLiteral("http://www.fixture-shop.test/loaders/")));
    EXPECT_EQ(nobody.exit_code, 6);
    EXPECT_TRUE(nobody.err.contains("--sync needs a signed-in user")) << nobody.err.toStdString();
    EXPECT_TRUE(nobody.out.isEmpty());

    const RunnerRun signed_in = run_runner(login, QByteArray(EMAIL) + "\n" + PASSWORD + "\n");
    ASSERT_EQ(signed_in.exit_code, 0) << signed_in.err.toStdString();
    EXPECT_TRUE(signed_in.err.contains("Signed in as runner@orvane.test")) << signed_in.err.toStdString();
    EXPECT_FALSE(signed_in.err.contains(PASSWORD));
    ASSERT_TRUE(std::filesystem::exists(session_file()));

    // The desktop program restores the runner's login from the same files.
    AuthManager& desktop = start_program();
    EXPECT_TRUE(desktop.is_authenticated());
    EXPECT_EQ(desktop.get_uid(), QString::fromStdString(uid));
    remember_tokens(desktop);
    reset_services();

    const RunnerRun synced = run_runner(audit_arguments(QStringLiteral("http://www.fixture-shop.test/loaders/")));
    EXPECT_EQ(synced.exit_code, 0) << synced.err.toStdString();
    expect_desktop_document(synced);
}

TEST_F(RunnerSyncTest, LoginOnATerminalPromptsAndNeverEchoesThePassword)
{
    const TerminalRun run =
        run_on_terminal({QStringLiteral("--login")}, {{"E-mail: ", EMAIL}, {"Password: ", PASSWORD}});
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    // The address typed is echoed as usual; the password is not.
    EXPECT_NE(run.screen.find(std::string("E-mail: ") + EMAIL), std::string::npos) << run.screen;
    EXPECT_EQ(run.screen.find(PASSWORD), std::string::npos);
    EXPECT_NE(run.screen.find("Signed in as runner@orvane.test"), std::string::npos) << run.screen;
    EXPECT_TRUE(std::filesystem::exists(session_file()));
}

TEST_F(RunnerSyncTest, APasswordTypedAheadOfItsPromptIsNotSwallowed)
{
    // Both lines arrive before the password prompt. The terminal echoes them as they come (echo was
    // still on), but switching it off must not throw the waiting password away: the read after it
    // would wait for ever.
    const TerminalRun run = run_on_terminal({QStringLiteral("--login")},
                                            {{"E-mail: ", std::string(EMAIL) + "\n" + PASSWORD}});
    EXPECT_EQ(run.exit_code, 0) << run.screen;
    EXPECT_NE(run.screen.find("Signed in as runner@orvane.test"), std::string::npos) << run.screen;
}

TEST_F(RunnerSyncTest, ResumeUploadsAKeptResultThatWasNeverSyncedAndKeepsOneThatWas)
{
    seed_workspace("editor");
    sign_in_as_desktop();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString list = work.filePath(QStringLiteral("sites.txt"));
    {
        QFile file(list);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("http://www.fixture-shop.test/loaders/\n");
    }
    const auto batch = [&](bool sync) {
        QStringList arguments = audit_arguments(QStringLiteral("unused"));
        arguments.removeLast();
        if (!sync) {
            arguments.removeAll(QStringLiteral("--sync"));
        }
        return run_runner(arguments << QStringLiteral("--sites") << list << QStringLiteral("--out")
                                    << work.filePath(QStringLiteral("out")) << QStringLiteral("--resume"));
    };

    const RunnerRun unsynced = batch(false);
    ASSERT_EQ(unsynced.exit_code, 0) << unsynced.err.toStdString();
    EXPECT_EQ(stored_audits().size(), 0u);

    // The file is complete but its audit never reached the workspace: --sync audits the site again.
    const RunnerRun synced = batch(true);
    EXPECT_EQ(synced.exit_code, 0) << synced.err.toStdString();
    EXPECT_FALSE(synced.err.contains("Keeping ")) << synced.err.toStdString();
    EXPECT_EQ(stored_audits().size(), 1u);

    const RunnerRun kept = batch(true);
    EXPECT_EQ(kept.exit_code, 0) << kept.err.toStdString();
    EXPECT_TRUE(kept.err.contains("Keeping http://www.fixture-shop.test/loaders/")) << kept.err.toStdString();
    EXPECT_EQ(stored_audits().size(), 1u);
}

} // namespace
} // namespace orvane::test
