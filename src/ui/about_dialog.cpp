/*
 * Builds the dialog's fixed content and runs its update box, in which a single button changes its
 * role with the state. The constructor creates the widgets and lets reset_update_box put the box
 * into its starting state. From there check_updates starts a worker, and on_check_finished turns
 * the answer into either an "Install Now" button with the document kept in pending_update or a
 * fresh "Check for Updates" button. install_now hands that document to the update prompt and
 * resets the box. The button's text, its click connection and pending_update describe one state,
 * so they must change together.
 */
#include "ui/about_dialog.h"

#include "core/config.h"
#include "core/logger.h"
#include "core/update/update_manager.h"
#include "ui/update_prompt_dialog.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QVBoxLayout>

namespace orvane {

namespace {

// Plain-text format keeps Qt from reading a version or system name as markup. The label belongs to
// the given parent, which deletes it.
QLabel* make_label(const QString& text, int point_size, bool bold, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Segoe UI"), point_size);
    font.setBold(bold);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Orvane Crawler"));
    setObjectName(QStringLiteral("about_dialog"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Qt deletes the dialog when it closes, so it has to be created with new; an instance on the
    // stack would be destroyed twice.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 18);
    layout->setSpacing(12);

    layout->addWidget(make_label(QString::fromStdString(APP_CONFIG.APP_NAME), 18, true, this));
    auto* subtitle = make_label(QStringLiteral("Version: ") + QString::fromStdString(APP_CONFIG.VERSION) +
                                    QStringLiteral(" • Build Date: ") + QString::fromStdString(APP_CONFIG.BUILD_DATE),
                                10, false, this);
    subtitle->setObjectName(QStringLiteral("about_version"));
    subtitle->setStyleSheet(QStringLiteral("color: #64748b;"));
    layout->addWidget(subtitle);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background-color: rgba(0, 128, 128, 0.25); border: none;"));
    layout->addWidget(divider);

    auto* description = make_label(
        QStringLiteral("Orvane Crawler is a specialized utility for auditing web-based marketing technology. It "
                       "provides technical visibility into script execution and network behavior to ensure "
                       "implementation transparency."),
        10, false, this);
    description->setWordWrap(true);
    layout->addWidget(description);

    layout->addWidget(make_label(QStringLiteral("Technical Scope"), 11, true, this));
    layout->addWidget(make_label(QStringLiteral("• Identify unmanaged third-party script injections (Shadow Tags)\n"
                                                "• Map network request chains and script dependencies\n"
                                                "• Observe DataLayer event triggers and payload integrity\n"
                                                "• Export technical audit data for internal review"),
                                 10, false, this));

    layout->addWidget(make_label(QStringLiteral("System Environment"), 11, true, this));
    auto* environment = make_label(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(" | OS: ") +
                                       QSysInfo::prettyProductName(),
                                   10, false, this);
    environment->setObjectName(QStringLiteral("about_environment"));
    layout->addWidget(environment);
    layout->addStretch();

    auto* update_box = new QFrame(this);
    update_box->setObjectName(QStringLiteral("about_update_box"));
    update_box->setStyleSheet(QStringLiteral(
        "QFrame#about_update_box { background-color: #f8fafc; border: 1px solid #e2e8f0; border-radius: 6px; }"));
    auto* box_layout = new QHBoxLayout(update_box);
    box_layout->setContentsMargins(15, 10, 15, 10);
    status_label = make_label(QString(), 10, false, update_box);
    status_label->setObjectName(QStringLiteral("update_status_label"));
    box_layout->addWidget(status_label, 1);
    update_btn = new QPushButton(update_box);
    update_btn->setObjectName(QStringLiteral("secondary_btn"));
    // At least 130 pixels, and as wide as its text needs in the font the system gives it.
    update_btn->setMinimumWidth(130);
    update_btn->setCursor(Qt::PointingHandCursor);
    box_layout->addWidget(update_btn);
    layout->addWidget(update_box);
    // Needs both status_label and update_btn, so it comes after their creation. It supplies the
    // texts they were created without and the button's first click connection.
    reset_update_box();

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    close_btn = new QPushButton(QStringLiteral("Close"), this);
    close_btn->setObjectName(QStringLiteral("about_close_btn"));
    close_btn->setMinimumWidth(90);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);
}

// The style sheet is replaced as a whole, so the colour of the previous state does not linger.
void AboutDialog::set_status(const QString& text, const QString& color)
{
    status_label->setText(text);
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

// Returns the box to its starting state from whatever state it is in, forgetting a pending update.
void AboutDialog::reset_update_box()
{
    pending_update.reset();
    // Removes every connection from the button to this dialog before one is added. Otherwise
    // connections would pile up, and one click could run a slot twice or run both check_updates
    // and install_now.
    update_btn->disconnect(this);
    update_btn->setText(QStringLiteral("Check for Updates"));
    connect(update_btn, &QPushButton::clicked, this, &AboutDialog::check_updates);
    set_status(QStringLiteral("Software is up to date"), QStringLiteral("#64748b"));
}

void AboutDialog::check_updates()
{
    // worker is a QPointer and turns null when the worker object is destroyed; until then a
    // further call does nothing.
    if (worker) {
        return;
    }
    update_btn->setEnabled(false);
    set_status(QStringLiteral("Connecting to Orvane server..."), QStringLiteral("#008080"));
    // Created without a parent, so closing and deleting the dialog does not destroy a worker that
    // is still running.
    worker =
        new UpdateWorker(QString::fromStdString(APP_CONFIG.VERSION), QString::fromStdString(APP_CONFIG.UPDATE_URL));
    // Queued to this dialog: when it is gone by the time the answer comes, the answer goes nowhere.
    connect(worker, &UpdateWorker::finished, this, &AboutDialog::on_check_finished);
    worker->start();
}

// Takes the worker's answer. Storing the links and showing the result are separate steps: a
// failure in the first is logged, and the user still gets the second.
void AboutDialog::on_check_finished(bool has_update, const nlohmann::ordered_json& data)
{
    update_btn->setEnabled(true);
    // Links are applied for any document with content, even when has_update is false. Null, {} and
    // [] all count as empty and are skipped.
    if (!data.empty()) {
        try {
            apply_update_links(data);
        } catch (const std::exception& error) {
            logger().log(QStringLiteral("Could not store the update links: ") + QString::fromUtf8(error.what()),
                         LogLevel::Warning, QStringLiteral("Update"));
        }
    }
    update_btn->disconnect(this);
    if (has_update) {
        pending_update = data;
        // find() gives end() if the document is not an object, so a missing or non-text "latest"
        // leaves the version blank instead of throwing. A value of "2.4.0" shows as "Update
        // Available: v2.4.0".
        const auto latest = data.find("latest");
        const QString version = latest != data.end() && latest->is_string()
                                    ? QString::fromStdString(latest->get<std::string>())
                                    : QString();
        set_status(QStringLiteral("Update Available: v") + version, QStringLiteral("#f59e0b"));
        update_btn->setText(QStringLiteral("Install Now"));
        connect(update_btn, &QPushButton::clicked, this, &AboutDialog::install_now);
    } else {
        pending_update.reset();
        set_status(QStringLiteral("You are on the latest version"), QStringLiteral("#22c55e"));
        update_btn->setText(QStringLiteral("Check for Updates"));
        connect(update_btn, &QPushButton::clicked, this, &AboutDialog::check_updates);
    }
}

void AboutDialog::install_now()
{
    // A copy, not a reference, because reset_update_box clears pending_update below. With nothing
    // pending, the prompt gets an empty object.
    const nlohmann::ordered_json data = pending_update.value_or(nlohmann::ordered_json::object());
    UpdatePromptDialog::offer(data, this);
    reset_update_box();
}

} // namespace orvane
