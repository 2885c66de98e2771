#pragma once

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <functional>
#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

namespace orvane {

/**
 * Base of the table tabs: an action bar with search, filters, counter and CSV export above a table.
 *
 * A cell may carry a stored full value (item data in Qt::UserRole) beside its shown text: the
 * untruncated URL of a shortened cell, or a whole JSON value. Menus and the CSV export prefer it.
 */
class OrvaneBaseTab : public QWidget {
    Q_OBJECT

public:
    using Json = nlohmann::ordered_json;

    explicit OrvaneBaseTab(const QStringList& columns, QWidget* parent = nullptr);
    ~OrvaneBaseTab() override;

    QLineEdit* search_input = nullptr;
    QCheckBox* unknown_only_cb = nullptr;
    QPushButton* export_btn = nullptr;
    QLabel* counter_label = nullptr;
    QTableWidget* table = nullptr;

    /// The column labels in their defined order (the CSV header, whatever the on-screen order).
    const QStringList& column_labels() const { return columns_; }

    virtual void clear_results();
    /// Sets the counter; each tab words it its own way.
    virtual void update_counter();
    /// The default menu: copy the cell, copy or open the row's request URL (first column).
    virtual void show_context_menu(const QPoint& position);

    /// The export button's handler: signed-in users only, then the CSV export.
    void handle_export_click();
    /// Asks for a file and writes the whole table (hidden rows included) as CSV.
    void export_to_csv();

    /// A read-only cell from the text form of a value, optionally coloured and bold.
    static QTableWidgetItem* _create_item(const QString& text, const QColor& color = {}, bool is_bold = false);

    /// The text a cell stands for: its stored full value when non-empty (a JSON value as compact
    /// JSON text), else its shown text; empty for a missing cell.
    static QString full_value(const QTableWidgetItem* item);

    /// The table as CSV (RFC 4180, CR LF records): header, then every row in on-screen order.
    QString csv_text() const;
    /// One CSV field, quoted only when it holds a comma, a double quote, CR or LF.
    static QString csv_field(const QString& value);

    /// Number of rows not hidden by a filter.
    int visible_row_count() const;
    /// Hides or shows a row; the tab keeps count, so that counters cost nothing per added row.
    void set_row_hidden(int row, bool hidden);
    /// Counter text of a filtered table: "{visible} / {total} {unit}" while a filter hides rows,
    /// else "{total} {unit}" (no unit: the numbers alone).
    static QString row_count_text(int visible, int total, const QString& unit);

protected:
    /// Row height of the tabs whose cells wrap: room for two lines of text.
    static constexpr int WRAPPED_ROW_HEIGHT = 44;

    /// Puts a tab's own filter into the action bar, after the check box and earlier filters.
    void add_filter_widget(QWidget* widget);
    /// Runs `filter` whenever the search text, the check box or one of `combos` changes.
    template <typename Tab>
    void filter_on_change(Tab* tab, void (Tab::*filter)(), std::initializer_list<QComboBox*> combos = {});
    /// Sortable rows whose texts wrap onto two lines and are elided in the middle.
    void use_wrapped_rows();
    /// The signed-in state the main window keeps on itself.
    bool is_authenticated() const;
    /// A context menu styled as the application's, parented to the table.
    QMenu* make_context_menu();
    /// Adds a menu entry that runs `action` when chosen.
    void add_menu_entry(QMenu* menu, const QString& text, std::function<void()> action);
    /// Puts a text on the clipboard; an empty one changes nothing.
    static void copy_text(const QString& text);
    /// Whether a stored URL can be opened: neither empty nor the "Unknown" placeholder of a missing page.
    static bool is_openable(const QString& url);
    /// Hands a URL to the default web browser when it can be opened.
    static void open_url(const QString& url);
    /// A shortened form of `text`: its first `limit` characters and "..." when longer.
    static QString shorten(const QString& text, int limit);

private:
    /// Rows hidden through `set_row_hidden` and still in the table.
    int hidden_rows_ = 0;

    void write_csv(const QString& path);

    QStringList columns_;
    QHBoxLayout* action_bar_ = nullptr;
    int filter_insert_index_ = 0;
};

template <typename Tab>
void OrvaneBaseTab::filter_on_change(Tab* tab, void (Tab::*filter)(), std::initializer_list<QComboBox*> combos)
{
    connect(search_input, &QLineEdit::textChanged, tab, filter);
    connect(unknown_only_cb, &QCheckBox::stateChanged, tab, filter);
    for (QComboBox* combo : combos) {
        connect(combo, &QComboBox::currentIndexChanged, tab, filter);
    }
}

} // namespace orvane
