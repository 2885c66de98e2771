/*
 * Drives the login dialog, and the main window's signed-in state, against a local server that
 * stands in for the identity, token and Firestore services. The fixture points the service
 * addresses at that server through environment variables, reloads the configuration and resets the
 * singletons that may still hold state from an earlier test. A test scripts the sign-in answer,
 * works the controls and then runs the event loop until the worker's answer has reached the GUI
 * thread. Because a sign-in can outlive the dialog that started it, teardown waits for the workers
 * before the server goes away.
 */
#include "ui/login_dialog.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/cache_manager.h"
#include "core/cloud/user_service.h"
#include "core/config.h"
#include "main_window/main_window.h"
#include "support/main_window_view.h"

#include "cloud_peers.h"
#include "dialog_test_support.h"
#include "main_window_test_support.h"
#include "support/product_stylesheet.h"
#include "support/test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace orvane::test {
namespace {

// Both the key for scripting the sign-in answer and the one for counting how many requests the
// server received.
constexpr const char* SIGN_IN = "/v1/accounts:signInWithPassword";
constexpr const char* EMAIL = "gui@orvane.test";

/// Records the URLs the product asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name given in SetUp, so it must stay a slot called open
    // that takes one QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

class LoginTest : public ::testing::Test {
protected:
    // The order matters: the variables are set first, the configuration is read from them next,
    // and the singletons are reset last, so that what a test uses afterwards starts from the local
    // addresses.
    void SetUp() override
    {
        const std::string base = fault.base();
        for (const char* name : {"ORVANE_IDENTITY_TOOLKIT_BASE", "ORVANE_IDENTITY_TOOLKIT_V3_BASE",
                                 "ORVANE_SECURE_TOKEN_BASE", "ORVANE_FIRESTORE_BASE"}) {
            // Held through pointers in a member, so the overrides last as long as the fixture
            // instead of ending with the loop.
            env.push_back(std::make_unique<ScopedEnv>(name, base));
        }
        env.push_back(std::make_unique<ScopedEnv>("ORVANE_FIREBASE_API_KEY", "test-web-api-key"));
        orvane::testing::reload_app_config();
        AuthManager::reset_for_tests();
        CacheManager::reset_for_tests();
        UserService::reset_for_tests();
        // These two answers suit any test here, so they are set once. The sign-in answer is left
        // to the test, which calls accept_sign_in or scripts a failure.
        fault.on("/getAccountInfo", FaultServer::answer(200, R"({"users": [{"email": "gui@orvane.test"}]})"));
        fault.on("/v1/token", FaultServer::answer(200, R"({"id_token": "id-2", "refresh_token": "refresh-2"})"));
        // The handler is registered for the whole process and points at a member of this fixture,
        // which is why TearDown has to unset it.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &urls, "open");
    }

    void TearDown() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        // A test may end with a sign-in still under way. Waiting here keeps that worker from using
        // AuthManager after its reset or the server after its destruction.
        LoginWorker::wait_for_all(30000);
        AuthManager::reset_for_tests();
    }

    // A delay holds the answer back for that many milliseconds, which gives a test time to act
    // while the sign-in is pending.
    void accept_sign_in(int delay_ms = 0)
    {
        fault.on(SIGN_IN, FaultServer::answer(200,
                                              R"({"localId": "u-gui", "idToken": "id-token-0001",)"
                                              R"( "refreshToken": "refresh-token-0001", "email": "gui@orvane.test"})",
                                              delay_ms));
    }

    // Sets the texts without submitting them. It is static so that a callback without captures, as
    // in the main window test, can call it too.
    static void fill(LoginDialog& dialog, const QString& password = QStringLiteral("Gui-Password-1"))
    {
        dialog.email_input->setText(QString::fromLatin1(EMAIL));
        dialog.pass_input->setText(password);
    }

    // True only when all five controls are enabled, which marks the end of an attempt. A false
    // result says no more than that at least one of them is disabled.
    static bool inputs_enabled(const LoginDialog& dialog)
    {
        return dialog.login_btn->isEnabled() && dialog.email_input->isEnabled() && dialog.pass_input->isEnabled() &&
               dialog.reg_btn->isEnabled() && dialog.remember_checkbox->isEnabled();
    }

    // Members are destroyed in reverse order, so the environment overrides go first, while the
    // server they name still exists, and the profile goes last.
    IsolatedProfile profile;
    FaultServer fault;
    UrlRecorder urls;
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(LoginTest, LayoutAndRegisterLink)
{
    LoginDialog dialog(&AuthManager::instance());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Orvane Login"));
    EXPECT_EQ(dialog.width(), 360);
    EXPECT_EQ(dialog.email_input->placeholderText(), QStringLiteral("Email Address"));
    EXPECT_EQ(dialog.pass_input->placeholderText(), QStringLiteral("Password"));
    EXPECT_EQ(dialog.pass_input->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.remember_checkbox->isChecked());
    EXPECT_EQ(dialog.remember_checkbox->text(), QStringLiteral("Keep me signed in"));
    EXPECT_EQ(dialog.login_btn->text(), QStringLiteral("Login"));
    EXPECT_TRUE(dialog.status_label->text().isEmpty());
    dialog.show();
    QTest::mouseClick(dialog.reg_btn, Qt::LeftButton);
    ASSERT_EQ(urls.urls.size(), 1);
    // The recorder is registered for https alone, so the configured address must use that scheme
    // for the click to be recorded.
    EXPECT_EQ(urls.urls.front().toString().toStdString(), APP_CONFIG.WEB_URL);
}

// Covers two ways to fail: the service refuses with a code, which is shown as it came, and the
// connection breaks in the middle of the answer, which is shown as a general network message.
TEST_F(LoginTest, RefusedAndUnreachableSignInsShowTheErrorAndReenableTheInputs)
{
    struct Case {
        FaultServer::Reply reply;
        QString shown;
    };
    for (const Case& failure :
         {Case{FaultServer::answer(400, R"({"error": {"message": "INVALID_PASSWORD"}})", 200),
               QStringLiteral("Error: INVALID_PASSWORD")},
          Case{FaultServer::drop_mid_body(), QStringLiteral("Error: Network error. Please check your connection.")}}) {
        fault.on(SIGN_IN, failure.reply);
        LoginDialog dialog(&AuthManager::instance());
        dialog.show();
        fill(dialog);
        QTest::mouseClick(dialog.login_btn, Qt::LeftButton);
        // Checked directly after the click, so the busy state has to be set by the click handler
        // itself and not by a later answer.
        EXPECT_EQ(dialog.login_btn->text(), QStringLiteral("Authenticating..."));
        // The first operand turns false as soon as one control is off, so the email field and the
        // register button are asked for separately: both have to be disabled.
        EXPECT_FALSE(inputs_enabled(dialog) || dialog.email_input->isEnabled() || dialog.reg_btn->isEnabled());
        EXPECT_EQ(dialog.status_label->text(), QStringLiteral("Connecting to Orvane Identity Provider..."));
        ASSERT_TRUE(wait_until([&] { return inputs_enabled(dialog); }, 20000));
        EXPECT_EQ(dialog.status_label->text(), failure.shown);
        EXPECT_TRUE(dialog.status_label->styleSheet().contains(QStringLiteral("#ef4444")));
        EXPECT_EQ(dialog.login_btn->text(), QStringLiteral("Login"));
        EXPECT_TRUE(dialog.isVisible());
        // QDialog starts with result 0, the same value as Rejected. Together with the visibility
        // check this shows that a failure neither accepts nor closes the dialog.
        EXPECT_EQ(dialog.result(), 0);
    }
    EXPECT_FALSE(AuthManager::instance().is_authenticated());
}

TEST_F(LoginTest, TwoQuickPressesStartOneSignInThatAcceptsTheDialog)
{
    // The answer takes 300 ms, so the second call and the Return key both arrive while the first
    // attempt is still waiting. The server's count of 1 then shows that neither sent a request.
    accept_sign_in(300);
    LoginDialog dialog(&AuthManager::instance());
    dialog.show();
    fill(dialog);
    dialog.handle_login();
    // A direct call does not depend on the button being enabled, so this tests handle_login
    // itself.
    dialog.handle_login();
    QTest::keyClick(dialog.pass_input, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return dialog.result() == QDialog::Accepted; }, 20000));
    EXPECT_EQ(fault.count(SIGN_IN), 1);
    EXPECT_TRUE(AuthManager::instance().is_authenticated());
    // "Keep me signed in" was not ticked: nothing is stored.
    EXPECT_FALSE(std::filesystem::exists(profile.settings_dir() / "session.enc"));
}

// Differs from the test before in the ticked box, which alone makes session.enc appear.
TEST_F(LoginTest, TickedKeepMeSignedInStoresTheLogin)
{
    accept_sign_in();
    LoginDialog dialog(&AuthManager::instance());
    dialog.show();
    fill(dialog);
    dialog.remember_checkbox->setChecked(true);
    dialog.handle_login();
    ASSERT_TRUE(wait_until([&] { return dialog.result() == QDialog::Accepted; }, 20000));
    EXPECT_TRUE(std::filesystem::exists(profile.settings_dir() / "session.enc"));
}

TEST_F(LoginTest, ClosingTheDialogDuringASignInKeepsTheSignIn)
{
    // The dialog goes away after about 100 ms of the 800, so the sign-in is still open when its
    // dialog has been destroyed.
    accept_sign_in(800);
    AuthManager& auth = AuthManager::instance();
    {
        auto dialog = std::make_unique<LoginDialog>(&auth);
        dialog->show();
        fill(*dialog);
        dialog->handle_login();
        QTest::qWait(100);
        dialog->reject();
    }
    // Must still be false here; otherwise the wait below would not prove that the sign-in went on
    // without its dialog.
    EXPECT_FALSE(auth.is_authenticated());
    ASSERT_TRUE(wait_until([&] { return auth.is_authenticated(); }, 20000));
    // The worker's answer reaches no dialog, and the worker cleans itself up.
    EXPECT_TRUE(LoginWorker::wait_for_all(20000));
    // Lets queued signals and deferred deletions run while the fixture still exists, so that a
    // late call into the destroyed dialog would happen within this test.
    QTest::qWait(50);
}

TEST_F(LoginTest, MainWindowFollowsLoginAndLogout)
{
    accept_sign_in();
    auto window = std::make_unique<MainWindow>();
    window->show();
    EXPECT_FALSE(window->authenticated());
    EXPECT_EQ(auth_status(*window)->text(), QStringLiteral("Guest Mode (Read-Only)"));
    EXPECT_TRUE(action_named(*window, QStringLiteral("login_action"))->isVisible());
    EXPECT_FALSE(action_named(*window, QStringLiteral("logout_action"))->isVisible());
    EXPECT_FALSE(action_named(*window, QStringLiteral("sync_to_registry"))->isVisible());
    EXPECT_FALSE(target_panel(*window)->isVisible());

    // A marker: the rebuilt toolbar has an empty field, which is checked after the sign-in.
    url_field(*window)->setText(QStringLiteral("https://shop.example/"));
    // Has to be set up before _show_login, which returns only when the dialog is done. That is
    // also why the checks after it need no wait.
    when_modal_shown([](QDialog* shown) {
        auto* dialog = qobject_cast<LoginDialog*>(shown);
        ASSERT_NE(dialog, nullptr);
        fill(*dialog);
        dialog->login_btn->click();
    });
    window->_show_login();
    EXPECT_TRUE(window->authenticated());
    EXPECT_EQ(auth_status(*window)->text(), QStringLiteral("Active Session: gui@orvane.test"));
    EXPECT_TRUE(auth_status(*window)->styleSheet().contains(QStringLiteral("#008080")));
    EXPECT_FALSE(action_named(*window, QStringLiteral("login_action"))->isVisible());
    EXPECT_TRUE(action_named(*window, QStringLiteral("logout_action"))->isVisible());
    EXPECT_TRUE(action_named(*window, QStringLiteral("sync_to_registry"))->isVisible());
    EXPECT_TRUE(target_panel(*window)->isVisible());
    EXPECT_TRUE(url_field(*window)->text().isEmpty()) << "signing in rebuilds the toolbar";
    EXPECT_TRUE(window->property("is_authenticated").toBool());

    window->_handle_logout();
    QTest::qWait(50);
    EXPECT_FALSE(window->authenticated());
    EXPECT_EQ(auth_status(*window)->text(), QStringLiteral("Guest Mode (Read-Only)"));
    EXPECT_TRUE(action_named(*window, QStringLiteral("login_action"))->isVisible());
    EXPECT_FALSE(action_named(*window, QStringLiteral("logout_action"))->isVisible());
    EXPECT_TRUE(action_named(*window, QStringLiteral("sync_to_registry"))->isVisible())
        << "signing out does not hide it again";
    EXPECT_FALSE(target_panel(*window)->isVisible());
}

TEST_F(LoginTest, MainWindowStartsSignedInFromAStoredSessionAndFollowsARefusedRefresh)
{
    accept_sign_in();
    ASSERT_TRUE(AuthManager::instance().login(QString::fromLatin1(EMAIL), QStringLiteral("Gui-Password-1")).first);
    // Drops the login from memory, so the new window can only learn of it from the session stored
    // in the profile.
    AuthManager::reset_for_tests();
    CacheManager::reset_for_tests();
    UserService::reset_for_tests();

    auto window = std::make_unique<MainWindow>();
    EXPECT_TRUE(window->authenticated()) << "the login was restored during construction";
    EXPECT_EQ(auth_status(*window)->text(), QStringLiteral("Active Session: gui@orvane.test"));

    // A token refusal on another thread signs out; the window follows through the queued signal. The
    // refresh is asked for outright: the window's organisation load may already have renewed the token.
    fault.on("/v1/token", FaultServer::answer(400, R"({"error": {"message": "TOKEN_EXPIRED"}})"));
    std::thread([] { AuthManager::instance().refresh_token(); }).join();
    // The join shows that the refresh has ended, but the queued signal is delivered only when this
    // thread's event loop runs, hence the wait.
    ASSERT_TRUE(wait_until([&] { return !window->authenticated(); }, 5000));
    EXPECT_EQ(auth_status(*window)->text(), QStringLiteral("Guest Mode (Read-Only)"));
}

/// The dialog as an analyst sees it, with the product's stylesheet: idle, and after a refusal.
class RenderTest : public LoginTest {};

TEST_F(RenderTest, LoginDialogIdleAndRefused)
{
    ASSERT_TRUE(apply_product_stylesheet());
    QDir().mkpath(QStringLiteral(ORVANE_SCREENSHOT_DIR));
    fault.on(SIGN_IN, FaultServer::answer(400, R"({"error": {"message": "INVALID_PASSWORD"}})"));
    LoginDialog dialog(&AuthManager::instance());
    dialog.show();
    QTest::qWait(50);
    // Taken before the fields are filled, so that the first picture shows the placeholders.
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/login_dialog.png")));
    fill(dialog);
    dialog.remember_checkbox->setChecked(true);
    dialog.handle_login();
    ASSERT_TRUE(wait_until([&] { return inputs_enabled(dialog); }, 20000));
    QTest::qWait(50);
    EXPECT_TRUE(dialog.grab().save(QStringLiteral(ORVANE_SCREENSHOT_DIR "/login_dialog_refused.png")));
    // Keeps the product's style from carrying over into tests that run later in the same process.
    clear_product_stylesheet();
}

} // namespace
} // namespace orvane::test

#include "login_dialog_test.moc"
