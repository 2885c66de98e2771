#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QThread>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

class AuthManager;

/**
 * Runs one sign-in on its own thread and reports (success, message). It owns itself: it deletes itself
 * once its thread has ended, so closing the dialog that started it neither stops nor breaks the
 * sign-in.
 */
class LoginWorker : public QThread {
    Q_OBJECT

public:
    LoginWorker(AuthManager* auth, const QString& email, const QString& password, bool remember = true);
    ~LoginWorker() override;

    /// Waits for every sign-in still running (application exit); false when one outlived `timeout_ms`.
    static bool wait_for_all(unsigned long timeout_ms);

signals:
    void finished(bool success, const QString& message);

protected:
    void run() override;

private:
    AuthManager* auth;
    QString email;
    QString password;
    bool remember;
};

/// Asks for e-mail and password and signs in through the authentication service; accepted on success.
class LoginDialog : public QDialog {
    Q_OBJECT

public:
    explicit LoginDialog(AuthManager* auth_manager, QWidget* parent = nullptr);

    void handle_login();
    void on_login_finished(bool success, const QString& message);
    void set_loading_state(bool is_loading);

    AuthManager* auth = nullptr;
    QPointer<LoginWorker> worker;

    QLineEdit* email_input = nullptr;
    QLineEdit* pass_input = nullptr;
    QCheckBox* remember_checkbox = nullptr;
    QLabel* remember_hint = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* login_btn = nullptr;
    QPushButton* reg_btn = nullptr;
};

} // namespace orvane
