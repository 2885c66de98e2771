// Sign-in, session, refresh and logout against the Firebase Authentication emulator, with the failure
// rows that the emulator cannot produce served by our fault server. Firestore is the fault server here.
#include "auth_test_support.h"

#include "core/cloud/fernet.h"
#include "core/json_text.h"

#include "support/async_wait.h"
#include "support/python_peer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include <unistd.h>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Drives AuthManager through sign-in, restore at start, token refresh and logout, checking after
// each step the return value, the announced states, the log and the files left behind.
// start_program() plays one run of the program: calling it again over the same settings folder
// plays a restart, so session_file() and key_file() are what one run hands to the next. Service
// addresses and fault replies are set before the start or call that should meet them, because a
// start with a stored session already sends a refresh. SetUp() gives each test a new account in an
// emulator shared by the whole process, which main() starts and stops around the tests.
class AuthTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        // main() leaves a reason here when the emulator did not start. GTEST_SKIP returns from
        // SetUp and the test body is then not run, so nothing below touches an emulator that is
        // not there.
        if (!SharedPeers::auth().skip_reason.empty()) {
            GTEST_SKIP() << SharedPeers::auth().skip_reason;
        }
        // The emulator outlives the single test, so accounts of the test before are removed first;
        // the same address can then be registered again.
        SharedPeers::auth().clear_accounts();
        uid = SharedPeers::auth().create_user(EMAIL, PASSWORD);
        ASSERT_FALSE(uid.empty());
        use_emulator();
    }

    /// Every Authentication call to the emulator, Firestore to the fault server.
    void use_emulator(const std::string& secure_token = {})
    {
        auto& auth = SharedPeers::auth();
        // An empty secure_token means the emulator's own token service. Passing fault.base()
        // diverts refreshes alone: sign-in still succeeds for real, and the refresh after it meets
        // the chosen reply.
        configure(auth.identity_toolkit_base(), auth.identity_toolkit_v3_base(),
                  secure_token.empty() ? auth.secure_token_base() : secure_token, fault.base());
    }

    // Starts a new run and signs in with the account from SetUp. If a session file is still there,
    // the start tries to restore it before this login. A failed login is recorded with EXPECT_TRUE
    // and the test goes on, since the ASSERT macros need a function that returns void.
    AuthManager& signed_in(bool remember = true)
    {
        AuthManager& auth = start_program();
        const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD), remember);
        EXPECT_TRUE(ok) << message.toStdString();
        return auth;
    }

    // Decrypts the session file through the manager's own _decrypt. The result is ordered_json, so
    // the members come out in the order in which they were stored. Text that is not JSON makes
    // parse throw, which fails the calling test.
    Json session_plaintext(AuthManager& auth)
    {
        return Json::parse(auth._decrypt(QByteArray::fromStdString(read_text(session_file()))).toStdString());
    }

    // Encrypts the given text properly before writing it, so a start gets past decryption and
    // meets whatever is wrong inside. The file is flushed and closed when `file` goes out of
    // scope, before the caller can start the next run.
    void write_session_plaintext(AuthManager& auth, const std::string& plaintext)
    {
        QFile file(QString::fromStdString(session_file().string()));
        // A failure here leaves this helper only; the calling test carries on with the old file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(auth._encrypt(QByteArray::fromStdString(plaintext)));
    }

    static constexpr const char* EMAIL = "analyst@orvane.test";
    std::string uid;
    // A new server for every test, since GoogleTest builds a new fixture object each time; replies
    // and counts do not carry over.
    FaultServer fault;
};

// Follows one remembered sign-in through everything it leaves behind: state, profile, audit log,
// file permissions and the decrypted session. A Python peer then reads the same files as an
// independent check of the format.
TEST_F(AuthTest, SignInStoresAnEncryptedOwnerOnlySessionThatPythonReads)
{
    AuthManager& auth = start_program();
    ASSERT_FALSE(auth.is_authenticated());
    const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
    ASSERT_TRUE(ok);
    EXPECT_EQ(message, QStringLiteral("Success"));
    remember_tokens(auth);
    EXPECT_TRUE(auth.is_authenticated());
    EXPECT_EQ(auth.get_uid(), QString::fromStdString(uid));
    // The whole list is compared, so a second announcement for the same sign-in would fail as
    // well.
    EXPECT_EQ(recorder.states(), std::vector<QString>{QStringLiteral("true")});
    // The profile document is missing: the default record with the account's e-mail.
    const Json user_profile = UserService::instance().get_user_data();
    // Objects of ordered_json compare member by member in order, so this fixes the order of the
    // keys along with their values.
    EXPECT_EQ(user_profile, (Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}));
    // The audit events carry the masked address, which the sanitiser redacts whole.
    const std::string debug_log = read_text(profile.settings_dir() / "logs" / "debug.log");
    for (const char* event : {"login_attempt", "login_success"}) {
        EXPECT_NE(debug_log.find(std::string("AUDIT: ") + event + R"( - {"email": "[REDACTED]"})"), std::string::npos)
            << event;
    }
    // The masked form of this address would start like this; finding it would mean that the
    // redaction missed part of the line.
    EXPECT_EQ(debug_log.find("an***@"), std::string::npos);
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"),
                                QStringLiteral("Successfully signed in: ") + QString::fromLatin1(EMAIL)));

    for (const auto& path : {session_file(), key_file()}) {
        // Compared for equality, so one extra bit for group or others, or an execute bit for the
        // owner, fails the check.
        EXPECT_EQ(std::filesystem::status(path).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << path;
    }
    // A Fernet key is 32 bytes in base64: 11 groups of 4 characters make 44. A line end in the
    // file would make it 45.
    EXPECT_EQ(read_text(key_file()).size(), 44u);
    EXPECT_FALSE(std::filesystem::exists(profile.settings_dir() / "session.tmp"));

    const Json wrapper = session_plaintext(auth);
    // The two members are the record under "data" and its "hmac"; the tampering rows further down
    // rely on this layout.
    ASSERT_EQ(wrapper.size(), 2u);
    EXPECT_EQ(wrapper.begin().key(), "data");
    const Json& data = wrapper["data"];
    // Collected in stored order, so a change in the order of the members is noticed and not only a
    // missing one.
    std::vector<std::string> keys;
    for (const auto& item : data.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"uid", "refresh_token", "timestamp"}));
    EXPECT_EQ(data["uid"], uid);
    // Local form without a time zone. The fraction is six digits or absent as a whole, which is
    // how Python's isoformat() prints a time whose microseconds are zero.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)"))
                    .match(QString::fromStdString(data["timestamp"].get<std::string>()))
                    .hasMatch());
    const std::string stored = read_text(session_file());
    EXPECT_EQ(stored.find('\n'), std::string::npos);

    const auto peer = ask_python_peer({{"op", "session"}, {"dir", profile.settings_dir().string()}});
    // The C++ checks are done by now, so a machine without the Python package loses only the
    // cross-language part. A failure recorded above still counts.
    if (!peer) {
        GTEST_SKIP() << "python3 with the cryptography package is not installed";
    }
    ASSERT_EQ(peer->exit_code, 0);
    const Json checked = Json::parse(peer->output.toStdString());
    EXPECT_TRUE(checked["hmac_ok"].get<bool>());
    EXPECT_EQ(checked["data"]["uid"], uid);
    // With the comparison inside EXPECT_TRUE a mismatch prints only the expression. EXPECT_EQ
    // would print both refresh tokens into the test output.
    EXPECT_TRUE(checked["data"]["refresh_token"] == data["refresh_token"]);
}

// Plays three runs over one settings folder: sign in, restore and log out, then start once more
// with nothing to restore.
TEST_F(AuthTest, LoginIsRestoredAtTheNextStartAndLogoutEndsIt)
{
    AuthManager& first = signed_in();
    remember_tokens(first);
    const std::string stored = read_text(session_file());

    AuthManager& second = start_program();
    EXPECT_TRUE(second.is_authenticated());
    EXPECT_EQ(second.get_uid(), QString::fromStdString(uid));
    // The session file holds a refresh token but no ID token, so a restore costs exactly one
    // request to trade it for a fresh one.
    EXPECT_EQ(second.refresh_requests_sent(), 1);
    EXPECT_EQ(UserService::instance().get_user_data()["email"], EMAIL);
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"), QStringLiteral("Session restored successfully")));
    EXPECT_TRUE(read_text(session_file()) == stored) << "a restore does not rewrite the session file";
    // A second construction neither restores again nor resets the state.
    EXPECT_EQ(&AuthManager::instance(), &second);
    EXPECT_EQ(second.refresh_requests_sent(), 1);
    // A restored token has no expiry yet: verification asks the account lookup.
    EXPECT_TRUE(second._verify_token());

    second.logout();
    EXPECT_FALSE(second.is_authenticated());
    EXPECT_EQ(second.get_uid(), std::nullopt);
    EXPECT_EQ(second.get_id_token(), std::nullopt);
    EXPECT_EQ(recorder.states().back(), QStringLiteral("false"));
    // Logging out of a live login empties the cache; the next test shows that a logout without a
    // login does not.
    EXPECT_EQ(CacheManager::instance().size(), 0u);
    EXPECT_EQ(UserService::instance().get_uid(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"), QStringLiteral("User logged out successfully.")));

    // With the session file gone the third run has nothing to restore, although the key file is
    // not part of what logout is checked to remove.
    EXPECT_FALSE(start_program().is_authenticated());
}

// Logout has two parts: clearing the cache, which needs somebody signed in, and announcing
// "false", which happens either way. The list has exactly one entry, so the start itself announced
// nothing.
TEST_F(AuthTest, LogoutWhenSignedOutLeavesTheCacheAndStillAnnounces)
{
    AuthManager& auth = start_program();
    CacheManager::instance().set("org_sites_o1", Json::array({"x"}), 10);
    auth.logout();
    EXPECT_EQ(CacheManager::instance().get("org_sites_o1"), Json::array({"x"}));
    EXPECT_EQ(recorder.states(), std::vector<QString>{QStringLiteral("false")});
}

TEST_F(AuthTest, ConcurrentTokenRequestsShareOneRefresh)
{
    AuthManager& auth = signed_in();
    // Sign-in sends no refresh of its own, so the count of 1 further down belongs to the eight
    // calls alone.
    ASSERT_EQ(auth.refresh_requests_sent(), 0);
    // Sized before the threads start: each one writes its own slot and the vector does not grow,
    // so no lock is needed. The slots are read only after the joins.
    std::vector<std::optional<QString>> tokens(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        threads.emplace_back([&auth, &tokens, i] { tokens[i] = auth.get_id_token(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Eight callers and one request: those that arrive while the refresh is running must get its
    // result and not send their own.
    EXPECT_EQ(auth.refresh_requests_sent(), 1);
    for (const auto& token : tokens) {
        ASSERT_TRUE(token.has_value());
        // Again a plain comparison in EXPECT_TRUE, so a mismatch does not print the tokens.
        EXPECT_TRUE(*token == *tokens.front());
    }
    // Within the 50 minutes no further refresh is sent.
    EXPECT_TRUE(auth.get_id_token() == tokens.front());
    EXPECT_EQ(auth.refresh_requests_sent(), 1);
    EXPECT_TRUE(auth._verify_token());
    remember_tokens(auth);
}

// All three attempts use the same manager, so a refusal must leave it fit for the next try. The
// service's error code has to reach both the caller and the log unchanged.
TEST_F(AuthTest, RefusedSignInsShowTheServiceTextAndChangeNothing)
{
    AuthManager& auth = start_program();
    struct Case {
        QString email;
        QString password;
        QString message;
    };
    for (const Case& refused :
         {Case{QString::fromLatin1(EMAIL), QStringLiteral("Wrong-Password-1"), QStringLiteral("INVALID_PASSWORD")},
          Case{QStringLiteral("nobody@orvane.test"), QString::fromLatin1(PASSWORD), QStringLiteral("EMAIL_NOT_FOUND")},
          Case{QString(), QString(), QStringLiteral("INVALID_EMAIL")}}) {
        const auto [ok, message] = auth.login(refused.email, refused.password);
        EXPECT_FALSE(ok);
        EXPECT_EQ(message.toStdString(), refused.message.toStdString());
        EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Login failed: ") + refused.message));
    }
    secrets.push_back("Wrong-Password-1");
    EXPECT_FALSE(auth.is_authenticated());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    // A refused sign-in is not a change of state: nothing is announced, not even "false".
    EXPECT_TRUE(recorder.states().empty());
}

TEST_F(AuthTest, WithoutAnApiKeySignInSendsNothing)
{
    // All four service addresses lead to the fault server, so its total of 0 proves that no
    // request went out. The last argument, empty here, is the API key.
    configure(fault.base(), fault.base(), fault.base(), fault.base(), "");
    AuthManager& auth = start_program();
    const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(message.contains(QStringLiteral("API key")));
    EXPECT_EQ(fault.total(), 0);
}

TEST_F(AuthTest, UntickedKeepMeSignedInLastsForThisRunOnly)
{
    // The first run leaves a stored login. The second start restores it, then signs in without
    // remembering, which has to delete the file as well as not write one.
    signed_in(true);
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    AuthManager& auth = signed_in(false);
    EXPECT_TRUE(auth.is_authenticated());
    EXPECT_FALSE(std::filesystem::exists(session_file())) << "the earlier run's login is removed";
    // A refresh normally stores the session again, so it must also respect the unticked choice.
    ASSERT_TRUE(auth.get_id_token().has_value()) << "a refresh works";
    EXPECT_FALSE(std::filesystem::exists(session_file())) << "and stores nothing";
    remember_tokens(auth);
    EXPECT_FALSE(start_program().is_authenticated());
}

TEST_F(AuthTest, SignInFailuresFromTheFaultServer)
{
    // Bounds the row that never answers: it ends after 1.5 seconds.
    net::testing::set_default_timeout(1500ms);
    const std::string sign_in = "/v1/accounts:signInWithPassword";
    struct Case {
        const char* name;
        FaultServer::Reply reply;
        // Compared as a prefix, since some messages go on with details of the failure.
        QString message_start;
        const char* log_start;
    };
    const QString network = QStringLiteral("Network error. Please check your connection.");
    // The log text tells three kinds of failure apart. An error status gives "Login failed", an
    // answer that cannot be used gives "Login error", and an answer that does not arrive complete
    // gives "Network error during login". The last row sends one byte more than
    // net::MAX_ANSWER_BYTES, the smallest excess that must be refused.
    const std::vector<Case> cases{
        {"500 without a body", FaultServer::answer(500, ""), QStringLiteral("Login failed"), "Login failed: "},
        {"throttled", FaultServer::answer(400, R"({"error": {"message": "TOO_MANY_ATTEMPTS_TRY_LATER"}})"),
         QStringLiteral("TOO_MANY_ATTEMPTS_TRY_LATER"), "Login failed: "},
        {"malformed JSON", FaultServer::answer(200, "{\"localId\": "), QStringLiteral("Login failed: "),
         "Login error: "},
        {"no tokens", FaultServer::answer(200, R"({"localId": "u1"})"), QStringLiteral("Login failed: "),
         "Login error: "},
        {"never answers", FaultServer::hang(), network, "Network error during login: "},
        {"dropped mid-body", FaultServer::drop_mid_body(), network, "Network error during login: "},
        {"an answer over the size cap", FaultServer::raw_bytes(std::string(net::MAX_ANSWER_BYTES + 1, 'x')),
         QStringLiteral("Login failed: The answer is larger than 32 MiB"), "Login error: "},
    };
    configure(fault.base(), fault.base(), fault.base(), fault.base());
    for (const Case& failure : cases) {
        fault.on(sign_in, failure.reply);
        // Every row gets a new run; since no row stores a session, each of them starts signed out.
        AuthManager& auth = start_program();
        const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
        EXPECT_FALSE(ok) << failure.name;
        EXPECT_TRUE(message.startsWith(failure.message_start)) << failure.name << ": " << message.toStdString();
        EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QString::fromLatin1(failure.log_start))) << failure.name;
        EXPECT_FALSE(auth.is_authenticated()) << failure.name;
        EXPECT_FALSE(std::filesystem::exists(session_file())) << failure.name;
    }

    // Nothing listening at all.
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_loopback_port());
    // A refused connection has to give the same message as a timeout, this time compared whole.
    configure(closed, closed, closed, closed);
    const auto [ok, message] = start_program().login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, network);
}

// The profile is read during sign-in, but no answer to that read may make the sign-in itself fail.
TEST_F(AuthTest, ProfileAnswersThatCannotBeReadFallBackToTheDefault)
{
    const std::string profile_path = "/documents/users/" + uid;
    struct Case {
        const char* name;
        FaultServer::Reply reply;
        Json expected;
        bool warns;
    };
    // A readable record is kept as it is and only the missing e-mail is added at its end: {"role":
    // "admin"} becomes role and email, with no display_name. Without readable fields the full
    // default is used. Only answers that cannot be parsed are logged as a warning; an empty record
    // or a 503 passes without one.
    const std::vector<Case> cases{
        {"no fields", FaultServer::answer(200, R"({"name": "projects/p/databases/d/documents/users/x"})"),
         Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}, false},
        {"fields without e-mail", FaultServer::answer(200, R"({"fields": {"role": {"stringValue": "admin"}}})"),
         Json{{"role", "admin"}, {"email", EMAIL}}, false},
        {"malformed JSON", FaultServer::answer(200, "{\"fields\": "),
         Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}, true},
        {"bad integer", FaultServer::answer(200, R"({"fields": {"n": {"integerValue": "x"}}})"),
         Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}, true},
        {"server error", FaultServer::answer(503, "unavailable"),
         Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}, false},
    };
    for (const Case& profile_case : cases) {
        // Clears the log of the previous row, or a warning from there would be taken for one of
        // this row.
        recorder.clear();
        fault.on(profile_path, profile_case.reply);
        AuthManager& auth = signed_in();
        EXPECT_TRUE(auth.is_authenticated()) << profile_case.name;
        EXPECT_EQ(UserService::instance().get_user_data(), profile_case.expected) << profile_case.name;
        EXPECT_EQ(recorder.logged(QStringLiteral("WARNING"), QStringLiteral("Error fetching user profile: ")),
                  profile_case.warns)
            << profile_case.name;
        remember_tokens(auth);
    }
}

// An answer that refuses the refresh token ends the login: get_id_token() itself logs out,
// announces it and deletes the session file. The next test is the counterpart, where no answer
// arrives.
TEST_F(AuthTest, RefusedRefreshLogsOut)
{
    // Only refreshes go to the fault server, so the sign-in below still succeeds.
    use_emulator(fault.base());
    fault.on("/v1/token", FaultServer::answer(400, R"({"error": {"message": "TOKEN_EXPIRED"}})"));
    AuthManager& auth = signed_in();
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    EXPECT_EQ(auth.get_id_token(), std::nullopt);
    EXPECT_FALSE(auth.is_authenticated());
    EXPECT_EQ(recorder.states(), (std::vector<QString>{QStringLiteral("true"), QStringLiteral("false")}));
    EXPECT_TRUE(
        recorder.logged(QStringLiteral("WARNING"), QStringLiteral("Refresh token expired or invalid. Logging out.")));
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    EXPECT_FALSE(auth.refresh_token()) << "no refresh token any more";
}

// A refresh that gets no complete answer says nothing about the refresh token. The call returns no
// token, but the login and its file stay for a later try.
TEST_F(AuthTest, RefreshWithoutNetworkKeepsTheUserSignedIn)
{
    net::testing::set_default_timeout(1500ms);
    use_emulator(fault.base());
    for (const auto& reply : {FaultServer::hang(), FaultServer::drop_mid_body()}) {
        fault.on("/v1/token", reply);
        // The second pass begins with the session file of the first still in place. Its start
        // tries a restore, which fails on the dropped reply, and the login after it signs in anew.
        AuthManager& auth = signed_in();
        EXPECT_EQ(auth.get_id_token(), std::nullopt);
        EXPECT_TRUE(auth.is_authenticated());
        EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Token refresh exception: ")));
        EXPECT_TRUE(std::filesystem::exists(session_file()));
    }
}

// Damages a good session or its key between two runs and expects the next start to be signed out,
// without an announcement and with a usable key in place.
TEST_F(AuthTest, DamagedSessionFilesStartSignedOut)
{
    struct Case {
        const char* name;
        // Gets the manager of the run that is ending, through which a row can still decrypt and
        // encrypt the session.
        std::function<void(AuthManager&)> damage;
        // True where the content cannot be decrypted or parsed: the file is then left alone. False
        // where it was read and rejected: the file is then deleted.
        bool file_stays;
        QString level;
        QString log_start;
    };
    const QString decrypt_failed = QStringLiteral("Failed to decrypt session: ");
    const std::vector<Case> cases{
        {"truncated",
         [this](AuthManager&) {
             const std::string token = read_text(session_file());
             std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << token.substr(0, token.size() / 2);
         },
         true, QStringLiteral("WARNING"), decrypt_failed},
        {"empty", [this](AuthManager&) { std::ofstream(session_file(), std::ios::trunc); }, true,
         QStringLiteral("WARNING"), decrypt_failed},
        {"garbage", [this](AuthManager&) { std::ofstream(session_file(), std::ios::trunc) << "\x01\xff garbage"; },
         true, QStringLiteral("WARNING"), decrypt_failed},
        {"not JSON inside", [this](AuthManager& auth) { write_session_plaintext(auth, "{not json"); }, true,
         QStringLiteral("WARNING"), decrypt_failed},
        {"key file missing", [this](AuthManager&) { std::filesystem::remove(key_file()); }, true,
         QStringLiteral("WARNING"), decrypt_failed},
        {"key file empty", [this](AuthManager&) { std::ofstream(key_file(), std::ios::trunc); }, true,
         QStringLiteral("WARNING"), decrypt_failed},
        {"key file 43 characters",
         [this](AuthManager&) {
             // One character short of the 44 that a key has, so the file is readable but holds no
             // key.
             const std::string key = read_text(key_file());
             std::ofstream(key_file(), std::ios::trunc) << key.substr(0, 43);
         },
         true, QStringLiteral("WARNING"), decrypt_failed},
        {"tampered",
         [this](AuthManager& auth) {
             // The file is encrypted again with the right key, so decryption succeeds. The "hmac"
             // still belongs to the old uid, and that mismatch alone gives the change away.
             Json wrapper = session_plaintext(auth);
             wrapper["data"]["uid"] = "someone-else";
             write_session_plaintext(auth, json_text(wrapper));
         },
         false, QStringLiteral("ERROR"), QStringLiteral("Session integrity check failed - possible tampering")},
        {"data not an object",
         [this](AuthManager& auth) {
             // The hmac is computed for this very array, so the integrity check passes and the
             // rejection comes from the type of "data".
             const Json data = Json::array({"x"});
             const QByteArray key = QByteArray::fromStdString(read_text(key_file()));
             write_session_plaintext(
                 auth, json_text(Json{{"data", data}, {"hmac", AuthManager::session_hmac(key, data).toStdString()}}));
         },
         false,
         {},
         {}},
        {"no refresh token",
         [this](AuthManager& auth) {
             // Written without the wrapper, so no hmac is involved and the empty refresh token is
             // what makes the record unusable.
             write_session_plaintext(auth, json_text(Json{{"uid", "u"}, {"refresh_token", ""}}));
         },
         false,
         {},
         {}},
    };
    for (const Case& damaged : cases) {
        // A complete login per row puts a good session and a good key in place, whatever the row
        // before left behind.
        AuthManager& auth = signed_in();
        remember_tokens(auth);
        damaged.damage(auth);
        // Cleared after the damage and before the start, so the checks see only what the next run
        // logs and announces.
        recorder.clear();
        AuthManager& next = start_program();
        EXPECT_FALSE(next.is_authenticated()) << damaged.name;
        EXPECT_EQ(std::filesystem::exists(session_file()), damaged.file_stays) << damaged.name;
        if (!damaged.log_start.isEmpty()) {
            EXPECT_TRUE(recorder.logged(damaged.level, damaged.log_start)) << damaged.name;
        }
        EXPECT_EQ(read_text(key_file()).size(), 44u) << damaged.name << ": a usable key is in place again";
        EXPECT_TRUE(recorder.states().empty()) << damaged.name;
    }
}

/// What is at a path: a file with its bytes, a folder, a link with its target, or nothing.
std::string entry_at(const std::filesystem::path& path)
{
    std::error_code error;
    // symlink_status looks at the link itself. Following it would fail on a link that leads back
    // to itself, and the row for that case could not be told from a missing file.
    const auto status = std::filesystem::symlink_status(path, error);
    switch (status.type()) {
    case std::filesystem::file_type::symlink:
        return "link to " + std::filesystem::read_symlink(path, error).string();
    case std::filesystem::file_type::directory:
        return "folder";
    case std::filesystem::file_type::regular:
        return "file " + read_text(path);
    // A path that does not exist ends here, as does any other kind of entry.
    default:
        return "nothing";
    }
}

// Separates a key file with wrong content, which is replaced, from one that cannot be read, which
// is left as it is. In neither case is the stored session deleted.
TEST_F(AuthTest, KeyFileIsReplacedOnlyWhenItsContentIsNotAKey)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void(const std::string& key)> change;
        // Whether the next start signs the user in again from the stored session.
        bool restored;
        bool replaced;
        QString log_start;
    };
    const auto write_key = [this](const std::string& text) {
        // Binary mode, so that the line ends in the rows reach the file exactly as written.
        std::ofstream(key_file(), std::ios::binary | std::ios::trunc) << text;
    };
    const QString unreadable = QStringLiteral("Failed to decrypt session: the session key file cannot be read");
    // White space around the key is ignored when it is read, so the first two rows restore the
    // login and the file keeps its extra characters. "not a key" can be read but is no key: a new
    // one replaces it, and the session under the old key stays although it cannot be opened.
    std::vector<Case> cases{
        {"a trailing line end", [&](const std::string& key) { write_key(key + "\n"); }, true, false, {}},
        {"white space around it", [&](const std::string& key) { write_key("  " + key + " \r\n\t"); }, true, false,
         {}},
        {"content that is not a key", [&](const std::string&) { write_key("not a key\n"); }, false, true,
         QStringLiteral("Session key file is unusable; a new key replaces it")},
        {"a folder in its place",
         [this](const std::string&) {
             fs::remove(key_file());
             fs::create_directory(key_file());
         },
         false, false, unreadable},
        {"a link that leads back to itself",
         [this](const std::string&) {
             fs::remove(key_file());
             // A relative target is resolved in the folder of the link, so this link names itself
             // and cannot be opened.
             fs::create_symlink("key.key", key_file());
         },
         false, false, unreadable},
    };
    if (::geteuid() != 0) {
        cases.push_back({"no permission to read it",
                         [this](const std::string&) { fs::permissions(key_file(), fs::perms::none); }, false, false,
                         unreadable});
    } else {
        std::cout << "[ NOTE     ] running as root, where permission bits do not stop a read: the row of a key file "
                     "without read permission is not run\n";
    }
    for (const Case& c : cases) {
        std::error_code ignored;
        // The row before may have left a folder or a link here. remove_all takes either, and with
        // the place empty the next start makes a new key.
        fs::remove_all(key_file(), ignored);
        AuthManager& auth = signed_in();
        remember_tokens(auth);
        c.change(read_text(key_file()));
        // Taken after the change, so "left as it was" means the changed state and not the good key
        // from before.
        const std::string before = entry_at(key_file());
        recorder.clear();

        AuthManager& next = start_program();
        EXPECT_EQ(next.is_authenticated(), c.restored) << c.name;
        EXPECT_TRUE(fs::exists(session_file())) << c.name << ": the stored login is never deleted for its key";
        const std::string after = entry_at(key_file());
        if (c.replaced) {
            EXPECT_NE(after, before) << c.name;
            // entry_at() puts "file " in front of the bytes: 5 + 44 = 49 characters for a new key
            // without a line end.
            EXPECT_EQ(after.size(), std::string("file ").size() + 44) << c.name;
        } else {
            EXPECT_EQ(after, before) << c.name << ": the key file is left as it was";
        }
        if (!c.log_start.isEmpty()) {
            EXPECT_TRUE(recorder.logged(QStringLiteral("WARNING"), c.log_start)) << c.name;
        }
        // Gives the owner access again after the row that took all permissions away. On the
        // looping link the call fails, and `ignored` takes that error.
        fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write, ignored);
    }
}

/// A refresh that ends while the user logs out must not bring the login back: neither its tokens nor
/// the session file it would write.
TEST_F(AuthTest, LogoutDuringARefreshStaysLoggedOut)
{
    // The sign-ins stay with the emulator; only the refresh, whose timing matters here, is served
    // by the fault server.
    use_emulator(fault.base());
    const std::string fresh =
        R"({"id_token": "refreshed-id-token-1f2e3d", "refresh_token": "refreshed-refresh-token-4c5b6a"})";
    secrets.push_back("refreshed-id-token-1f2e3d");
    secrets.push_back("refreshed-refresh-token-4c5b6a");

    // The token service answers only after the logout.
    {
        fault.on("/v1/token", FaultServer::answer(200, fresh, 800));
        AuthManager& auth = signed_in();
        // Requests counted so far; a rise above this number shows that the refresh below has
        // reached the server.
        const int before = fault.count("/v1/token");
        // Starts with a value, so finding nullopt at the end proves that the call returned no
        // token and not that nobody wrote here.
        std::optional<QString> token = QStringLiteral("unset");
        std::thread refresher([&] { token = auth.get_id_token(); });
        const auto limit = std::chrono::steady_clock::now() + 5s;
        // The logout has to come after the request is out; earlier, get_id_token() would find no
        // login and send nothing. The limit of 5 seconds keeps a lost request from hanging the
        // test.
        while (fault.count("/v1/token") == before && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_GT(fault.count("/v1/token"), before);
        auth.logout();
        // The join comes before `token` is read, as the other thread writes it.
        refresher.join();
        EXPECT_EQ(token, std::nullopt);
        EXPECT_FALSE(auth.is_authenticated());
        EXPECT_EQ(auth.get_id_token(), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(session_file()));
        EXPECT_FALSE(start_program().is_authenticated()) << "the next start must not sign the user in again";
    }

    // The logout comes while the refresh writes the session file.
    {
        fault.on("/v1/token", FaultServer::answer(200, fresh));
        AuthManager& auth = signed_in();
        std::atomic<bool> fired = false;
        std::atomic<bool> logged_out = false;
        std::thread logout;
        // Set after signed_in(), so the session write of the login does not set it off; the first
        // write it sees is that of the refresh.
        auth.set_session_write_hook_for_tests([&] {
            // exchange() lets the first write through and turns later ones away, so just one
            // logout thread is started.
            if (fired.exchange(true)) {
                return;
            }
            // Runs on its own thread because the hook is called from within the write. A logout
            // that has to wait for that write could not finish inside the hook, which is also why
            // the wait below ends after 500 ms.
            logout = std::thread([&] {
                auth.logout();
                logged_out = true;
            });
            // Gives the logout every chance to run through before the write goes on.
            const auto until = std::chrono::steady_clock::now() + 500ms;
            while (!logged_out && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(5ms);
            }
        });
        // The returned token does not matter here; the checks look at the state and the file once
        // both sides are done.
        auth.get_id_token();
        // If the hook never ran there is no logout thread, and join() on it would throw.
        ASSERT_TRUE(fired);
        logout.join();
        // The hook refers to local variables of this block, so it is taken out before they go
        // away.
        auth.set_session_write_hook_for_tests({});
        EXPECT_FALSE(auth.is_authenticated());
        EXPECT_FALSE(std::filesystem::exists(session_file())) << "the refresh wrote the ended session back";
        EXPECT_FALSE(start_program().is_authenticated()) << "the next start must not sign the user in again";
    }
}

TEST_F(AuthTest, OlderUnwrappedSessionIsStillRestored)
{
    AuthManager& auth = signed_in();
    remember_tokens(auth);
    const Json data = session_plaintext(auth)["data"];
    // Writes only the inner object: uid, refresh_token and timestamp at the top level, with
    // neither "data" nor "hmac" around them. The next start has to accept this form too.
    write_session_plaintext(auth, json_text(data));
    AuthManager& next = start_program();
    EXPECT_TRUE(next.is_authenticated());
    EXPECT_EQ(next.get_uid(), QString::fromStdString(uid));
}

// At start-up a missing answer is treated like a refusal: the session file goes in both cases.
// During a run the same network failure keeps the login, as
// RefreshWithoutNetworkKeepsTheUserSignedIn shows.
TEST_F(AuthTest, RestoreRefusedOrUnreachableDeletesTheSession)
{
    net::testing::set_default_timeout(1500ms);
    AuthManager& auth = signed_in();
    remember_tokens(auth);
    const std::string stored = read_text(session_file());
    const std::string key = read_text(key_file());

    struct Case {
        const char* name;
        FaultServer::Reply reply;
        bool logs_error;
    };
    for (const Case& restore :
         {Case{"refused", FaultServer::answer(400, R"({"error": {"message": "TOKEN_EXPIRED"}})"), false},
          Case{"black hole", FaultServer::hang(), true}, Case{"dropped", FaultServer::drop_mid_body(), true}}) {
        // Every row ends with the file deleted, so the saved bytes are put back. They can still be
        // decrypted because the key file does not change, which the last check of the loop
        // confirms.
        std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << stored;
        use_emulator(fault.base());
        fault.on("/v1/token", restore.reply);
        recorder.clear();
        QElapsedTimer timer;
        // The constructor waits for the restore, so the time of start_program() includes the
        // network timeout. The figure is only printed; no limit is checked.
        timer.start();
        AuthManager& next = start_program();
        std::cout << "[ FIGURE   ] restore, " << restore.name << ": start-up waited " << timer.elapsed() << " ms\n";
        EXPECT_FALSE(next.is_authenticated()) << restore.name;
        EXPECT_FALSE(std::filesystem::exists(session_file())) << restore.name;
        // A refusal is an answer and logs no such error; only a restore that got no complete
        // answer does.
        EXPECT_EQ(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Failed to restore session: ")),
                  restore.logs_error)
            << restore.name;
        EXPECT_EQ(read_text(key_file()), key);
    }
}

// Failing to store the session must not fail the sign-in: signed_in() still expects success, the
// error goes to the log, and the temporary file is cleaned up.
TEST_F(AuthTest, AnUnwritableSessionFileKeepsTheLoginForThisRun)
{
    // The session file's place is taken by a folder: the replacement cannot happen (also as root).
    std::filesystem::create_directories(session_file() / "occupied");
    AuthManager& auth = signed_in();
    remember_tokens(auth);
    EXPECT_TRUE(auth.is_authenticated());
    EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Failed to save session: ")));
    EXPECT_FALSE(std::filesystem::exists(profile.settings_dir() / "session.tmp"));
    EXPECT_TRUE(std::filesystem::is_directory(session_file()));
}

} // namespace
} // namespace orvane::test

int main(int argc, char** argv)
{
    QTemporaryDir home;
    // Done before the application object exists and before a test runs, so that user folders are
    // looked up under the temporary home.
    orvane::test::use_private_user_folders(home);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    auto& emulator = orvane::test::SharedPeers::auth();
    // A reason that start() has set itself is kept. The general text is for a failure without one,
    // since SetUp() skips only when the reason is not empty.
    if (!emulator.start() && emulator.skip_reason.empty()) {
        emulator.skip_reason = "the Authentication emulator could not be started";
    }
    // The result is kept so that the emulator can be stopped before the process returns it.
    const int result = RUN_ALL_TESTS();
    emulator.stop();
    return result;
}
