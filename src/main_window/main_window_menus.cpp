// The menu bar and the actions behind it that are not crawls: the browser cache, the daily update
// check, settings, about, privacy settings, the support bundle, the log folder and the web pages.
#include "main_window/main_window.h"

#include "core/config.h"
#include "core/crawl/playwright_manager.h"
#include "core/diagnostics/privacy_manager.h"
#include "core/logger.h"
#include "core/settings_manager.h"
#include "core/update/update_manager.h"
#include "ui/about_dialog.h"
#include "ui/alert_dialog.h"
#include "ui/desktop_links.h"
#include "ui/loading_dialog.h"
#include "ui/privacy_dialogs.h"
#include "ui/settings_dialog.h"
#include "ui/update_prompt_dialog.h"
#include "utils/resource_helper.h"

#include <QAction>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <filesystem>

namespace orvane {

namespace {

// Builds the menu tree and carries out its actions on the GUI thread, mostly through modal
// dialogs. Clearing the cache and confirming new settings share a pattern: a loading dialog is
// shown, a 100 ms timer lets it paint, and the callback finishes the job and completes the dialog
// if it still exists. The update check runs from a stored timestamp through an UpdateWorker to its
// finished signal, which applies the received links before offering the update. Failures there and
// in the cache removal are caught and turned into alerts or log lines, so they do not escape into
// Qt's event loop.
constexpr double UPDATE_CHECK_INTERVAL_S = 86400;

// The menu owns the new action; the returned pointer lets a caller connect it in the same
// expression. The object name makes the action findable with findChild and must be Latin-1 text.
QAction* add_action(QMenu* menu, const QString& text, const char* object_name)
{
    QAction* action = menu->addAction(text);
    action->setObjectName(QLatin1String(object_name));
    return action;
}

} // namespace

void MainWindow::build_menu_bar()
{
    QMenu* file_menu = menuBar()->addMenu(QStringLiteral("File"));
    file_menu->setObjectName(QStringLiteral("file_menu"));
    file_menu->setMinimumWidth(150);
    QMenu* browser_menu = file_menu->addMenu(QStringLiteral("Browser"));
    browser_menu->setObjectName(QStringLiteral("browser_menu"));
    browser_status_action =
        add_action(browser_menu, QStringLiteral("✓ Browser ready (bundled)"), "browser_status_action");
    // Disabled so that the entry reads as a status line and cannot be triggered.
    browser_status_action->setEnabled(false);
    browser_menu->addSeparator();
    uninstall_browser_action =
        add_action(browser_menu, QStringLiteral("Clear Browser Cache"), "uninstall_browser_action");
    connect(uninstall_browser_action, &QAction::triggered, this, &MainWindow::uninstall_browser);
    browser_menu->addSeparator();

    // Login and Logout, and the Audits menu after File.
    build_account_menu_entries(file_menu);

    file_menu->addSeparator();
    QAction* settings_action = add_action(file_menu, QStringLiteral("Settings"), "settings_action");
    connect(settings_action, &QAction::triggered, this, &MainWindow::_show_settings);
    file_menu->addSeparator();
    QAction* exit_action = add_action(file_menu, QStringLiteral("Exit"), "exit_action");
    // Goes through close() instead of quitting the application, so Exit takes the same closeEvent
    // path as the title bar's close button.
    connect(exit_action, &QAction::triggered, this, &QWidget::close);

    QMenu* help_menu = menuBar()->addMenu(QStringLiteral("Help"));
    help_menu->setObjectName(QStringLiteral("help_menu"));
    connect(add_action(help_menu, QStringLiteral("Orvane Docs"), "docs_action"), &QAction::triggered, this,
            &MainWindow::open_support_page);
    connect(add_action(help_menu, QStringLiteral("Privacy Settings"), "privacy_settings_action"), &QAction::triggered,
            this, &MainWindow::show_privacy_settings);
    connect(add_action(help_menu, QStringLiteral("Export Support Bundle"), "support_bundle_action"),
            &QAction::triggered, this, &MainWindow::export_support_bundle);
    connect(add_action(help_menu, QStringLiteral("Open Log Folder"), "log_folder_action"), &QAction::triggered, this,
            &MainWindow::open_log_folder);
    connect(add_action(help_menu, QStringLiteral("About Orvane Crawler"), "about_action"), &QAction::triggered, this,
            &MainWindow::_show_about);
    // The once-a-day update check starts at the hand-over from the splash, not here.
}

// Asks first, then removes the files from a timer callback. The removal has three outcomes, each
// with its own alert: an exception with its message, true for a cleared cache, and false for files
// that could not all be removed.
void MainWindow::uninstall_browser()
{
    if (!PlaywrightManager::are_browsers_installed()) {
        AlertDialog::info(this, QStringLiteral("No Browser Cache"),
                          QStringLiteral("No browser files found to remove."));
        return;
    }
    if (!AlertDialog::question(this, QStringLiteral("Clear Browser Cache"),
                               QStringLiteral("This will remove Chromium browser files (~300MB) from your settings "
                                              "folder.\n\nThe browser will be re-extracted from the application when "
                                              "you run a crawl.\n\nContinue?"),
                               QStringLiteral("Clear Cache"), QStringLiteral("Keep"))) {
        return;
    }
    auto* loading = new LoadingDialog(this, QStringLiteral("Clearing Browser Cache"),
                                      QStringLiteral("Removing browser files..."), false, false);
    // Shown with show(), not exec(), so this method returns while the dialog is up; the attribute
    // makes the dialog delete itself once closed.
    loading->setAttribute(Qt::WA_DeleteOnClose);
    loading->show();
    // The dialog may be closed and deleted before the timer fires; the guarded pointer then turns
    // null instead of dangling.
    QPointer<LoadingDialog> guard(loading);
    // The removal blocks the GUI thread, so the delay gives the event loop time to paint the
    // dialog first. With the window as context object, the callback is dropped if the window is
    // destroyed before then.
    QTimer::singleShot(100, this, [this, guard] {
        bool removed = false;
        QString failure;
        try {
            removed = PlaywrightManager::uninstall_browsers();
        } catch (const std::exception& error) {
            // Only the text is kept here, so that the loading dialog can be completed before an
            // alert opens.
            failure = QString::fromUtf8(error.what());
        }
        if (guard) {
            guard->complete();
        }
        if (!failure.isEmpty()) {
            AlertDialog::error(this, QStringLiteral("Error"),
                               QStringLiteral("Failed to clear browser cache: ") + failure);
        } else if (removed) {
            AlertDialog::success(this, QStringLiteral("Success"),
                                 QStringLiteral("Browser cache has been cleared.\n\nThe browser will be re-extracted "
                                                "when you run your next crawl."));
        } else {
            AlertDialog::error(
                this, QStringLiteral("Partial Failure"),
                QStringLiteral("Some files may be in use. Please restart Orvane Crawler and try again."));
        }
    });
}

void MainWindow::check_for_updates()
{
    // Milliseconds become seconds, the unit of both the stored time and the interval.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    const double last = mgr->get(setting::LAST_UPDATE_CHECK);
    const double elapsed = now - last;
    // A last check "in the future" (a clock set back, an edited file) would otherwise block every check.
    if (elapsed >= 0 && elapsed < UPDATE_CHECK_INTERVAL_S) {
        std::printf("Skipping update check (last checked %d hours ago)\n", int(elapsed / 3600));
        std::fflush(stdout);
        return;
    }
    try {
        // Stored before checking, so that a failed check also waits a day.
        mgr->save(SettingsChanges().set(setting::LAST_UPDATE_CHECK, now));
    } catch (const std::exception& error) {
        // A failed save does not stop this check. The stored time stays as it was, so the next
        // call may check again without waiting a day.
        logger().log(QStringLiteral("Could not store the update check time: ") + QString::fromUtf8(error.what()),
                     LogLevel::Warning);
    }
    auto* worker =
        new UpdateWorker(QString::fromStdString(APP_CONFIG.VERSION), QString::fromStdString(APP_CONFIG.UPDATE_URL));
    // Connected before start(), so that a quick answer cannot be missed.
    connect(worker, &UpdateWorker::finished, this, &MainWindow::on_update_check_finished);
    worker->start();
}

void MainWindow::on_update_check_finished(bool has_update, const nlohmann::ordered_json& update_data)
{
    // The links are applied whether or not there is a newer version, so an answer without an
    // update can still change them. Null, an empty object and an empty array all count as empty
    // and are skipped.
    if (!update_data.empty()) {
        try {
            apply_update_links(update_data);
        } catch (const std::exception& error) {
            logger().log(QStringLiteral("Could not store the update links: ") + QString::fromUtf8(error.what()),
                         LogLevel::Warning);
        }
    }
    // Outside the try block on purpose: links that could not be stored must not keep the user from
    // hearing about the update.
    if (has_update) {
        UpdatePromptDialog::offer(update_data, this);
    }
}

// Carries links kept in the settings over into APP_CONFIG. Each link is judged separately, and an
// empty or rejected one leaves the configured value in place.
void MainWindow::_load_stored_urls()
{
    const std::string download = mgr->get(setting::DOWNLOAD_URL);
    // Strict parsing makes a malformed URL invalid, where Qt's default tolerant mode would repair
    // it. The check would otherwise judge a corrected URL while the raw text is what gets set.
    if (!download.empty() && is_safe_download_url(QUrl(QString::fromStdString(download), QUrl::StrictMode))) {
        APP_CONFIG.set_download_url(download);
    }
    const std::string portable = mgr->get(setting::PORTABLE_URL);
    if (!portable.empty() && is_safe_download_url(QUrl(QString::fromStdString(portable), QUrl::StrictMode))) {
        APP_CONFIG.set_portable_url(portable);
    }
}

void MainWindow::_show_settings()
{
    SettingsDialog dialog(is_authenticated, this);
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    auto* loading = new LoadingDialog(this, QStringLiteral("Updating Settings"),
                                      QStringLiteral("Applying your changes..."), false, false);
    loading->setAttribute(Qt::WA_DeleteOnClose);
    loading->show();
    QPointer<LoadingDialog> guard(loading);
    // Nothing is saved here: the callback only reports success, in the status bar for 3000 ms and
    // in the log, and completes the dialog.
    QTimer::singleShot(100, this, [this, guard] {
        statusBar()->showMessage(QStringLiteral("Settings updated successfully"), 3000);
        logger().log(QStringLiteral("Settings updated successfully"));
        if (guard) {
            guard->complete();
        }
    });
}

void MainWindow::_show_about()
{
    auto* dialog = new AboutDialog(this);
    dialog->exec();
}

void MainWindow::show_privacy_settings()
{
    PrivacyDialogs::show_settings_dialog(this);
}

// The bundle is generated first and then copied to where the user wants it. Answering no to the
// question does not cancel the export; it only leaves the details out. Cancelling is possible in
// the file dialog.
void MainWindow::export_support_bundle()
{
    const bool include_details = AlertDialog::question(
        this, QStringLiteral("Export Support Bundle"),
        QStringLiteral("Support bundle helps troubleshoot issues.\n\nInclude detailed debug information?\n(Includes "
                       "URLs if debug mode is enabled)"),
        QStringLiteral("Yes, include details"), QStringLiteral("No, basic only"));
    const auto bundle = logger().generate_support_bundle(include_details);
    if (!bundle) {
        AlertDialog::error(this, QStringLiteral("Export Failed"), QStringLiteral("Failed to create support bundle."));
        return;
    }
    // The year-month-day order makes bundles sort by date in a folder listing. The month needs
    // capital MM, since lower-case mm means minutes in Qt formats.
    const QString suggested =
        QDir::home().filePath(QStringLiteral("orvane_support_") +
                              QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip"));
    const QString target = QFileDialog::getSaveFileName(this, QStringLiteral("Save Support Bundle"), suggested,
                                                        QStringLiteral("Zip Files (*.zip)"));
    // An empty path means that the user cancelled, so this ends without an alert.
    if (target.isEmpty()) {
        return;
    }
    std::error_code copy_error;
    // The overload with an error code reports failure through copy_error instead of throwing out
    // of the slot. Overwriting is allowed because the file dialog has already asked about
    // replacing an existing file.
    std::filesystem::copy_file(*bundle, std::filesystem::path(target.toStdString()),
                               std::filesystem::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
        logger().log(QStringLiteral("Could not copy the support bundle: ") +
                         QString::fromStdString(copy_error.message()),
                     LogLevel::Error);
        AlertDialog::error(this, QStringLiteral("Export Failed"),
                           QStringLiteral("Could not save the support bundle to:\n") + target + QStringLiteral("\n\n") +
                               QString::fromStdString(copy_error.message()));
        return;
    }
    AlertDialog::success(this, QStringLiteral("Support Bundle Created"),
                         QStringLiteral("Support bundle saved to:\n") + target);
}

void MainWindow::open_log_folder()
{
    const QString folder = QString::fromStdString((mgr->settings_dir / "logs").string());
    // Without a log folder the menu entry does nothing, and no alert is shown.
    if (QFileInfo(folder).isDir()) {
        open_local_path(folder);
    }
}

void MainWindow::open_support_page()
{
    // The path is appended as plain text, so WEB_URL has to come without a trailing slash to avoid
    // a double one.
    open_web_page(QUrl(QString::fromStdString(APP_CONFIG.WEB_URL) + QStringLiteral("/support")));
}

void MainWindow::on_privacy_changed(PrivacyMode mode)
{
    const QString name = privacy_mode_name(mode);
    // Only the first letter is raised: "abc" would be logged as "Abc". left() and mid() accept an
    // empty name, which stays empty.
    logger().log(QStringLiteral("Privacy mode changed to: ") + name.left(1).toUpper() + name.mid(1));
}

// True means that a crawl may go ahead. On false in a packaged run the user has been alerted here;
// in a development run the messages come from the browser manager through the callback.
bool MainWindow::_ensure_browser_ready()
{
    if (is_packaged_run()) {
        if (PlaywrightManager::ensure_browsers_installed()) {
            return true;
        }
        AlertDialog::error(this, QStringLiteral("Browser Error"),
                           QStringLiteral("Could not initialize browser. Please reinstall Orvane Crawler."));
        return false;
    }
    // A development run takes the system's Chromium: the alert says how to install it, not to reinstall.
    return PlaywrightManager::ensure_browsers_installed(
        [this](const QString& title, const QString& message, bool error) {
            if (error) {
                AlertDialog::error(this, title, message);
            } else {
                AlertDialog::info(this, title, message);
            }
        });
}

} // namespace orvane
