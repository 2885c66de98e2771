// Consent actions from the settings, the bot test on user agents, the consent in force at a moment
// of a browser context, and how each captured request is told the consent it was sent under.

#include "core/consent/consent.h"
#include "core/crawl/page_capture.h"
#include "core/settings_manager.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;
using consent::Action;
using consent::State;

TEST(ConsentSettings, TheActionFollowsAutoAcceptThenTheConsentAction)
{
    struct Case {
        Json saved;
        Action expected;
    };
    const Case cases[] = {
        {Json::object(), Action::accept},
        {Json{{"consent_action", "refuse"}}, Action::refuse},
        {Json{{"consent_action", "none"}}, Action::none},
        // Auto-accept off touches nothing, whatever the action says.
        {Json{{"bypass_consent", false}, {"consent_action", "refuse"}}, Action::none},
        {Json{{"bypass_consent", true}, {"consent_action", "refuse"}}, Action::refuse},
        // A text the program never writes, or no text at all: the default.
        {Json{{"consent_action", "Refuse"}}, Action::accept},
        {Json{{"consent_action", 3}}, Action::accept},
    };
    for (const Case& c : cases) {
        test::IsolatedProfile profile;
        if (!c.saved.empty()) {
            SettingsManager::get_instance().save(c.saved);
        }
        EXPECT_EQ(consent::action_from_settings(), c.expected) << c.saved.dump();
    }
}

TEST(ConsentSettings, UserAgentsThatNameABot)
{
    const std::pair<const char*, bool> cases[] = {
        {"Orvane-Governance-Bot/1.0 (Compliance-Audit; +https://app.orvane.example/bot)", true},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", true},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/156.0.0.0 "
         "Safari/537.36",
         true},
        {"my-crawler/2.0", true},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/123.0.0.0", false},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) Safari/605.1.15", false},
        {"", false},
    };
    for (const auto& [user_agent, bot] : cases) {
        EXPECT_EQ(consent::user_agent_looks_like_bot(user_agent), bot) << user_agent;
    }
}

TEST(ConsentLedger, TheStateInForceIsTheLatestDecisionAtOrBeforeTheMoment)
{
    consent::Ledger ledger;
    EXPECT_EQ(ledger.state_at(100.0), State::not_given);
    // Pages side by side report their clicks out of order.
    ledger.record(State::accepted, 20.0);
    ledger.record(State::accepted, 10.0);
    const std::pair<double, State> cases[] = {
        {9.999, State::not_given}, {10.0, State::accepted}, {15.0, State::accepted}, {1e9, State::accepted}};
    for (const auto& [moment, state] : cases) {
        EXPECT_EQ(ledger.state_at(moment), state) << moment;
    }
}

TEST(ConsentLedger, CapturedRequestsCarryTheConsentInForceWhenTheyWereSent)
{
    auto ledger = std::make_shared<consent::Ledger>();
    CaptureState capture("page");
    capture.set_consent_ledger(ledger);
    capture.add_child("frame", "iframe", "F", "https://partner.example/f.html", "page");
    capture.add_child("worker", "worker", "W", "https://shop.example/w.js", "page");
    const auto sent = [&capture](const char* session, const char* url, double timestamp) {
        capture.on_request(session, Json{{"request", Json{{"url", url}}}, {"timestamp", timestamp}}, url, "script",
                           true);
    };
    // Arrival order is not sending order: the worker's early request arrives last.
    sent("page", "https://a.example/before.js", 99.5);
    sent("frame", "https://b.example/frame-after.js", 100.5);
    sent("page", "https://a.example/after.js", 101.0);
    sent("worker", "https://c.example/worker-before.js", 99.9);
    ledger->record(State::refused, 100.0);

    const Json entries = capture.entries_json();
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<const char*, const char*> expected[] = {{"https://a.example/before.js", "not_given"},
                                                            {"https://b.example/frame-after.js", "refused"},
                                                            {"https://a.example/after.js", "refused"},
                                                            {"https://c.example/worker-before.js", "not_given"}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["url"], expected[i].first);
        EXPECT_EQ(entries[i]["consent"], expected[i].second) << entries[i].dump();
    }

    // Without a ledger (a capture of its own) nothing was consented to.
    CaptureState alone("page");
    alone.on_request("page", Json{{"request", Json{{"url", "https://a.example/x.js"}}}, {"timestamp", 1.0}},
                     "https://a.example/x.js", "script", true);
    EXPECT_EQ(alone.entries_json()[0]["consent"], "not_given");
}

} // namespace
} // namespace orvane
