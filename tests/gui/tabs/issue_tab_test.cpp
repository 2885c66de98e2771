// The issues tab: merging snapshots into the store, severity texts and accents, the two filters,
// the cards and clearing between crawls.

#include "ui/tabs/issue_tab.h"

#include "tabs_test_support.h"

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// One record as a snapshot carries it: the page count sits inside "details", beside an example
// text that the merging tests do not look at.
Json issue(int severity, const char* description, int pages)
{
    return Json{{"severity", severity},
                {"description", description},
                {"details", {{"pages_count", pages}, {"example_details", "example"}}}};
}

// A full snapshot keyed by pillar id. Pillars 2 and 4 are present but empty, so the tab also has
// to cope with pillars that have no findings.
Json snapshot(Json p1, Json p3 = Json::array(), Json p5 = Json::array())
{
    return Json{
        {"1", std::move(p1)}, {"2", Json::array()}, {"3", std::move(p3)}, {"4", Json::array()}, {"5", std::move(p5)}};
}

// The page part of an update. Its pages_count is the crawl's running total, which page_count()
// reports, and is separate from the count inside a finding.
Json page(int pages_count)
{
    return Json{{"url", "https://shop.example/"}, {"pages_count", pages_count}};
}

// The text belongs to exact values, not ranges: 10, 8, 5 and 3 have a name, and the rest read
// "Info". So 9 is "Info" although it lies between High and Critical, and 0 and 11, outside the
// scale, are handled the same way.
TEST(IssueTab, SeverityTextsAndAccents)
{
    struct Case {
        int severity;
        const char* text;
        const char* accent;
    };
    const Case cases[] = {{10, "Critical", "#ef4444"}, {8, "High", "#f97316"}, {5, "Medium", "#f59e0b"},
                          {3, "Low", "#008080"},       {7, "Info", "#64748b"}, {9, "Info", "#64748b"},
                          {0, "Info", "#64748b"},      {11, "Info", "#64748b"}};
    for (const Case& c : cases) {
        EXPECT_EQ(IssueTab::get_severity_text(c.severity), QLatin1String(c.text)) << c.severity;
        EXPECT_EQ(IssueTab::severity_accent(c.severity), QLatin1String(c.accent)) << c.severity;
    }
}

// Four snapshots report one finding with severities 10, 7, 7, 10 and page counts 1, 2, 3, 2. They
// end as a single entry with severity 10 and 3 pages: the same pillar and description make it the
// same finding, a lower severity does not replace the stored one, and the page count keeps its
// maximum.
TEST(IssueTab, SnapshotsMergeIntoOneEntryPerFinding)
{
    IssueTab tab;
    tab.update_with_page_result(page(1), snapshot({issue(10, "Unmanaged Vendor: Hotjar", 1)}));
    tab.update_with_page_result(page(2), snapshot({issue(7, "Unmanaged Vendor: Hotjar", 2)}));
    tab.update_with_page_result(page(3), snapshot({issue(7, "Unmanaged Vendor: Hotjar", 3)}));
    // An older, smaller count never lowers the stored one.
    tab.update_with_page_result(page(4), snapshot({issue(10, "Unmanaged Vendor: Hotjar", 2)}));

    ASSERT_EQ(tab.issues().size(), 1U);
    const IssueEntry& entry = tab.issues().front();
    EXPECT_EQ(entry.pages_count, 3);
    EXPECT_EQ(entry.severity, 10);
    EXPECT_EQ(entry.pillar_id, 1);
    EXPECT_EQ(entry.pillar_name, QStringLiteral("Tracking Integrity"));
    EXPECT_EQ(entry.recommendation,
              QStringLiteral("Audit source code for hardcoded tags and migrate to Tealium iQ for better governance."));
    // The crawl total comes from the page part of the last update, so it is 4 while the finding
    // itself stays at 3.
    EXPECT_EQ(tab.page_count(), 4);
    EXPECT_EQ(tab.shown_cards(), QStringList{QStringLiteral("Unmanaged Vendor: Hotjar")});
    // The card shown follows the merged count, not the count it was first drawn with.
    const auto* pages = tab.findChild<QLabel*>(QStringLiteral("impacted_pages"));
    // findChild gives null when no label has that object name, so this guards the access below.
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->text(), QStringLiteral("Impacted Pages: 3"));
}

TEST(IssueTab, RecordDefaultsAndPillarKeys)
{
    // The records leave out fields on purpose, and their keys run 3, 9, 2. The ordered JSON type
    // keeps that order, which is what makes the indexes 0, 1 and 2 below line up with those
    // pillars; a type that sorts its keys would put pillar 2 first.
    IssueTab tab;
    Json issues = {{"3", {{{"description", "Data layer not detected"}, {"details", "Plain text"}}}},
                   {"9", {{{"severity", 3}, {"details", {{"example_details", "no count"}}}}}},
                   {"2", {{{"severity", 8}, {"description", "Data layer not detected"}}}}};
    // An empty page object is accepted, and the page total then stays 0.
    tab.update_with_page_result(Json::object(), issues);
    ASSERT_EQ(tab.issues().size(), 3U);
    const IssueEntry& text_details = tab.issues()[0];
    // The record has no severity, so it gets the middle value 5.
    EXPECT_EQ(text_details.severity, 5);
    // Details given as plain text hold no page count, so the finding counts for one page. The next
    // record has an object without the count and ends up the same.
    EXPECT_EQ(text_details.pages_count, 1);
    EXPECT_EQ(text_details.pillar_name, QStringLiteral("Data Layer"));
    const IssueEntry& general = tab.issues()[1];
    EXPECT_EQ(general.description, QStringLiteral("Unknown Issue"));
    EXPECT_EQ(general.pages_count, 1);
    // There is no pillar 9: the finding is kept, under "General" and with the general
    // recommendation, and is not dropped.
    EXPECT_EQ(general.pillar_name, QStringLiteral("General"));
    EXPECT_EQ(general.recommendation,
              QStringLiteral("Review implementation details in the debugger for specific fix steps."));
    // The same description under another pillar is another finding.
    EXPECT_EQ(tab.issues()[2].pillar_name, QStringLiteral("Consent & Privacy"));
    EXPECT_EQ(tab.page_count(), 0);
}

TEST(IssueTab, FiltersAndCardOrder)
{
    // One update fills three pillars with severities 7 and 10, 10 and 3, and 8. The expected order
    // 10, 10, 8, 7, 3 mixes the pillars, so cards grouped by pillar would fail.
    IssueTab tab;
    tab.update_with_page_result(
        page(2), snapshot({issue(7, "Unmanaged Vendor: Criteo", 1), issue(10, "Unmanaged Vendor: Hotjar", 2)},
                          {issue(10, "Site Missing Datalayer", 2), issue(3, "Event naming", 1)},
                          {issue(8, "Shadow marketing pixels detected", 2)}));
    // Highest severity first; equal severities keep the order they were first seen in.
    EXPECT_EQ(tab.shown_cards(),
              (QStringList{QStringLiteral("Unmanaged Vendor: Hotjar"), QStringLiteral("Site Missing Datalayer"),
                           QStringLiteral("Shadow marketing pixels detected"),
                           QStringLiteral("Unmanaged Vendor: Criteo"), QStringLiteral("Event naming")}));

    // Row 0 of the pillar list covers every pillar, and in the rows used here the row number
    // equals the pillar id, so row 3 shows pillar 3.
    struct Case {
        int pillar_row;
        const char* severity;
        QStringList shown;
    };
    // With nothing to show, the tab puts up this placeholder, and shown_cards() returns it as if
    // it were a card.
    const QString empty = QStringLiteral("No issues detected in this category.");
    const Case cases[] = {
        {3, "All Severities", {QStringLiteral("Site Missing Datalayer"), QStringLiteral("Event naming")}},
        {3, "Critical", {QStringLiteral("Site Missing Datalayer")}},
        {0, "Critical", {QStringLiteral("Unmanaged Vendor: Hotjar"), QStringLiteral("Site Missing Datalayer")}},
        {0, "High", {QStringLiteral("Shadow marketing pixels detected")}},
        {0, "Low", {QStringLiteral("Event naming")}},
        // Severity 7 reads "Info", which the drop-down does not offer.
        {1, "Medium", {empty}},
        {1, "All Severities", {QStringLiteral("Unmanaged Vendor: Hotjar"), QStringLiteral("Unmanaged Vendor: Criteo")}},
        {2, "All Severities", {empty}},
    };
    // Both filters are set for every case, so a case does not depend on the one before. Setting
    // the first may pass through a mixed state, which is why the cards are compared after the
    // second.
    for (const Case& c : cases) {
        tab.pillar_list->setCurrentRow(c.pillar_row);
        tab.severity_filter->setCurrentText(QLatin1String(c.severity));
        SCOPED_TRACE(tab.pillar_list->currentItem()->text().toStdString() + " / " + c.severity);
        EXPECT_EQ(tab.shown_cards(), c.shown);
    }

    // Back to no filtering, so that the five cards are all present for the check of their accents.
    tab.pillar_list->setCurrentRow(0);
    tab.severity_filter->setCurrentIndex(0);
    const auto cards = tab.findChildren<QFrame*>(QStringLiteral("issue_card"));
    // Exactly five also means that cards drawn for the earlier filters are no longer children of
    // the tab.
    ASSERT_EQ(cards.size(), 5);
    QStringList accents;
    for (const QFrame* card : cards) {
        accents << card->property("accent").toString();
    }
    // Slate is the accent of "Info", and severity 7 is the one finding here that reads so.
    EXPECT_TRUE(accents.contains(QStringLiteral("#64748b")));
}

TEST(IssueTab, ClearFeedForgetsTheLastCrawl)
{
    IssueTab tab;
    // A new tab shows the placeholder, whereas a cleared one shows nothing at all, as checked
    // after clear_feed().
    EXPECT_EQ(tab.shown_cards(), QStringList{QStringLiteral("No issues detected in this category.")});
    tab.update_with_page_result(page(5), snapshot({issue(10, "Unmanaged Vendor: Hotjar", 5)}));
    tab.clear_feed();
    EXPECT_TRUE(tab.issues().empty());
    EXPECT_EQ(tab.page_count(), 0);
    EXPECT_TRUE(tab.shown_cards().isEmpty());
    // The report is built from the same store as the cards, so a cleared finding must not turn up
    // in an export either.
    EXPECT_FALSE(tab.generate_report_html().contains(QStringLiteral("Hotjar")));

    // The next crawl starts from an empty store: its finding stands alone, with no card left from
    // the earlier one.
    tab.update_with_page_result(page(1), snapshot({issue(3, "Unmanaged Vendor: Clarity", 1)}));
    EXPECT_EQ(tab.shown_cards(), QStringList{QStringLiteral("Unmanaged Vendor: Clarity")});
}

} // namespace
} // namespace orvane
