// The window's side of the sign-in state: the File menu's Login and Logout, the Audits entries that
// follow the sign-in, and the status bar's session label.
#include "main_window/main_window.h"

#include "core/cloud/auth_manager.h"
#include "core/cloud/user_service.h"
#include "core/logger.h"
#include "ui/login_dialog.h"
#include "ui/workspace_panel.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

namespace orvane {

// Creates the account actions, then shows or hides them as the sign-in state changes. The actions,
// the toolbar, the session label and the sidebar must exist before update_ui_for_auth runs,
// because it uses them without a null check. Login and logout both end in update_ui_for_auth,
// which asks the auth manager for the state instead of being told it, so the window cannot drift
// from the session. Both handlers do nothing while the window is busy.
void MainWindow::build_account_menu_entries(QMenu* file_menu)
{
    file_menu->addSeparator();
    login_action = file_menu->addAction(QStringLiteral("Login"));
    login_action->setObjectName(QStringLiteral("login_action"));
    connect(login_action, &QAction::triggered, this, &MainWindow::_show_login);
    logout_action = file_menu->addAction(QStringLiteral("Logout"));
    logout_action->setObjectName(QStringLiteral("logout_action"));
    connect(logout_action, &QAction::triggered, this, &MainWindow::_handle_logout);

    QMenu* audits_menu = menuBar()->addMenu(QStringLiteral("Audits"));
    view_audit_history = audits_menu->addAction(QStringLiteral("View Audit History 🔒"));
    view_audit_history->setObjectName(QStringLiteral("view_audit_history"));
    sync_to_registry = audits_menu->addAction(QStringLiteral("Sync to Registry"));
    sync_to_registry->setObjectName(QStringLiteral("sync_to_registry"));
    sync_to_registry->setVisible(false);
    audits_menu->addSeparator();
    compare_consent_action = audits_menu->addAction(QStringLiteral("Compare Consent"));
    compare_consent_action->setObjectName(QStringLiteral("compare_consent_action"));
    compare_consent_action->setToolTip(
        QStringLiteral("Audit the pages refusing consent, then accepting it, and compare what each vendor sends"));
    connect(compare_consent_action, &QAction::triggered, this, &MainWindow::start_consent_compare);
}

void MainWindow::update_ui_for_auth()
{
    // A missing auth manager counts as signed out. The member is set first because it also backs
    // the is_authenticated property, so whatever reads it during the updates below already sees
    // the new state.
    is_authenticated = auth && auth->is_authenticated();
    login_action->setVisible(!is_authenticated);
    logout_action->setVisible(is_authenticated);
    _setup_dynamic_toolbar(is_authenticated);

    if (is_authenticated) {
        const auto user = UserService::instance().get_user_data();
        // The object test comes first because value() throws on JSON that is not an object. A
        // missing or non-string e-mail gives an empty string, and the label then ends after
        // "Active Session: ".
        const std::string email = user.is_object() && user.value("email", nlohmann::ordered_json()).is_string()
                                      ? user["email"].get<std::string>()
                                      : std::string();
        // The address comes from the server: shown as written, never read as markup.
        auth_status_label->setTextFormat(Qt::PlainText);
        auth_status_label->setText(QStringLiteral("Active Session: ") + QString::fromStdString(email));
        auth_status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #008080;"));
        target_panel->setVisible(true);
        // One load per sign-in: a second call while signed in skips it, and the guest branch
        // clears the flag so that the next sign-in loads again. The flag is set before the call,
        // so a repeated update during the load cannot start another.
        if (!_orgs_loaded_once) {
            _orgs_loaded_once = true;
            refresh_org_list();
        }
        view_audit_history->setVisible(true);
        sync_to_registry->setVisible(true);
        workspace->prop_container->setVisible(true);
        workspace->sidebar_status->setVisible(false);
        sync_cloud_btn->setVisible(false);
    } else {
        auth_status_label->setText(QStringLiteral("Guest Mode (Read-Only)"));
        auth_status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));
        target_panel->setVisible(false);
        workspace->prop_container->setVisible(false);
        workspace->sidebar_status->setVisible(true);
        sync_cloud_btn->setVisible(false);
        _orgs_loaded_once = false;
    }
}

void MainWindow::_show_login()
{
    if (is_busy()) {
        return;
    }
    LoginDialog dialog(auth, this);
    // exec() blocks in its own event loop until the dialog closes; a cancelled login leaves the
    // window as it was.
    if (dialog.exec() == QDialog::Accepted) {
        update_ui_for_auth();
    }
}

void MainWindow::_handle_logout()
{
    if (is_busy()) {
        // The awaited step belongs to this session: signing out under it would answer for the next one.
        logger().log(QStringLiteral("Logout ignored: the window is waiting for the cloud"));
        return;
    }
    // The session must end before the update, which reads the signed-in state back from auth.
    auth->logout();
    update_ui_for_auth();
}

} // namespace orvane
