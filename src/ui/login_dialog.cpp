/*
 * Shows the sign-in form and runs each sign-in on a separate thread, so the window keeps
 * responding while the authentication service answers. Pressing the login button locks the form
 * and starts a new worker. The worker calls the service and emits the outcome, which Qt delivers
 * on the dialog's thread, where the dialog either closes as accepted or unlocks and shows the
 * error. Workers list themselves in a mutex-guarded set for as long as they exist, which lets the
 * application wait at exit even for a sign-in whose dialog is already gone.
 */
#include "ui/login_dialog.h"

#include "core/cloud/auth_manager.h"
#include "core/config.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <mutex>
#include <set>

namespace orvane {

namespace {

constexpr QLatin1String TEAL{"#0d9488"};

std::mutex running_mutex;
// Holds each worker from its constructor to its destructor, so one that has not started yet, or
// has ended but is not deleted yet, is listed too. The set does not own them.
std::set<LoginWorker*> running_workers;

} // namespace

// Keeps its own copies of the texts, so run() does not have to read the dialog's widgets from
// another thread.
LoginWorker::LoginWorker(AuthManager* auth_manager, const QString& email_text, const QString& password_text,
                         bool remember_login)
    : auth(auth_manager), email(email_text), password(password_text), remember(remember_login)
{
    {
        std::lock_guard lock(running_mutex);
        running_workers.insert(this);
    }
    // The base class is named because this class declares its own finished signal, which is
    // emitted earlier, from inside run(). QThread's signal comes after run() has returned, and
    // deleteLater leaves the deletion to the event loop of the thread that created the worker.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

LoginWorker::~LoginWorker()
{
    std::lock_guard lock(running_mutex);
    running_workers.erase(this);
}

// Copies the set under the lock but waits without it, because a worker's destructor needs the same
// mutex. Each worker gets the full timeout in turn: three stuck sign-ins with 2000 ms can take
// 6000 ms together. The copied pointers hold only while no worker is deleted, so call this on the
// thread that created the workers, whose event loop stands still during the wait.
bool LoginWorker::wait_for_all(unsigned long timeout_ms)
{
    std::set<LoginWorker*> workers;
    {
        std::lock_guard lock(running_mutex);
        workers = running_workers;
    }
    bool all_done = true;
    for (LoginWorker* worker : workers) {
        // wait() comes first so that it runs for each worker; with the operands swapped, one
        // timeout would skip all later waits.
        all_done = worker->wait(timeout_ms) && all_done;
    }
    return all_done;
}

void LoginWorker::run()
{
    const auto [success, message] = auth->login(email, password, remember);
    // Not needed any more: the worker does not keep it for the rest of its life.
    password.clear();
    // Emitted on the worker's thread, so Qt queues the call for the dialog's thread. If the dialog
    // has been destroyed, its connection went with it and the result reaches nobody.
    emit finished(success, message);
}

LoginDialog::LoginDialog(AuthManager* auth_manager, QWidget* parent) : QDialog(parent), auth(auth_manager)
{
    setWindowTitle(QStringLiteral("Orvane Login"));
    setFixedWidth(360);
    setObjectName(QStringLiteral("login_dialog"));
    setStyleSheet(QStringLiteral("QDialog#login_dialog { background-color: #f8fafc; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(35, 40, 35, 40);
    layout->setSpacing(15);

    auto* title = new QLabel(QStringLiteral("Sign In"), this);
    title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: bold; color: #1e293b;"));
    auto* subtitle = new QLabel(QStringLiteral("Enterprise Data Governance Platform"), this);
    subtitle->setStyleSheet(QStringLiteral("font-size: 11px; color: #64748b;"));

    email_input = new QLineEdit(this);
    email_input->setObjectName(QStringLiteral("email_input"));
    email_input->setPlaceholderText(QStringLiteral("Email Address"));
    email_input->setMinimumHeight(42);

    pass_input = new QLineEdit(this);
    pass_input->setObjectName(QStringLiteral("pass_input"));
    pass_input->setPlaceholderText(QStringLiteral("Password"));
    pass_input->setEchoMode(QLineEdit::Password);
    pass_input->setMinimumHeight(42);

    remember_checkbox = new QCheckBox(QStringLiteral("Keep me signed in"), this);
    remember_checkbox->setObjectName(QStringLiteral("remember_checkbox"));
    remember_checkbox->setChecked(false);
    remember_checkbox->setStyleSheet(
        QStringLiteral("QCheckBox::indicator:checked { background-color: %1; border: 1px solid %1; }").arg(TEAL));

    remember_hint =
        new QLabel(QStringLiteral("Stay logged in across app restarts.\nOnly recommended on private devices."), this);
    remember_hint->setObjectName(QStringLiteral("remember_hint"));
    remember_hint->setStyleSheet(QStringLiteral("font-size: 12px; color: #94a3b8; margin-left: 24px;"));

    status_label = new QLabel(this);
    status_label->setObjectName(QStringLiteral("login_status"));
    status_label->setWordWrap(true);
    status_label->setAlignment(Qt::AlignCenter);
    // Messages come from the identity service: never read them as markup.
    status_label->setTextFormat(Qt::PlainText);
    status_label->setStyleSheet(QStringLiteral("font-size: 12px;"));

    login_btn = new QPushButton(QStringLiteral("Login"), this);
    login_btn->setObjectName(QStringLiteral("login_btn"));
    login_btn->setMinimumHeight(45);
    login_btn->setDefault(true);
    login_btn->setCursor(Qt::PointingHandCursor);
    login_btn->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; font-weight: bold; "
                                            "border: none; border-radius: 6px; }"
                                            "QPushButton:disabled { background-color: #94a3b8; }")
                                 .arg(TEAL));
    connect(login_btn, &QPushButton::clicked, this, &LoginDialog::handle_login);

    // Has no parent yet; addLayout() at the end hands it to the main layout.
    auto* footer = new QHBoxLayout();
    auto* newcomer = new QLabel(QStringLiteral("New to Orvane?"), this);
    newcomer->setStyleSheet(QStringLiteral("font-size: 12px; color: #64748b;"));
    reg_btn = new QPushButton(QStringLiteral("Register Account"), this);
    reg_btn->setObjectName(QStringLiteral("reg_btn"));
    reg_btn->setFlat(true);
    reg_btn->setCursor(Qt::PointingHandCursor);
    reg_btn->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; text-decoration: underline; border: none; background: transparent; }")
            .arg(TEAL));
    connect(reg_btn, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromStdString(APP_CONFIG.WEB_URL))); });
    footer->addStretch(1);
    footer->addWidget(newcomer);
    footer->addWidget(reg_btn);
    footer->addStretch(1);

    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addWidget(email_input);
    layout->addWidget(pass_input);
    layout->addWidget(remember_checkbox);
    layout->addWidget(remember_hint);
    layout->addWidget(status_label);
    layout->addWidget(login_btn);
    layout->addLayout(footer);
}

void LoginDialog::handle_login()
{
    // A second press while a sign-in runs starts nothing (the button is disabled, Enter still fires).
    if (worker && worker->isRunning()) {
        return;
    }
    set_loading_state(true);
    status_label->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(TEAL));
    status_label->setText(QStringLiteral("Connecting to Orvane Identity Provider..."));
    // The worker gets no parent: a parent would delete it together with the dialog, and destroying
    // a running QThread aborts the program. The QPointer turns null once the worker has deleted
    // itself, so the check above never touches a dead object.
    worker = new LoginWorker(auth, email_input->text(), pass_input->text(), remember_checkbox->isChecked());
    // Connected before start(), so even an immediate answer is not missed.
    connect(worker.data(), &LoginWorker::finished, this, &LoginDialog::on_login_finished);
    worker->start();
}

// On success the form stays locked, since the dialog closes. On failure the fields keep their
// text, so the user can correct it and try again.
void LoginDialog::on_login_finished(bool success, const QString& message)
{
    if (success) {
        accept();
        return;
    }
    set_loading_state(false);
    status_label->setStyleSheet(QStringLiteral("font-size: 12px; color: #ef4444;"));
    status_label->setText(QStringLiteral("Error: ") + message);
}

void LoginDialog::set_loading_state(bool is_loading)
{
    login_btn->setEnabled(!is_loading);
    login_btn->setText(is_loading ? QStringLiteral("Authenticating...") : QStringLiteral("Login"));
    email_input->setEnabled(!is_loading);
    pass_input->setEnabled(!is_loading);
    reg_btn->setEnabled(!is_loading);
    remember_checkbox->setEnabled(!is_loading);
}

} // namespace orvane
