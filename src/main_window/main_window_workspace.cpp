// The workspace sidebar: the signed-in user's organisations and, for the selected one, its properties,
// loaded on worker threads so that the window never waits for the network here.
#include "core/cloud/cache_manager.h"
#include "core/cloud/org_service.h"
#include "core/cloud/workspace_workers.h"
#include "core/config.h"
#include "core/json_text.h"
#include "core/logger.h"
#include "core/net/http_client.h"
#include "main_window/main_window.h"
#include "ui/alert_dialog.h"
#include "ui/loading_dialog.h"
#include "ui/plain_text.h"
#include "ui/workspace_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace orvane {

namespace {

// The refresh button's resting tooltip. Loads and waits overwrite it with progress text, and the
// success handlers and timers below put it back.
const QString REFRESH_TOOLTIP = QStringLiteral("Refresh organizations and properties");
// Length rules for a list entry: more than 45 characters are cut to the first 42 plus "...", so a
// cut address is again 45 long and one of exactly 45 stays whole.
constexpr int SITE_TEXT_LIMIT = 45;
constexpr int SITE_TEXT_KEEP = 42;

// Reads back the JSON stored in a combo or list entry. Data of another kind, or none at all as
// with the placeholder entries, gives a null value, which callers detect with is_object() or by an
// empty field.
nlohmann::ordered_json item_record(const QVariant& data)
{
    return data.canConvert<nlohmann::ordered_json>() ? data.value<nlohmann::ordered_json>() : nlohmann::ordered_json();
}

} // namespace

// Creates the panel inside target_panel and wires its controls. The other sidebar methods use
// workspace without a null check, so this has to run before any of them.
void MainWindow::build_workspace_panel()
{
    auto* layout = new QVBoxLayout(target_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    workspace = new WorkspacePanel(target_panel);
    layout->addWidget(workspace);
    connect(workspace->refresh_btn, &QPushButton::clicked, this, &MainWindow::_on_refresh_clicked);
    // This signal also fires for changes made in code: clearing a filled combo sends -1 and the
    // first addItem to an empty one sends 0. Code that must change entries without starting a load
    // therefore blocks the combo's signals.
    connect(workspace->org_combo, &QComboBox::currentIndexChanged, this, &MainWindow::on_org_selection_changed);
    connect(workspace->properties_list, &QListWidget::itemClicked, this, &MainWindow::on_property_selected);
    connect(workspace->add_property_btn, &QPushButton::clicked, this, &MainWindow::open_new_site_page);
}

void MainWindow::update_target_panel_visibility(bool is_logged_in)
{
    workspace->org_combo->setVisible(is_logged_in);
    workspace->refresh_btn->setVisible(is_logged_in);
    // The entries go in both the signed-in and the signed-out case, so a caller that wants
    // properties on show must add them after this call.
    workspace->properties_list->clear();
    workspace->properties_list->setVisible(false);
    workspace->empty_state->setVisible(true);
    if (is_logged_in) {
        workspace->set_status_line(QStringLiteral("Select an organization to view properties"),
                                   QStringLiteral("color: #059669; background: #ecfdf5; padding: 6px;"));
        workspace->set_status(QStringLiteral("🟢"), QStringLiteral("Logged in"));
        workspace->empty_state->setText(QStringLiteral("Select an organization to view properties"));
    } else {
        workspace->set_status_line(QStringLiteral("Log in to access your properties"),
                                   QStringLiteral("color: #64748b; background: #f1f5f9; padding: 6px;"));
        workspace->set_status(QStringLiteral("⚪"), QStringLiteral("Not logged in"));
    }
}

// Swaps the loader row with the organisation and property sections. The two directions are not
// mirror images: switching on only writes a loading status, while switching off rebuilds the
// panel's basic state for the current sign-in.
void MainWindow::set_sidebar_loading(bool is_loading, const QString& message)
{
    workspace->loader_row->setVisible(is_loading);
    workspace->loader_text->setText(message);
    workspace->org_section->setVisible(!is_loading);
    workspace->props_section->setVisible(!is_loading);
    workspace->org_combo->setEnabled(!is_loading);
    workspace->properties_list->setEnabled(!is_loading);
    if (is_loading) {
        workspace->set_status_line(QStringLiteral("🔄 Synchronizing with Orvane Cloud..."));
        workspace->set_status(QStringLiteral("⏳"), QStringLiteral("Loading..."));
    } else {
        // This clears the property list and rewrites the status texts. Result handlers therefore
        // call set_sidebar_loading(false) first and write their own texts, entries and enabled
        // states afterwards; in the reverse order their output would be lost.
        update_target_panel_visibility(is_authenticated);
    }
}

void MainWindow::reset_properties_panel(const QString& empty_text)
{
    workspace->empty_state->setText(empty_text);
    workspace->empty_state->setVisible(true);
    workspace->properties_list->clear();
    workspace->properties_list->setVisible(false);
}

// Puts the sidebar into its loading state and starts the load, returning before there is a result.
// _on_orgs_loaded and _on_orgs_load_error later take that state down and enable the refresh button
// again.
void MainWindow::refresh_org_list()
{
    if (!is_authenticated) {
        logger().log(QStringLiteral("Cannot fetch orgs: User not authenticated"), LogLevel::Warning);
        return;
    }
    workspace->refresh_btn->setEnabled(false);
    workspace->refresh_btn->setToolTip(QStringLiteral("Loading organizations..."));
    // A dialog left from an earlier load is completed before the pointer is overwritten, since
    // afterwards nothing here could reach it to close it.
    if (org_loading_dialog) {
        org_loading_dialog->complete();
    }
    org_loading_dialog = new LoadingDialog(this, QStringLiteral("Loading Workspaces"),
                                           QStringLiteral("Fetching your organizations..."), false, false);
    // Closing the dialog also deletes it, so no code here deletes it by hand.
    org_loading_dialog->setAttribute(Qt::WA_DeleteOnClose);
    org_loading_dialog->show();

    // Signals are live here, so clearing a selected entry runs on_org_selection_changed(-1), which
    // writes "No organization selected". The loading texts must come after this line to replace
    // that.
    workspace->org_combo->clear();
    set_sidebar_loading(true, QStringLiteral("Loading Workspaces..."));
    workspace->org_combo->setEnabled(false);
    workspace->prop_container->setVisible(false);
    workspace->properties_list->setVisible(false);

    workspace_.load_orgs();
}

// Fills the organisation combo from a JSON array; a value that is not an array is treated like an
// empty one. The first entry added goes on to start the property load through the combo's own
// signal.
void MainWindow::_on_orgs_loaded(const nlohmann::ordered_json& orgs)
{
    if (org_loading_dialog) {
        org_loading_dialog->complete();
    }
    // Without the block, clearing a combo that still holds an entry would run
    // on_org_selection_changed for "nothing selected".
    workspace->org_combo->blockSignals(true);
    workspace->org_combo->clear();
    // Signals must be back on before the entries are added, because the first addItem has to reach
    // on_org_selection_changed.
    workspace->org_combo->blockSignals(false);
    set_sidebar_loading(false);
    workspace->org_combo->setEnabled(true);
    // Enabled before the loop on purpose of order: the first addItem starts a property load that
    // disables the button again. Enabling it after the loop would leave it clickable during that
    // load.
    workspace->refresh_btn->setEnabled(true);
    workspace->refresh_btn->setToolTip(REFRESH_TOOLTIP);
    if (!orgs.is_array() || orgs.empty()) {
        show_no_organizations_state();
        return;
    }
    for (const auto& org : orgs) {
        // Adding the first entry selects it, which loads its properties.
        workspace->org_combo->addItem(member_text(org, "name", QStringLiteral("Unnamed Organization")),
                                      QVariant::fromValue(org));
    }
    // Adding to an empty combo already makes index 0 current, so this acts only if the selection
    // ended up elsewhere. Setting an index that is already current sends no signal, so no second
    // load can start from here.
    if (workspace->org_combo->currentIndex() != 0) {
        workspace->org_combo->setCurrentIndex(0);
    }
    const int n = static_cast<int>(orgs.size());
    workspace->set_status(QStringLiteral("🟢"), QStringLiteral("%1 organization(s) available").arg(n));
    workspace->set_status_line(QStringLiteral("Select an organization to view properties"));
    logger().log(QStringLiteral("Loaded %1 organizations").arg(n));
}

// Shows one placeholder entry in a disabled combo. The entry carries no data, so item_record gives
// null for it, and with signals blocked it is not taken for a selected organisation.
void MainWindow::show_no_organizations_state()
{
    workspace->org_combo->blockSignals(true);
    workspace->org_combo->clear();
    workspace->org_combo->addItem(QStringLiteral("⚡ No organizations found"));
    workspace->org_combo->blockSignals(false);
    workspace->org_combo->setEnabled(false);
    workspace->set_status(QStringLiteral("🔴"), QStringLiteral("No organizations available"));
    workspace->set_status_line(QStringLiteral("No organizations found. Contact your administrator."));
    reset_properties_panel(QStringLiteral("No organizations available"));
}

// Leaves the refresh button enabled as the way to retry. The user sees a general text; the message
// itself goes only to the log.
void MainWindow::_on_orgs_load_error(const QString& message)
{
    if (org_loading_dialog) {
        org_loading_dialog->complete();
    }
    // This call enables the combo and writes the standard status, so disabling the combo and
    // showing the failure have to follow it.
    set_sidebar_loading(false);
    workspace->org_combo->blockSignals(true);
    workspace->org_combo->clear();
    workspace->org_combo->addItem(QStringLiteral("Failed to load organizations"));
    workspace->org_combo->blockSignals(false);
    workspace->org_combo->setEnabled(false);
    workspace->refresh_btn->setEnabled(true);
    workspace->refresh_btn->setToolTip(QStringLiteral("Retry loading organizations"));
    workspace->set_status(QStringLiteral("🔴"), QStringLiteral("Failed to load organizations"));
    workspace->set_status_line(QStringLiteral("Failed to load organizations. Check your connection."));
    logger().log(QStringLiteral("Error loading organizations: ") + message, LogLevel::Error);
}

// Turns the selected entry into the current organisation and starts loading its properties. It
// runs for the user's choice as well as for changes made by refresh_org_list and _on_orgs_loaded.
void MainWindow::on_org_selection_changed(int index)
{
    // Placed ahead of the early returns, so it also happens when the combo was cleared or the user
    // is signed out.
    _reset_sync_state();
    if (!is_authenticated) {
        return;
    }
    // Index -1, which Qt sends for a cleared combo, and an entry without data both become a null
    // record and take the branch that asks for a selection.
    const nlohmann::ordered_json org =
        index >= 0 ? item_record(workspace->org_combo->itemData(index)) : nlohmann::ordered_json();
    if (!org.is_object()) {
        reset_properties_panel(QStringLiteral("Select an organization to view properties"));
        workspace->set_status(QStringLiteral("🟡"), QStringLiteral("No organization selected"));
        workspace->set_status_line(QStringLiteral("Please select an organization"));
        return;
    }
    OrgService::instance().set_current_org(org);
    const QString role = member_text(org, "role");
    // The match is exact and case-sensitive: "owner" and "admin" show the button, while "Admin" or
    // another role hides it.
    workspace->add_property_btn->setVisible(role == QLatin1String("owner") || role == QLatin1String("admin"));
    const QString org_id = member_text(org, "org_id");
    if (org_id.isEmpty()) {
        return;
    }
    const QString clean_name = member_text(org, "name");
    // When the user switches from one organisation to another during a load, the first one's
    // dialog is completed here before the second gets its own.
    if (props_loading_dialog) {
        props_loading_dialog->complete();
    }
    props_loading_dialog =
        new LoadingDialog(this, QStringLiteral("Loading Properties"),
                          QStringLiteral("Loading properties for %1...").arg(clean_name), false, false);
    props_loading_dialog->setAttribute(Qt::WA_DeleteOnClose);
    props_loading_dialog->show();
    workspace->refresh_btn->setEnabled(false);
    workspace->refresh_btn->setToolTip(QStringLiteral("Loading properties..."));
    set_sidebar_loading(true, QStringLiteral("Loading Properties..."));
    workspace->prop_container->setVisible(false);
    workspace->properties_list->setVisible(false);
    workspace->set_status_line(QStringLiteral("Loading properties for %1...").arg(clean_name));

    // Result handlers receive an organisation id next to the data and compare it with the current
    // one, which is how a late answer for a previous selection is recognised.
    workspace_.load_sites(org_id, clean_name);
}

// Shows the properties of one organisation. Each list entry carries its own record, so a later
// click needs neither the network nor the combo's current entry.
void MainWindow::_on_sites_loaded(const nlohmann::ordered_json& sites, const QString& org_id)
{
    if (props_loading_dialog) {
        props_loading_dialog->complete();
    }
    // A late answer must leave the sidebar and the refresh button alone, because both now show the
    // state of the newer load.
    if (!workspace_.is_current_org(org_id)) {
        // The user has moved on to another organisation.
        return;
    }
    const QString org_name = workspace_.current_org_name();
    set_sidebar_loading(false);
    workspace->prop_container->setVisible(true);
    workspace->properties_list->clear();
    workspace->refresh_btn->setEnabled(true);
    workspace->refresh_btn->setToolTip(REFRESH_TOOLTIP);
    if (!sites.is_array() || sites.empty()) {
        workspace->empty_state->setText(QStringLiteral("No properties yet.\nClick + Add Property to get started"));
        workspace->empty_state->setVisible(true);
        workspace->properties_list->setVisible(false);
        workspace->set_status_line(
            QStringLiteral("No properties found. Create your first property in %1!").arg(org_name));
        workspace->set_status(QStringLiteral("🟡"), QStringLiteral("No properties"));
        return;
    }
    // set_sidebar_loading(false) has left the empty text visible and the list hidden, so both are
    // turned round before the entries are added.
    workspace->empty_state->setVisible(false);
    workspace->properties_list->setVisible(true);
    for (const auto& site : sites) {
        const QString url = member_text(site, "url");
        const QString last_audit = member_text(site, "last_audit");
        // These six keys are what on_property_selected reads back. The organisation's id and name
        // are added here from the load itself, not taken from the site.
        const nlohmann::ordered_json record{{"id", member_text(site, "id").toStdString()},
                                            {"url", url.toStdString()},
                                            {"name", member_text(site, "name").toStdString()},
                                            {"org_id", org_id.toStdString()},
                                            {"org_name", org_name.toStdString()},
                                            {"last_audit", last_audit.toStdString()}};
        // An address of 50 characters becomes its first 42 plus "...", 45 in all. The tooltip and
        // the stored record keep the full address.
        QString text = url.size() > SITE_TEXT_LIMIT ? url.left(SITE_TEXT_KEEP) + QStringLiteral("...") : url;
        // The mark shows that the site has a last audit. It is added after the cut, so it is never
        // cut off, and a full entry can reach 47 characters.
        if (!last_audit.isEmpty()) {
            text += QStringLiteral(" ✓");
        }
        // Giving the list as parent appends the item and makes the list its owner; clear() deletes
        // it.
        auto* item = new QListWidgetItem(text, workspace->properties_list);
        item->setData(Qt::UserRole, QVariant::fromValue(record));
        QString tooltip = QStringLiteral("URL: %1\nOrganization: %2\n").arg(url, org_name);
        if (!last_audit.isEmpty()) {
            tooltip += QStringLiteral("Last audit: %1\n").arg(last_audit);
        }
        tooltip += QStringLiteral("\nClick to load this property for crawling");
        // Qt renders a tooltip that looks like markup as rich text, and this one contains loaded
        // addresses and names, hence the pass through plain_tooltip.
        item->setToolTip(plain_tooltip(tooltip));
    }
    const int n = static_cast<int>(sites.size());
    workspace->set_status_line(n == 1 ? QStringLiteral("1 property found for %1").arg(org_name)
                                      : QStringLiteral("%1 properties found for %2").arg(n).arg(org_name));
    workspace->set_status(QStringLiteral("🟢"), QStringLiteral("%1 properties").arg(n));
    logger().log(QStringLiteral("Loaded %1 properties for org %2").arg(n).arg(org_name));
}

// Ignores failures of an organisation that is no longer current, as _on_sites_loaded does for
// results, and otherwise leaves the refresh button enabled for a retry.
void MainWindow::_on_sites_load_error(const QString& message, const QString& org_id)
{
    if (props_loading_dialog) {
        props_loading_dialog->complete();
    }
    if (!workspace_.is_current_org(org_id)) {
        return;
    }
    set_sidebar_loading(false);
    workspace->properties_list->clear();
    workspace->refresh_btn->setEnabled(true);
    workspace->refresh_btn->setToolTip(QStringLiteral("Retry loading properties"));
    workspace->empty_state->setText(QStringLiteral("❌ Failed to load properties\n\n") + message);
    workspace->empty_state->setVisible(true);
    workspace->properties_list->setVisible(false);
    // The status line takes only the first 50 characters; the empty-state text and the log hold
    // the whole message.
    workspace->set_status_line(QStringLiteral("Error loading properties: ") + message.left(50));
    workspace->set_status(QStringLiteral("🔴"), QStringLiteral("Failed to load properties"));
    logger().log(QStringLiteral("Error loading sites: ") + message, LogLevel::Error);
}

// Copies the clicked property into the address field and into current_site_context. It only
// prepares these two and starts nothing itself. A null item or a record without an address returns
// before either is changed.
void MainWindow::on_property_selected(QListWidgetItem* item)
{
    _reset_sync_state();
    const nlohmann::ordered_json record = item ? item_record(item->data(Qt::UserRole)) : nlohmann::ordered_json();
    const QString url = member_text(record, "url");
    if (url.isEmpty()) {
        return;
    }
    url_input->setText(url);
    // Replaces the whole context, so no value of a previously chosen property survives. The
    // record's "id" and "url" are stored under "site_id" and "site_url".
    current_site_context = Json{{"site_id", member_text(record, "id").toStdString()},
                                {"org_id", member_text(record, "org_id").toStdString()},
                                {"site_url", url.toStdString()},
                                {"org_name", member_text(record, "org_name").toStdString()}};
    const QString name = member_text(record, "name");
    const QString last_audit = member_text(record, "last_audit");
    QString status = QStringLiteral("Loaded: ") + (name.isEmpty() ? url : name);
    if (!last_audit.isEmpty()) {
        status += QStringLiteral(" (Last audit: %1)").arg(last_audit);
    }
    workspace->set_status_line(status);
    const QString previous_style = url_input->styleSheet();
    url_input->setStyleSheet(QStringLiteral("background: #e0f2fe; border: 1px solid #7dd3fc;"));
    QTimer::singleShot(800, url_input, [field = url_input, previous_style] { field->setStyleSheet(previous_style); });
    // The form of arg() with several values fills all markers in one pass, so a property name that
    // itself contains "%2" is logged unchanged.
    logger().log(
        QStringLiteral("Selected property: %1 - %2 (Org: %3)").arg(name, url, member_text(record, "org_name")));
    url_input->setFocus();
    url_input->selectAll();
}

// Passes two gates, a refresh already under way and the minimum wait, before it empties the caches
// and reloads the organisations, whose first entry then reloads the properties.
void MainWindow::_on_refresh_clicked()
{
    if (workspace_.refreshing()) {
        logger().log(QStringLiteral("Refresh already in progress. Please wait."));
        return;
    }
    // Milliseconds become seconds with a fraction, so 1500 gives 1.5. The same value serves the
    // wait check and begin_refresh.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // A value means the refresh is too early and tells how many seconds remain; an empty optional
    // lets it go ahead.
    if (const std::optional<int> wait = workspace_.refresh_wait_seconds(now)) {
        const int wait_seconds = *wait;
        QPushButton* button = workspace->refresh_btn;
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("Please wait %1 seconds...").arg(wait_seconds));
        // A wait of 7 gives a 7000 ms timer. It is started before the message box, whose own event
        // loop lets it fire while the box is open. With the button as context object, Qt drops the
        // callback if the button is destroyed first.
        QTimer::singleShot(wait_seconds * 1000, button, [button] {
            button->setEnabled(true);
            button->setToolTip(REFRESH_TOOLTIP);
        });
        AlertDialog::info(this, QStringLiteral("Rate Limited"),
                          QStringLiteral("Please wait %1 seconds before refreshing again.\n\n"
                                         "This helps protect your API rate limits.")
                              .arg(wait_seconds));
        return;
    }
    workspace_.begin_refresh(now);
    try {
        workspace->refresh_btn->setEnabled(false);
        workspace->refresh_btn->setToolTip(QStringLiteral("Refreshing..."));
        // Both caches are emptied before the reload is started, so that it is not answered from
        // what they held.
        CacheManager::instance().clear_cache();
        OrgService::instance().clear_cache();
        refresh_org_list();
        logger().log(QStringLiteral("Organizations and properties refreshed successfully"));
        QTimer::singleShot(2000, workspace->refresh_btn,
                           [button = workspace->refresh_btn] { button->setToolTip(REFRESH_TOOLTIP); });
    } catch (const std::exception& error) {
        logger().log(QStringLiteral("Failed to refresh: ") + QString::fromStdString(error.what()), LogLevel::Error);
        AlertDialog::warning(this, QStringLiteral("Refresh Failed"),
                             QStringLiteral("Could not refresh data: ") + QString::fromStdString(error.what()));
        workspace->refresh_btn->setEnabled(true);
        workspace->refresh_btn->setToolTip(REFRESH_TOOLTIP);
    }
    // Reached after the normal path and after a caught std::exception alike. refresh_org_list only
    // starts the load, so the span between begin_refresh and this call does not cover the network
    // work.
    workspace_.end_refresh();
}

// Opens the web app's page for the selected organisation in the system browser. Percent-encoding
// turns an id such as "a/b" into "a%2Fb", so its slash does not start a new path segment.
void MainWindow::open_new_site_page()
{
    // A placeholder entry has no data and gives a null record, so nothing is opened for it.
    const nlohmann::ordered_json org = item_record(workspace->org_combo->currentData());
    if (!org.is_object()) {
        return;
    }
    // The id is one path segment of the web app's address, never more.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(APP_CONFIG.WEB_URL) +
                                   QStringLiteral("/dashboard/workspaces/") +
                                   QString::fromLatin1(QUrl::toPercentEncoding(member_text(org, "org_id")))));
}

// Blocks until the loaders end or the bound runs out, and returns false in the second case, when a
// loader may still be running. The bound is the default time-out plus 2000: a count of 30000 gives
// 32000.
bool MainWindow::wait_for_workspace_workers()
{
    // With the cloud requests closed a loader's remaining steps fail at once; a request that the closing
    // missed still ends by its time-out.
    const auto bound = static_cast<unsigned long>(net::default_timeout().count()) + 2000;
    if (!workspace_.wait_for_loaders(bound)) {
        logger().log(QStringLiteral("A workspace load did not end in time at exit"), LogLevel::Warning);
        return false;
    }
    return true;
}

} // namespace orvane
