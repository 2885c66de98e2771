// Cloud sync: stores a summary of the current audit in the organisation's workspace, under the site
// that the audited URL belongs to.
#include "core/aggregator/aggregator.h"
#include "core/awaited_step.h"
#include "core/cloud/audit_sync.h"
#include "core/cloud/org_service.h"
#include "core/config.h"
#include "core/diagnostics/telemetry.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "main_window/main_window.h"
#include "ui/alert_dialog.h"
#include "ui/loading_dialog.h"

#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <iostream>
#include <memory>

namespace orvane {

namespace {

// The button's normal text and tooltip are kept here because several methods put the button back
// into this state after a reset, a new page or a sync that stored nothing.
const QString SYNC_TEXT = QStringLiteral("☁️ Sync to Cloud");
const QString SYNC_TOOLTIP = QStringLiteral("Sync results to your cloud workspace");

// Reads a count for display and yields 0 if the record is no object, the key is missing or the
// value is no number. A fraction is cut, so 12.7 becomes 12.
long long number_of(const nlohmann::ordered_json& record, const char* key)
{
    if (record.is_object()) {
        if (auto it = record.find(key); it != record.end() && it->is_number()) {
            return it->get<long long>();
        }
    }
    return 0;
}

QString local_iso_now()
{
    return OrgService::iso_local(QDateTime::currentDateTime());
}

void open_sites_page()
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(APP_CONFIG.WEB_URL) + QStringLiteral("/dashboard/sites")));
}

} // namespace

void MainWindow::_reset_sync_state()
{
    // Without a snapshot, _sync_to_cloud answers that there is no data, until a page of the new
    // audit has been processed.
    _last_sync_data.reset();
    _synced_for_current_audit = false;
    if (sync_cloud_btn) {
        sync_cloud_btn->setVisible(false);
        sync_cloud_btn->setEnabled(true);
        sync_cloud_btn->setText(SYNC_TEXT);
        sync_cloud_btn->setToolTip(SYNC_TOOLTIP);
    }
}

// Runs after each processed page and replaces the whole snapshot, so a sync can be started in the
// middle of a crawl with the totals so far. For a guest, or without an aggregator, it leaves
// snapshot and button as they are.
void MainWindow::update_sync_availability()
{
    const AuditAggregator* aggregator = scan_.aggregator();
    if (!is_authenticated || !aggregator) {
        return;
    }
    OrgService& directory = OrgService::instance();
    // The role is checked again with each page, so the button disappears if the user's role no
    // longer permits writing. The snapshot is not refreshed in that case.
    if (!directory.can_current_user_write_to_firestore()) {
        sync_cloud_btn->setVisible(false);
        logger().log(QStringLiteral("Sync button hidden: User role '%1' does not have write permissions")
                         .arg(directory.get_current_user_role()));
        return;
    }
    // A new page makes an earlier sync out of date: the audit now holds more than what was stored,
    // so it may be synced again.
    _synced_for_current_audit = false;
    // The values are copied out of the aggregator, so the confirmation question shows the state
    // after the last processed page.
    _last_sync_data = Json{{"url", last_result_url_.toStdString()},
                           {"pages_crawled", scan_.pages_count()},
                           {"total_scripts", aggregator->total_scripts()},
                           {"unmanaged_tags", aggregator->get_critical_issues_count()},
                           {"pillar_summary", aggregator->get_pillar_summary()},
                           {"detailed_issues", aggregator->get_pillar_issues_with_details()},
                           {"active_stack", aggregator->get_active_stack_vendors()},
                           {"timestamp", local_iso_now().toStdString()}};
    // While a sync runs, the button keeps its disabled "Syncing..." state even though the snapshot
    // is refreshed; _execute_sync restores the button at its end.
    if (!_is_syncing) {
        sync_cloud_btn->setVisible(true);
        sync_cloud_btn->setEnabled(true);
        sync_cloud_btn->setText(SYNC_TEXT);
        sync_cloud_btn->setToolTip(SYNC_TOOLTIP);
    }
}

// Takes only the URL from the snapshot; the figures come from the aggregator as it stands at the
// time of the call, so they can be newer than those in the confirmation question.
MainWindow::Json MainWindow::build_audit_summary() const
{
    const QString url = _last_sync_data ? member_text(*_last_sync_data, "url") : QString();
    // An empty aggregator takes the place of a missing one, so that the summary can be built from
    // a valid reference. It has to live until the call below returns.
    const AuditAggregator nothing_yet;
    const AuditAggregator* aggregator = scan_.aggregator();
    return audit_sync::build_audit_summary(aggregator ? *aggregator : nothing_yet, url, scan_.pages_count(),
                                           scan_mode_combo->currentText());
}

// Checks the conditions, asks for confirmation and schedules _execute_sync, which does the work.
// From the claim of _is_syncing onwards, either a refusal here or the end of _execute_sync must
// clear it, or no further sync could be started.
void MainWindow::_sync_to_cloud()
{
    if (!is_authenticated) {
        AlertDialog::warning(this, QStringLiteral("Authentication Required"),
                             QStringLiteral("Please log in to sync results to your cloud workspace."));
        return;
    }
    if (!_last_sync_data) {
        AlertDialog::info(this, QStringLiteral("No Data to Sync"),
                          QStringLiteral("No audit results available. Please run a crawl first."));
        return;
    }
    if (_is_syncing) {
        AlertDialog::info(this, QStringLiteral("Sync in Progress"),
                          QStringLiteral("Please wait for the current sync to complete."));
        return;
    }
    // A running sync has had its own message above, so this covers other waits, such as the
    // registration check of a START.
    if (is_busy()) {
        return;
    }
    const Json& snapshot = *_last_sync_data;
    const QString message =
        QStringLiteral("Are you sure you want to sync these audit results to your cloud workspace?\n\nSummary:\n"
                       "• Pages crawled: %1\n• Total scripts: %2\n• Unmanaged tags: %3\n\n"
                       "This will be stored in your organization's workspace.")
            .arg(number_of(snapshot, "pages_crawled"))
            .arg(number_of(snapshot, "total_scripts"))
            .arg(number_of(snapshot, "unmanaged_tags"));
    // A second click while the question is open finds the sync already claimed.
    _is_syncing = true;
    if (!AlertDialog::question(this, QStringLiteral("Sync to Cloud"), message, QStringLiteral("Sync Now"),
                               QStringLiteral("Cancel"))) {
        // The claim is given back when the user declines; otherwise the next click would report a
        // sync in progress.
        _is_syncing = false;
        return;
    }
    // A cancel left over from an earlier sync would otherwise end this one right after the site is
    // decided.
    sync_cancel_requested_ = false;
    sync_cloud_btn->setEnabled(false);
    sync_cloud_btn->setText(QStringLiteral("Syncing..."));
    sync_dialog = new LoadingDialog(this, QStringLiteral("Syncing to Cloud"), QStringLiteral("Preparing audit data..."),
                                    true, true);
    // The card deletes itself when it is closed, whether by the user or by the code, which is why
    // sync_dialog is tested before each use in _execute_sync.
    sync_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(sync_dialog, &LoadingDialog::cancelled, this, &MainWindow::_on_sync_cancelled);
    sync_dialog->show();
    // The window stays busy from here to the sync's end; the state goes with the scheduled call.
    auto busy = std::make_shared<BusyState>(enter_busy_state());
    // The delay goes back to the event loop first, which lets the card be painted before the work
    // begins.
    QTimer::singleShot(100, this, [this, busy] { _execute_sync(std::move(*busy)); });
    telemetry().record_cloud_sync(true, static_cast<int>(number_of(snapshot, "pages_crawled")));
}

void MainWindow::_on_sync_cancelled()
{
    // Heeded up to the upload; the upload itself cannot be called back, so the card offers no
    // Cancel while it runs.
    sync_cancel_requested_ = true;
    logger().log(QStringLiteral("Cloud sync cancelled by user"));
}

QString MainWindow::site_domain(const QString& url)
{
    // A site stored without its scheme ("acme.test") still names a host.
    const QString trimmed = url.trimmed();
    const bool has_scheme = trimmed.contains(QStringLiteral("://")) || trimmed.startsWith(QStringLiteral("//"));
    return OrgService::_get_domain(has_scheme ? trimmed : QStringLiteral("https://") + trimmed);
}

// Finds the organisation, decides the site, uploads the summary and restores the button. The busy
// state is taken by value so that it lives in the coroutine's frame across the awaits; a reference
// to the caller's object could outlive it. After each await the window is checked before any
// member is used.
QCoro::Task<> MainWindow::_execute_sync(BusyState busy)
{
    const QPointer<MainWindow> self(this);
    // Every outcome closes the card first; the window takes input again for the outcome's dialog.
    const auto close_dialog = [this, &busy] {
        if (sync_dialog) {
            sync_dialog->close();
        }
        busy.release();
    };
    // Each call pumps events, during which the user may cancel (the card then closes and goes): the
    // card is looked up afresh every time.
    const auto show_message = [this](const QString& text) {
        if (sync_dialog) {
            sync_dialog->set_message(text);
        }
    };
    const auto show_progress = [this](int value) {
        if (sync_dialog) {
            sync_dialog->set_progress(value);
        }
    };
    // The card is closed before the error dialog opens, so that the two do not lie on top of each
    // other.
    const auto report_error = [this, &close_dialog](const QString& text) {
        close_dialog();
        std::cerr << "Sync error: " << text.toStdString() << std::endl;
        AlertDialog::error(this, QStringLiteral("Sync Error"),
                           QStringLiteral("An error occurred while syncing:\n\n") + text);
    };
    try {
        show_message(QStringLiteral("Validating organization..."));
        OrgService& directory = OrgService::instance();
        const Json current_org = directory.get_current_org();
        if (!current_org.is_object()) {
            close_dialog();
            AlertDialog::warning(this, QStringLiteral("No Organization Selected"),
                                 QStringLiteral("Please select an organization before syncing."));
        } else {
            show_progress(20);
            show_message(QStringLiteral("Gathering audit data..."));
            // The URL comes from the snapshot, hence from the last processed page, and not from
            // the input field, which the user may have edited since.
            const QString url = _last_sync_data ? member_text(*_last_sync_data, "url") : QString();
            QString site_id;
            // The current organisation is only the starting value: whichever site is chosen below
            // brings its own organisation, so that both ids belong together.
            QString org_id = member_text(current_org, "org_id");
            bool failed = false;
            // The audited URL decides the site. A clicked property is taken when it is that same site;
            // when the two disagree the user chooses, with the URL's own site offered first.
            const bool has_context = current_site_context && !member_text(*current_site_context, "site_id").isEmpty();
            const bool context_matches =
                has_context && !url.isEmpty() &&
                site_domain(member_text(*current_site_context, "site_url")) == site_domain(url);
            // There are four cases. A property with no URL, or with a matching one, is taken
            // without a lookup. A URL that disagrees with the property, or has no property beside
            // it, is looked up. With neither, site_id stays empty and the sync ends in the "Site
            // Not Found" question.
            if (has_context && (url.isEmpty() || context_matches)) {
                site_id = member_text(*current_site_context, "site_id");
                org_id = member_text(*current_site_context, "org_id");
            } else if (!url.isEmpty()) {
                const auto lookup = co_await caught(cloud_steps.site_by_url(url));
                if (!still_open(self)) {
                    co_return;
                }
                if (!lookup.ok()) {
                    // The mark keeps a failed lookup from reaching the "Site Not Found" question,
                    // which would wrongly tell the user that the site is not registered.
                    failed = true;
                    report_error(lookup.error);
                } else if (sync_cancel_requested_) {
                    // Cancelled while the site was looked up: nothing is stored.
                } else if (const Json& found = *lookup.value; found.is_object()) {
                    // If the lookup finds no record, these lines are passed over and the empty
                    // site_id leads to the offer to add the site.
                    site_id = member_text(found, "site_id");
                    org_id = member_text(found, "org_id");
                    if (has_context) {
                        // The card steps aside for the question and comes back for the upload.
                        if (sync_dialog) {
                            sync_dialog->hide();
                        }
                        // The answer is the button's position: 0 keeps the ids of the URL's own
                        // site set above, 1 replaces both with those of the selected property, and
                        // a negative number cancels.
                        const int choice = AlertDialog::choose(
                            this, QStringLiteral("Choose Site"),
                            QStringLiteral("The audited URL '%1' belongs to the site '%2', not to the selected "
                                           "property '%3'.\n\nWhich site does this audit belong to?")
                                .arg(url, member_text(found, "site_url", site_domain(url)),
                                     member_text(*current_site_context, "site_url")),
                            {QStringLiteral("Audited URL's Site"), QStringLiteral("Selected Property")},
                            QStringLiteral("Cancel Sync"));
                        // The question runs its own event loop, in which the window can be closed,
                        // so it is checked here just as after an await.
                        if (!still_open(self)) {
                            co_return;
                        }
                        if (choice < 0) {
                            // Dismissed or cancelled: nothing is stored anywhere.
                            sync_cancel_requested_ = true;
                            logger().log(QStringLiteral("Cloud sync cancelled by user"));
                        } else if (choice == 1) {
                            site_id = member_text(*current_site_context, "site_id");
                            org_id = member_text(*current_site_context, "org_id");
                        }
                        // After a cancel the card stays hidden, and the common exit below closes
                        // it.
                        if (sync_dialog && !sync_cancel_requested_) {
                            sync_dialog->show();
                        }
                    }
                }
            }
            // The cancel request is heeded here for the last time; past this point the summary is
            // built and uploaded.
            if (failed || sync_cancel_requested_) {
                close_dialog();
            } else if (site_id.isEmpty()) {
                close_dialog();
                if (AlertDialog::question(this, QStringLiteral("Site Not Found"),
                                          QStringLiteral("The URL '%1' is not registered in your workspace.\n\n"
                                                         "Would you like to add it first?")
                                              .arg(url),
                                          QStringLiteral("Add Site"), QStringLiteral("Cancel Sync"))) {
                    // The page is opened for the user to add the site; this sync ends without
                    // storing anything and has to be started again.
                    open_sites_page();
                }
            } else {
                // The summary is built after the lookup and the question, so pages processed
                // during those waits are included.
                const Json summary = build_audit_summary();
                if (sync_dialog) {
                    sync_dialog->set_cancel_enabled(false);
                }
                show_progress(50);
                show_message(QStringLiteral("Saving to cloud..."));
                // The ids and the summary are locals of the coroutine and stay alive while the
                // upload is awaited.
                const auto upload = co_await caught(cloud_steps.save_audit(org_id, site_id, summary));
                if (!still_open(self)) {
                    co_return;
                }
                show_progress(90);
                // Three results are told apart: the call itself failed, the service answered with
                // success, or it answered without it. An answer lacking "success" counts as not
                // saved.
                if (!upload.ok()) {
                    report_error(upload.error);
                } else if (const Json& result = *upload.value; result.value("success", false)) {
                    const QString audit_id = member_text(result, "audit_id");
                    // This mark is what keeps the button disabled at the end of the method. The
                    // next processed page clears it in update_sync_availability.
                    _synced_for_current_audit = true;
                    sync_cloud_btn->setEnabled(false);
                    sync_cloud_btn->setText(QStringLiteral("✓ Synced"));
                    sync_cloud_btn->setToolTip(QStringLiteral("Already synced to cloud"));
                    show_message(QStringLiteral("Sync complete! Closing..."));
                    if (sync_dialog) {
                        sync_dialog->complete();
                    }
                    // complete() brings the card to its end here, so only the busy state is left
                    // to release before the dialog.
                    busy.release();
                    AlertDialog::success(this, QStringLiteral("Sync Complete"),
                                         QStringLiteral("Audit results successfully saved to your workspace.\n\n"
                                                        "Audit ID: %1\nOrganization: %2\n\n"
                                                        "View your history in the web app.")
                                             .arg(audit_id, member_text(current_org, "name")));
                    logger().log(QStringLiteral("Audit synced to cloud: %1").arg(audit_id));
                } else {
                    close_dialog();
                    AlertDialog::error(this, QStringLiteral("Sync Failed"),
                                       QStringLiteral("Could not save audit results to cloud.\n\nError: ") +
                                           member_text(result, "error", QStringLiteral("Unknown error")));
                }
            }
        }
    } catch (const std::exception& error) {
        // Catching here lets the method run on to its end, where the claim on the sync is given
        // back; an exception leaving the coroutine would keep _is_syncing set.
        report_error(QString::fromStdString(error.what()));
    }
    // The dialogs above run event loops as well, so the window may be gone by now even where no
    // await came last.
    if (!still_open(self)) {
        co_return;
    }
    // Success, failure and cancel all come through here, which makes the next sync possible.
    _is_syncing = false;
    // After a success the button keeps "✓ Synced" and stays disabled. In the other cases it can be
    // pressed again, also when a page processed during the success dialog has cleared the mark.
    if (!_synced_for_current_audit && sync_cloud_btn) {
        sync_cloud_btn->setEnabled(true);
        sync_cloud_btn->setText(SYNC_TEXT);
    }
}

} // namespace orvane
