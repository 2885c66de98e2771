// The network tab: cells and their colours, the "Managed" states, filters and the counter.

#include "ui/tabs/network_tab.h"

#include "tabs_test_support.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

TEST(NetworkTab, CellsShowShortenedUrlsWithTheFullOnesKept)
{
    NetworkTab tab;
    // The fixed part has 43 characters and the filling 77, which makes 120, above the 100 the URL
    // cell shows. The page address is 21 + 139 = 160, above its limit of 150. The size check below
    // guards this arithmetic should the fixed text change.
    const QString url = QStringLiteral("https://www.google-analytics.com/g/collect?") + QString(120 - 43, u'a');
    const QString page = QStringLiteral("https://shop.example/") + QString(160 - 21, u'p');
    ASSERT_EQ(url.size(), 120);
    tab.add_network_entry(url, QStringLiteral("www.google-analytics.com"), QStringLiteral("ping"),
                          QStringLiteral("Google Analytics 4"), QStringLiteral("Authorized Tag Manager"), Json(true),
                          false, page, 204);

    QTableWidgetItem* url_item = tab.table->item(0, NetworkTab::URL_COLUMN);
    // The cut comes after 100 characters and the dots are added on top, so the cell holds 103.
    EXPECT_EQ(url_item->text(), url.left(100) + QStringLiteral("..."));
    EXPECT_EQ(url_item->toolTip(), url);
    // The full address stays with the cell, so code that needs it does not have to rely on the
    // shortened text.
    EXPECT_EQ(OrvaneBaseTab::full_value(url_item), url);
    QTableWidgetItem* page_item = tab.table->item(0, NetworkTab::PAGE_COLUMN);
    EXPECT_EQ(page_item->text(), page.left(150) + QStringLiteral("..."));
    EXPECT_EQ(page_item->toolTip(), page);
    EXPECT_EQ(tab.table->item(0, NetworkTab::TYPE_COLUMN)->text(), QStringLiteral("PING"));

    ASSERT_EQ(tab.entries().size(), 1U);
    // The stored entry keeps both addresses uncut, while the type is stored in capitals, as the
    // table shows it.
    const NetworkTab::Entry& entry = tab.entries().front();
    EXPECT_EQ(entry.url, url);
    EXPECT_EQ(entry.type, QStringLiteral("PING"));
    EXPECT_EQ(entry.status, 204);
    EXPECT_EQ(entry.page_url, page);
}

TEST(NetworkTab, UrlTooltipsShowMarkupInCrawledUrlsAsWritten)
{
    // A page's request URL may hold anything; Qt reads a tooltip whose first line looks like a tag
    // as markup, which would draw (and load) the image.
    NetworkTab tab;
    // One address has the tag after the URL and the other before it, so the tooltip is tested with
    // the markup in either place and in both columns.
    const QString url = QStringLiteral("https://evil.test/<img src=\"/tmp/probe.png\">");
    const QString page = QStringLiteral("<img src=\"/tmp/probe.png\"> https://evil.test/");
    tab.add_network_entry(url, QStringLiteral("evil.test"), QStringLiteral("image"), QStringLiteral("Unknown"),
                          QStringLiteral("N/A"), Json(false), false, page, 200);
    // Pairs each tooltip with the text a reader should see. The tooltip itself may differ from
    // that text, since escaping is one way to get there, so the two strings are not compared
    // directly.
    for (const auto& [tooltip, literal] : {std::pair{tab.table->item(0, NetworkTab::URL_COLUMN)->toolTip(), url},
                                           std::pair{tab.table->item(0, NetworkTab::PAGE_COLUMN)->toolTip(), page}}) {
        // Stands in for the tooltip window, which makes the same choice: text that looks like rich
        // text is drawn as HTML, the rest as it is.
        QTextDocument shown;
        if (Qt::mightBeRichText(tooltip)) {
            shown.setHtml(tooltip);
        } else {
            shown.setPlainText(tooltip);
        }
        EXPECT_EQ(shown.toPlainText(), literal);
        // toHtml() writes a literal "<" as "&lt;", so "<img" can appear in its output only if the
        // document really holds an image.
        EXPECT_FALSE(shown.toHtml().contains(QStringLiteral("<img"))) << "the tooltip draws an image";
    }
}

TEST(NetworkTab, ColoursFollowTypeVendorLoaderAndManagedState)
{
    // One request and the look expected of its row. The managed state is JSON because it can be
    // true, false or a text.
    struct Case {
        QString type;
        QString vendor;
        QString loader;
        Json managed;
        QColor type_color;
        QColor vendor_color;
        QColor loader_color;
        QString managed_text;
        QColor managed_color;
    };
    // A default QColor is invalid. It stands for a cell that is given no text colour of its own.
    const QColor none;
    // The types come in mixed case ("Beacon", "XHR") and still get their colours, unlike the
    // loader. The vendor is green for known tag and analytics names, red for "Unknown" and plain
    // for the others listed, and a "Yes" stays plain where a "No" is red.
    const Case cases[] = {
        {QStringLiteral("script"), QStringLiteral("Google Tag Manager"), QStringLiteral("Authorized Tag Manager"),
         Json(true), Qt::blue, Qt::darkGreen, Qt::darkGreen, QStringLiteral("Yes"), none},
        {QStringLiteral("Beacon"), QStringLiteral("Hotjar"), QStringLiteral("Managed (Verified via ID)"), Json(true),
         Qt::darkYellow, Qt::darkGreen, Qt::darkGreen, QStringLiteral("Yes"), none},
        {QStringLiteral("fetch"), QStringLiteral("Meta Pixel"), QStringLiteral("First-Party (Hardcoded)"), Json(false),
         Qt::darkGreen, none, Qt::darkYellow, QStringLiteral("No"), Qt::red},
        {QStringLiteral("XHR"), QStringLiteral("TikTok Pixel"), QStringLiteral("Unauthorized / Rogue"), Json(false),
         Qt::magenta, none, Qt::red, QStringLiteral("No"), Qt::red},
        // The loader tests are case-sensitive.
        {QStringLiteral("image"), QStringLiteral("Bing Ads"), QStringLiteral("unauthorized"), Json(false), none, none,
         none, QStringLiteral("No"), Qt::red},
        // A request classification did not recognise: neither "Yes" nor "No".
        {QStringLiteral("document"), QStringLiteral("Unknown"), QStringLiteral("Unknown"), Json("Unknown"), none,
         Qt::red, none, QStringLiteral("Unknown"), Qt::gray},
    };
    NetworkTab tab;
    for (const Case& c : cases) {
        tab.add_network_entry(QStringLiteral("https://x.example/") + c.vendor, QStringLiteral("x.example"), c.type,
                              c.vendor, c.loader, c.managed);
        // The new row is looked for at the end, which holds as long as the table does not sort
        // rows as they arrive.
        const int row = tab.table->rowCount() - 1;
        SCOPED_TRACE(c.vendor.toStdString());
        EXPECT_EQ(test::foreground(tab.table, row, NetworkTab::TYPE_COLUMN), c.type_color);
        EXPECT_EQ(test::foreground(tab.table, row, NetworkTab::VENDOR_COLUMN), c.vendor_color);
        EXPECT_EQ(test::foreground(tab.table, row, NetworkTab::LOADER_COLUMN), c.loader_color);
        EXPECT_EQ(tab.table->item(row, NetworkTab::MANAGED_COLUMN)->text(), c.managed_text);
        EXPECT_EQ(test::foreground(tab.table, row, NetworkTab::MANAGED_COLUMN), c.managed_color);
    }
}

// Ten rows: vendors and URLs chosen so that the COLLECT search matches through each searchable
// column (URL, domain, vendor) and misses a match that lies only in a hidden column (the page).
void add_ten_rows(NetworkTab& tab)
{
    // The fields that differ between rows. Type, loader and managed state are the same for the
    // ten, and none of them contains "collect".
    struct Row {
        const char* url;
        const char* domain;
        const char* vendor;
        const char* page;
    };
    // Five rows have exactly "Unknown" as vendor: a, b, c, e and g. Rows i and j say "unknown" in
    // lower case and must not count as such. The search text occurs in six rows: a, d, g and j by
    // URL, b by domain and f by vendor. Row c has it only in its page address. The numbers in the
    // filter test rest on this.
    const Row rows[] = {
        {"https://a.example/Collect?x=1", "a.example", "Unknown", "https://shop.example/"},
        {"https://b.example/pixel", "collector.b.example", "Unknown", "https://shop.example/"},
        {"https://c.example/pixel", "c.example", "Unknown", "https://shop.example/collect"},
        {"https://d.example/g/collect", "d.example", "Google Analytics 4", "https://shop.example/"},
        {"https://e.example/e.js", "e.example", "Unknown", "https://shop.example/"},
        {"https://f.example/f.js", "f.example", "CollectChat", "https://shop.example/"},
        {"https://g.example/COLLECT", "g.example", "Unknown", "https://shop.example/"},
        {"https://h.example/h.js", "h.example", "Hotjar", "https://shop.example/"},
        {"https://i.example/i.js", "i.example", "unknown", "https://shop.example/"},
        {"https://j.example/collect", "j.example", "unknown", "https://shop.example/"},
    };
    for (const Row& row : rows) {
        tab.add_network_entry(QLatin1String(row.url), QLatin1String(row.domain), QStringLiteral("xhr"),
                              QLatin1String(row.vendor), QStringLiteral("Unknown"), Json("Unknown"), false,
                              QLatin1String(row.page));
    }
}

// Goes through both filters together, each on its own and neither. The counter reads "shown /
// total" while rows are hidden and just the total when none are.
TEST(NetworkTab, FiltersAndCounter)
{
    NetworkTab tab;
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0 Items"));
    add_ten_rows(tab);
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("10 Items"));

    // Both filters have to hold at once. Of the five "Unknown" rows a, b and g contain the search
    // text, while c and e drop out, which gives 3 of 10.
    tab.unknown_only_cb->setChecked(true);
    tab.search_input->setText(QStringLiteral("COLLECT"));
    // Exactly "Unknown" vendors whose URL, domain or vendor holds "collect" in any case.
    EXPECT_EQ(test::shown_texts(tab.table, NetworkTab::URL_COLUMN),
              (QStringList{QStringLiteral("https://a.example/Collect?x=1"), QStringLiteral("https://b.example/pixel"),
                           QStringLiteral("https://g.example/COLLECT")}));
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("3 / 10 Items"));

    // Without the search, the check box alone leaves the five rows spelled exactly "Unknown".
    tab.search_input->clear();
    EXPECT_EQ(test::visible_rows(tab.table), 5);
    tab.unknown_only_cb->setChecked(false);
    EXPECT_EQ(test::visible_rows(tab.table), 10);
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("10 Items"));

    // Without the check box the lower-case search finds six rows, so neither the case of the
    // search text nor that of the cell matters: "Collect", "COLLECT" and "CollectChat" match too.
    tab.search_input->setText(QStringLiteral("collect"));
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("6 / 10 Items"));

    // Clearing happens with a search entered, and the counter still goes back to the plain "0
    // Items", not to "0 / 0".
    tab.clear_results();
    EXPECT_EQ(tab.table->rowCount(), 0);
    EXPECT_TRUE(tab.entries().empty());
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("0 Items"));
}

TEST(NetworkTab, TypeAndManagedColumnsFitTheirContents)
{
    NetworkTab tab;
    tab.resize(1400, 600);
    // Column widths are settled once the widget is shown and laid out, so the tab is shown and its
    // events are run before anything is measured.
    tab.show();
    QApplication::processEvents();
    QHeaderView* header = tab.table->horizontalHeader();
    const int empty_width = header->sectionSize(NetworkTab::TYPE_COLUMN);
    // Even without rows the column has to be wide enough for its title.
    EXPECT_GE(empty_width, header->sectionSizeHint(NetworkTab::TYPE_COLUMN));
    const QString wide_type = QStringLiteral("cspviolationreport");
    tab.add_network_entry(QStringLiteral("https://a.example/"), QStringLiteral("a.example"), wide_type,
                          QStringLiteral("V"), QStringLiteral("L"), Json("Unknown"));
    const QFontMetrics metrics = tab.table->fontMetrics();
    // Measured in capitals, as the cell shows the type that way and capitals are wider. The column
    // has to be strictly wider than the bare text, which leaves room for the cell's margins.
    EXPECT_GT(header->sectionSize(NetworkTab::TYPE_COLUMN), metrics.horizontalAdvance(wide_type.toUpper()));
    EXPECT_GT(header->sectionSize(NetworkTab::MANAGED_COLUMN), metrics.horizontalAdvance(QStringLiteral("Unknown")));
    tab.clear_results();
    // The column shrinks again with its contents, so one long type does not leave it wide for the
    // next crawl.
    EXPECT_EQ(header->sectionSize(NetworkTab::TYPE_COLUMN), empty_width);
}

TEST(NetworkTab, RowsKeepArrivalOrderUntilTheUserSorts)
{
    NetworkTab tab;
    // With sorting on, a QTableWidget may move a row while its cells are still being filled in, so
    // it is off during the inserts.
    tab.table->setSortingEnabled(false);
    for (const char* url : {"https://m.example/", "https://z.example/", "https://a.example/"}) {
        tab.add_network_entry(QLatin1String(url), QStringLiteral("d"), QStringLiteral("xhr"), QStringLiteral("V"),
                              QStringLiteral("L"), Json(true));
    }
    // Switching sorting on makes Qt sort at once by the column the header marks. The order m, z, a
    // is neither ascending nor descending, so it survives only if no column is marked until the
    // user clicks one.
    tab.table->setSortingEnabled(true);
    EXPECT_EQ(test::column_texts(tab.table, NetworkTab::URL_COLUMN),
              (QStringList{QStringLiteral("https://m.example/"), QStringLiteral("https://z.example/"),
                           QStringLiteral("https://a.example/")}));
}

} // namespace
} // namespace orvane
