// orvane-audit --consent: each action on a banner without a reject control, the bot warning, and the
// comparison of a refusing and an accepting crawl of a shop run by a real open-source consent manager.

#include "consent_sites.h"

#include <QTemporaryDir>

namespace orvane::test {
namespace {

// Runs the runner with each value of --consent and reads the result from the consent report, which
// is the last JSON line on standard output, and from the messages on the error stream. The first
// test tries refuse, accept and none on a banner that offers no way to reject, then an invalid
// value and the help text. The second compares a refusing and an accepting crawl of one shop, down
// to the findings for single vendors. Both check the number of lines before they index into them.
const QString NO_REJECT = QStringLiteral("http://www.consent-platforms.test/consent-platforms/banners/no-reject/");
const QString SHOP = QStringLiteral("http://www.consent-shop.test/consent-shop/");
const QString BOT_NOTICE = QStringLiteral("the user agent looks like a bot: consent banners may be hidden");

class RunnerConsentTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    ConsentSites sites;
};

TEST_F(RunnerConsentTest, EachConsentValueOnABannerWithoutARejectControl)
{
    struct Case {
        const char* consent;
        bool bot; // the settings' user agent, the crawler's own bot identity
        const char* step;
    };
    // Refusing is expected to end in a step of its own when the banner has no reject control,
    // rather than fall back to accepting. Only the last case keeps the bot user agent, so only it
    // expects a notice.
    const Case cases[] = {
        {"refuse", false, "no_reject_control"},
        {"accept", false, "accepted"},
        {"none", true, "untouched"},
    };
    for (const Case& c : cases) {
        QStringList arguments = sites.site().runner_chromium_arguments();
        arguments << QStringLiteral("--mode") << QStringLiteral("single") << QStringLiteral("--consent")
                  << QString::fromLatin1(c.consent);
        // Leaving the option out is what sets up the bot case: the runner then uses the user agent
        // from the settings, which it reports as looking like a bot.
        if (!c.bot) {
            arguments << QStringLiteral("--user-agent") << BROWSER_USER_AGENT;
        }
        // Appending to arguments directly is fine here because the list is built afresh for each
        // case.
        const RunnerRun run = run_runner(sites.site(), arguments << NO_REJECT);
        ASSERT_EQ(run.exit_code, 0) << c.consent << run.err.toStdString();
        const std::vector<Json> lines = json_lines(run.out);
        ASSERT_EQ(lines.size(), 3u) << c.consent << ": the page, the site report, the consent report";
        EXPECT_TRUE(lines[1].contains("pillar_issues")) << c.consent;
        // Has to stop the test when the key is missing: operator[] on a const Json does not insert
        // a key, and looking up an absent one is undefined.
        ASSERT_TRUE(lines[2].contains("consent_report")) << c.consent;
        const Json& report = lines[2]["consent_report"];
        ASSERT_EQ(report["runs"].size(), 1u) << c.consent;
        EXPECT_EQ(report["runs"][0]["action"], c.consent);
        EXPECT_EQ(report["runs"][0]["pages"][0]["consent_step"], c.step) << c.consent;
        EXPECT_EQ(report["user_agent_looks_like_bot"], c.bot) << c.consent;
        EXPECT_EQ(report["notices"].size(), c.bot ? 1u : 0u) << c.consent;
        EXPECT_EQ(run.err.contains(BOT_NOTICE.toUtf8()), c.bot) << c.consent;
        // The conversion to std::string makes this a comparison of text; == between two const char
        // pointers would compare addresses.
        EXPECT_EQ(run.err.contains("no reject control found"), std::string(c.consent) == "refuse") << c.consent;
    }

    const RunnerRun wrong = run_runner(sites.site(), QStringList{QStringLiteral("--consent=maybe"), NO_REJECT});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_TRUE(wrong.err.contains("--consent must be accept, refuse, none or compare, not \"maybe\""))
        << wrong.err.toStdString();
    const RunnerRun help = run_runner(sites.site(), QStringList{QStringLiteral("--help")});
    // The help is cut down to the part from --consent up to --fail-on, so a mention of
    // --user-agent elsewhere in the help cannot satisfy the check.
    const QByteArray consent_help = help.out.mid(help.out.indexOf("--consent ACTION"));
    EXPECT_TRUE(consent_help.left(consent_help.indexOf("--fail-on")).contains("--user-agent"))
        << "the help on --consent points to --user-agent";
}

// Needs the consent manager in the build tree and is skipped without it. TearDown still runs after
// a skip.
TEST_F(RunnerConsentTest, CompareRefusesThenAcceptsTheSamePagesOfAShopWithARealConsentManager)
{
    if (consent_manager_dir().empty()) {
        GTEST_SKIP() << "vanilla-cookieconsent is not installed in the build tree (scripts/setup.sh installs it)";
    }
    QStringList arguments = sites.site().runner_chromium_arguments();
    arguments << QStringLiteral("--mode") << QStringLiteral("full") << QStringLiteral("--consent")
              << QStringLiteral("compare") << QStringLiteral("--user-agent") << BROWSER_USER_AGENT << SHOP;
    const RunnerRun run = run_runner(sites.site(), arguments);
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains(BOT_NOTICE.toUtf8()));
    const std::vector<Json> lines = json_lines(run.out);
    // The refusing crawl adds no lines of its own; what it found is read from the consent report
    // alone.
    ASSERT_EQ(lines.size(), 4u) << run.out.toStdString()
                                << "\nthe accepting crawl's two pages and site report, then "
                                   "the consent report";
    ASSERT_TRUE(lines.back().contains("consent_report"));
    const Json& report = lines.back()["consent_report"];

    // The refusing crawl first, the accepting one over exactly its pages.
    ASSERT_EQ(report["runs"].size(), 2u);
    const Json& refusing = report["runs"][0];
    const Json& accepting = report["runs"][1];
    EXPECT_EQ(refusing["action"], "refuse");
    EXPECT_EQ(accepting["action"], "accept");
    ASSERT_EQ(refusing["pages"].size(), 2u);
    // Sets make the comparison independent of the order in which each crawl reported its pages.
    std::set<std::string> refused_pages;
    std::set<std::string> accepted_pages;
    for (const Json& page : refusing["pages"]) {
        refused_pages.insert(page["url"].get<std::string>());
    }
    for (const Json& page : accepting["pages"]) {
        accepted_pages.insert(page["url"].get<std::string>());
    }
    EXPECT_EQ(refused_pages, accepted_pages);
    // The consent manager's own controls: its "accept necessary" button, and "Accept all" by its text.
    EXPECT_EQ(refusing["pages"][0]["consent_step"], "refused");
    EXPECT_EQ(refusing["pages"][0]["selector"], "#cc-main button[data-role=\"necessary\"]");
    EXPECT_EQ(accepting["pages"][0]["consent_step"], "accepted");
    EXPECT_EQ(accepting["pages"][0]["selector"], "button:has-text('Accept All')");

    struct Case {
        const char* vendor;
        bool strictly_necessary;
        // Compared as a whole list, so a missing, extra or reordered finding fails the case, and
        // an empty list means the vendor must have none.
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"Meta Pixel", false, {"Tracks before consent", "Tracks after refusal"}},
        {"Hotjar", false, {"Loads only after acceptance"}},
        {"Google Analytics 4", false, {"Loads only after acceptance"}},
        {"CookieConsent", true, {}},
    };
    for (const Case& c : cases) {
        const Json* row = nullptr;
        for (const Json& vendor : report["vendors"]) {
            // Keeps a pointer to the matching row, or the last one if several match, and stays
            // null if none does. The loop variable has to be a reference: the address of a copy
            // would dangle once the loop moves on.
            row = vendor["name"] == c.vendor ? &vendor : row;
        }
        ASSERT_NE(row, nullptr) << c.vendor << " in " << report.dump(1);
        EXPECT_EQ((*row)["strictly_necessary"], c.strictly_necessary) << c.vendor;
        EXPECT_EQ((*row)["findings"].get<std::vector<std::string>>(), c.findings) << c.vendor;
    }

    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("compare.jsonl"));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(run.out);
    // Closing flushes the buffered bytes, so the schema check reads all the lines.
    file.close();
    EXPECT_EQ(schema_errors(QStringLiteral("page-result,site-report,consent-report"), {output}), QString());
}

} // namespace
} // namespace orvane::test
