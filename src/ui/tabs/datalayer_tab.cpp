/*
 * Lists tracking events in a table, one row per record, and narrows them by type, vendor, check
 * box and search text. Adding an event works out its name, colours and payload text, and stores
 * the full page address and payload on the cells, because the visible text may be shortened.
 * Filtering reads those cells and then rebuilds the vendor list from the rows left visible, while
 * the context menu takes its values from the same cells. A separate list of entries keeps the
 * added events whatever the filter hides, so clearing has to empty both it and the table.
 */
#include "ui/tabs/datalayer_tab.h"

#include "core/json_metatype.h"
#include "ui/plain_text.h"
#include "ui/tabs/parameter_inspector.h"
#include "ui/tabs/tab_values.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>
#include <set>

namespace orvane {

namespace {

const QColor GREEN(34, 197, 94);
const QColor ORANGE(249, 115, 22);
const QColor AMBER(245, 158, 11);
const QColor BLUE(59, 130, 246);
const QColor VIOLET(139, 92, 246);
const QColor PINK(236, 72, 153);
const QColor GREY(100, 100, 100);
const QColor VENDOR_BLUE(66, 133, 244);
const QColor VENDOR_TEAL(0, 128, 128);
const QColor VENDOR_ORANGE(255, 107, 0);
const QColor RED(239, 68, 68);

constexpr int PAGE_URL_LIMIT = 60;
constexpr int PARAMETERS_LIMIT = 80;
// Whether a row's payload mentions e-commerce, worked out once when the row is added.
constexpr int ECOMMERCE_ROLE = Qt::UserRole + 1;

const QString ALL_VENDORS = QStringLiteral("All Vendors");

// Upper-cases each letter that follows a non-letter and lower-cases the others ("page_view" → "Page_View").
QString title_case(const QString& text)
{
    QString result = text;
    bool previous_cased = false;
    for (QChar& c : result) {
        // Digits and underscores also start a new word, so "ga4event" becomes "Ga4Event".
        const bool cased = c.isLetter();
        c = cased && !previous_cased ? c.toUpper() : c.toLower();
        previous_cased = cased;
    }
    return result;
}

// The first match wins, so the order of the tests matters: "ecommerce_purchase" is green for the
// purchase, not pink. An invalid QColor stands for no special colour.
QColor name_color(const QString& name, const QString& type)
{
    const QString lower = name.toLower();
    auto has = [&lower](const char* part) {
        return lower.contains(QLatin1String(part));
    };
    if (has("purchase") || has("transaction")) {
        return GREEN;
    }
    if (has("add_to_cart") || has("addtocart")) {
        return ORANGE;
    }
    if (has("begin_checkout") || has("checkout")) {
        return AMBER;
    }
    if (has("view_item") || has("product_view")) {
        return BLUE;
    }
    if (has("page_view") || type == QLatin1String("pageview")) {
        return VIOLET;
    }
    return has("ecommerce") ? PINK : QColor();
}

// Compares the whole type in any case, unlike the name colours, which look for parts of the text.
QColor type_color(const QString& type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("pageview") || lower == QLatin1String("page_view")) {
        return VIOLET;
    }
    if (lower == QLatin1String("ecommerce")) {
        return PINK;
    }
    return lower == QLatin1String("custom") ? GREY : QColor();
}

QColor vendor_color(const QString& vendor)
{
    const QString lower = vendor.toLower();
    if (lower.contains(QLatin1String("gtm")) || lower.contains(QLatin1String("google"))) {
        return VENDOR_BLUE;
    }
    if (lower.contains(QLatin1String("tealium"))) {
        return VENDOR_TEAL;
    }
    if (lower.contains(QLatin1String("contentsquare"))) {
        return VENDOR_ORANGE;
    }
    // Must match the fallback vendor text used in add_event exactly, including its capital letter.
    return vendor == QLatin1String("Unknown") ? RED : QColor();
}

// Null, an empty string, an empty object and an empty array count as empty. Numbers and booleans
// do not, not even 0 or false.
bool is_empty_payload(const nlohmann::ordered_json& payload)
{
    if (payload.is_string()) {
        return payload.get_ref<const std::string&>().empty();
    }
    return payload.is_null() || (payload.is_structured() && payload.empty());
}

// Searches the whole payload as lower-case JSON text, so keys and values at any depth count: both
// {"products": []} and {"path": "/products/1"} match. The replace handler swaps invalid UTF-8 for
// a replacement character, where dump() would otherwise throw.
bool is_ecommerce(const nlohmann::ordered_json& payload)
{
    if (is_empty_payload(payload)) {
        return false;
    }
    const QString text =
        QString::fromStdString(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            .toLower();
    return text.contains(QLatin1String("ecommerce")) || text.contains(QLatin1String("products"));
}

// The Parameters cell holds indented JSON; on screen each run of white space is drawn as one
// space, so the row shows the parameters instead of a lone "{". The cell's text is unchanged.
class OneLineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // Has to run first, since it fills option->text from the model. Only this drawing copy is
        // then changed: a payload spread over three lines is drawn as { "id": 5 }.
        QStyledItemDelegate::initStyleOption(option, index);
        // The delegate has already turned line breaks into line separators, which simplified() also folds.
        option->text = option->text.simplified();
    }
};

} // namespace

DataLayerTab::DataLayerTab(QWidget* parent)
    : OrvaneBaseTab({QStringLiteral("Event Name"), QStringLiteral("Type"), QStringLiteral("Vendor"),
                     QStringLiteral("Page URL"), QStringLiteral("Parameters")},
                    parent)
{
    search_input->setPlaceholderText(QStringLiteral("Search events, parameters, or values..."));

    type_filter = new QComboBox(this);
    type_filter->addItems({QStringLiteral("All Events"), QStringLiteral("Page Views Only"),
                           QStringLiteral("Ecommerce Only"), QStringLiteral("Custom Events Only")});
    type_filter->setFixedWidth(150);
    add_filter_widget(type_filter);

    vendor_filter = new QComboBox(this);
    // This entry stands for no vendor filter and must stay at index 0, which update_vendor_list
    // falls back to.
    vendor_filter->addItem(ALL_VENDORS);
    vendor_filter->setFixedWidth(140);
    add_filter_widget(vendor_filter);

    // Indexed by column, so a new column needs a width here too, or the loop reads past the end of
    // the array.
    const int widths[] = {200, 100, 120, 350, 350};
    for (int column = 0; column < table->columnCount(); ++column) {
        table->setColumnWidth(column, widths[column]);
    }
    use_wrapped_rows();
    // The table does not take ownership of a column delegate, so it is made the parent to have the
    // delegate deleted with it.
    table->setItemDelegateForColumn(PARAMETERS_COLUMN, new OneLineDelegate(table));
    filter_on_change(this, &DataLayerTab::filter_data, {type_filter, vendor_filter});
    update_counter();
}

QString DataLayerTab::event_name_of(const Json& event_data)
{
    // The "event" key is used whenever it is present, even if its value is null or "n/a"; "name"
    // is then not looked at and the name is derived below.
    const Json& name =
        member_or_null(event_data, event_data.is_object() && event_data.contains("event") ? "event" : "name");
    const QString text = name.is_null() ? QString() : QString::fromStdString(json_as_text(name));
    if (!text.isEmpty() && text != QLatin1String("n/a")) {
        return text;
    }
    const QString type = tabs::text_of(event_data, "type", QStringLiteral("unknown"));
    const QString vendor = tabs::text_of(event_data, "vendor", QStringLiteral("Unknown"));
    if (type == QLatin1String("pageview") && vendor == QLatin1String("ContentSquare")) {
        return QStringLiteral("ContentSquare - Page View");
    }
    if (type.isEmpty()) {
        return QStringLiteral("Unknown Event");
    }
    // A known vendor is put in front, as in "Tealium - click". With the vendor "Unknown" the type
    // stands alone, so "page_view" becomes "Page_View".
    return vendor == QLatin1String("Unknown") ? title_case(type) : vendor + QStringLiteral(" - ") + type;
}

QString DataLayerTab::payload_text(const Json& payload)
{
    // Only objects get the indented form; arrays take the plain path below. The arguments ask for
    // two spaces of indent, escaped non-ASCII characters and replacement of invalid UTF-8 instead
    // of an exception.
    if (payload.is_object()) {
        return QString::fromStdString(payload.dump(2, ' ', true, Json::error_handler_t::replace));
    }
    return QString::fromStdString(json_as_text(payload));
}

// The new row is neither filtered nor is its vendor added to the drop-down here; both happen at
// the next filter_data.
void DataLayerTab::add_event(const Json& event_data, const QString& page_url)
{
    const QString name = event_name_of(event_data);
    const QString type = tabs::text_of(event_data, "type", QStringLiteral("Standard"));
    const QString vendor = tabs::text_of(event_data, "vendor", QStringLiteral("Unknown"));
    Json payload = member_or_null(event_data, "data");
    // A missing payload becomes an empty object, so the stored payload is never null.
    if (payload.is_null()) {
        payload = Json::object();
    }
    // The note makes the payload non-empty, so the inspector and the copy action have something to
    // show for these page views.
    if (vendor == QLatin1String("ContentSquare") && type == QLatin1String("pageview") && is_empty_payload(payload)) {
        payload = Json{{"note", "ContentSquare page view event (no additional parameters)"}};
    }

    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, EVENT_NAME_COLUMN, _create_item(name, name_color(name, type), true));
    table->setItem(row, TYPE_COLUMN, _create_item(type, type_color(type)));
    table->setItem(row, VENDOR_COLUMN, _create_item(vendor, vendor_color(vendor)));

    QTableWidgetItem* page_item = _create_item(shorten(page_url, PAGE_URL_LIMIT));
    page_item->setToolTip(plain_tooltip(page_url));
    // Keeps the full address for the context menu, since the cell text is cut to the limit.
    page_item->setData(Qt::UserRole, page_url);
    table->setItem(row, PAGE_URL_COLUMN, page_item);

    const QString parameters = payload_text(payload);
    QTableWidgetItem* parameters_item = _create_item(shorten(parameters, PARAMETERS_LIMIT));
    parameters_item->setToolTip(plain_tooltip(parameters));
    // Stores the JSON value itself, not its text, so the context menu can inspect and copy the
    // complete payload.
    parameters_item->setData(Qt::UserRole, QVariant::fromValue(payload));
    parameters_item->setData(ECOMMERCE_ROLE, is_ecommerce(payload));
    table->setItem(row, PARAMETERS_COLUMN, parameters_item);

    // The payload is moved into the entry, so everything that reads it must come before this
    // statement.
    entries_.push_back(Json{{"event_name", name.toStdString()},
                            {"event_type", type.toStdString()},
                            {"vendor", vendor.toStdString()},
                            {"page_url", page_url.toStdString()},
                            {"payload", std::move(payload)}});
    update_counter();
}

void DataLayerTab::filter_data()
{
    // With no rows the vendor drop-down is left as it is.
    if (table->rowCount() == 0) {
        update_counter();
        return;
    }
    const QString search = search_input->text().toLower();
    const bool unknown_only = unknown_only_cb->isChecked();
    const QString type_choice = type_filter->currentText();
    const QString vendor_choice = vendor_filter->currentText();
    {
        // Both choices were read above, before the drop-down is refilled. The blocker inside
        // update_vendor_list restores the state it found, so signals stay blocked until this scope
        // ends.
        const QSignalBlocker block(vendor_filter);
        for (int row = 0; row < table->rowCount(); ++row) {
            auto cell = [this, row](int column) {
                return table->item(row, column);
            };
            auto text = [&cell](int column) {
                return cell(column) ? cell(column)->text() : QString();
            };
            const QString name = text(EVENT_NAME_COLUMN).toLower();
            const QString type = text(TYPE_COLUMN).toLower();
            // Keeps its case, because it is compared exactly with the drop-down entry, which was
            // taken from the same cell text.
            const QString vendor = text(VENDOR_COLUMN);
            const bool page_view =
                type.contains(QLatin1String("pageview")) || type.contains(QLatin1String("page_view"));
            const bool ecommerce = cell(PARAMETERS_COLUMN) && cell(PARAMETERS_COLUMN)->data(ECOMMERCE_ROLE).toBool();
            // Custom is whatever is neither a page view nor e-commerce. A page view whose payload
            // mentions products belongs to both of those groups and shows under either choice.
            const bool custom = !page_view && !ecommerce;

            bool hidden = unknown_only && vendor.toLower() != QLatin1String("unknown");
            if (!hidden) {
                hidden = (type_choice == QLatin1String("Page Views Only") && !page_view) ||
                         (type_choice == QLatin1String("Ecommerce Only") && !ecommerce) ||
                         (type_choice == QLatin1String("Custom Events Only") && !custom);
            }
            if (!hidden) {
                hidden = vendor_choice != ALL_VENDORS && vendor != vendor_choice;
            }
            if (!hidden && !search.isEmpty()) {
                // Searches the name, the type and the text of the Parameters cell, but not the
                // vendor or the page address. Both sides are lower-cased, so case does not matter.
                hidden = !name.contains(search) && !type.contains(search) &&
                         !text(PARAMETERS_COLUMN).toLower().contains(search);
            }
            set_row_hidden(row, hidden);
        }
        // Must follow the loop, because it lists the vendors of visible rows. With GTM and Tealium
        // rows, choosing GTM leaves "All Vendors" and "GTM" in the list.
        update_vendor_list();
    }
    update_counter();
}

void DataLayerTab::update_vendor_list()
{
    // Clearing and refilling changes the current entry, and this box is one of the inputs handed
    // to filter_on_change, so its signals are held back meanwhile.
    const QSignalBlocker block(vendor_filter);
    const QString previous = vendor_filter->currentText();
    // The set drops duplicates and gives the entries a sorted order.
    std::set<QString> vendors;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, VENDOR_COLUMN);
        if (item && !table->isRowHidden(row)) {
            vendors.insert(item->text());
        }
    }
    vendor_filter->clear();
    vendor_filter->addItem(ALL_VENDORS);
    for (const QString& vendor : vendors) {
        vendor_filter->addItem(vendor);
    }
    // Looked up by text because positions shift with every refill.
    const int index = vendor_filter->findText(previous);
    vendor_filter->setCurrentIndex(index >= 0 ? index : 0);
}

void DataLayerTab::clear_results()
{
    // Entries and rows go first, so a filter run set off by resetting the inputs below finds an
    // empty table and only updates the counter.
    entries_.clear();
    table->setRowCount(0);
    search_input->clear();
    unknown_only_cb->setChecked(false);
    type_filter->setCurrentIndex(0);
    {
        // Restores the single starting entry without announcing a change of vendor.
        const QSignalBlocker block(vendor_filter);
        vendor_filter->clear();
        vendor_filter->addItem(ALL_VENDORS);
    }
    update_counter();
}

void DataLayerTab::update_counter()
{
    counter_label->setText(row_count_text(visible_row_count(), table->rowCount(), QStringLiteral("Events")));
}

void DataLayerTab::show_context_menu(const QPoint& position)
{
    const QTableWidgetItem* item = table->itemAt(position);
    if (!item) {
        return;
    }
    const int row = item->row();
    const QTableWidgetItem* name_item = table->item(row, EVENT_NAME_COLUMN);
    const QString event_name = name_item ? name_item->text() : QString();
    const QString page_url = full_value(table->item(row, PAGE_URL_COLUMN));
    const QTableWidgetItem* parameters_item = table->item(row, PARAMETERS_COLUMN);
    // A missing cell gives a null payload, which the actions below treat as empty.
    const Json payload = parameters_item ? parameters_item->data(Qt::UserRole).value<Json>() : Json();

    QMenu* menu = make_context_menu();
    add_menu_entry(menu, QStringLiteral("Copy Event Name"), [event_name] { copy_text(event_name); });
    add_menu_entry(menu, QStringLiteral("Copy Page URL"), [page_url] { copy_text(page_url); });
    menu->addSeparator();
    // The entry is offered for an empty payload too, but choosing it then does nothing. The
    // inspector lives on the stack, and exec() returns once it is closed.
    add_menu_entry(menu, QStringLiteral("Inspect Parameters"), [this, payload] {
        if (!is_empty_payload(payload)) {
            ParameterInspector inspector(payload, this);
            inspector.exec();
        }
    });
    add_menu_entry(menu, QStringLiteral("Copy Parameters JSON"), [payload] {
        if (!is_empty_payload(payload)) {
            // Copies the stored payload rather than the cell text, so nothing is cut off, and
            // arrays are indented here as well.
            copy_text(QString::fromStdString(payload.dump(2, ' ', true, Json::error_handler_t::replace)));
        }
    });
    // The browser entry appears only for an address that passes this test; the copy entry above is
    // there regardless.
    if (is_openable(page_url)) {
        add_menu_entry(menu, QStringLiteral("Open Page URL in Browser"), [page_url] { open_url(page_url); });
    }
    // The position is relative to the viewport, as itemAt expects, so the viewport has to convert
    // it to screen coordinates.
    menu->exec(table->viewport()->mapToGlobal(position));
}

} // namespace orvane
