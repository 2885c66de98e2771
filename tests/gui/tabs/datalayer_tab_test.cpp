// The data layer tab: event naming, cells, the three filters, the vendor drop-down, the counter,
// the context menu with the parameter inspector, and the parameter map in the CSV.

#include "ui/tabs/datalayer_tab.h"
#include "ui/tabs/parameter_inspector.h"

#include "tabs_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Lists the entries in their order, including the leading "All Vendors", so one comparison covers
// content, order and duplicates.
QStringList combo_items(const QComboBox* combo)
{
    QStringList items;
    for (int index = 0; index < combo->count(); ++index) {
        items << combo->itemText(index);
    }
    return items;
}

TEST(DataLayerTab, EventNames)
{
    struct Case {
        Json event;
        const char* name;
    };
    // A usable `event` wins, then `name`; "n/a" counts as missing in both. After that the name is
    // built from vendor and type, as in "Tealium iQ - view". If the vendor is missing or
    // "Unknown", the type alone is capitalised, also after an underscore: "page_view" becomes
    // "Page_View". An empty type then gives "Unknown Event", and a missing one "Unknown".
    const Case cases[] = {
        {{{"vendor", "Google Analytics 4"}, {"type", "page_view"}}, "Google Analytics 4 - page_view"},
        {{{"vendor", "Unknown"}, {"type", "scroll"}}, "Scroll"},
        {{{"vendor", "Unknown"}, {"type", ""}}, "Unknown Event"},
        {{{"vendor", "ContentSquare"}, {"type", "pageview"}}, "ContentSquare - Page View"},
        {{{"event", "n/a"}, {"vendor", "Tealium iQ"}, {"type", "view"}}, "Tealium iQ - view"},
        {{{"name", "n/a"}, {"type", "page_view"}}, "Page_View"},
        {{{"event", "purchase"}, {"name", "ignored"}}, "purchase"},
        {{{"name", "add_to_cart"}}, "add_to_cart"},
        // An empty `event` is not replaced by `name`; without type or vendor the name is derived from "unknown".
        {{{"event", ""}, {"name", "fallback"}}, "Unknown"},
        {Json::object(), "Unknown"},
    };
    for (const Case& c : cases) {
        // On a failure the event is printed as JSON, because the expected name alone would not
        // identify the case.
        EXPECT_EQ(DataLayerTab::event_name_of(c.event), QLatin1String(c.name)) << c.event.dump();
    }
}

// Three events cover the main paths: a page view without parameters, a full event with nested
// data, and one that lacks vendor and type and carries a plain string as data.
TEST(DataLayerTab, CellsDefaultsAndColours)
{
    DataLayerTab tab;
    tab.add_event(Json{{"vendor", "ContentSquare"}, {"type", "pageview"}, {"project_id", "123"}},
                  QStringLiteral("https://shop.example/"));
    // The base has 21 characters, so with 50 more the URL has 71 and exceeds the 60 that the page
    // cell shows.
    const QString long_page = QStringLiteral("https://shop.example/") + QString(50, u'p');
    tab.add_event(Json{{"event", "purchase"},
                       {"vendor", "Google Tag Manager"},
                       {"type", "ecommerce"},
                       {"data", {{"currency", "EUR"}, {"value", 129.9}, {"city", "Zürich"}, {"items", {1, 2}}}}},
                  long_page);
    tab.add_event(Json{{"event", "scroll_depth"}, {"data", "75%"}}, QStringLiteral("Unknown"));

    EXPECT_EQ(test::column_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN),
              (QStringList{QStringLiteral("ContentSquare - Page View"), QStringLiteral("purchase"),
                           QStringLiteral("scroll_depth")}));
    EXPECT_EQ(test::column_texts(tab.table, DataLayerTab::TYPE_COLUMN),
              (QStringList{QStringLiteral("pageview"), QStringLiteral("ecommerce"), QStringLiteral("Standard")}));
    EXPECT_EQ(test::column_texts(tab.table, DataLayerTab::VENDOR_COLUMN),
              (QStringList{QStringLiteral("ContentSquare"), QStringLiteral("Google Tag Manager"),
                           QStringLiteral("Unknown")}));

    // A page view of this vendor without data gets a placeholder note as its parameters. The note
    // is stored in the entry as well, not just displayed.
    const QString note =
        QStringLiteral("{\n  \"note\": \"ContentSquare page view event (no additional parameters)\"\n}");
    QTableWidgetItem* note_cell = tab.table->item(0, DataLayerTab::PARAMETERS_COLUMN);
    EXPECT_EQ(note_cell->text(), note);
    EXPECT_EQ(note_cell->toolTip(), note);

    // The displayed form is indented by two spaces and writes "ü" as an escape sequence. The
    // tooltip holds it whole, while the cell stops after 80 characters and adds dots.
    const QString purchase = QStringLiteral("{\n  \"currency\": \"EUR\",\n  \"value\": 129.9,\n  \"city\": "
                                            "\"Z\\u00fcrich\",\n  \"items\": [\n    1,\n    2\n  ]\n}");
    EXPECT_EQ(tab.table->item(1, DataLayerTab::PARAMETERS_COLUMN)->toolTip(), purchase);
    EXPECT_EQ(tab.table->item(1, DataLayerTab::PARAMETERS_COLUMN)->text(), purchase.left(80) + QStringLiteral("..."));
    EXPECT_EQ(tab.table->item(1, DataLayerTab::PAGE_URL_COLUMN)->text(), long_page.left(60) + QStringLiteral("..."));
    // The cell shows a shortened URL, and full_value() gets the complete one back from the same
    // item.
    EXPECT_EQ(OrvaneBaseTab::full_value(tab.table->item(1, DataLayerTab::PAGE_URL_COLUMN)), long_page);
    // Data that is a plain string is shown as it is, without JSON quotes.
    EXPECT_EQ(tab.table->item(2, DataLayerTab::PARAMETERS_COLUMN)->text(), QStringLiteral("75%"));

    // The CSV holds the whole parameter map, as compact JSON.
    const QString csv = tab.csv_text();
    // Unlike the cell, the CSV keeps "ü" as a character and drops the indentation. The quotes are
    // doubled because the field as a whole is quoted.
    EXPECT_TRUE(csv.contains(QStringLiteral(
        "\"{\"\"currency\"\":\"\"EUR\"\",\"\"value\"\":129.9,\"\"city\"\":\"\"Zürich\"\",\"\"items\"\":[1,2]}\"")))
        << csv.toStdString();

    // Reads the text colour from the item itself, so the result doesn't depend on painting or on a
    // style sheet.
    auto color = [&tab](int row, int column) {
        return tab.table->item(row, column)->foreground().color();
    };
    EXPECT_EQ(color(0, DataLayerTab::EVENT_NAME_COLUMN), QColor(139, 92, 246));
    EXPECT_EQ(color(1, DataLayerTab::EVENT_NAME_COLUMN), QColor(34, 197, 94));
    EXPECT_TRUE(tab.table->item(1, DataLayerTab::EVENT_NAME_COLUMN)->font().bold());
    EXPECT_EQ(color(1, DataLayerTab::TYPE_COLUMN), QColor(236, 72, 153));
    // The three rows have different vendors and must have three different colours; the last is the
    // one for an event without a vendor.
    EXPECT_EQ(color(0, DataLayerTab::VENDOR_COLUMN), QColor(255, 107, 0));
    EXPECT_EQ(color(1, DataLayerTab::VENDOR_COLUMN), QColor(66, 133, 244));
    EXPECT_EQ(color(2, DataLayerTab::VENDOR_COLUMN), QColor(239, 68, 68));

    // Entries are kept in the order they were added and hold full values: the page URL here is the
    // uncut one.
    ASSERT_EQ(tab.entries().size(), 3U);
    EXPECT_EQ(tab.entries()[0]["payload"]["note"], "ContentSquare page view event (no additional parameters)");
    EXPECT_EQ(tab.entries()[1]["page_url"], long_page.toStdString());
}

// Fills the tab so that each filter has something to keep and something to hide: two page views
// with differently spelled types, one product list, two custom events, and a last event without a
// vendor, which is listed as "Unknown".
void add_five_events(DataLayerTab& tab)
{
    tab.add_event(Json{{"event", "page_view"}, {"vendor", "Google Analytics 4"}, {"type", "page_view"}},
                  QStringLiteral("https://shop.example/"));
    tab.add_event(Json{{"event", "view_item_list"},
                       {"vendor", "Tealium iQ"},
                       {"type", "view"},
                       {"data", {{"products", {{{"id", "SKU-1"}}}}}}},
                  QStringLiteral("https://shop.example/c"));
    tab.add_event(
        Json{{"event", "newsletter"}, {"vendor", "Tealium iQ"}, {"type", "custom"}, {"data", {{"form", "footer"}}}},
        QStringLiteral("https://shop.example/c"));
    tab.add_event(Json{{"vendor", "ContentSquare"}, {"type", "pageview"}}, QStringLiteral("https://shop.example/"));
    tab.add_event(Json{{"event", "gtm.js"}, {"type", "custom"}}, QStringLiteral("https://shop.example/"));
}

TEST(DataLayerTab, FiltersVendorListAndCounter)
{
    DataLayerTab tab;
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0 Events"));
    add_five_events(tab);
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("5 Events"));
    // Adding rows leaves the drop-down alone until a filter runs.
    EXPECT_EQ(combo_items(tab.vendor_filter), QStringList{QStringLiteral("All Vendors")});

    // Selecting the entry runs the filter through the combo box's signal. On a non-editable box a
    // text that isn't in the list would change nothing. The row found has the type "view", so this
    // filter doesn't go by a literal "ecommerce" type.
    tab.type_filter->setCurrentText(QStringLiteral("Ecommerce Only"));
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN),
              QStringList{QStringLiteral("view_item_list")});
    tab.type_filter->setCurrentText(QStringLiteral("Custom Events Only"));
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN),
              (QStringList{QStringLiteral("newsletter"), QStringLiteral("gtm.js")}));
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("2 / 5 Events"));
    // Matches both spellings, "page_view" and "pageview".
    tab.type_filter->setCurrentText(QStringLiteral("Page Views Only"));
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN),
              (QStringList{QStringLiteral("page_view"), QStringLiteral("ContentSquare - Page View")}));

    // Going back to the full list runs the filter again, which also fills the vendor list: "All
    // Vendors" first, then the vendors in alphabetical order, each once although one of them has
    // two events.
    tab.type_filter->setCurrentText(QStringLiteral("All Events"));
    EXPECT_EQ(
        combo_items(tab.vendor_filter),
        (QStringList{QStringLiteral("All Vendors"), QStringLiteral("ContentSquare"),
                     QStringLiteral("Google Analytics 4"), QStringLiteral("Tealium iQ"), QStringLiteral("Unknown")}));
    // The list is rebuilt from the rows that remain, so choosing a vendor shrinks it to that
    // vendor. The choice must survive the rebuild, or the filter would undo itself.
    tab.vendor_filter->setCurrentText(QStringLiteral("Tealium iQ"));
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN),
              (QStringList{QStringLiteral("view_item_list"), QStringLiteral("newsletter")}));
    EXPECT_EQ(combo_items(tab.vendor_filter),
              (QStringList{QStringLiteral("All Vendors"), QStringLiteral("Tealium iQ")}));
    EXPECT_EQ(tab.vendor_filter->currentText(), QStringLiteral("Tealium iQ"));

    // The search looks at the name, the type and the shown parameters.
    tab.search_input->setText(QStringLiteral("FOOTER"));
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN), QStringList{QStringLiteral("newsletter")});
    tab.search_input->clear();
    // Index 0 is "All Vendors". The search and the vendor choice are removed first, so that the
    // next result comes from the checkbox alone.
    tab.vendor_filter->setCurrentIndex(0);
    tab.unknown_only_cb->setChecked(true);
    EXPECT_EQ(test::shown_texts(tab.table, DataLayerTab::EVENT_NAME_COLUMN), QStringList{QStringLiteral("gtm.js")});

    // Called while the checkbox is still set, so the test sees the filters being reset along with
    // the rows and the stored entries.
    tab.clear_results();
    EXPECT_EQ(tab.table->rowCount(), 0);
    EXPECT_FALSE(tab.unknown_only_cb->isChecked());
    EXPECT_EQ(tab.type_filter->currentText(), QStringLiteral("All Events"));
    EXPECT_EQ(combo_items(tab.vendor_filter), QStringList{QStringLiteral("All Vendors")});
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0 Events"));
    EXPECT_TRUE(tab.entries().empty());
}

TEST(DataLayerTab, ContextMenuAndParameterInspector)
{
    DataLayerTab tab;
    // The menu is opened at cell positions, which need a shown tab with a real size.
    tab.resize(1300, 500);
    tab.show();
    // The page URL has 71 characters and is cut in its cell, so copying it tests the stored value.
    tab.add_event(Json{{"event", "purchase"}, {"vendor", "Tealium iQ"}, {"data", {{"order_id", "A-1"}, {"value", 42}}}},
                  QStringLiteral("https://shop.example/checkout/thank-you?order=A-1&utm_source=newsletter"));
    // Has neither parameters nor a page URL, for the reduced menu at the end of the test.
    tab.add_event(Json{{"event", "consent_update"}}, QString());
    QApplication::processEvents();
    const QString pretty = QStringLiteral("{\n  \"order_id\": \"A-1\",\n  \"value\": 42\n}");

    QStringList entries;
    test::when_menu_shown([&entries](QMenu* menu) {
        entries = test::menu_texts(menu);
        test::trigger(menu, QStringLiteral("Copy Parameters JSON"));
    });
    // Opened on the type cell, yet the menu copies the parameters of the row: the clicked column
    // doesn't matter for this entry.
    tab.show_context_menu(test::cell_point(tab.table, 0, DataLayerTab::TYPE_COLUMN));
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Copy Event Name"), QStringLiteral("Copy Page URL"), QStringLiteral("-"),
                           QStringLiteral("Inspect Parameters"), QStringLiteral("Copy Parameters JSON"),
                           QStringLiteral("Open Page URL in Browser")}));
    EXPECT_EQ(QApplication::clipboard()->text(), pretty);

    test::when_menu_shown([](QMenu* menu) { test::trigger(menu, QStringLiteral("Copy Page URL")); });
    tab.show_context_menu(test::cell_point(tab.table, 0, DataLayerTab::EVENT_NAME_COLUMN));
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("https://shop.example/checkout/thank-you?order=A-1&utm_source=newsletter"));

    // Declared outside the callbacks because the inspector is closed before the checks run.
    // Capturing by reference works since show_context_menu() returns after both the menu and the
    // dialog have finished.
    QString inspector_title;
    QString inspector_text;
    QString inspector_font;
    QSize inspector_minimum;
    test::when_menu_shown([&](QMenu* menu) {
        // Set up inside the menu callback, before the entry is triggered: the inspector is modal
        // and opens while show_context_menu() is still running.
        test::when_modal_shown([&](QDialog* dialog) {
            auto* inspector = qobject_cast<ParameterInspector*>(dialog);
            ASSERT_NE(inspector, nullptr);
            inspector_title = inspector->windowTitle();
            inspector_text = inspector->text_area->toPlainText();
            inspector_font = inspector->text_area->font().family();
            inspector_minimum = inspector->minimumSize();
            // Changed before copying, to show that the button takes the current text of the field
            // and not the original parameters.
            inspector->text_area->setPlainText(QStringLiteral("edited"));
            inspector->copy_btn->click();
            // Ends the modal dialog; until then the call that opened the menu can't return.
            inspector->close_btn->click();
        });
        test::trigger(menu, QStringLiteral("Inspect Parameters"));
    });
    tab.show_context_menu(test::cell_point(tab.table, 0, DataLayerTab::PARAMETERS_COLUMN));
    EXPECT_EQ(inspector_title, QStringLiteral("DataLayer Parameter Inspector"));
    EXPECT_EQ(inspector_text, pretty);
    EXPECT_EQ(inspector_font, QStringLiteral("Courier New"));
    EXPECT_EQ(inspector_minimum, QSize(600, 400));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("edited"));

    // Without a page URL there is nothing to open; an empty payload copies nothing.
    QApplication::clipboard()->setText(QStringLiteral("untouched"));
    // The clipboard was given a known text first, so that "copies nothing" can be told apart from
    // copying an empty string.
    test::when_menu_shown([&entries](QMenu* menu) {
        entries = test::menu_texts(menu);
        test::trigger(menu, QStringLiteral("Copy Parameters JSON"));
    });
    // The second row has no page URL, so the browser entry is left out of its menu, while the
    // entry for copying parameters is still there to trigger.
    tab.show_context_menu(test::cell_point(tab.table, 1, DataLayerTab::EVENT_NAME_COLUMN));
    EXPECT_FALSE(entries.contains(QStringLiteral("Open Page URL in Browser")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("untouched"));
}

} // namespace
} // namespace orvane
