// The consent report drawn from the raw page records of a refusing and an accepting run: who is
// shown in which consent state, who is judged, and what the findings say.

#include "core/consent/consent_report.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using namespace consent;

const char* const BROWSER = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0";

// One recorded request. In the tests below the address decides the vendor and the consent state
// decides the column; the other fields hold the same values throughout.
Json entry(const std::string& url, const char* state)
{
    return Json{{"url", url}, {"type", "script"}, {"status_code", 200}, {"initiator", nullptr},
                {"order", 0}, {"body", nullptr},  {"context", "page"},  {"consent", state}};
}

// The page-wide consent flag is true on every page built here, even on those with refused
// requests, so the expected results follow from the state of the single request.
Json page(const std::string& url, std::vector<Json> entries)
{
    return Json{{"url", url}, {"new_urls", Json::array()}, {"raw_requests", entries}, {"consent_given", true}};
}

// Returns a pointer into the given report, so the report has to outlive it. Null means the vendor
// is not shown at all, which differs from a row without findings.
const VendorRow* row_named(const Report& report, const std::string& name)
{
    for (const VendorRow& row : report.vendors) {
        if (row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

const std::string HOME = "http://www.shop.test";
const std::string NEXT = "http://www.shop.test/next";
const std::string META = "https://connect.facebook.net/en_us/fbevents.js";
const std::string HOTJAR = "https://static.hotjar.com/c/hotjar-1.js?sv=6";
const std::string GA4 = "https://www.google-analytics.com/g/collect?v=2&tid=g-1&en=page_view";
const std::string GTM = "https://www.googletagmanager.com/gtm.js?id=gtm-1";
const std::string ONETRUST = "https://cdn.cookielaw.org/scripttemplates/otsdkstub.js";
const std::string OPTIMIZELY = "https://cdn.optimizely.com/js/1.js";
const std::string LINKEDIN_ADS = "https://px.ads.linkedin.com/collect?pid=1";
const std::string OWN = "http://www.shop.test/js/site.js";

/// A refusing run, then an accepting run of the same two pages.
Report compared(const char* user_agent = BROWSER)
{
    ReportBuilder builder("shop.test", user_agent);
    // Pages and steps belong to the run begun last, so each run is opened before its pages are
    // added.
    builder.begin_run(Action::refuse);
    builder.add_page(page(HOME, {entry(META, "not_given"), entry(GTM, "not_given"), entry(ONETRUST, "not_given"),
                                 entry(OWN, "not_given"), entry(OPTIMIZELY, "not_given"), entry(GA4, "refused"),
                                 entry(LINKEDIN_ADS, "refused")}));
    // A step finds its page by address within the current run. The selector with its quotation
    // marks has to pass through as plain text.
    builder.add_step(HOME, std::string(steps::REFUSED), "#cc-main button[data-role=\"necessary\"]");
    builder.add_page(page(NEXT, {entry(META, "refused"), entry(GA4, "refused")}));
    builder.add_step(NEXT, std::string(steps::NO_BANNER));
    builder.begin_run(Action::accept);
    builder.add_page(page(
        HOME, {entry(META, "not_given"), entry(GTM, "not_given"), entry(HOTJAR, "accepted"), entry(GA4, "accepted")}));
    builder.add_step(HOME, std::string(steps::ACCEPTED), "button:has-text('Accept All')");
    builder.add_page(page(NEXT, {entry(HOTJAR, "accepted")}));
    builder.add_step(NEXT, std::string(steps::NO_BANNER));
    return builder.build();
}

TEST(ConsentReport, VendorsByStateAndTheFindingsOfAComparison)
{
    const Report report = compared();
    struct Case {
        std::string vendor;
        std::string category;
        bool strictly_necessary;
        std::vector<std::string> before, refused, accepted; // pages per state
        std::vector<std::string> findings;
    };
    // Meta Pixel is requested before consent on the home page in both runs, yet that page is
    // listed once. Google Analytics 4 also loads after acceptance, but having loaded after a
    // refusal it does not count as loading only after acceptance. The site's own script gets no
    // row, so eight different addresses give seven vendors.
    const Case cases[] = {
        {"Meta Pixel", "marketing", false, {HOME}, {NEXT}, {}, {"Tracks before consent", "Tracks after refusal"}},
        {"Google Analytics 4", "analytics", false, {}, {HOME, NEXT}, {HOME}, {"Tracks after refusal"}},
        {"Hotjar", "analytics", false, {}, {}, {HOME, NEXT}, {"Loads only after acceptance"}},
        {"LinkedIn Ads", "marketing", false, {}, {HOME}, {}, {"Tracks after refusal"}},
        // Shown, never judged: the tag manager's container load and the consent platform itself,
        // and a vendor of neither advertising nor analytics.
        {"Google Tag Manager", "tag_managers", true, {HOME}, {}, {}, {}},
        {"OneTrust", "consent_management", true, {HOME}, {}, {}, {}},
        {"Optimizely", "optimization", false, {HOME}, {}, {}, {}},
    };
    // The count also catches a vendor that should not be there, which the loop over the expected
    // names would miss.
    EXPECT_EQ(report.vendors.size(), std::size(cases)) << Json(report).dump(1);
    for (const Case& c : cases) {
        const VendorRow* row = row_named(report, c.vendor);
        ASSERT_NE(row, nullptr) << c.vendor;
        EXPECT_EQ(row->category, c.category) << c.vendor;
        EXPECT_EQ(row->strictly_necessary, c.strictly_necessary) << c.vendor;
        // Turns a state in which the vendor was not seen into an empty list, so that it can be
        // compared with the table.
        const auto pages = [](const std::optional<Observation>& seen) {
            return seen ? seen->pages : std::vector<std::string>{};
        };
        EXPECT_EQ(pages(row->before_consent), c.before) << c.vendor;
        EXPECT_EQ(pages(row->after_refusal), c.refused) << c.vendor;
        EXPECT_EQ(pages(row->after_acceptance), c.accepted) << c.vendor;
        EXPECT_EQ(row->findings, c.findings) << c.vendor;
    }

    // Findings in vendor order, high for the two violations, nothing for compliance.
    ASSERT_EQ(report.findings.size(), 5u);
    EXPECT_EQ(report.findings[0].finding, "Tracks before consent");
    EXPECT_EQ(report.findings[0].vendor, "Meta Pixel");
    EXPECT_EQ(report.findings[0].severity, 8);
    EXPECT_EQ(report.findings[0].sample_request, META);
    // Looked up by its text, so this check does not depend on where the finding stands in the
    // list. The assertion after it must stop the test before the end iterator is read.
    const auto compliant = std::find_if(report.findings.begin(), report.findings.end(),
                                        [](const Finding& f) { return f.finding == "Loads only after acceptance"; });
    ASSERT_NE(compliant, report.findings.end());
    EXPECT_EQ(compliant->severity, 0);
    EXPECT_EQ(compliant->pages, (std::vector<std::string>{HOME, NEXT}));

    // The two runs and what their consent steps did.
    ASSERT_EQ(report.runs.size(), 2u);
    EXPECT_EQ(report.runs[0].action, Action::refuse);
    EXPECT_EQ(report.runs[0].pages[0].outcome, "refused");
    EXPECT_EQ(report.runs[1].pages[1].url, NEXT);
    EXPECT_TRUE(report.notices.empty());
    EXPECT_FALSE(report.user_agent_looks_like_bot);
}

TEST(ConsentReport, OneRunCannotShowComplianceAndABotSaysSoAtTheTop)
{
    ReportBuilder builder("shop.test", "Orvane-Governance-Bot/1.0 (Compliance-Audit; +https://app.orvane.example/bot)");
    // Only an accepting run is recorded, so nothing shows how the vendors behave after a refusal.
    builder.begin_run(Action::accept);
    builder.add_page(page(HOME, {entry(HOTJAR, "accepted"), entry(META, "not_given")}));
    const Report report = builder.build();
    ASSERT_NE(row_named(report, "Hotjar"), nullptr);
    // Hotjar was seen after acceptance only, but the finding for that needs a refusing run in
    // which it stayed away. Tracking before consent needs no second run, so Meta Pixel is still
    // reported.
    EXPECT_TRUE(row_named(report, "Hotjar")->findings.empty()) << "no refusal was tried";
    EXPECT_EQ(row_named(report, "Meta Pixel")->findings, std::vector<std::string>{"Tracks before consent"});
    EXPECT_EQ(report.notices,
              std::vector<std::string>{"the user agent looks like a bot: consent banners may be hidden"});

    const Json json = report;
    EXPECT_EQ(json.begin().key(), "notices") << "the warning comes first";
    EXPECT_TRUE(json["user_agent_looks_like_bot"].get<bool>());
    // A state without a sighting is written as null and not as an empty object, so readers of the
    // JSON have to test for it.
    EXPECT_TRUE(json["vendors"][0]["after_refusal"].is_null());
    EXPECT_EQ(json["vendors"][0]["after_acceptance"]["sample_request"], HOTJAR);
}

TEST(ConsentReport, RecordsOfAnyShapeLoseNothingElse)
{
    ReportBuilder builder("shop.test", BROWSER);
    // No run was begun here, yet the pages still end up in one run, as the count below shows.
    builder.add_page(Json("not a record"));
    // The record has an address but no readable requests: the page is counted and adds no vendor.
    builder.add_page(Json{{"url", HOME}, {"raw_requests", "not a list"}});
    // Of these four entries the bare number and the one whose address is a number are passed over.
    // The other two have a readable address and an unreadable state, so both vendors are kept.
    builder.add_page(
        page(NEXT, {Json(1), Json{{"url", 5}}, Json{{"url", META}, {"consent", 7}}, entry(HOTJAR, "odd")}));
    const Report report = builder.build();
    ASSERT_EQ(report.runs.size(), 1u);
    // The text is no page record and is left out; the other two records give the two pages.
    ASSERT_EQ(report.runs[0].pages.size(), 2u);
    // A state that cannot be read counts as no consent: never as a consent the visitor did not give.
    ASSERT_EQ(report.vendors.size(), 2u);
    EXPECT_TRUE(report.vendors[0].before_consent.has_value());
    EXPECT_TRUE(report.vendors[1].before_consent.has_value());
}

} // namespace
} // namespace orvane
