// The scripts tab: cells from request findings, the four filter tests, the counter and the menu.

#include "ui/tabs/scripts_tab.h"

#include "tabs_test_support.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Feeds JSON findings into a ScriptsTab through add_script_entry and reads back the table cells,
// the counter label, the entries and the context menu. The tests build their own tabs, so rows and
// filter settings do not carry over, but the clipboard and the https URL handler belong to the
// whole process. Texts are compared exactly, including where long URLs are cut, and colours as
// whole QColor values, where an invalid colour stands for a cell left at its default. A menu
// action has to be queued before show_context_menu, because the checks right after that call read
// what the action recorded.
const QColor ORANGE(249, 115, 22);
const QColor RED(239, 68, 68);
const QColor GREEN(34, 197, 94);

TEST(ScriptsTab, CellsFromAFinding)
{
    ScriptsTab tab;
    // The fixed part is 50 characters, so the whole URL has 110 and must be cut to 80 plus three
    // dots. The page URL below has 59 characters and is cut at 50, so the two columns have
    // different limits.
    const std::string script_url = "https://connect.facebook.net/en_US/fbevents.js?id=" + std::string(60, '1');
    const std::string page_url = "https://shop.example/products/trail-runner-with-a-long-name";
    tab.add_script_entry(Json{{"name", "Meta Pixel"},
                              {"page_detected", page_url},
                              {"url", script_url},
                              {"loader", "First-Party (Hardcoded)"},
                              {"is_managed", false},
                              {"issue", "Hardcoded / Shadow Tag"},
                              {"severity", 8}});
    // No `blocking` field: the hard-coded loader alone makes it blocking.
    const QStringList texts = {tab.table->item(0, 0)->text(), tab.table->item(0, 1)->text(),
                               tab.table->item(0, 2)->text(), tab.table->item(0, 3)->text(),
                               tab.table->item(0, 4)->text(), tab.table->item(0, 5)->text(),
                               tab.table->item(0, 6)->text()};
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Meta Pixel"),
                                  QString::fromStdString(page_url.substr(0, 50)) + QStringLiteral("..."),
                                  QString::fromStdString(script_url.substr(0, 80)) + QStringLiteral("..."),
                                  QStringLiteral("First-Party (Hardcoded)"), QStringLiteral("Yes"),
                                  QStringLiteral("Hardcoded / Shadow Tag"), QStringLiteral("8")}));
    // The cell text has lost the last 30 characters, so the complete URL must still be reachable
    // from the item; the menu test depends on the same thing.
    EXPECT_EQ(OrvaneBaseTab::full_value(tab.table->item(0, ScriptsTab::SCRIPT_URL_COLUMN)),
              QString::fromStdString(script_url));
    EXPECT_EQ(tab.table->item(0, ScriptsTab::PAGE_URL_COLUMN)->toolTip(), QString::fromStdString(page_url));
    EXPECT_EQ(test::foreground(tab.table, 0, ScriptsTab::NAME_COLUMN), ORANGE);
    EXPECT_EQ(test::foreground(tab.table, 0, ScriptsTab::LOADER_COLUMN), ORANGE);
    EXPECT_EQ(test::foreground(tab.table, 0, ScriptsTab::BLOCKING_COLUMN), RED);
    EXPECT_EQ(test::foreground(tab.table, 0, ScriptsTab::ISSUE_COLUMN), RED);
    // Severity 8 is red here, while severity 5 in DefaultsAndDashes is orange.
    EXPECT_EQ(test::foreground(tab.table, 0, ScriptsTab::SEVERITY_COLUMN), RED);
    // ASSERT rather than EXPECT, because front() on an empty container is undefined.
    ASSERT_EQ(tab.entries().size(), 1U);
    EXPECT_TRUE(tab.entries().front().is_blocking);
    EXPECT_FALSE(tab.entries().front().is_managed);
}

TEST(ScriptsTab, DefaultsAndDashes)
{
    ScriptsTab tab;
    // An empty object must still make a row: name and page become "Unknown", the loader "N/A",
    // blocking "No", and issue and severity a dash.
    tab.add_script_entry(Json::object());
    // A null issue and a severity of 0 must look the same as the absent fields of the first row,
    // while the explicit blocking flag reads "No".
    tab.add_script_entry(Json{{"name", "Hotjar"},
                              {"loader", "Authorized Tag Manager"},
                              {"is_managed", true},
                              {"issue", nullptr},
                              {"severity", 0},
                              {"blocking", false}});
    tab.add_script_entry(Json{{"name", "Criteo"},
                              {"loader", "Unauthorized / Rogue"},
                              {"issue", "Slow"},
                              {"severity", 5},
                              {"blocking", true}});
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::NAME_COLUMN),
              (QStringList{QStringLiteral("Unknown"), QStringLiteral("Hotjar"), QStringLiteral("Criteo")}));
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::PAGE_URL_COLUMN),
              (QStringList{QStringLiteral("Unknown"), QStringLiteral("Unknown"), QStringLiteral("Unknown")}));
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::LOADER_COLUMN),
              (QStringList{QStringLiteral("N/A"), QStringLiteral("Authorized Tag Manager"),
                           QStringLiteral("Unauthorized / Rogue")}));
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::BLOCKING_COLUMN),
              (QStringList{QStringLiteral("No"), QStringLiteral("No"), QStringLiteral("Yes")}));
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::ISSUE_COLUMN),
              (QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("Slow")}));
    EXPECT_EQ(test::column_texts(tab.table, ScriptsTab::SEVERITY_COLUMN),
              (QStringList{QStringLiteral("—"), QStringLiteral("—"), QStringLiteral("5")}));
    // An invalid QColor is what test::foreground returns for a cell without a brush, so this
    // managed vendor's name keeps the default colour.
    EXPECT_EQ(test::foreground(tab.table, 1, ScriptsTab::NAME_COLUMN), QColor());
    EXPECT_EQ(test::foreground(tab.table, 1, ScriptsTab::LOADER_COLUMN), GREEN);
    EXPECT_EQ(test::foreground(tab.table, 2, ScriptsTab::LOADER_COLUMN), RED);
    EXPECT_EQ(test::foreground(tab.table, 2, ScriptsTab::SEVERITY_COLUMN), ORANGE);
}

TEST(ScriptsTab, FiltersAndCounter)
{
    ScriptsTab tab;
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0"));
    // 27 characters of address and 60 of padding put "needle" at offset 87, beyond the 80
    // characters the cell shows.
    const std::string long_tail = "https://cdn.example/lib.js?" + std::string(60, 'z') + "needle";
    struct Row {
        const char* name;
        bool managed;
        int severity;
        std::string url;
    };
    // The severities put three rows in each band: 10, 8 and 7 are high, 5, 6 and 4 medium, 3, 1
    // and 2 low, and three rows have 0. The first row is "Unknown" yet flagged as managed, which
    // separates the name rule from the flag.
    const Row rows[] = {
        {"Unknown", true, 10, "https://x.example/a.js"},
        {"Unknown", false, 0, "https://x.example/b.js"},
        {"Unknown_cdn", false, 5, "https://x.example/c.js"},
        {"Google Analytics 4", true, 0, "https://g.example/gtag"},
        {"Meta Pixel", false, 8, "https://f.example/fb.js"},
        {"Hotjar", true, 3, "https://h.example/hj.js"},
        {"Criteo", false, 7, "https://c.example/ld.js"},
        {"TikTok Pixel", false, 6, "https://t.example/t.js"},
        {"Bing Ads", false, 4, "https://b.example/uet.js"},
        {"LinkedIn Insight", false, 1, "https://l.example/i.js"},
        {"Adobe Launch", true, 0, long_tail},
        {"Pinterest Tag", false, 2, "https://p.example/needle"},
    };
    for (const Row& row : rows) {
        tab.add_script_entry(
            Json{{"name", row.name}, {"is_managed", row.managed}, {"severity", row.severity}, {"url", row.url}});
    }
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("12"));

    // The integers are combo box indexes, with 0 meaning no restriction. The shown names are in
    // insertion order and repeat when two matching rows share a name.
    struct Case {
        bool unknown_only;
        int management;
        int severity;
        QString search;
        std::vector<const char*> shown;
    };
    // Management index 1 keeps the vendors with a known name, even Meta Pixel with its managed
    // flag false, and index 2 keeps names beginning with "Unknown". The check box is stricter: it
    // drops "Unknown_cdn".
    const Case cases[] = {
        // Unknown vendors count as unmanaged whatever their managed flag.
        {false,
         1,
         0,
         {},
         {"Google Analytics 4", "Meta Pixel", "Hotjar", "Criteo", "TikTok Pixel", "Bing Ads", "LinkedIn Insight",
          "Adobe Launch", "Pinterest Tag"}},
        {false, 2, 0, {}, {"Unknown", "Unknown", "Unknown_cdn"}},
        {true, 0, 0, {}, {"Unknown", "Unknown"}},
        {false, 0, 1, {}, {"Unknown", "Meta Pixel", "Criteo"}},
        {false, 0, 2, {}, {"Unknown_cdn", "TikTok Pixel", "Bing Ads"}},
        {false, 0, 3, {}, {"Hotjar", "LinkedIn Insight", "Pinterest Tag"}},
        // Severity 0 ("—") rows only appear under "All Severity".
        {false, 2, 1, {}, {"Unknown"}},
        // The search reads the shown script URL: text past its 80th character does not match.
        {false, 0, 0, QStringLiteral("NEEDLE"), {"Pinterest Tag"}},
        {false, 0, 0, QStringLiteral("pixel"), {"Meta Pixel", "TikTok Pixel"}},
    };
    for (const Case& c : cases) {
        // All four controls are set for every case, so no setting from the previous case can
        // affect the result.
        tab.unknown_only_cb->setChecked(c.unknown_only);
        tab.management_filter->setCurrentIndex(c.management);
        tab.severity_filter->setCurrentIndex(c.severity);
        tab.search_input->setText(c.search);
        SCOPED_TRACE(tab.management_filter->currentText().toStdString() + " / " +
                     tab.severity_filter->currentText().toStdString() + " / " + c.search.toStdString());
        QStringList expected;
        for (const char* name : c.shown) {
            expected << QLatin1String(name);
        }
        EXPECT_EQ(test::shown_texts(tab.table, ScriptsTab::NAME_COLUMN), expected);
    }
    tab.unknown_only_cb->setChecked(false);
    tab.management_filter->setCurrentIndex(0);
    tab.severity_filter->setCurrentIndex(1);
    tab.search_input->clear();
    // Severity index 1 leaves the rows with 10, 8 and 7, so the counter shows shown and total;
    // without hidden rows it was the plain "12".
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("3 / 12"));

    // Clearing has to reset the filters along with the rows, otherwise a leftover severity choice
    // would hide the findings of the next scan.
    tab.clear_results();
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0"));
    EXPECT_EQ(tab.severity_filter->currentIndex(), 0);
    EXPECT_EQ(tab.management_filter->currentIndex(), 0);
    EXPECT_TRUE(tab.search_input->text().isEmpty());
    EXPECT_TRUE(tab.entries().empty());
}

TEST(ScriptsTab, ContextMenuUsesTheFullUrls)
{
    ScriptsTab tab;
    // The tab needs a real size and must be shown, because cell_point takes its position from the
    // laid-out cell rectangles.
    tab.resize(1400, 500);
    tab.show();
    // 45 characters plus 70 make 115, so a copy taken from the cut cell text would differ from
    // this value.
    const QString script_url = QStringLiteral("https://static.hotjar.com/c/hotjar-123.js?sv=") + QString(70, u'7');
    tab.add_script_entry(
        Json{{"name", "Hotjar"}, {"url", script_url.toStdString()}, {"page_detected", "https://shop.example/a"}});
    tab.add_script_entry(Json{{"name", "Unknown"}, {"url", "https://x.example/x.js"}});
    QApplication::processEvents();
    test::UrlCatcher catcher;
    // The slot is looked up by its name, so renaming UrlCatcher::open would break this without a
    // compile error.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");

    QStringList entries;
    test::when_menu_shown([&entries](QMenu* menu) {
        entries = test::menu_texts(menu);
        test::trigger(menu, QStringLiteral("Copy Script URL"));
    });
    // The click lands on the issue column, which shows that the URL entries do not depend on the
    // column clicked.
    tab.show_context_menu(test::cell_point(tab.table, 0, ScriptsTab::ISSUE_COLUMN));
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Copy Script URL"), QStringLiteral("Copy Page URL"), QStringLiteral("-"),
                           QStringLiteral("Open Script URL in Browser"), QStringLiteral("Open Page URL in Browser")}));
    EXPECT_EQ(QApplication::clipboard()->text(), script_url);

    test::when_menu_shown([](QMenu* menu) { test::trigger(menu, QStringLiteral("Open Page URL in Browser")); });
    tab.show_context_menu(test::cell_point(tab.table, 0, ScriptsTab::NAME_COLUMN));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.front(), QUrl(QStringLiteral("https://shop.example/a")));

    // A finding without a page has nothing to open there.
    test::when_menu_shown([&entries](QMenu* menu) { entries = test::menu_texts(menu); });
    tab.show_context_menu(test::cell_point(tab.table, 1, ScriptsTab::NAME_COLUMN));
    EXPECT_FALSE(entries.contains(QStringLiteral("Open Page URL in Browser")));
    // The registration is process-wide, so it is dropped before the local catcher goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

} // namespace
} // namespace orvane
