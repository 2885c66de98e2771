/*
 * Shows script findings as table rows and narrows them by vendor, severity, search text and the
 * unknown-only box. add_script_entry applies defaults to a record, writes its cells and keeps an
 * Entry beside the table. Filtering reads the displayed cell texts back rather than the entries,
 * so the way a cell is written and the way filter_scripts parses it have to change together.
 * Filtering hides rows without removing them, which lets the counter set the visible rows against
 * the total.
 */
#include "ui/tabs/scripts_tab.h"

#include "ui/plain_text.h"
#include "ui/tabs/tab_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QTableWidget>

namespace orvane {

namespace {

const QColor ORANGE(249, 115, 22);
const QColor RED(239, 68, 68);
const QColor GREEN(34, 197, 94);
const QString DASH = QStringLiteral("—");

constexpr int PAGE_URL_LIMIT = 50;
constexpr int SCRIPT_URL_LIMIT = 80;

// The matches are case-sensitive and the first hit wins: "Unauthorized" has a small "a" after
// "Un", so it misses the green test and reaches the red one. "First-Party (Hardcoded)" turns
// orange, and an unmatched loader gets an invalid QColor.
QColor loader_color(const QString& loader)
{
    if (loader.contains(QLatin1String("Authorized")) || loader.contains(QLatin1String("Verified"))) {
        return GREEN;
    }
    if (loader.contains(QLatin1String("Hardcoded"))) {
        return ORANGE;
    }
    if (loader.contains(QLatin1String("Unauthorized")) || loader.contains(QLatin1String("Rogue"))) {
        return RED;
    }
    return {};
}

// Severity 7 and up is red, 4 to 6 orange; 3 and below, zero and negatives included, gets an
// invalid QColor.
QColor severity_color(int severity)
{
    if (severity >= 7) {
        return RED;
    }
    return severity >= 4 ? ORANGE : QColor();
}

// Whole digits only, as the severity cell shows them; "—" and anything else count as 0.
int severity_of(const QString& text)
{
    if (text.isEmpty()) {
        return 0;
    }
    for (QChar c : text) {
        if (!c.isDigit()) {
            return 0;
        }
    }
    // A run of digits too large for int also gives 0, as toInt returns 0 on failure.
    return text.toInt();
}

} // namespace

// The header labels stand in the order of the Column enum, which indexes the cells when rows are
// written and read.
ScriptsTab::ScriptsTab(QWidget* parent)
    : OrvaneBaseTab({QStringLiteral("Name"), QStringLiteral("Page URL"), QStringLiteral("Script URL"),
                     QStringLiteral("Loader"), QStringLiteral("Blocking"), QStringLiteral("Issue"),
                     QStringLiteral("Severity")},
                    parent)
{
    management_filter = new QComboBox(this);
    // filter_scripts compares the choices of both boxes literally, so a renamed choice would match
    // no branch there and filter nothing.
    management_filter->addItems(
        {QStringLiteral("All Vendors"), QStringLiteral("Managed Only"), QStringLiteral("Unmanaged Only")});
    management_filter->setFixedWidth(140);
    add_filter_widget(management_filter);

    severity_filter = new QComboBox(this);
    severity_filter->addItems({QStringLiteral("All Severity"), QStringLiteral("Critical (7-10)"),
                               QStringLiteral("High (4-6)"), QStringLiteral("Medium (1-3)")});
    severity_filter->setFixedWidth(150);
    add_filter_widget(severity_filter);

    // Blocking and Severity are a little wider than their 70 px of old: at 70 px their header
    // labels were cut off next to the sort indicator.
    const int widths[] = {150, 200, 400, 140, 84, 180, 84};
    // One width per header: an eighth column without an eighth width would read past the array.
    for (int column = 0; column < table->columnCount(); ++column) {
        table->setColumnWidth(column, widths[column]);
    }
    use_wrapped_rows();
    filter_on_change(this, &ScriptsTab::filter_scripts, {management_filter, severity_filter});
    update_counter();
}

void ScriptsTab::add_script_entry(const Json& script)
{
    Entry entry;
    entry.name = tabs::text_of(script, "name", QStringLiteral("Unknown"));
    entry.page_url = tabs::text_of(script, "page_detected", QStringLiteral("Unknown"));
    entry.script_url = tabs::text_of(script, "url", QString());
    entry.loader = tabs::text_of(script, "loader", QStringLiteral("N/A"));
    entry.is_managed = tabs::flag_of(script, "is_managed", false);
    entry.issue = tabs::text_of(script, "issue", QStringLiteral("None"));
    entry.severity = tabs::int_of(script, "severity", 0);
    // Hardcoded first-party scripts count as blocking whatever the record says: with that exact
    // loader text, a missing "blocking" still shows "Yes".
    entry.is_blocking =
        tabs::flag_of(script, "blocking", false) || entry.loader == QLatin1String("First-Party (Hardcoded)");

    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, NAME_COLUMN, _create_item(entry.name, entry.is_managed ? QColor() : ORANGE));

    QTableWidgetItem* page_item = _create_item(shorten(entry.page_url, PAGE_URL_LIMIT));
    page_item->setToolTip(plain_tooltip(entry.page_url));
    // The cell text may be shortened, so the item also carries the whole URL.
    page_item->setData(Qt::UserRole, entry.page_url);
    table->setItem(row, PAGE_URL_COLUMN, page_item);

    QTableWidgetItem* script_item = _create_item(shorten(entry.script_url, SCRIPT_URL_LIMIT));
    script_item->setToolTip(plain_tooltip(entry.script_url));
    script_item->setData(Qt::UserRole, entry.script_url);
    table->setItem(row, SCRIPT_URL_COLUMN, script_item);

    table->setItem(row, LOADER_COLUMN, _create_item(entry.loader, loader_color(entry.loader)));
    table->setItem(row, BLOCKING_COLUMN,
                   entry.is_blocking ? _create_item(QStringLiteral("Yes"), RED) : _create_item(QStringLiteral("No")));

    const QColor issue_color = severity_color(entry.severity);
    table->setItem(row, ISSUE_COLUMN,
                   _create_item(entry.issue == QLatin1String("None") ? DASH : entry.issue, issue_color));
    // Zero and negative severities appear as a dash, which severity_of reads back as 0.
    table->setItem(row, SEVERITY_COLUMN,
                   _create_item(entry.severity > 0 ? QString::number(entry.severity) : DASH, issue_color));

    entries_.push_back(std::move(entry));
    update_counter();
}

void ScriptsTab::filter_scripts()
{
    const QSignalBlocker block_management(management_filter);
    const QSignalBlocker block_severity(severity_filter);
    const QString search = search_input->text().toLower();
    const bool unknown_only = unknown_only_cb->isChecked();
    const QString management = management_filter->currentText();
    const QString severity_choice = severity_filter->currentText();

    for (int row = 0; row < table->rowCount(); ++row) {
        auto text = [this, row](int column) {
            const QTableWidgetItem* item = table->item(row, column);
            return item ? item->text() : QString();
        };
        const QString name = text(NAME_COLUMN).toLower();
        const int severity = severity_of(text(SEVERITY_COLUMN));
        // Managed here means recognised: the vendor has a name.
        const bool managed = name != QLatin1String("unknown") && !name.contains(QLatin1String("unknown"));

        // The check box wants the exact name "unknown", while the managed test looks for it
        // anywhere in the name: "Unknown CDN" is unmanaged, yet the check box hides it.
        bool hidden = unknown_only && name != QLatin1String("unknown");
        if (!hidden) {
            hidden = (management == QLatin1String("Managed Only") && !managed) ||
                     (management == QLatin1String("Unmanaged Only") && managed);
        }
        if (!hidden) {
            // Of the three ranges, 5 passes just 4-6, while 12 still passes the critical one,
            // which has no upper bound. A dash reads as 0 and fails all three, so such rows show
            // only under "All Severity".
            if (severity_choice == QLatin1String("Critical (7-10)")) {
                hidden = severity < 7;
            } else if (severity_choice == QLatin1String("High (4-6)")) {
                hidden = severity < 4 || severity > 6;
            } else if (severity_choice == QLatin1String("Medium (1-3)")) {
                hidden = severity < 1 || severity > 3;
            }
        }
        if (!hidden && !search.isEmpty()) {
            hidden = !name.contains(search) && !text(SCRIPT_URL_COLUMN).toLower().contains(search);
        }
        set_row_hidden(row, hidden);
    }
    update_counter();
}

void ScriptsTab::clear_results()
{
    entries_.clear();
    // Rows go before the filters are reset, so a filter run set off by a reset has no rows to
    // walk.
    table->setRowCount(0);
    search_input->clear();
    unknown_only_cb->setChecked(false);
    management_filter->setCurrentIndex(0);
    severity_filter->setCurrentIndex(0);
    update_counter();
}

void ScriptsTab::update_counter()
{
    counter_label->setText(row_count_text(visible_row_count(), table->rowCount(), QString()));
}

void ScriptsTab::show_context_menu(const QPoint& position)
{
    const QTableWidgetItem* item = table->itemAt(position);
    if (!item) {
        return;
    }
    const QString script_url = full_value(table->item(item->row(), SCRIPT_URL_COLUMN));
    const QString page_url = full_value(table->item(item->row(), PAGE_URL_COLUMN));
    QMenu* menu = make_context_menu();
    // The lambdas hold their own copies of the URLs, so they don't depend on the table items once
    // the menu is built.
    add_menu_entry(menu, QStringLiteral("Copy Script URL"), [script_url] { copy_text(script_url); });
    add_menu_entry(menu, QStringLiteral("Copy Page URL"), [page_url] { copy_text(page_url); });
    menu->addSeparator();
    add_menu_entry(menu, QStringLiteral("Open Script URL in Browser"), [script_url] { open_url(script_url); });
    if (is_openable(page_url)) {
        add_menu_entry(menu, QStringLiteral("Open Page URL in Browser"), [page_url] { open_url(page_url); });
    }
    // itemAt works in viewport coordinates, so the position is mapped through the viewport;
    // mapping it through the table would shift the menu by the header's size.
    menu->exec(table->viewport()->mapToGlobal(position));
}

} // namespace orvane
