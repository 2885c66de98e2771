// The Consent tab: vendor rows with their three consent states, the findings, the bot notice, the
// filters, and its CSV export as the other tabs export theirs.

#include "ui/tabs/consent_tab.h"

#include "core/consent/consent.h"
#include "support/test_support.h"
#include "tabs_test_support.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The two user agents are used to build otherwise equal sample reports. The notice is expected for
// the second and not for the first.
const char* const BROWSER = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0";
const char* const BOT = "Orvane-Crawler/1.0 (+https://orvane.example/bot)";

using Texts = std::vector<std::string>;

// Reads a row as plain strings. A cell without an item gives an empty string, so it shows up as a
// difference instead of a null access.
Texts row_texts(const QTableWidget* table, int row)
{
    Texts texts;
    for (int column = 0; column < table->columnCount(); ++column) {
        texts.push_back(table->item(row, column) ? table->item(row, column)->text().toStdString() : std::string());
    }
    return texts;
}

// Goes by the hidden flag the filters set on a row, so it also works on a tab that was never
// shown.
Texts visible_vendors(const ConsentTab& tab)
{
    Texts vendors;
    for (int row = 0; row < tab.table->rowCount(); ++row) {
        if (!tab.table->isRowHidden(row)) {
            vendors.push_back(tab.table->item(row, ConsentTab::VENDOR_COLUMN)->text().toStdString());
        }
    }
    return vendors;
}

TEST(ConsentTab, VendorRowsStatesFindingsAndTheBotNotice)
{
    test::IsolatedProfile profile;
    ConsentTab tab;
    // The tab itself is never shown, so isVisible() would be false for every child. isVisibleTo()
    // asks whether the label would appear if the tab did.
    EXPECT_TRUE(tab.empty_state_label->isVisibleTo(&tab)) << "before any comparison";
    EXPECT_TRUE(tab.report().is_null());

    tab.show_report(test::sample_consent_report(BROWSER));
    EXPECT_FALSE(tab.empty_state_label->isVisibleTo(&tab));
    EXPECT_FALSE(tab.notice_label->isVisibleTo(&tab)) << "a browser's user agent sees the banners";
    // Each row holds the vendor, the category, the three consent states and the findings joined by
    // "; ". A dash means that the vendor was not seen in that state, and the page count switches
    // between "page" and "pages".
    const Texts expected_rows[] = {
        {"Meta Pixel", "marketing", "✓ 1 page", "✓ 1 page", "✓ 1 page", "Tracks before consent; Tracks after refusal"},
        {"Google Tag Manager", "tag_managers (strictly necessary)", "✓ 1 page", "—", "—", ""},
        {"Google Analytics 4", "analytics", "—", "✓ 1 page", "✓ 1 page", "Tracks after refusal"},
        {"Hotjar", "analytics", "—", "—", "✓ 2 pages", "Loads only after acceptance"},
    };
    // Stops the test on a wrong count, since the loop uses the row number as an index into the
    // array.
    ASSERT_EQ(tab.table->rowCount(), int(std::size(expected_rows)));
    for (int row = 0; row < tab.table->rowCount(); ++row) {
        EXPECT_EQ(row_texts(tab.table, row), expected_rows[row]);
    }
    // Here a vendor gets one row for each finding, so the first vendor appears twice, while the
    // table above joins both findings in one cell.
    const Texts expected_findings[] = {
        {"Tracks before consent", "Meta Pixel", "HIGH", "1"},
        {"Tracks after refusal", "Meta Pixel", "HIGH", "1"},
        {"Tracks after refusal", "Google Analytics 4", "HIGH", "1"},
        {"Loads only after acceptance", "Hotjar", "INFO", "2"},
    };
    ASSERT_EQ(tab.findings_table->rowCount(), int(std::size(expected_findings)));
    for (int row = 0; row < tab.findings_table->rowCount(); ++row) {
        EXPECT_EQ(row_texts(tab.findings_table, row), expected_findings[row]);
    }
    EXPECT_EQ(tab.counter_label->text(), QStringLiteral("4 Vendors"));

    // Shown without clearing first: appending would give eight rows instead of four.
    tab.show_report(test::sample_consent_report(BOT));
    EXPECT_TRUE(tab.notice_label->isVisibleTo(&tab));
    // The notice is passed with its explicit length, so the conversion doesn't depend on a
    // terminating zero.
    EXPECT_EQ(tab.notice_label->text(), QString::fromLatin1(consent::BOT_USER_AGENT_NOTICE.data(),
                                                            qsizetype(consent::BOT_USER_AGENT_NOTICE.size())));
    EXPECT_EQ(tab.table->rowCount(), 4) << "a new report replaces the rows";

    // Clearing has to bring back the state checked at the start, including the null report.
    tab.clear_results();
    EXPECT_TRUE(tab.empty_state_label->isVisibleTo(&tab));
    EXPECT_FALSE(tab.notice_label->isVisibleTo(&tab));
    EXPECT_EQ(tab.findings_table->rowCount(), 0);
    EXPECT_TRUE(tab.report().is_null());
}

TEST(ConsentTab, FiltersAndAReportMissingItsParts)
{
    test::IsolatedProfile profile;
    ConsentTab tab;
    tab.show_report(test::sample_consent_report(BROWSER));
    struct Case {
        const char* search;
        bool flagged_only;
        Texts shown;
        const char* counter;
    };
    // The flagged filter keeps the two vendors with HIGH findings and drops the one whose finding
    // is INFO. "analytics" finds the last vendor by its category, "acceptance" by its finding
    // text. The counter has the form "shown / total" while rows are hidden and returns to the
    // plain total in the last case.
    const Case cases[] = {
        {"", true, {"Meta Pixel", "Google Analytics 4"}, "2 / 4 Vendors"},
        {"analytics", false, {"Google Analytics 4", "Hotjar"}, "2 / 4 Vendors"},
        {"acceptance", false, {"Hotjar"}, "1 / 4 Vendors"},
        {"hotjar", true, {}, "0 / 4 Vendors"},
        {"", false, {"Meta Pixel", "Google Tag Manager", "Google Analytics 4", "Hotjar"}, "4 Vendors"},
    };
    for (const Case& c : cases) {
        // Both filters are set for each case, so none depends on what the case before left behind.
        tab.search_input->setText(QString::fromUtf8(c.search));
        tab.unknown_only_cb->setChecked(c.flagged_only);
        EXPECT_EQ(visible_vendors(tab), c.shown) << c.search << " " << c.flagged_only;
        EXPECT_EQ(tab.counter_label->text().toStdString(), c.counter) << c.search;
    }
    EXPECT_EQ(tab.unknown_only_cb->text(), QStringLiteral("Show Flagged Only"));

    // Whatever a report lacks or holds in the wrong form reads as absent.
    tab.show_report(nlohmann::ordered_json::parse(
        R"({"notices": "x", "vendors": [7, {"name": "Solo", "before_consent": {"pages": ["a", "b"]},
            "after_refusal": [], "findings": [1, "Tracks before consent"]}], "findings": {}})"));
    // The number 7 among the vendors is skipped. For "Solo" the missing category reads as empty,
    // the array under after_refusal and the missing acceptance state read as a dash, and the
    // number 1 among its findings is dropped.
    ASSERT_EQ(tab.table->rowCount(), 1);
    EXPECT_EQ(row_texts(tab.table, 0), (Texts{"Solo", "", "✓ 2 pages", "—", "—", "Tracks before consent"}));
    EXPECT_EQ(tab.findings_table->rowCount(), 0);
    EXPECT_FALSE(tab.notice_label->isVisibleTo(&tab));
}

TEST(ConsentTab, ExportsEveryRowAsCsvLikeTheOtherTabs)
{
    test::IsolatedProfile profile;
    QTemporaryDir dir;
    ConsentTab tab;
    tab.setProperty("is_authenticated", true);
    tab.show_report(test::sample_consent_report(BROWSER));
    // Hides two of the four vendors, so that the file can show whether hidden rows are exported.
    tab.unknown_only_cb->setChecked(true);
    const QString path = dir.filePath(QStringLiteral("consent.csv"));
    // Has to exist before the click: the success message is modal and would otherwise keep the
    // click from returning.
    test::MessageCloser messages;
    test::answer_save_dialog(path);
    tab.export_btn->click();
    // The export and its message are modal: both have run when the click returns.
    ASSERT_EQ(messages.seen.size(), 1u);
    EXPECT_EQ(messages.seen.front().title, QStringLiteral("Success"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The check marks and dashes are outside ASCII, so the bytes are decoded as UTF-8 before
    // comparing. An empty findings cell leaves a bare comma at the end of its line.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("Vendor,Category,Before Consent,After Refusal,After Acceptance,Findings\r\n"
                             "Meta Pixel,marketing,✓ 1 page,✓ 1 page,✓ 1 page,"
                             "Tracks before consent; Tracks after refusal\r\n"
                             "Google Tag Manager,tag_managers (strictly necessary),✓ 1 page,—,—,\r\n"
                             "Google Analytics 4,analytics,—,✓ 1 page,✓ 1 page,Tracks after refusal\r\n"
                             "Hotjar,analytics,—,—,✓ 2 pages,Loads only after acceptance\r\n"))
        << "rows hidden by the filter are written too";
}

} // namespace
} // namespace orvane
