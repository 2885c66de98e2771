/*
 * Follows audit findings from a JSON site report to JUnit XML. Severities fall into bands,
 * site_findings pulls the findings out of the report, count_findings adds them up per band, and
 * junit_report turns those that reach a gate into failures. A gate takes in its own band and the
 * more severe ones. The XML is judged by helper functions, and the last test feeds broken
 * documents to the structure helper to show that it does report errors.
 */
#include "findings.h"
#include "support/junit_check.h"

#include <gtest/gtest.h>

namespace orvane::audit {
namespace {

using Json = nlohmann::ordered_json;

TEST(SeverityBands, EachSeverityCountsInTheHighestBandItReaches)
{
    // The lower edges are 10 for critical, 8 for high, 5 for medium and 3 for low. So 9 is high
    // because it does not reach 10, and 2, 0 and negative values belong to no band.
    const std::vector<std::pair<int, std::optional<Band>>> cases = {
        {10, Band::critical}, {9, Band::high},   {8, Band::high},   {7, Band::medium}, {5, Band::medium},
        {4, Band::low},       {3, Band::low},    {2, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& [severity, band] : cases) {
        EXPECT_EQ(band_of(severity), band) << severity;
    }
    // Only the exact lower-case name is accepted; other text gives an empty result, not a default
    // band.
    EXPECT_EQ(band_from_name(QStringLiteral("high")), Band::high);
    EXPECT_FALSE(band_from_name(QStringLiteral("High")));
    EXPECT_FALSE(band_from_name(QStringLiteral("info")));
}

// Builds an issue in the usual report shape, with its text under details.example_details. The
// consent issue below is written out by hand because its text sits under another key.
Json issue(int severity, const char* description)
{
    return Json{{"severity", severity},
                {"description", description},
                {"details", {{"pages_count", 1}, {"example_details", "seen"}}}};
}

TEST(SeverityBands, SiteReportFindingsAreCountedPerBandAndAtOrAboveAGate)
{
    // The severities are 10, 7, 8, 2 and 3, and the empty pillar adds nothing. All five become
    // findings, but 2 is below the lowest band, so the counts add up to four.
    Json report = Json::object();
    report["pillar_issues"] = {{"1", {issue(10, "Unmanaged Vendor: Hotjar"), issue(7, "Unmanaged Vendor: X")}},
                               {"2", {Json{{"severity", 8}, {"description", "No CMP"}, {"details", {{"details", "t"}}}}}},
                               {"3", Json::array()},
                               {"4", {issue(2, "Tiny")}},
                               {"5", {issue(3, "Inline tracking tags detected")}}};
    const auto findings = site_findings(report);
    ASSERT_EQ(findings.size(), 5u);
    // Findings keep the order of the report, so index 2 is the one that follows the two of pillar
    // 1.
    EXPECT_EQ(findings[2].example, "t") << "the consent finding keeps its text under details";
    const BandCounts counts = count_findings(findings);
    EXPECT_EQ(counts.to_json().dump(), R"({"critical":1,"high":1,"medium":1,"low":1})");
    EXPECT_EQ(counts.describe(), QStringLiteral("1 critical, 1 high, 1 medium, 1 low"));
    // The sums run from the top down: 10 gives 1, adding 8 gives 2, adding 7 gives 3 and adding 3
    // gives 4.
    EXPECT_EQ(counts.at_or_above(Band::critical), 1);
    EXPECT_EQ(counts.at_or_above(Band::high), 2);
    EXPECT_EQ(counts.at_or_above(Band::medium), 3);
    EXPECT_EQ(counts.at_or_above(Band::low), 4);
    // A report without pillar_issues gives no findings and is not an error.
    EXPECT_EQ(count_findings(site_findings(Json::object())).at_or_above(Band::low), 0);
}

TEST(JUnitReport, FailsEachPageOnItsOwnFindingsAtOrAboveTheGateAndKeepsTheStructure)
{
    SiteRecord shop;
    shop.site = QStringLiteral("http://www.shop.test/");
    shop.seconds = 12.5;
    shop.findings = {Finding{1, 10, "Unmanaged Vendor: Hotjar", "on <two> & more"},
                     Finding{3, 10, "Data layer not detected", "none"},
                     Finding{5, 7, "Multiple tag managers detected", "GTM and Tealium"},
                     Finding{4, 3, "Slow", "a"}};
    // Pages refer to findings by a key made from pillar and description. The first key is in lower
    // case and must still find "Unmanaged Vendor: Hotjar". No page holds a key for the tag manager
    // finding, which makes it site-wide.
    shop.pages = {{"http://www.shop.test", {finding_key(1, "unmanaged vendor: hotjar"), finding_key(4, "Slow")}},
                  {"http://www.shop.test/cart", {finding_key(1, "Unmanaged Vendor: Hotjar"),
                                                  finding_key(3, "Data layer not detected")}}};
    SiteRecord down;
    down.site = QStringLiteral("http://down.test/");
    // XML 1.0 does not allow the character 0x01, even escaped. The report must replace it, and the
    // message expected below ends in "?" in its place.
    down.error = QStringLiteral("Cannot crawl http://down.test/ - robots.txt disallows it") + QChar(0x01);

    struct Case {
        std::optional<Band> gate;
        // Each entry reads "suite | test case | finding". Vectors compare in order, so the order
        // of the failures is checked too.
        std::vector<std::string> failures;
    };
    // At critical only the two findings of severity 10 count: the vendor on both pages and the
    // data layer on the cart page, three failures in all. Medium adds the one of severity 7, and
    // without a gate "Slow", of severity 3, fails as well.
    const std::vector<Case> cases = {
        {Band::critical,
         {"http://www.shop.test/ | http://www.shop.test | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test/cart | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test/cart | Data layer not detected"}},
        // A finding no single page shows (it comes from pages together) still fails the report.
        {Band::medium,
         {"http://www.shop.test/ | http://www.shop.test | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test/cart | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test/cart | Data layer not detected",
          "http://www.shop.test/ | site-wide findings | Multiple tag managers detected"}},
        {std::nullopt,
         {"http://www.shop.test/ | http://www.shop.test | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test | Slow",
          "http://www.shop.test/ | http://www.shop.test/cart | Unmanaged Vendor: Hotjar",
          "http://www.shop.test/ | http://www.shop.test/cart | Data layer not detected",
          "http://www.shop.test/ | site-wide findings | Multiple tag managers detected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gate ? band_name(*c.gate) : "no gate");
        // The site that could not be crawled is in every report. It appears as an error element
        // and so never among the expected failures, whatever the gate.
        const QByteArray xml = junit_report({shop, down}, c.gate);
        EXPECT_EQ(test::junit_structure_errors(xml), QStringList()) << xml.toStdString();
        std::vector<std::string> failures;
        for (const QString& failure : test::junit_failures(xml)) {
            failures.push_back(failure.toStdString());
        }
        EXPECT_EQ(failures, c.failures) << xml.toStdString();
        EXPECT_TRUE(xml.contains("<testsuite name=\"http://down.test/\"")) << xml.toStdString();
        EXPECT_TRUE(xml.contains("<error message=\"Cannot crawl http://down.test/ - robots.txt disallows it?\""))
            << xml.toStdString();
        EXPECT_TRUE(xml.contains("on &lt;two&gt; &amp; more")) << xml.toStdString();
    }
    // The two pages give two tests but three failures, because the cart page fails on two
    // findings. The site-wide finding is below this gate and adds no third test.
    const QByteArray clean = junit_report({shop}, Band::critical);
    EXPECT_TRUE(clean.contains("<testsuites name=\"orvane-audit\" tests=\"2\" failures=\"3\" errors=\"0\""))
        << clean.toStdString();
}

TEST(JUnitReport, TheStructureCheckCatchesWhatCiSystemsReject)
{
    const std::vector<std::pair<QByteArray, const char*>> cases = {
        {"<testsuite name=\"a\" tests=\"0\"/>", "the root element is testsuite"},
        {"<testsuites><testsuite tests=\"0\"/></testsuites>", "attribute name is missing"},
        {"<testsuites><testsuite name=\"a\" tests=\"2\"><testcase name=\"x\"/></testsuite></testsuites>",
         "tests=\"2\" but 1 counted"},
        {"<testsuites failures=\"0\"><testsuite name=\"a\" tests=\"1\"><testcase name=\"x\"><failure/></testcase>"
         "</testsuite></testsuites>",
         "testsuites: failures=\"0\" but 1 counted"},
        {"<testsuites><testcase name=\"x\"/></testsuites>", "not allowed inside testsuites"},
        {"<testsuites><testsuite name=\"a\" tests=\"1\" time=\"soon\"><testcase name=\"x\" colour=\"red\"/>"
         "</testsuite></testsuites>",
         "unknown attribute colour"},
        {"<testsuites><testsuite name=\"a\" tests=\"0\"></testsuites>", "not well-formed XML"},
    };
    for (const auto& [xml, expected] : cases) {
        const QStringList errors = test::junit_structure_errors(xml);
        // A document can break several rules at once, as the one with both time="soon" and an
        // unknown attribute does, so the expected text may stand anywhere in the joined messages.
        EXPECT_TRUE(errors.join(QLatin1Char('\n')).contains(QLatin1String(expected)))
            << xml.toStdString() << "\n" << errors.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
} // namespace orvane::audit
