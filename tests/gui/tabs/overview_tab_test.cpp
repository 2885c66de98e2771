// The overview: pillar scores and colour bands, counters, the active stack, the host table and the
// pillar details dialog.

#include "ui/tabs/overview_tab.h"
#include "ui/tabs/pillar_details_dialog.h"

#include "core/logger.h"
#include "support/test_support.h"
#include "tabs_test_support.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

// Wraps one pillar's values under its summary key. The other four pillars stay absent, so a case
// shows how a score reacts to its own record alone.
Json summary_with(const char* pillar, Json values)
{
    return Json{{pillar, std::move(values)}};
}

TEST(OverviewTab, PillarScoresAndBands)
{
    struct Case {
        // Pillars are numbered from 1 to 5, matching the leading digit of the summary keys.
        int pillar;
        Json summary;
        int score;
        const char* color;
    };
    // The scores are chosen to sit on the band edges: 80 is still teal while 79 is orange, and 40
    // is amber while 39 is red. For pillar 4 the score is 100 minus the bloat, so a bloat of 20
    // gives 80 and 21 gives 79. The empty object scores 100, which means that missing counters
    // take nothing off.
    const Case cases[] = {
        {1, summary_with("1_tracking_integrity", {{"unmanaged_vendors", 3}, {"hardcoded_tags", 2}}), 35, "#ef4444"},
        {1, summary_with("1_tracking_integrity", {{"unmanaged_vendors", 5}, {"hardcoded_tags", 4}}), 10, "#ef4444"},
        {1, summary_with("1_tracking_integrity", {{"unmanaged_vendors", 1}, {"conflicting_analytics", true}}), 75,
         "#f97316"},
        {1, Json::object(), 100, "#008080"},
        {2, summary_with("2_consent_privacy", {{"cmp_detected", false}}), 50, "#f59e0b"},
        {2, summary_with("2_consent_privacy", {{"cmp_detected", true}, {"pre_consent_firings", 9}}), 50, "#f59e0b"},
        {2, summary_with("2_consent_privacy", {{"cmp_detected", false}, {"pre_consent_firings", 1}}), 40, "#f59e0b"},
        {3, summary_with("3_data_layer_quality", {{"quality_score", 85}}), 85, "#008080"},
        {3, summary_with("3_data_layer_quality", {{"quality_score", 39}}), 39, "#ef4444"},
        {4, summary_with("4_performance", {{"tag_bloat_score", 100}}), 0, "#ef4444"},
        {4, summary_with("4_performance", {{"tag_bloat_score", 20}}), 80, "#008080"},
        {4, summary_with("4_performance", {{"tag_bloat_score", 21}}), 79, "#f97316"},
        {4, summary_with("4_performance", {{"tag_bloat_score", 40}}), 60, "#f97316"},
        {5,
         summary_with("5_governance", {{"multiple_tag_managers", true}, {"shadow_pixels", 5}, {"inline_tracking", 7}}),
         0, "#ef4444"},
        {5, summary_with("5_governance", {{"shadow_pixels", 1}, {"inline_tracking", 2}}), 80, "#008080"},
    };
    // One tab serves the whole table, so each update also has to replace the score and colour left
    // by the case before it.
    OverviewTab tab;
    for (const Case& c : cases) {
        // The cases have no names, so a failure prints the summary that caused it.
        SCOPED_TRACE(c.summary.dump());
        EXPECT_EQ(OverviewTab::pillar_score(c.pillar, c.summary), c.score);
        EXPECT_EQ(OverviewTab::score_color(c.score), QLatin1String(c.color));
        // A summary always carries all five records in the application; here one is enough.
        tab.update_stats(1, Json(), Json(), Json(), c.summary.empty() ? Json{{"x", 1}} : c.summary, Json());
        // For the empty summary the tab was given an unrelated key, "x". That summary is not empty
        // but has no record for pillar 1, and the label must still show 100%.
        EXPECT_EQ(tab.score_label(c.pillar)->text(), QString::number(c.score) + u'%');
        EXPECT_TRUE(tab.score_label(c.pillar)->styleSheet().contains(QLatin1String(c.color)));
        // 28px belongs to a label that shows a computed score. After clear_results the labels use
        // 22px, so the size tells the two states apart.
        EXPECT_TRUE(tab.score_label(c.pillar)->styleSheet().contains(QLatin1String("28px")));
    }
}

// Supplies the figures that the counters are checked against. The vendor_count of 9 differs from
// the vendor totals of the stacks used below, so the label reveals which source was read.
Json full_summary()
{
    return Json{{"1_tracking_integrity", {{"unmanaged_vendors", 3}, {"hardcoded_tags", 1}}},
                {"2_consent_privacy", {{"cmp_detected", true}}},
                {"3_data_layer_quality", {{"quality_score", 70}}},
                {"4_performance", {{"total_scripts", 14}, {"tag_bloat_score", 14}}},
                {"5_governance", {{"vendor_count", 9}}}};
}

// Holds the five groups with no entries, so a test fills in just the ones it needs. This is not
// the same as a null Json(): an empty stack means that zero vendors were found, while null means
// that no stack is known and another source has to supply the count.
Json empty_stack()
{
    return Json{{"tag_managers", Json::array()},
                {"analytics", Json::array()},
                {"optimization", Json::array()},
                {"marketing", Json::array()},
                {"media_video", Json::array()}};
}

TEST(OverviewTab, CountersAndActiveStack)
{
    OverviewTab tab;
    // A tab without results starts with a zero counter but full scores, the same scores that
    // clear_results returns to.
    EXPECT_EQ(tab.total_pages_label->text(), QStringLiteral("0"));
    EXPECT_EQ(tab.score_label(3)->text(), QStringLiteral("100%"));

    Json stack = empty_stack();
    // Marketing is left empty so that one group has to stay hidden. The vendor total is 2 tag
    // managers, 2 for analytics because the two GA4 ids merge, 1 for optimization and 1 for video,
    // which makes 6.
    stack["tag_managers"] = {"Google Tag Manager (GTM-ABC123)", "Tealium iQ (acme/main)"};
    stack["analytics"] = {"Google Analytics 4 (G-AAA111)", "Google Analytics 4 (G-BBB222)", "Hotjar"};
    stack["optimization"] = {"Optimizely"};
    stack["media_video"] = {"YouTube"};
    tab.update_stats(4, Json(), Json(), Json(), full_summary(), stack);

    EXPECT_EQ(tab.total_pages_label->text(), QStringLiteral("4"));
    EXPECT_EQ(tab.critical_issues_label->text(), QStringLiteral("3"));
    EXPECT_EQ(tab.unique_scripts_label->text(), QStringLiteral("14"));
    // GA4 with two ids is one vendor; the optimisation tool counts although it has no group.
    EXPECT_EQ(tab.total_vendors_label->text(), QStringLiteral("6"));
    // The test checks isHidden and not isVisible because the tab is never shown on screen. A child
    // of an unshown parent is never visible, whatever its own setting.
    EXPECT_FALSE(tab.stack_group(QStringLiteral("tag_managers"))->isHidden());
    EXPECT_FALSE(tab.stack_group(QStringLiteral("analytics"))->isHidden());
    EXPECT_TRUE(tab.stack_group(QStringLiteral("marketing"))->isHidden());
    EXPECT_FALSE(tab.stack_group(QStringLiteral("media_video"))->isHidden());
    EXPECT_TRUE(tab.no_vendors_label->isHidden());
    // Badges are listed per id, so GA4 appears twice here although the vendor counter merges both.
    // The blanks around the text are part of the badge.
    EXPECT_EQ(tab.stack_badges(QStringLiteral("analytics")),
              (QStringList{QStringLiteral(" Google Analytics 4 (G-AAA111) "),
                           QStringLiteral(" Google Analytics 4 (G-BBB222) "), QStringLiteral(" Hotjar ")}));

    // Only optimisation tools: no group shown, but they are counted.
    Json optimisation_only = empty_stack();
    // The two VWO ids merge into one vendor, which together with Optimizely gives 2. The "no
    // vendors" label is shown even so, because it follows the visible groups and not the counter.
    optimisation_only["optimization"] = {"Optimizely", "VWO (12345)", "VWO (67890)"};
    tab.update_stats(5, Json(), Json(), Json(), full_summary(), optimisation_only);
    EXPECT_FALSE(tab.no_vendors_label->isHidden());
    EXPECT_EQ(tab.total_vendors_label->text(), QStringLiteral("2"));
    // The previous update had filled three of these groups, so this also proves that old badges
    // are removed and their groups hidden again.
    for (const char* key : {"tag_managers", "analytics", "marketing", "media_video"}) {
        EXPECT_TRUE(tab.stack_group(QLatin1String(key))->isHidden()) << key;
        EXPECT_TRUE(tab.stack_badges(QLatin1String(key)).isEmpty()) << key;
    }

    // An empty stack shows 0 vendors; without a stack the summary's count is used, then the hosts.
    tab.update_stats(5, Json(), Json(), Json(), full_summary(), empty_stack());
    EXPECT_EQ(tab.total_vendors_label->text(), QStringLiteral("0"));
    // A null stack makes the count fall back to vendor_count, which is 9. With the summary null as
    // well, the next call counts the keys of the vendor map, which are two hosts.
    tab.update_stats(5, Json(), Json(), Json(), full_summary(), Json());
    EXPECT_EQ(tab.total_vendors_label->text(), QStringLiteral("9"));
    tab.update_stats(5, Json{{"a.example", Json::object()}, {"b.example", Json::object()}}, Json(), Json(), Json(),
                     Json());
    EXPECT_EQ(tab.total_vendors_label->text(), QStringLiteral("2"));

    // Containers without a stack remove the badges and change nothing else.
    tab.update_stats(5, Json(), Json(), Json(), Json(), stack);
    // The call before this one fills the badges. This one passes containers but a null stack, so
    // the badges go while the group keeps the visibility it already had.
    tab.update_stats(5, Json(), Json{{"tag_managers", {{"gtm", {"GTM-ABC123"}}}}}, Json(), Json(), Json());
    EXPECT_TRUE(tab.stack_badges(QStringLiteral("tag_managers")).isEmpty());
    EXPECT_FALSE(tab.stack_group(QStringLiteral("tag_managers"))->isHidden());
}

TEST(OverviewTab, HostTableFollowsTheVendorMapAndFitsItsRows)
{
    OverviewTab tab;
    // 130 characters exceed what the table shows: a host name is cut after its first 100.
    const std::string long_host(130, 'h');
    // Neither the hosts nor the script counts are in sorted order, and ordered_json keeps the
    // order of insertion. Finding the same order in the table therefore proves that filling it
    // does not sort the rows.
    Json vendor_map = {
        {"www.googletagmanager.com", {{"script_count", 2}, {"page_count", 12}}},
        {long_host, {{"script_count", 1}, {"page_count", 3}}},
        {"static.hotjar.com", {{"script_count", 10}, {"page_count", 4}}},
    };
    tab.update_stats(3, vendor_map, Json(), Json(), Json(), Json());
    EXPECT_EQ(test::column_texts(tab.domain_table, 0),
              (QStringList{QStringLiteral("www.googletagmanager.com"), QString::fromStdString(long_host.substr(0, 100)),
                           QStringLiteral("static.hotjar.com")}));
    EXPECT_EQ(test::column_texts(tab.domain_table, 1),
              (QStringList{QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("10")}));
    // The height is the header plus three rows of equal height plus 2 pixels.
    const int expected_height =
        tab.domain_table->horizontalHeader()->sizeHint().height() + 3 * tab.domain_table->rowHeight(0) + 2;
    EXPECT_EQ(tab.domain_table->height(), expected_height);
    // Without a vertical scroll bar the table has to be as tall as its content. Rows below a
    // height that was too small would be cut off, so the height must follow each change in the
    // number of rows.
    EXPECT_EQ(tab.domain_table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(tab.domain_table->isSortingEnabled());

    // Numbers sort as text, as the cells hold them.
    tab.domain_table->sortItems(1, Qt::AscendingOrder);
    // Text is compared character by character, so "10" comes before "2".
    EXPECT_EQ(test::column_texts(tab.domain_table, 1),
              (QStringList{QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("2")}));

    tab.clear_results();
    EXPECT_EQ(tab.domain_table->rowCount(), 0);
    // With no rows left, the height shrinks to the header plus the same 2 pixels.
    EXPECT_EQ(tab.domain_table->height(), tab.domain_table->horizontalHeader()->sizeHint().height() + 2);
}

TEST(OverviewTab, FailedUpdateIsLoggedAndKeepsWhatWasShown)
{
    test::IsolatedProfile profile;
    OverviewTab tab;
    QStringList lines;
    // Passing the tab as context ends the connection when the tab is destroyed, so the logger does
    // not keep calling a lambda that refers to a local list.
    QObject::connect(&logger(), &OrvaneLogger::log_signal, &tab, [&lines](const QString& line) { lines << line; });
    Json stack = empty_stack();
    stack["analytics"] = {"Hotjar"};
    // The vendor map is an array where an object of hosts is expected, so the update fails at the
    // host table. Counters set before that step keep their new values, 7 pages and 3 critical
    // issues. The exception must not leave update_stats, or the checks below would not run.
    tab.update_stats(7, Json::array({"not", "a", "map"}), Json(), Json(), full_summary(), stack);
    EXPECT_EQ(tab.total_pages_label->text(), QStringLiteral("7"));
    EXPECT_EQ(tab.critical_issues_label->text(), QStringLiteral("3"));
    // The active stack comes after the host table and is not reached.
    EXPECT_TRUE(tab.stack_badges(QStringLiteral("analytics")).isEmpty());
    // This has to be an ASSERT because the next lines read the first entry. It also fixes that one
    // failed update writes exactly one line.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().contains(QStringLiteral("[ERROR]"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("Overview Update Error: "))) << lines.front().toStdString();
}

// Holds copies of what the dialog displayed, so the checks can run after it has been closed.
struct DialogView {
    QString title;
    QString summary_text;
    QString details_text;
    QStringList summary_rows;
    QStringList issue_rows;
    QSize minimum;
};

// Opens the details of a pillar through its button and returns what was displayed. The handler is
// registered before the click because a modal dialog holds up the click until it is closed, and
// the handler is what reads and closes it. By the time click returns, the view is filled.
DialogView open_details(OverviewTab& tab, int pillar)
{
    DialogView view;
    test::when_modal_shown([&view](QDialog* dialog) {
        auto* details = qobject_cast<PillarDetailsDialog*>(dialog);
        ASSERT_NE(details, nullptr);
        view.title = details->windowTitle();
        view.minimum = details->minimumSize();
        // Page 0 is the summary and page 1 the issue list. The label texts are joined into one
        // string, so a check can look for a phrase without knowing which label carries it.
        for (const QLabel* label : details->tabs->widget(0)->findChildren<QLabel*>()) {
            view.summary_text += label->text() + u'\n';
        }
        for (const QLabel* label : details->tabs->widget(1)->findChildren<QLabel*>()) {
            view.details_text += label->text() + u'\n';
        }
        // Either table pointer may be null, in which case the matching row list stays empty.
        if (details->summary_table) {
            for (int row = 0; row < details->summary_table->rowCount(); ++row) {
                view.summary_rows << details->summary_table->item(row, 0)->text() + u' ' +
                                         details->summary_table->item(row, 1)->text();
            }
        }
        if (details->issues_table) {
            // The three columns, severity, description and details, are joined with a bar so that
            // one string comparison covers a whole row.
            for (int row = 0; row < details->issues_table->rowCount(); ++row) {
                view.issue_rows << details->issues_table->item(row, 0)->text() + u'|' +
                                       details->issues_table->item(row, 1)->text() + u'|' +
                                       details->issues_table->item(row, 2)->text();
            }
        }
        // Accepting the dialog ends its modal loop and lets the click return.
        dialog->accept();
    });
    tab.details_button(pillar)->click();
    return view;
}

TEST(OverviewTab, PillarDetailsDialog)
{
    OverviewTab tab;
    // The findings cover the shapes their details can take: an object with its own "details" text,
    // one with "example_details", one with just a domain, and a plain string. The second finding
    // of pillar 5 has no severity, which must count as 0.
    Json issues = {{"1", Json::array()},
                   {"2",
                    {{{"severity", 10},
                      {"description", "Consent banner missing"},
                      {"details", {{"details", "No consent platform found on 3 pages."}}}}}},
                   {"3", Json::array()},
                   {"4", Json::array()},
                   {"5",
                    {{{"severity", 8},
                      {"description", "Shadow marketing pixels detected"},
                      {"details", {{"pages_count", 4}, {"example_details", "2 unmanaged marketing pixels found."}}}},
                     {{"description", "Inline tracking"}, {"details", {{"domain", "cdn.example"}}}},
                     {{"severity", 5}, {"description", "Slow tags"}, {"details", "Plain text details"}}}}};
    tab.update_stats(4, Json(), Json(), issues, Json(), Json());

    const DialogView governance = open_details(tab, 5);
    EXPECT_EQ(governance.title, QStringLiteral("Pillar 5 Details"));
    EXPECT_EQ(governance.minimum, QSize(800, 600));
    // The severities 8, missing and 5 fall into one band each: 8 is high, 5 is medium and the
    // missing one, read as 0, is low.
    EXPECT_EQ(governance.summary_rows,
              (QStringList{QStringLiteral("Total Issues: 3"), QStringLiteral("🔴 High Severity: 1"),
                           QStringLiteral("🟡 Medium Severity: 1"), QStringLiteral("🟢 Low Severity: 1")}));
    EXPECT_TRUE(governance.summary_text.contains(QStringLiteral("⚠️ Critical Issues Detected")));
    // The rows keep the order of the input, 8, 0, 5, and are not sorted by severity. Where
    // example_details exists it is shown as it stands. The finding with just a domain gets a
    // sentence built from it, with the page count defaulting to 1.
    EXPECT_EQ(governance.issue_rows,
              (QStringList{QStringLiteral("🔴 8|Shadow marketing pixels detected|2 unmanaged marketing pixels found."),
                           QStringLiteral("🟢 0|Inline tracking|Vendor found on cdn.example. Impacting 1 pages."),
                           QStringLiteral("🟡 5|Slow tags|Plain text details")}));

    // The consent finding shows its own explanation.
    const DialogView consent = open_details(tab, 2);
    ASSERT_EQ(consent.issue_rows.size(), 1);
    EXPECT_EQ(consent.issue_rows.front(),
              QStringLiteral("🔴 10|Consent banner missing|No consent platform found on 3 pages."));

    // Clearing also has to drop the stored findings, not just the labels. The button still opens
    // the dialog, which then shows its texts for a pillar without issues.
    tab.clear_results();
    const DialogView cleared = open_details(tab, 5);
    EXPECT_TRUE(cleared.summary_text.contains(QStringLiteral("✓ No critical issues detected for this pillar")));
    EXPECT_TRUE(cleared.details_text.contains(QStringLiteral("No detailed issues to display")));
    EXPECT_TRUE(cleared.issue_rows.isEmpty());
    for (int pillar = 1; pillar <= 5; ++pillar) {
        EXPECT_EQ(tab.score_label(pillar)->text(), QStringLiteral("100%"));
        // The cleared state has its own green and font size. A computed score of 100 uses #008080
        // at 28px instead, so a reset tab does not look like a perfect result.
        EXPECT_TRUE(tab.score_label(pillar)->styleSheet().contains(QStringLiteral("#22c55e")));
        EXPECT_TRUE(tab.score_label(pillar)->styleSheet().contains(QStringLiteral("22px")));
    }
}

} // namespace
} // namespace orvane
