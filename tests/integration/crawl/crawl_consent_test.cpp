// Consent-aware crawls in real Chromium: each request carries the consent in force when it was sent
// (across the pages of a crawl, in frames too), the three actions click what they should, and the
// comparison of a refusing and an accepting crawl judges each tag.

#include "consent_sites.h"

#include <map>
#include <set>

namespace orvane::test {
namespace {

using consent::Action;

const QString PLATFORMS = QStringLiteral("http://www.consent-platforms.test/consent-platforms/");
const QString BANNERS = QStringLiteral("http://www.consent-platforms.test/consent-platforms/banners/");

/// The consent states of the captured requests whose URL contains `fragment`, over every page.
std::set<std::string> states_of(const ConsentCrawl& crawl, const std::string& fragment)
{
    std::set<std::string> states;
    for (const Json& record : crawl.records) {
        for (const Json& entry : record.value("raw_requests", Json::array())) {
            if (entry.value("url", std::string()).find(fragment) != std::string::npos) {
                states.insert(entry.value("consent", std::string("(none)")));
            }
        }
    }
    return states;
}

class CrawlConsentTest : public ::testing::Test {
protected:
    void TearDown() override { expect_nothing_left_behind(); }

    IsolatedProfile profile;
    ConsentSites sites;
};

TEST_F(CrawlConsentTest, EachTagIsSentUnderTheConsentOfItsMomentAndJudgedByTheComparison)
{
    std::map<Action, ConsentCrawl> crawls;
    for (const Action action : {Action::accept, Action::refuse, Action::none}) {
        crawls[action] = crawl_with_consent(sites.site(), PLATFORMS, action);
        const ConsentCrawl& crawl = crawls[action];
        ASSERT_TRUE(crawl.report.finished) << consent::to_text(action);
        ASSERT_EQ(crawl.records.size(), 2u) << consent::to_text(action) << ": the start page and the next page";
    }
    consent::ReportBuilder builder("consent-platforms.test", BROWSER_USER_AGENT.toStdString());
    for (const Action action : {Action::refuse, Action::accept}) {
        builder.begin_run(action);
        for (const Json& record : crawls[action].records) {
            builder.add_page(record);
        }
    }
    const consent::Report report = builder.build();

    using States = std::set<std::string>;
    struct Tag {
        const char* what;
        std::string fragment;
        const char* vendor;
        States accept, refuse, none;
        std::vector<std::string> findings;
    };
    const Tag tags[] = {
        {"(a) hard-coded on every page, before any choice and again on the next page",
         "connect.facebook.net/en_us/fbevents.js",
         "Meta Pixel",
         {"not_given", "accepted"},
         {"not_given", "refused"},
         {"not_given"},
         {"Tracks before consent", "Tracks after refusal"}},
        {"(b) waits for acceptance",
         "hotjar-2300001.js",
         "Hotjar",
         {"accepted"},
         {},
         {},
         {"Loads only after acceptance"}},
        {"(c) fires on any choice, a refusal included",
         "tid=g-despite1",
         "Google Analytics 4",
         {"accepted"},
         {"refused"},
         {},
         {"Tracks after refusal"}},
        {"(d) inside a cross-site frame, before any choice",
         "sdkid=consentframe",
         "TikTok Pixel",
         {"not_given"},
         {"not_given"},
         {"not_given"},
         {"Tracks before consent"}},
        {"the next page's own tag: the context's consent carries over",
         "snap.licdn.com",
         "LinkedIn Insight",
         {"accepted"},
         {"refused"},
         {"not_given"},
         {"Tracks after refusal"}},
        {"the tag manager's container: strictly necessary",
         "gtm.js?id=gtm-consent1",
         "Google Tag Manager",
         {"not_given"},
         {"not_given"},
         {"not_given"},
         {}},
        {"the consent platform itself: strictly necessary",
         "cdn.cookielaw.org",
         "OneTrust",
         {"not_given"},
         {"not_given"},
         {"not_given"},
         {}},
    };
    for (const Tag& tag : tags) {
        EXPECT_EQ(states_of(crawls[Action::accept], tag.fragment), tag.accept) << tag.what;
        EXPECT_EQ(states_of(crawls[Action::refuse], tag.fragment), tag.refuse) << tag.what;
        EXPECT_EQ(states_of(crawls[Action::none], tag.fragment), tag.none) << tag.what;
        const auto row = std::find_if(report.vendors.begin(), report.vendors.end(),
                                      [&tag](const consent::VendorRow& r) { return r.name == tag.vendor; });
        ASSERT_NE(row, report.vendors.end()) << tag.what;
        EXPECT_EQ(row->findings, tag.findings) << tag.what;
    }

    // The next page makes no choice of its own: every request it sends carries the consent given on
    // the first page of the crawl.
    const std::pair<Action, const char*> carried[] = {
        {Action::accept, "accepted"}, {Action::refuse, "refused"}, {Action::none, "not_given"}};
    for (const auto& [action, state] : carried) {
        const Json* next = crawls[action].record_ending("/consent-platforms/next");
        ASSERT_NE(next, nullptr) << consent::to_text(action);
        ASSERT_FALSE(next->at("raw_requests").empty()) << consent::to_text(action);
        for (const Json& entry : next->at("raw_requests")) {
            EXPECT_EQ(entry.value("consent", std::string()), state) << consent::to_text(action) << " " << entry.dump();
        }
        const consent::PageStep* step = crawls[action].step_ending("/consent-platforms/next");
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->outcome, action == Action::none ? "untouched" : "no_banner") << consent::to_text(action);
    }
    // The start page's OneTrust banner is refused through its own control, though its text is a
    // refusal too.
    const consent::PageStep* refused = crawls[Action::refuse].step_ending("/consent-platforms");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->selector, "#onetrust-reject-all-handler");
}

TEST_F(CrawlConsentTest, EachBannerGetsTheControlItsActionAsksFor)
{
    const ConsentCrawl accepting = crawl_with_consent(sites.site(), BANNERS, Action::accept);
    const ConsentCrawl refusing = crawl_with_consent(sites.site(), BANNERS, Action::refuse);
    ASSERT_TRUE(accepting.report.finished);
    ASSERT_TRUE(refusing.report.finished);

    struct Case {
        const char* page;
        const char* accept_outcome;
        const char* accept_selector;
        const char* refuse_outcome;
        const char* refuse_selector;
    };
    const Case cases[] = {
        {"/banners/cookiebot", "accepted", "#CybotCookiebotDialogBodyLevelButtonLevelOptinAllowAll", "refused",
         "#CybotCookiebotDialogBodyButtonDecline"},
        {"/banners/tealium", "accepted", "#__tealiumGDPRecModal #consent_prompt_submit", "refused",
         "button, [role=\"button\"]:has-text('Ablehnen')"},
        // The refusal is folded away in a second layer: the banner stays as it is.
        {"/banners/no-reject", "accepted", "[data-modal=\"accept-cookies\"]", "no_reject_control", ""},
        // The banner lives in a cross-site frame, out of the page's own document.
        {"/banners/framed", "no_banner", "", "no_banner", ""},
        {"/consent-platforms/banners", "no_banner", "", "no_banner", ""},
    };
    for (const Case& c : cases) {
        const consent::PageStep* accepted = accepting.step_ending(c.page);
        const consent::PageStep* refused = refusing.step_ending(c.page);
        ASSERT_NE(accepted, nullptr) << c.page;
        ASSERT_NE(refused, nullptr) << c.page;
        EXPECT_EQ(accepted->outcome, c.accept_outcome) << c.page;
        EXPECT_EQ(accepted->selector, c.accept_selector) << c.page;
        EXPECT_EQ(refused->outcome, c.refuse_outcome) << c.page;
        EXPECT_EQ(refused->selector, c.refuse_selector) << c.page;
    }
    EXPECT_EQ(refusing.report.log_lines_with(QStringLiteral("/banners/no-reject: no reject control found")), 1);
    EXPECT_EQ(accepting.report.log_lines_with(QStringLiteral("no reject control found")), 0);
}

TEST_F(CrawlConsentTest, APlatformsOwnRejectControlIsFoundWhateverTheSiteCallsIt)
{
    // These sites word their refusals so that no refusal text matches: only the platform's own
    // control finds them.
    const ConsentCrawl refusing = crawl_with_consent(
        sites.site(), QStringLiteral("http://www.consent-platforms.test/consent-platforms/platforms/"), Action::refuse);
    ASSERT_TRUE(refusing.report.finished);
    const std::pair<const char*, const char*> cases[] = {
        {"/platforms/didomi", "#didomi-notice-disagree-button"},
        {"/platforms/cookieyes", ".cky-consent-container .cky-btn-reject"},
    };
    for (const auto& [page, selector] : cases) {
        const consent::PageStep* step = refusing.step_ending(page);
        ASSERT_NE(step, nullptr) << page;
        EXPECT_EQ(step->outcome, "refused") << page;
        EXPECT_EQ(step->selector, selector) << page;
    }
}

TEST_F(CrawlConsentTest, ConsentAwareCrawlsLoadTheStylesheetsThatShapeTheBanners)
{
    // The default settings block stylesheets. Without the banners' stylesheet the folded second
    // layer of this banner shows, and a refusal would click the reject button no visitor sees.
    const QString page = QStringLiteral("http://www.consent-platforms.test/consent-platforms/banners/no-reject/");
    const ConsentCrawl refusing =
        crawl_with_consent(sites.site(), page, Action::refuse, BROWSER_USER_AGENT, CrawlMode::SinglePage);
    ASSERT_TRUE(refusing.report.finished);
    ASSERT_NE(refusing.step_ending("/no-reject"), nullptr);
    EXPECT_EQ(refusing.step_ending("/no-reject")->outcome, "no_reject_control");
    const int loaded = sites.site().count("www.consent-platforms.test", "/consent-platforms/banner.css");
    EXPECT_GE(loaded, 1);

    // A crawl that asks no consent question of its own still blocks them.
    CrawlRequest plain;
    plain.url = page;
    plain.mode = CrawlMode::SinglePage;
    plain.overrides = sites.site().overrides();
    ASSERT_TRUE(run_crawl(plain).finished);
    EXPECT_EQ(sites.site().count("www.consent-platforms.test", "/consent-platforms/banner.css"), loaded);
}

} // namespace
} // namespace orvane::test
