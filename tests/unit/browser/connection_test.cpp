#include "core/browser/browser_error.h"
#include "core/browser/connection.h"
#include "core/browser/session.h"
#include "fake_transport.h"
#include "support/async_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvane::test {
namespace {

using browser::BrowserError;
using browser::Connection;
using browser::ErrorKind;
using browser::Json;
using browser::Session;
using namespace std::chrono_literals;

/// The outcome of an awaited call: its value, or the error's kind and text.
struct Outcome {
    Json value;
    std::optional<ErrorKind> kind;
    std::string text;
};

template <typename Awaitable>
Outcome settle(Awaitable awaitable, std::chrono::milliseconds timeout = 5s)
{
    try {
        return {wait_for(as_task(std::move(awaitable)), timeout), std::nullopt, {}};
    } catch (const BrowserError& error) {
        return {nullptr, error.kind(), error.what()};
    }
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto owned = std::make_unique<FakeTransport>();
        transport = owned.get();
        connection = Connection::create(std::move(owned), 2000ms);
    }

    /// Announces an attached page target and returns its session.
    std::shared_ptr<Session> attach(const std::string& session_id, const std::string& target_id)
    {
        transport->inject({{"method", "Target.attachedToTarget"},
                           {"params",
                            {{"sessionId", session_id},
                             {"targetInfo", {{"targetId", target_id}, {"type", "page"}}},
                             {"waitingForDebugger", true}}}});
        return connection->session(session_id);
    }

    FakeTransport* transport = nullptr;
    std::shared_ptr<Connection> connection;
};

TEST_F(ConnectionTest, RepliesAreMatchedByIdWhateverTheirOrder)
{
    auto page = attach("S1", "T1");
    ASSERT_TRUE(page);
    auto first = connection->root()->call("Browser.getVersion");
    auto second = page->call("Runtime.evaluate", Json{{"expression", "1+1"}});
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_EQ(transport->sent[0]["method"], "Browser.getVersion");
    EXPECT_FALSE(transport->sent[0].contains("sessionId"));
    EXPECT_EQ(transport->sent[1]["sessionId"], "S1");
    EXPECT_EQ(transport->sent[1]["params"]["expression"], "1+1");

    transport->inject({{"id", transport->sent[1]["id"]}, {"sessionId", "S1"}, {"result", {{"value", 2}}}});
    transport->inject({{"id", transport->sent[0]["id"]}, {"result", {{"product", "Chrome/1"}}}});
    EXPECT_EQ(settle(second).value["value"], 2);
    EXPECT_EQ(settle(first).value["product"], "Chrome/1");
}

TEST_F(ConnectionTest, ErrorRepliesNameTheCommand)
{
    auto page = attach("S1", "T1");
    auto failing = page->call("Page.navigate");
    transport->inject({{"id", transport->sent.back()["id"]},
                       {"sessionId", "S1"},
                       {"error", {{"code", -32000}, {"message", "Cannot navigate"}, {"data", "bad url"}}}});
    const Outcome protocol = settle(failing);
    EXPECT_EQ(protocol.kind, ErrorKind::Protocol);
    EXPECT_EQ(protocol.text, "Page.navigate failed: Cannot navigate (bad url)");

    // Chromium's answer to calls on a session that no longer exists counts as a closed target.
    auto orphan = page->call("Runtime.evaluate");
    transport->inject({{"id", transport->sent.back()["id"]},
                       {"error", {{"code", -32001}, {"message", "Session with given id not found."}}}});
    const Outcome gone = settle(orphan);
    EXPECT_EQ(gone.kind, ErrorKind::TargetClosed);
    EXPECT_NE(gone.text.find("Target closed"), std::string::npos);
}

TEST_F(ConnectionTest, UnansweredCallsTimeOutAndLateRepliesAreIgnored)
{
    const auto started = std::chrono::steady_clock::now();
    auto call = connection->root()->call("Target.createTarget", Json::object(), 80ms);
    const Outcome outcome = settle(call);
    EXPECT_EQ(outcome.kind, ErrorKind::Timeout);
    EXPECT_EQ(outcome.text, "Timeout 80 ms exceeded waiting for Target.createTarget");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 80ms);

    transport->reply_last({{"targetId", "late"}});
    auto next = connection->root()->call("Browser.getVersion");
    transport->reply_last({{"product", "ok"}});
    EXPECT_EQ(settle(next).value["product"], "ok");
}

TEST_F(ConnectionTest, EventsReachTheirSessionsHandlersBeforeTheCallerResumes)
{
    auto page = attach("S1", "T1");
    std::vector<std::string> seen;
    page->on("Network.requestWillBeSent",
             [&seen](const Json& params) { seen.push_back(params["request"]["url"].get<std::string>()); });
    int browser_events = 0;
    connection->root()->on("Target.targetInfoChanged", [&browser_events](const Json&) { ++browser_events; });

    auto navigate = page->call("Page.navigate");
    const Json id = transport->sent.back()["id"];
    // An event of another session, a browser event, then this session's event and the reply.
    attach("S2", "T2");
    transport->inject(
        {{"method", "Network.requestWillBeSent"}, {"sessionId", "S2"}, {"params", {{"request", {{"url", "other"}}}}}});
    transport->inject({{"method", "Target.targetInfoChanged"}, {"params", Json::object()}});
    transport->inject({{"method", "Network.requestWillBeSent"},
                       {"sessionId", "S1"},
                       {"params", {{"request", {{"url", "https://a.test/"}}}}}});
    transport->inject({{"id", id}, {"sessionId", "S1"}, {"result", Json::object()}});
    transport->inject({{"method", "Network.requestWillBeSent"},
                       {"sessionId", "S1"},
                       {"params", {{"request", {{"url", "https://a.test/after"}}}}}});

    // Both events were handled when the message batch arrived; the caller resumes only afterwards.
    EXPECT_EQ(seen, (std::vector<std::string>{"https://a.test/", "https://a.test/after"}));
    EXPECT_FALSE(settle(navigate).kind);
    EXPECT_EQ(browser_events, 1);
}

TEST_F(ConnectionTest, HandlersMayUnsubscribeAndThrowWithoutDisturbingOthers)
{
    auto page = attach("S1", "T1");
    int once = 0;
    int always = 0;
    Session::SubscriptionId once_id = 0;
    once_id = page->on("Page.loadEventFired", [&](const Json&) {
        ++once;
        page->off(once_id);
    });
    page->on("Page.loadEventFired", [](const Json&) { throw std::runtime_error("handler bug"); });
    const auto always_id = page->on("Page.loadEventFired", [&always](const Json&) { ++always; });
    for (int i = 0; i < 3; ++i) {
        transport->inject({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", Json::object()}});
    }
    EXPECT_EQ(once, 1);
    EXPECT_EQ(always, 3);
    page->off(always_id);
    transport->inject({{"method", "Page.loadEventFired"}, {"sessionId", "S1"}, {"params", Json::object()}});
    EXPECT_EQ(always, 3);
}

TEST_F(ConnectionTest, ATargetGoingAwayFailsItsPendingCallsAtOnce)
{
    struct Case {
        const char* name;
        Json event;
    };
    const std::vector<Case> cases = {
        {"detached", {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}, {"targetId", "T"}}}}},
        {"destroyed", {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T"}}}}},
        {"crashed (browser)", {{"method", "Target.targetCrashed"}, {"params", {{"targetId", "T"}}}}},
        {"crashed (page)", {{"method", "Inspector.targetCrashed"}, {"sessionId", "S"}, {"params", Json::object()}}},
        {"inspector detached",
         {{"method", "Inspector.detached"}, {"sessionId", "S"}, {"params", {{"reason", "target_closed"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = attach("S", "T");
        ASSERT_TRUE(page);
        QString detached_with;
        page->on_detached([&detached_with](const QString& reason) { detached_with = reason; });
        auto call = page->call("Runtime.evaluate", Json::object(), 10s);
        auto wait = as_task(connection->wait_for_event("S", "Page.loadEventFired", {}, 10s));
        auto sleep = page->sleep(10s);
        transport->inject(c.event);

        const auto started = std::chrono::steady_clock::now();
        const Outcome outcome = settle(call);
        EXPECT_EQ(outcome.kind, ErrorKind::TargetClosed);
        EXPECT_NE(outcome.text.find("Runtime.evaluate failed: Target closed"), std::string::npos) << outcome.text;
        EXPECT_THROW(wait_for(std::move(wait)), BrowserError);
        EXPECT_THROW(wait_for(std::move(sleep)), BrowserError);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        EXPECT_TRUE(page->is_detached());
        EXPECT_FALSE(detached_with.isEmpty());
        EXPECT_EQ(connection->session("S"), nullptr);

        // Later calls fail without being sent.
        const auto sent_before = transport->sent.size();
        EXPECT_EQ(settle(page->call("Runtime.evaluate")).kind, ErrorKind::TargetClosed);
        EXPECT_EQ(transport->sent.size(), sent_before);
    }
}

TEST_F(ConnectionTest, ClosedPipeFailsEverythingAndLaterCallsFailImmediately)
{
    auto page = attach("S1", "T1");
    QString closed_reason;
    connection->on_closed([&closed_reason](const QString& reason) { closed_reason = reason; });
    auto browser_call = connection->root()->call("Browser.getVersion", Json::object(), 10s);
    auto page_call = page->call("Page.navigate", Json::object(), 10s);
    auto sleep = page->sleep(10s);
    transport->peer_close();

    EXPECT_EQ(settle(browser_call).text, "Browser.getVersion failed: Target closed (browser has disconnected)");
    EXPECT_EQ(settle(page_call).kind, ErrorKind::TargetClosed);
    EXPECT_THROW(wait_for(std::move(sleep)), BrowserError);
    EXPECT_EQ(closed_reason, QStringLiteral("browser has disconnected"));
    EXPECT_TRUE(page->is_detached());
    EXPECT_EQ(settle(connection->root()->call("Browser.getVersion")).kind, ErrorKind::TargetClosed);
    connection->close(QStringLiteral("again")); // idempotent
}

TEST_F(ConnectionTest, WaitsMatchThePredicateAndTimeOut)
{
    auto page = attach("S1", "T1");
    auto wait = page->wait_for_event(
        "Page.lifecycleEvent", [](const Json& params) { return params.value("loaderId", std::string()) == "L2"; });
    for (const char* loader : {"L1", "L2"}) {
        transport->inject({{"method", "Page.lifecycleEvent"},
                           {"sessionId", "S1"},
                           {"params", {{"name", "DOMContentLoaded"}, {"loaderId", loader}}}});
    }
    EXPECT_EQ(wait_for(std::move(wait))["loaderId"], "L2");

    try {
        wait_for(page->wait_for_event("Page.loadEventFired", {}, 60ms));
        FAIL() << "expected a timeout";
    } catch (const BrowserError& error) {
        EXPECT_EQ(error.kind(), ErrorKind::Timeout);
        EXPECT_STREQ(error.what(), "Timeout 60 ms exceeded waiting for event Page.loadEventFired");
    }

    const auto started = std::chrono::steady_clock::now();
    wait_for(page->sleep(120ms));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 120ms);
}

TEST_F(ConnectionTest, DetachSendsTheCommandAndFailsPendingCalls)
{
    auto page = attach("S1", "T1");
    auto pending = page->call("Runtime.evaluate", Json::object(), 10s);
    auto detach = page->detach();
    EXPECT_EQ(settle(pending).kind, ErrorKind::TargetClosed);
    EXPECT_EQ(transport->sent.back()["method"], "Target.detachFromTarget");
    EXPECT_EQ(transport->sent.back()["params"]["sessionId"], "S1");
    transport->reply_last(Json::object());
    wait_for(std::move(detach));
    const auto sent = transport->sent.size();
    wait_for(page->detach());
    EXPECT_EQ(transport->sent.size(), sent);
}

TEST_F(ConnectionTest, MalformedMessagesAreIgnored)
{
    auto call = connection->root()->call("Browser.getVersion");
    transport->inject_raw("{not json");
    transport->inject_raw("[1, 2, 3]");
    transport->inject_raw(R"({"method": 5})");
    transport->inject_raw(R"({"id": "x"})");
    transport->reply_last({{"product", "still fine"}});
    EXPECT_EQ(settle(call).value["product"], "still fine");
}

TEST_F(ConnectionTest, LoneSurrogateEscapesBecomeReplacementCharactersAndTheMessageIsHandled)
{
    // Chromium escapes a string unit by unit: half an emoji arrives as an unpaired surrogate escape.
    struct Case {
        const char* name;
        const char* escaped; // as written inside the JSON string
        const char* text;    // the UTF-8 text the handler must see
    };
    const Case cases[] = {
        {"lone high at the end", R"(clip\ud83d)", "clip\xEF\xBF\xBD"},
        {"lone low at the start", R"(\udc00tail)", "\xEF\xBF\xBDtail"},
        {"lone high before another escape", R"(\ud83d\n\"x\")", "\xEF\xBF\xBD\n\"x\""},
        {"lone high before a plain \\u escape", R"(\ud83d\u0041)", "\xEF\xBF\xBD\x41"},
        {"upper-case hex digits", R"(\uD83Dz)", "\xEF\xBF\xBDz"},
        {"low before high", R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high, then a whole pair", R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"a whole pair stays a pair", R"(a\ud83d\ude00b)", "a\xF0\x9F\x98\x80\x62"},
        {"escaped backslash before u is text", R"(\\ud83d)", "\\ud83d"},
        {"escaped backslash, then a lone high", R"(\\\ud83d)", "\\\xEF\xBF\xBD"},
        {"two escaped backslashes before u", R"(\\\\udc00)", "\\\\udc00"},
    };
    auto page = attach("S1", "T1");
    std::vector<std::string> texts;
    page->on("Runtime.consoleAPICalled",
             [&texts](const Json& params) { texts.push_back(params["args"][0]["value"].get<std::string>()); });
    std::vector<QString> warnings;
    auto logged = std::make_unique<FakeTransport>();
    FakeTransport* logged_transport = logged.get();
    auto logging = Connection::create(std::move(logged), 2000ms, [&warnings](LogLevel level, const QString& text) {
        if (level == LogLevel::Warning) {
            warnings.push_back(text);
        }
    });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string escaped = c.escaped;
        // An event: its handler sees the text.
        texts.clear();
        transport->inject_raw(QByteArray::fromStdString(
            R"({"method":"Runtime.consoleAPICalled","sessionId":"S1","params":{"args":[{"type":"string","value":")" +
            escaped + R"("}]}})"));
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.text);

        // The reply a page waits for (the page-auditor's answer): it settles the call, also when
        // the text is a member name, and nothing is logged as malformed.
        auto evaluation = logging->root()->call("Runtime.evaluate");
        const std::string id = logged_transport->sent.back()["id"].dump();
        logged_transport->inject_raw(QByteArray::fromStdString(R"({"id":)" + id + R"(,"result":{"result":{"value":{")" +
                                                               escaped + R"(":")" + escaped + R"("}}}})"));
        const Outcome outcome = settle(evaluation, 1s);
        ASSERT_FALSE(outcome.kind) << outcome.text;
        EXPECT_EQ(outcome.value["result"]["value"], Json::object({{c.text, c.text}}));
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front().toStdString();
}

TEST_F(ConnectionTest, DroppingTheConnectionFailsWhatIsPending)
{
    auto call = connection->root()->call("Browser.getVersion", Json::object(), 10s);
    connection.reset();
    EXPECT_EQ(settle(call).kind, ErrorKind::TargetClosed);
}

} // namespace
} // namespace orvane::test
