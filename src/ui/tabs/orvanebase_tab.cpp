/*
 * Builds the search bar, counter and table that the table tabs share, and turns the table into CSV
 * text. Filters hide rows through set_row_hidden, which keeps the tally that visible_row_count
 * subtracts from the row total; rows hidden any other way would put the tally out. Cells pair
 * their shown text with an optional full value, and full_value chooses between them for the menu's
 * URL entries and the export. An export passes from handle_export_click, which checks sign-in, to
 * export_to_csv for the file dialog, then to write_csv, which writes what csv_text returns.
 */
#include "ui/tabs/orvanebase_tab.h"

#include "core/export_names.h"
#include "core/json_metatype.h"
#include "core/settings_manager.h"
#include "ui/alert_dialog.h"
#include "ui/desktop_links.h"
#include "utils/resource_helper.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace orvane {

namespace {

constexpr int ROW_HEIGHT = 32;
constexpr int MIN_COLUMN_WIDTH = 100;

} // namespace

OrvaneBaseTab::OrvaneBaseTab(const QStringList& columns, QWidget* parent) : QWidget(parent), columns_(columns)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->setSpacing(10);

    action_bar_ = new QHBoxLayout();
    action_bar_->setSpacing(10);

    search_input = new QLineEdit(this);
    search_input->setObjectName(QStringLiteral("tab_search_input"));
    search_input->setPlaceholderText(QStringLiteral("Search..."));
    search_input->setFixedWidth(300);
    search_input->setClearButtonEnabled(true);
    action_bar_->addWidget(search_input);

    unknown_only_cb = new QCheckBox(QStringLiteral("Show Unknown Only"), this);
    unknown_only_cb->setObjectName(QStringLiteral("orvane_checkbox"));
    action_bar_->addWidget(unknown_only_cb);
    // Two widgets stand before this point, so the first extra filter goes in at index 2, ahead of
    // the stretch that pushes the export button and counter to the right.
    filter_insert_index_ = action_bar_->count();

    action_bar_->addStretch(1);

    export_btn = new QPushButton(QStringLiteral("Export CSV"), this);
    export_btn->setObjectName(QStringLiteral("secondary_btn"));
    export_btn->setFixedWidth(100);
    export_btn->setIcon(QIcon(get_resource_path_qt(QStringLiteral("src/resources/icons/export.svg"))));
    export_btn->setCursor(Qt::PointingHandCursor);
    connect(export_btn, &QPushButton::clicked, this, &OrvaneBaseTab::handle_export_click);
    action_bar_->addWidget(export_btn);

    counter_label = new QLabel(QStringLiteral("0 Items"), this);
    counter_label->setObjectName(QStringLiteral("muted_text"));
    counter_label->setMinimumWidth(90);
    counter_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    action_bar_->addWidget(counter_label);

    layout->addLayout(action_bar_);

    table = new QTableWidget(this);
    table->setObjectName(QStringLiteral("orvane_data_table"));
    table->setColumnCount(static_cast<int>(columns_.size()));
    table->setHorizontalHeaderLabels(columns_);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);

    QHeaderView* header = table->horizontalHeader();
    header->setSectionsMovable(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Without a sort column the rows keep their arrival order until the user picks one.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The table has no rows yet, so the sizes come from the header labels. The loop below then
    // raises narrow columns to the minimum: 64 pixels become 100, while 140 stay.
    table->resizeColumnsToContents();
    header->setSectionResizeMode(QHeaderView::Interactive);
    for (int column = 0; column < table->columnCount(); ++column) {
        table->setColumnWidth(column, std::max(table->columnWidth(column), MIN_COLUMN_WIDTH));
    }

    QHeaderView* rows = table->verticalHeader();
    rows->setVisible(true);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(ROW_HEIGHT);
    rows->setSectionsClickable(false);
    rows->setDefaultAlignment(Qt::AlignCenter);

    table->setShowGrid(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Rows leave the table by any path (clearing, truncating); their hidden ones leave the count.
    connect(table->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) {
                // The signal comes before the removal, while isRowHidden can still answer for
                // these rows. Both ends are included: removing rows 0 to 9 with three of them
                // hidden lowers the tally by 3.
                for (int row = first; row <= last; ++row) {
                    hidden_rows_ -= table->isRowHidden(row) ? 1 : 0;
                }
            });
    // A reset announces no separate row removals, so the tally is set back directly.
    connect(table->model(), &QAbstractItemModel::modelReset, this, [this] { hidden_rows_ = 0; });
    connect(table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { show_context_menu(position); });

    layout->addWidget(table, 1);
}

OrvaneBaseTab::~OrvaneBaseTab()
{
    // The table and its model outlive this part of the tab (they are deleted with its children)
    // and reset the model on their way out: that must no longer reach the hidden-row tally.
    table->model()->disconnect(this);
}

void OrvaneBaseTab::clear_results()
{
    // Removing the rows first brings the tally down too, so the virtual update_counter then counts
    // an empty table.
    table->setRowCount(0);
    update_counter();
}

void OrvaneBaseTab::update_counter()
{
    counter_label->setText(QString::number(table->rowCount()) + QStringLiteral(" Items Detected"));
}

QString OrvaneBaseTab::row_count_text(int visible, int total, const QString& unit)
{
    // With 12 of 40 rows visible and the unit "Items" this gives "12 / 40 Items"; with all 40
    // visible it gives "40 Items".
    QString text = visible != total ? QStringLiteral("%1 / %2").arg(visible).arg(total) : QString::number(total);
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

int OrvaneBaseTab::visible_row_count() const
{
    return table->rowCount() - hidden_rows_;
}

void OrvaneBaseTab::set_row_hidden(int row, bool hidden)
{
    // A repeated request must not count twice: hiding an already hidden row would add 1 again, and
    // showing it once would then leave the tally at 1.
    if (table->isRowHidden(row) == hidden) {
        return;
    }
    table->setRowHidden(row, hidden);
    hidden_rows_ += hidden ? 1 : -1;
}

void OrvaneBaseTab::add_filter_widget(QWidget* widget)
{
    // The index moves on after each insertion, so filters appear in the order they were added: at
    // 2, then 3 and so on.
    action_bar_->insertWidget(filter_insert_index_++, widget);
}

void OrvaneBaseTab::use_wrapped_rows()
{
    table->setSortingEnabled(true);
    table->setWordWrap(true);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->setDefaultSectionSize(WRAPPED_ROW_HEIGHT);
}

bool OrvaneBaseTab::is_authenticated() const
{
    // A window without this property gives an invalid QVariant, which toBool reads as false, so
    // the user counts as signed out.
    return window()->property("is_authenticated").toBool();
}

QString OrvaneBaseTab::shorten(const QString& text, int limit)
{
    // The dots come on top of the limit: with a limit of 100, a text of 101 characters becomes 103
    // long, and one of exactly 100 is returned unchanged.
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

QTableWidgetItem* OrvaneBaseTab::_create_item(const QString& text, const QColor& color, bool is_bold)
{
    auto* item = new QTableWidgetItem(text);
    // Leaving out Qt::ItemIsEditable makes the cell read-only, whatever edit triggers the table
    // has.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (color.isValid()) {
        item->setForeground(color);
    }
    if (is_bold) {
        QFont font = item->font();
        font.setBold(true);
        item->setFont(font);
    }
    return item;
}

QString OrvaneBaseTab::full_value(const QTableWidgetItem* item)
{
    if (!item) {
        return {};
    }
    const QVariant stored = item->data(Qt::UserRole);
    QString value;
    if (stored.metaType() == QMetaType::fromType<Json>()) {
        const Json json = stored.value<Json>();
        // A JSON string is taken as its bare text, without quotes or escapes, while other values
        // are dumped on one line, such as {"a":1}. The replace handler puts a replacement
        // character in place of invalid UTF-8, where the default would throw.
        value = QString::fromStdString(json.is_string() ? json.get<std::string>()
                                                        : json.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (stored.isValid()) {
        value = stored.toString();
    }
    return value.isEmpty() ? item->text() : value;
}

QMenu* OrvaneBaseTab::make_context_menu()
{
    auto* menu = new QMenu(table);
    menu->setObjectName(QStringLiteral("orvane_context_menu"));
    // The menu deletes itself once closed, so callers must not use it after exec returns.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    return menu;
}

void OrvaneBaseTab::add_menu_entry(QMenu* menu, const QString& text, std::function<void()> action)
{
    // With the tab as the context object, the connection ends when the tab is destroyed, and the
    // action cannot run after that.
    connect(menu->addAction(text), &QAction::triggered, this, std::move(action));
}

void OrvaneBaseTab::copy_text(const QString& text)
{
    if (!text.isEmpty()) {
        QApplication::clipboard()->setText(text);
    }
}

bool OrvaneBaseTab::is_openable(const QString& url)
{
    return !url.isEmpty() && url != QLatin1String("Unknown");
}

void OrvaneBaseTab::open_url(const QString& url)
{
    if (is_openable(url)) {
        QDesktopServices::openUrl(QUrl(url));
    }
}

void OrvaneBaseTab::show_context_menu(const QPoint& position)
{
    QTableWidgetItem* item = table->itemAt(position);
    if (!item) {
        return;
    }
    const QString cell_text = item->text();
    // The request URL of the row: the first column in the tabs' defined order, whatever its place on screen.
    const QString url = full_value(table->item(item->row(), 0));

    QMenu* menu = make_context_menu();
    // The texts are captured by value, since exec runs an event loop in which the item could be
    // changed or removed before an entry is chosen.
    add_menu_entry(menu, QStringLiteral("Copy Cell Value"), [cell_text] { copy_text(cell_text); });
    add_menu_entry(menu, QStringLiteral("Copy Full URL"), [url] { copy_text(url); });
    menu->addSeparator();
    add_menu_entry(menu, QStringLiteral("Open in Browser"), [url] { open_url(url); });
    // The position is in viewport coordinates, as itemAt expects, so it is mapped through the
    // viewport and not the table, whose origin lies above the headers.
    menu->exec(table->viewport()->mapToGlobal(position));
}

void OrvaneBaseTab::handle_export_click()
{
    // Sign-in is checked before the row count in export_to_csv, so a signed-out user with an empty
    // table is told to sign in.
    if (!is_authenticated()) {
        AlertDialog::warning(this, QStringLiteral("Authentication Required"),
                             QStringLiteral("You must be logged in to export audit reports. Please sign in to your "
                                            "Orvane account."));
        return;
    }
    export_to_csv();
}

QString OrvaneBaseTab::csv_field(const QString& value)
{
    static const QString special = QStringLiteral(",\"\r\n");
    const bool needs_quotes = std::any_of(value.begin(), value.end(), [](QChar c) { return special.contains(c); });
    if (!needs_quotes) {
        return value;
    }
    QString quoted = value;
    // Inner quotes are doubled before the outer pair is added: say "hi" becomes "say ""hi""".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString OrvaneBaseTab::csv_text() const
{
    static const QString record_end = QStringLiteral("\r\n");
    QString text;
    QStringList fields;
    for (const QString& label : columns_) {
        fields << csv_field(label);
    }
    text += fields.join(u',') + record_end;
    const int columns = table->columnCount();
    for (int row = 0; row < table->rowCount(); ++row) {
        fields.clear();
        for (int column = 0; column < columns; ++column) {
            // Cells are read by logical column, so columns dragged elsewhere on screen still match
            // the labels. A missing item gives an empty field, which keeps the later fields in
            // place.
            fields << csv_field(full_value(table->item(row, column)));
        }
        text += fields.join(u',') + record_end;
    }
    return text;
}

void OrvaneBaseTab::export_to_csv()
{
    if (table->rowCount() == 0) {
        QMessageBox::warning(this, QStringLiteral("Export Failed"), QStringLiteral("There is no data to export."));
        return;
    }
    const QString start_dir = QString::fromStdString(
        SettingsManager::get_instance().get(setting::DEFAULT_EXPORT_DIR, setting::DEFAULT_EXPORT_DIR_EXPORT_FALLBACK));
    // "orvane_network_export", "orvane_scripts_export", ... after the tab's class.
    QString tab_name = QString::fromLatin1(metaObject()->className()).section(QStringLiteral("::"), -1);
    // A class name of orvane::NetworkTab has been cut to NetworkTab by now; dropping "Tab" leaves
    // Network, which is put in lower case below.
    tab_name.remove(QStringLiteral("Tab"));
    const QString suggested =
        QDir(start_dir.isEmpty() ? QStringLiteral("./") : start_dir)
            .filePath(suggested_export_name(QStringLiteral("orvane_") + tab_name.toLower() + QStringLiteral("_export"),
                                            QStringLiteral(".csv")));
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Audit Results"), suggested,
                                                      QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty()) {
        return;
    }
    write_csv(path);
}

void OrvaneBaseTab::write_csv(const QString& path)
{
    const std::filesystem::path folder = std::filesystem::path(QFileInfo(path).absolutePath().toStdString());
    std::error_code folder_error;
    // A folder that already exists is not an error here, and the error_code overload reports
    // failures without throwing.
    std::filesystem::create_directories(folder, folder_error);
    QString error_text;
    if (folder_error) {
        error_text = QString::fromStdString(folder_error.message());
    } else {
        // Written whole or not at all: a failed export never leaves half a table behind.
        QSaveFile file(path);
        const QByteArray bytes = csv_text().toUtf8();
        // The tests stop at the first failure, so commit is reached only after a full write.
        // Without a commit QSaveFile discards what was written, and an existing file at the path
        // stays as it was.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            error_text = file.errorString();
        }
    }
    if (!error_text.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Could not save file: ") + error_text);
        return;
    }
    // The file is committed and closed by now, so the program that opens it finds the finished
    // table.
    if (SettingsManager::get_instance().get(setting::AUTO_OPEN_REPORT)) {
        open_local_path(path);
    }
    QMessageBox::information(this, QStringLiteral("Success"), QStringLiteral("Data exported to ") + path);
}

} // namespace orvane
