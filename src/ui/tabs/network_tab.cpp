/*
 * Shows captured requests as table rows on top of the base tab's search, counter and CSV export.
 * add_network_entry stores the request and adds one row whose colours come from the type, vendor,
 * loader and managed state. The search box and check box run filter_data, which hides rows instead
 * of removing them, so the stored entries are untouched. The Type and Managed columns are sized by
 * hand: fit_to_contents widens them as new words arrive, and refit_columns measures them again
 * after a clear or a change of header style or font.
 */
#include "ui/tabs/network_tab.h"

#include "core/text_util.h"
#include "ui/plain_text.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <algorithm>

namespace orvane {

namespace {

constexpr int URL_LIMIT = 100;
constexpr int PAGE_LIMIT = 150;
// The cell's padding in the stylesheet (8 px a side) and the item view's focus margins.
constexpr int CELL_MARGINS = 26;

// Matches without regard to case; an unlisted type gives an invalid QColor, which _create_item
// treats as no colour of its own.
QColor type_color(const QString& type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("script")) {
        return QColor(Qt::blue);
    }
    if (lower == QLatin1String("beacon")) {
        return QColor(Qt::darkYellow);
    }
    if (lower == QLatin1String("fetch")) {
        return QColor(Qt::darkGreen);
    }
    if (lower == QLatin1String("xhr")) {
        return QColor(Qt::magenta);
    }
    return {};
}

QColor loader_color(const QString& loader)
{
    // The comparison is case-sensitive, and that keeps the branches apart: "Unauthorized" has a
    // small "a" after "Un", so it does not contain "Authorized" and goes on to the red branch.
    if (loader.contains(QLatin1String("Authorized")) || loader.contains(QLatin1String("Verified"))) {
        return QColor(Qt::darkGreen);
    }
    if (loader.contains(QLatin1String("Hardcoded"))) {
        return QColor(Qt::darkYellow);
    }
    if (loader.contains(QLatin1String("Unauthorized"))) {
        return QColor(Qt::red);
    }
    return {};
}

enum class Managed { YES, NO, UNKNOWN };

// A request that classification did not recognise carries the text "Unknown"; calling it managed
// would tell the analyst the opposite of what is known.
Managed managed_state(const nlohmann::ordered_json& value)
{
    if (value.is_string() && value.get_ref<const std::string&>() == "Unknown") {
        return Managed::UNKNOWN;
    }
    return truthy(value) ? Managed::YES : Managed::NO;
}

} // namespace

NetworkTab::NetworkTab(QWidget* parent)
    : OrvaneBaseTab({QStringLiteral("URL"), QStringLiteral("Domain"), QStringLiteral("Type"), QStringLiteral("Vendor"),
                     QStringLiteral("Loader"), QStringLiteral("Managed"), QStringLiteral("Page")},
                    parent)
{
    QHeaderView* header = table->horizontalHeader();
    table->setColumnWidth(URL_COLUMN, 400);
    table->setColumnWidth(DOMAIN_COLUMN, 180);
    table->setColumnWidth(VENDOR_COLUMN, 150);
    table->setColumnWidth(LOADER_COLUMN, 160);
    // Fixed stops the user from dragging these two columns, while resizeSection in fit_to_contents
    // and refit_columns can still set them.
    header->setSectionResizeMode(TYPE_COLUMN, QHeaderView::Fixed);
    header->setSectionResizeMode(MANAGED_COLUMN, QHeaderView::Fixed);
    header->setSectionResizeMode(PAGE_COLUMN, QHeaderView::Stretch);
    table->setSortingEnabled(true);
    refit_columns();
    // From here on the header's show, style and font events pass through eventFilter, which
    // repeats the sizing just done.
    header->installEventFilter(this);

    filter_on_change(this, &NetworkTab::filter_data);
    update_counter();
}

void NetworkTab::add_network_entry(const QString& request_url, const QString& domain, const QString& req_type,
                                   const QString& vendor, const QString& loader, const Json& is_managed, bool blocking,
                                   const QString& page_url, int status_code)
{
    const QString type = req_type.toUpper();
    entries_.push_back({request_url, domain, type, vendor, loader, is_managed, blocking, page_url, status_code});

    const Managed managed = managed_state(is_managed);
    const int row = table->rowCount();
    table->insertRow(row);

    QTableWidgetItem* url_item = _create_item(shorten(request_url, URL_LIMIT));
    url_item->setToolTip(plain_tooltip(request_url));
    url_item->setData(Qt::UserRole, request_url);
    table->setItem(row, URL_COLUMN, url_item);

    table->setItem(row, DOMAIN_COLUMN, _create_item(domain));
    table->setItem(row, TYPE_COLUMN, _create_item(type, type_color(req_type)));
    fit_to_contents(TYPE_COLUMN, type);

    // An unknown vendor takes precedence over the managed state: a managed request with vendor
    // "Unknown" is red, not green. A known vendor that is not managed keeps the default colour.
    QColor vendor_color;
    if (vendor == QLatin1String("Unknown")) {
        vendor_color = QColor(Qt::red);
    } else if (managed == Managed::YES) {
        vendor_color = QColor(Qt::darkGreen);
    }
    table->setItem(row, VENDOR_COLUMN, _create_item(vendor, vendor_color));
    table->setItem(row, LOADER_COLUMN, _create_item(loader, loader_color(loader)));

    // The switch covers all three states, so the item is set before its text is read for the
    // column width.
    QTableWidgetItem* managed_item = nullptr;
    switch (managed) {
    case Managed::YES:
        managed_item = _create_item(QStringLiteral("Yes"));
        break;
    case Managed::NO:
        managed_item = _create_item(QStringLiteral("No"), QColor(Qt::red));
        break;
    case Managed::UNKNOWN:
        managed_item = _create_item(QStringLiteral("Unknown"), QColor(Qt::gray));
        break;
    }
    table->setItem(row, MANAGED_COLUMN, managed_item);
    fit_to_contents(MANAGED_COLUMN, managed_item->text());

    // The full page URL is kept too, so that the export never writes a shortened one.
    QTableWidgetItem* page_item = _create_item(shorten(page_url, PAGE_LIMIT));
    page_item->setToolTip(plain_tooltip(page_url));
    page_item->setData(Qt::UserRole, page_url);
    table->setItem(row, PAGE_COLUMN, page_item);

    update_counter();
}

// A row must pass both filters, and the search is tried only on rows the check box keeps.
// Searching for "cdn" then keeps a row when its URL, domain or vendor cell contains it in either
// case.
void NetworkTab::filter_data()
{
    const QString search = search_input->text().toLower();
    const bool unknown_only = unknown_only_cb->isChecked();
    for (int row = 0; row < table->rowCount(); ++row) {
        auto text = [this, row](int column) {
            const QTableWidgetItem* item = table->item(row, column);
            return item ? item->text() : QString();
        };
        bool hidden = unknown_only && text(VENDOR_COLUMN) != QLatin1String("Unknown");
        if (!hidden && !search.isEmpty()) {
            hidden = !text(URL_COLUMN).contains(search, Qt::CaseInsensitive) &&
                     !text(DOMAIN_COLUMN).contains(search, Qt::CaseInsensitive) &&
                     !text(VENDOR_COLUMN).contains(search, Qt::CaseInsensitive);
        }
        set_row_hidden(row, hidden);
    }
    update_counter();
}

// The fitted words are forgotten before refit_columns runs, so it finds none and the Type and
// Managed columns shrink back to the width of their headers. The base call also refreshes the
// counter through the override.
void NetworkTab::clear_results()
{
    entries_.clear();
    OrvaneBaseTab::clear_results();
    fitted_texts_.clear();
    refit_columns();
}

void NetworkTab::fit_to_contents(int column, const QString& text)
{
    // Qt's own content sizing measures the column's rows on every layout: with a crawl's thousands
    // of rows that cost more per page than adding the rows. These columns hold a handful of short
    // words, so each grows to fit every word it has not held before.
    QSet<QString>& fitted = fitted_texts_[column];
    if (fitted.contains(text)) {
        return;
    }
    fitted.insert(text);
    const int width = text_width(text);
    QHeaderView* header = table->horizontalHeader();
    // Columns only grow here: with a section of 90 pixels, a word needing 70 leaves it alone and
    // one needing 120 widens it to 120.
    if (width > header->sectionSize(column)) {
        header->resizeSection(column, width);
    }
}

void NetworkTab::refit_columns()
{
    // Cached widths may belong to an earlier font, so they are dropped before measuring again.
    text_widths_.clear();
    QHeaderView* header = table->horizontalHeader();
    for (const int column : {TYPE_COLUMN, MANAGED_COLUMN}) {
        // Starting from the header's own hint keeps the label readable when no words are known.
        // With a hint of 60 and words needing 45 and 82, the column becomes 82 wide.
        int width = header->sectionSizeHint(column);
        for (const QString& text : std::as_const(fitted_texts_[column])) {
            width = std::max(width, text_width(text));
        }
        header->resizeSection(column, width);
    }
}

// Measures each distinct text once until refit_columns empties the cache. The margins are added to
// the text's advance, so 40 pixels of text need a column of 66.
int NetworkTab::text_width(const QString& text)
{
    auto width = text_widths_.constFind(text);
    if (width == text_widths_.cend()) {
        width = text_widths_.insert(text, table->fontMetrics().horizontalAdvance(text) + CELL_MARGINS);
    }
    return *width;
}

bool NetworkTab::eventFilter(QObject* watched, QEvent* event)
{
    // Fonts and label sizes are known once the header is styled: on showing and on a new style.
    if (watched == table->horizontalHeader() &&
        (event->type() == QEvent::Show || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::FontChange)) {
        refit_columns();
    }
    // The event is passed on whether or not it led to a refit, so the header still handles it
    // itself.
    return OrvaneBaseTab::eventFilter(watched, event);
}

void NetworkTab::update_counter()
{
    counter_label->setText(row_count_text(visible_row_count(), table->rowCount(), QStringLiteral("Items")));
}

} // namespace orvane
