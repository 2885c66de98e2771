#pragma once

#include "cloud_peers.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/cache_manager.h"
#include "core/cloud/user_service.h"
#include "core/config.h"
#include "core/logger.h"
#include "core/net/http_client.h"

#include "support/test_support.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvane::test {

/// The peers shared by every test of the binary, started once.
struct SharedPeers {
    static AuthEmulator& auth()
    {
        static AuthEmulator emulator;
        return emulator;
    }
    static FirestoreEmulator& firestore()
    {
        static FirestoreEmulator emulator;
        return emulator;
    }
    /// Starts both emulators (a peer that cannot start makes the tests skip with its reason), runs
    /// every test and stops them again; the test binary's exit code.
    static int run_tests()
    {
        if (!firestore().start() && firestore().skip_reason.empty()) {
            firestore().skip_reason = "the Cloud Firestore emulator could not be started";
        }
        if (firestore().skip_reason.empty() && !auth().start() && auth().skip_reason.empty()) {
            auth().skip_reason = "the Authentication emulator could not be started";
        }
        const int result = RUN_ALL_TESTS();
        auth().stop();
        firestore().stop();
        return result;
    }
};

/// Records every console line of the logger and every `auth_state_changed`, from any thread.
class Recorder {
public:
    void attach_logger()
    {
        QObject::connect(
            &logger(), &OrvaneLogger::log_signal, &logger(), [this](const QString& line) { add(lines_, line); },
            Qt::DirectConnection);
    }
    void attach(AuthManager& auth)
    {
        QObject::connect(
            &auth, &AuthManager::auth_state_changed, &auth,
            [this](bool state) { add(states_, state ? QStringLiteral("true") : QStringLiteral("false")); },
            Qt::DirectConnection);
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
        states_.clear();
    }
    std::vector<QString> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    /// Every line since the start, clearing or not.
    std::vector<QString> all_lines() const
    {
        std::lock_guard lock(mutex_);
        return all_lines_;
    }
    std::vector<QString> states() const
    {
        std::lock_guard lock(mutex_);
        return states_;
    }
    bool logged(const QString& level, const QString& start) const
    {
        for (const QString& line : lines()) {
            if (line.contains(QStringLiteral("] [") + level + QStringLiteral("] ") + start)) {
                return true;
            }
        }
        return false;
    }

private:
    void add(std::vector<QString>& list, const QString& value)
    {
        std::lock_guard lock(mutex_);
        list.push_back(value);
    }
    mutable std::mutex mutex_;
    std::vector<QString> lines_;
    std::vector<QString> all_lines_;
    std::vector<QString> states_;
};

/**
 * A fresh settings folder and configuration per test, the singletons reset, the logger in debug mode
 * (every record reaches a file) and, at the end, a scan of the console lines and the log files for
 * any password or token the test used.
 */
class CloudTest : public ::testing::Test {
protected:
    static constexpr const char* PASSWORD = "Pw-Correct-7f3a9c";
    static constexpr const char* API_KEY = "test-web-api-key";

    void SetUp() override
    {
        logger().set_privacy_mode(PrivacyMode::Debug);
        recorder.attach_logger();
        secrets.push_back(PASSWORD);
        secrets.push_back(API_KEY);
    }

    void TearDown() override
    {
        reset_services();
        net::testing::set_default_timeout(std::chrono::milliseconds(0));
        scan_for_secrets();
    }

    /// Points the configuration at the given bases (empty: a closed loopback port).
    void configure(const std::string& identity, const std::string& v3, const std::string& secure_token,
                   const std::string& firestore, const std::string& api_key = API_KEY)
    {
        env_.clear();
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_IDENTITY_TOOLKIT_BASE", identity));
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_IDENTITY_TOOLKIT_V3_BASE", v3));
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_SECURE_TOKEN_BASE", secure_token));
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_FIRESTORE_BASE", firestore));
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_FIREBASE_API_KEY", api_key));
        env_.push_back(std::make_unique<ScopedEnv>("ORVANE_FIREBASE_PROJECT_ID", "demo-talvorin"));
        orvane::testing::reload_app_config();
    }

    /// Empties both emulators and signs one account up as `uid`. When either emulator could not
    /// start, the test is skipped instead: callers return when IsSkipped().
    void start_with_empty_workspace(const char* email, std::string& uid)
    {
        for (const std::string& reason : {SharedPeers::auth().skip_reason, SharedPeers::firestore().skip_reason}) {
            if (!reason.empty()) {
                GTEST_SKIP() << reason;
            }
        }
        SharedPeers::auth().clear_accounts();
        SharedPeers::firestore().clear();
        uid = SharedPeers::auth().create_user(email, PASSWORD);
    }

    /// Points the configuration at the shared emulators.
    void configure_emulators()
    {
        auto& auth = SharedPeers::auth();
        configure(auth.identity_toolkit_base(), auth.identity_toolkit_v3_base(), auth.secure_token_base(),
                  SharedPeers::firestore().base());
    }

    /// A program start: fresh singletons, then the authentication service (which restores).
    AuthManager& start_program()
    {
        reset_services();
        AuthManager& auth = AuthManager::instance();
        recorder.attach(auth);
        return auth;
    }

    static void reset_services()
    {
        AuthManager::reset_for_tests();
        CacheManager::reset_for_tests();
        UserService::reset_for_tests();
    }

    std::filesystem::path session_file() const { return profile.settings_dir() / "session.enc"; }
    std::filesystem::path key_file() const { return profile.settings_dir() / "key.key"; }

    /// Adds the current refresh and ID tokens of a signed-in service to the secrets scanned for.
    void remember_tokens(AuthManager& auth)
    {
        if (std::filesystem::is_regular_file(session_file())) {
            const QByteArray plain = auth._decrypt(QByteArray::fromStdString(read_text(session_file())));
            const auto wrapper = nlohmann::ordered_json::parse(plain.toStdString(), nullptr, false);
            if (wrapper.is_object() && wrapper.contains("data") && wrapper["data"].is_object()) {
                secrets.push_back(wrapper["data"].value("refresh_token", ""));
            }
        }
        if (const auto token = auth.get_id_token()) {
            secrets.push_back(token->toStdString());
        }
    }

    void scan_for_secrets()
    {
        std::vector<std::string> texts;
        for (const QString& line : recorder.all_lines()) {
            texts.push_back(line.toStdString());
        }
        QDirIterator files(QString::fromStdString(profile.root().string()), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (path.contains(QStringLiteral("/logs/"))) {
                texts.push_back(read_text(path.toStdString()));
            }
        }
        for (const std::string& secret : secrets) {
            if (secret.size() < 8) {
                continue;
            }
            for (const std::string& text : texts) {
                // Never print the secret itself.
                EXPECT_EQ(text.find(secret), std::string::npos) << "a password or token reached the log";
            }
        }
    }

    IsolatedProfile profile;
    Recorder recorder;
    std::vector<std::string> secrets;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

} // namespace orvane::test
