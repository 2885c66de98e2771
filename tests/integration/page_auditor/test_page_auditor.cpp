// The page-auditor script in real Chromium: fixture pages served on loopback (vendor hosts mapped
// there too) load a small harness that evaluates the script exactly as the crawler wraps it and
// writes the result on the root element; a DOM dump of the page carries it back.

#include "support/test_support.h"

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every host name resolves to the same loopback server, so the Host header alone tells requests
// apart; this name selects the top of the fixture folder.
constexpr const char* SITE_HOST = "shop.auditor.test";
constexpr const char* CHROMIUM = "/usr/lib/chromium/chromium";

fs::path auditor_script()
{
    // Read from the source tree at each request, so a run tests the script as it stands there and
    // the fixtures need no copy of it.
    return fs::path(ORVANE_SOURCE_DIR) / "src/core/crawl/page_auditor.js";
}

// Serves the fixture folder for the site host, vendor/<host>/<path> for every other host name,
// and the auditor script itself at a reserved path.
class FixtureServer {
public:
    // The port is bound before the thread starts, so port() is settled once the constructor
    // returns. root_ and the catch-all handler are set up first because serve() runs on the
    // server's threads and reads root_ without a lock.
    FixtureServer()
    {
        root_ = orvane::test::fixture_path("page_auditor");
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~FixtureServer()
    {
        // stop() makes listen_after_bind() return, which lets join() finish. Destroying a
        // std::thread that is still joinable would end the test program.
        server_.stop();
        thread_.join();
    }
    // The handler and the listening thread both hold this, so the object must stay at one address.
    FixtureServer(const FixtureServer&) = delete;
    FixtureServer& operator=(const FixtureServer&) = delete;

    int port() const { return port_; }

private:
    // Turns host and path into one file name: Host "cdn.example:8123" with path "/a/b.js" becomes
    // vendor/cdn.example/a/b.js under root_. The query is not part of req.path, so
    // consent.html?cmp=tcf still finds consent.html.
    void serve(const httplib::Request& req, httplib::Response& res) const
    {
        std::string host = req.get_header_value("Host");
        host = host.substr(0, host.find(':'));
        const std::string& path = req.path;
        // Both values become parts of a file path, so a path containing ".." or a host containing
        // a slash is refused before anything is joined.
        if (path.find("..") != std::string::npos || host.find('/') != std::string::npos || host.empty()) {
            res.status = 400;
            return;
        }
        // Each substr(1) drops the leading slash. With fs::path an absolute right-hand side
        // replaces the left one, so keeping the slash would lose root_.
        fs::path file;
        if (path == "/__page_auditor.js")
            file = auditor_script();
        else if (host == SITE_HOST)
            file = root_ / path.substr(1);
        else
            file = root_ / "vendor" / host / path.substr(1);
        // Directories count as missing too: "/" resolves to the fixture folder itself and gets a
        // 404.
        if (!fs::is_regular_file(file)) {
            res.status = 404;
            return;
        }
        const bool html = file.extension() == ".html";
        res.set_content(orvane::test::read_text(file), html ? "text/html; charset=utf-8" : "text/javascript");
    }

    fs::path root_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// What audit() hands to a test. Tests first assert that result is an object, which fails for null
// and for undecodable JSON alike, and print error as the explanation.
struct AuditRun {
    json result;       // the auditor's result, null when none came back
    json probe;        // the page's own report on itself after the audit, when it offers one
    std::string error; // harness error or why nothing came back
    // Length of the decoded JSON text, not of the base64 around it; the size limits in the tests
    // apply to this.
    std::size_t result_bytes = 0;
};

// The value of an attribute the harness wrote (base64 or plain text without quotes).
std::string attribute(const std::string& dom, const std::string& name)
{
    // The leading space keeps the name from matching the tail of a longer attribute name. The
    // first match in the dump is taken, and a missing attribute reads the same as an empty one.
    const std::string open = " " + name + "=\"";
    const std::size_t start = dom.find(open);
    if (start == std::string::npos)
        return {};
    const std::size_t begin = start + open.size();
    const std::size_t end = dom.find('"', begin);
    return end == std::string::npos ? std::string() : dom.substr(begin, end - begin);
}

json decode_json(const std::string& base64)
{
    // With exceptions turned off, malformed text comes back as a discarded value, for which
    // is_object() is false, so a damaged result becomes a failed assertion rather than a throw.
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(base64));
    return json::parse(raw.toStdString(), nullptr, false);
}

// Every member the system reads, with the type it is read as (absent members are allowed where
// readers default them; present ones must have the right shape).
void expect_contract(const json& r, const std::string& page_url)
{
    // A fatal ASSERT leaves only this function: audit() still returns the run and the test goes
    // on, already marked as failed.
    ASSERT_TRUE(r.is_object()) << r.dump();
    ASSERT_TRUE(r.contains("events") && r["events"].is_array());
    for (const json& e : r["events"]) {
        ASSERT_TRUE(e.is_object());
        EXPECT_TRUE(e["type"].is_string() && !e["type"].get<std::string>().empty()) << e.dump();
        EXPECT_EQ(e.value("page_url", ""), page_url);
        EXPECT_TRUE(e["name"].is_string());
        EXPECT_TRUE(e["event"].is_string());
        EXPECT_TRUE(e["vendor"].is_string());
        EXPECT_TRUE(e["data"].is_object()) << e.dump();
    }
    // at() throws when a member is missing and GoogleTest reports that as a failure, so members
    // read this way are mandatory.
    const json& consent = r.at("consent");
    ASSERT_TRUE(consent.is_object());
    EXPECT_TRUE(consent.at("detected").is_boolean());
    EXPECT_TRUE(consent.at("provider").is_null() || consent.at("provider").is_string());
    EXPECT_EQ(consent.at("detected").get<bool>(), consent.at("provider").is_string());
    EXPECT_EQ(consent.value("page_url", ""), page_url);

    const json& dl = r.at("data_layers");
    for (const char* flag : {"has_datalayer", "gtm", "tealium", "digitalData"})
        EXPECT_TRUE(dl.at(flag).is_boolean()) << flag;
    const std::string type = dl.at("detected_type").get<std::string>();
    EXPECT_TRUE(type == "Unknown" || type == "GTM dataLayer" || type == "Tealium utag.data" ||
                type == "Adobe digitalData")
        << type;
    // Only has_datalayer is tied to the type. The gtm flag may be false while the type is "GTM
    // dataLayer", as happens when dataLayer is a plain object.
    EXPECT_EQ(dl.at("has_datalayer").get<bool>(), type != "Unknown");
    EXPECT_TRUE(!dl.contains("tealium_data") || dl["tealium_data"].is_object());

    const json& tm = r.at("tag_managers");
    ASSERT_TRUE(tm.is_object());
    // A kind is listed only when something was found for it, so an empty array breaks the
    // contract; a page without tag managers gives an empty object.
    for (const auto& [kind, items] : tm.items()) {
        ASSERT_TRUE(items.is_array() && !items.empty()) << kind;
        for (const json& item : items) {
            if (kind == "gtm") {
                EXPECT_TRUE(std::regex_match(item.at("id").get<std::string>(), std::regex("GTM-[A-Z0-9]+")));
            } else if (kind == "tealium") {
                // Two shapes are accepted: a string that mentions tealium, or an object with
                // separate account and profile strings.
                EXPECT_TRUE(item.is_string() ? item.get<std::string>().find("tealium") != std::string::npos
                                             : item.at("account").is_string() && item.at("profile").is_string());
            } else {
                EXPECT_TRUE(item.is_string()) << kind;
            }
        }
    }
    const json& analytics = r.at("analytics");
    ASSERT_TRUE(analytics.is_object());
    for (const auto& [key, items] : analytics.items()) {
        EXPECT_TRUE(std::regex_match(key, std::regex("[a-z0-9_]+"))) << key;
        ASSERT_TRUE(items.is_array() && !items.empty()) << key;
        for (const json& item : items)
            EXPECT_TRUE(item.at("id").is_string() && !item.at("id").get<std::string>().empty()) << key;
    }
}

class PageAuditorTest : public ::testing::Test {
protected:
    // One server serves the whole suite, while each audit() starts its own Chromium with an empty
    // profile, so cookies and storage do not pass from one run to the next.
    static void SetUpTestSuite() { server_ = std::make_unique<FixtureServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running, so a machine without Chromium
        // reports skipped tests rather than failed ones.
        if (!fs::exists(CHROMIUM))
            GTEST_SKIP() << "Chromium is not installed at " << CHROMIUM;
        ASSERT_GT(server_->port(), 0);
    }

    // Loads http://shop.auditor.test/<page> in a fresh headless Chromium and returns what the
    // harness wrote, having checked it against the result contract. Chromium runs in its own process group, which is
    // killed afterwards whatever happened, and its profile folder goes with the temporary directory.
    static AuditRun audit(const std::string& page)
    {
        AuditRun run;
        // Declared before the process and therefore destroyed after it, so the folder is removed
        // once the QProcess is gone.
        QTemporaryDir profile;
        // The resolver rule sends every host name to the fixture server's address and port, which
        // is why the URL needs no port and page_url shows none. The virtual time budget lets page
        // timers run on a fast-forwarded clock, up to 5,000 ms, before --dump-dom prints the
        // document to standard output.
        QStringList args{QStringLiteral("--headless=new"),
                         QStringLiteral("--disable-gpu"),
                         QStringLiteral("--no-first-run"),
                         QStringLiteral("--no-default-browser-check"),
                         QStringLiteral("--disable-background-networking"),
                         QStringLiteral("--disable-component-update"),
                         QStringLiteral("--disable-sync"),
                         QStringLiteral("--disable-quic"),
                         QStringLiteral("--disable-dev-shm-usage"),
                         QStringLiteral("--mute-audio"),
                         QStringLiteral("--password-store=basic"),
                         QStringLiteral("--log-level=3"),
                         QStringLiteral("--user-data-dir=") + profile.path(),
                         QStringLiteral("--host-resolver-rules=MAP * 127.0.0.1:%1").arg(server_->port()),
                         QStringLiteral("--virtual-time-budget=5000"),
                         QStringLiteral("--dump-dom"),
                         QStringLiteral("http://%1/%2").arg(QLatin1String(SITE_HOST), QString::fromStdString(page))};
        // Chromium refuses to start as root while its sandbox is on, as when tests run in a
        // container.
        if (::geteuid() == 0)
            args.prepend(QStringLiteral("--no-sandbox"));

        QProcess chromium;
        chromium.setProgram(QString::fromLatin1(CHROMIUM));
        chromium.setArguments(args);
        chromium.setStandardErrorFile(QProcess::nullDevice());
        // Runs in the child before Chromium is executed. setsid() makes it the leader of a new
        // group whose id equals its process id, so the helpers it starts can be signalled
        // together.
        chromium.setChildProcessModifier([] { ::setsid(); });
        chromium.start();
        // Leaving here is essential: a process that did not start has id 0, and kill() on 0 would
        // hit the test program's own group.
        if (!chromium.waitForStarted(10000)) {
            run.error = "Chromium did not start";
            return run;
        }
        // Taken while the process runs, because processId() gives 0 once it has finished. The
        // negated value passed to kill() addresses the whole group.
        const qint64 group = chromium.processId();
        const bool finished = chromium.waitForFinished(90000);
        ::kill(static_cast<pid_t>(-group), SIGKILL);
        // After a timeout the killed process still has to be collected before its QProcess is
        // destroyed.
        if (!finished)
            chromium.waitForFinished(5000);

        const std::string dom = chromium.readAllStandardOutput().toStdString();
        if (!finished) {
            run.error = "Chromium did not finish the page within 90 s";
            return run;
        }
        // The harness's own message wins; the fallback text below is used only when it wrote
        // neither a result nor an error. The size in that text tells an empty dump from a page
        // whose harness left nothing.
        run.error = attribute(dom, "data-orvane-error");
        const std::string encoded = attribute(dom, "data-orvane-audit");
        if (encoded.empty()) {
            if (run.error.empty())
                run.error = "no result in the dumped page (" + std::to_string(dom.size()) + " bytes)";
            return run;
        }
        run.result_bytes = QByteArray::fromBase64(QByteArray::fromStdString(encoded)).size();
        run.result = decode_json(encoded);
        const std::string probe = attribute(dom, "data-orvane-probe");
        if (!probe.empty())
            run.probe = decode_json(probe);
        // The query belongs to the expected page_url, so consent.html?cmp=tcf must be reported in
        // full.
        if (run.result.is_object())
            expect_contract(run.result, url_of(page));
        return run;
    }

    static std::string url_of(const std::string& page) { return std::string("http://") + SITE_HOST + "/" + page; }

private:
    // Static because SetUpTestSuite() and audit() are static as well.
    static std::unique_ptr<FixtureServer> server_;
};

std::unique_ptr<FixtureServer> PageAuditorTest::server_;

std::vector<std::string> member_list(const json& events, const char* member)
{
    std::vector<std::string> out;
    // Order is kept and an event without the member gives an empty string, so lists taken for
    // different members line up index by index.
    for (const json& e : events)
        out.push_back(e.value(member, ""));
    return out;
}

TEST_F(PageAuditorTest, GtmDataLayerContainerAndGoogleTag)
{
    const AuditRun run = audit("gtm.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    const json& r = run.result;

    // gtag's 'js' and 'config' commands and the { ecommerce: null } reset are not events; the
    // container's own DOM-ready and load events are. Names stay as pushed; e-commerce events whose
    // names do not say so are typed "ecommerce:<name>".
    EXPECT_EQ(member_list(r["events"], "name"), (std::vector<std::string>{"page_view", "view_item", "gtm.js", "sign_up",
                                                                          "purchase", "gtm.dom", "gtm.load"}));
    EXPECT_EQ(member_list(r["events"], "type"),
              (std::vector<std::string>{"page_view", "ecommerce:view_item", "gtm.js", "sign_up", "purchase", "gtm.dom",
                                        "gtm.load"}));
    // Index 1 follows from the order checked above. The event's name is reported in its own
    // members, so data must not repeat it.
    const json& view_item = r["events"][1];
    EXPECT_EQ(view_item["vendor"], "Google Tag Manager");
    EXPECT_FALSE(view_item["data"].contains("event"));
    EXPECT_EQ(view_item["data"]["ecommerce"]["items"][0]["item_id"], "TRX-42");
    EXPECT_EQ(r["events"][3]["vendor"], "Google Tag");
    // The nested braces build the object {"method": "newsletter"}: nlohmann reads a list of pairs
    // that start with a string as members.
    EXPECT_EQ(r["events"][3]["data"], json({{"method", "newsletter"}}));

    EXPECT_EQ(r["data_layers"]["gtm"], true);
    EXPECT_EQ(r["data_layers"]["detected_type"], "GTM dataLayer");
    EXPECT_EQ(r["tag_managers"], json::parse(R"({"gtm": [{"id": "GTM-TEST123"}]})"));
    EXPECT_EQ(r["analytics"], json::parse(R"({"google_analytics_4": [{"id": "G-TEST12345"}]})"));
    EXPECT_EQ(r["consent"]["detected"], false);
}

TEST_F(PageAuditorTest, TealiumUtagDataAndConsentPrompt)
{
    const AuditRun run = audit("tealium.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    const json& r = run.result;

    const json& dl = r["data_layers"];
    EXPECT_EQ(dl["tealium"], true);
    EXPECT_EQ(dl["gtm"], false);
    EXPECT_EQ(dl["detected_type"], "Tealium utag.data");
    const json& td = dl["tealium_data"];
    EXPECT_EQ(td["tealium_event"], "product_view");
    // Names such as ut.event and dom.title are flat keys that contain a dot, not paths into nested
    // objects.
    EXPECT_EQ(td["ut.event"], "view");
    EXPECT_EQ(td["page_name"], "Summit Jacket");
    EXPECT_EQ(td["dom.title"], "Summit Jacket");
    EXPECT_EQ(td["product_id"], json::array({"SJ-7"}));
    // rfind() with position 0 tests for a prefix: "cp.x" gives 0 and fails, while "tcp.x" gives
    // npos and passes.
    for (const auto& [key, value] : td.items())
        EXPECT_NE(key.rfind("cp.", 0), 0u) << "cookie values stay in the page: " << key;

    ASSERT_EQ(r["events"].size(), 1u);
    EXPECT_EQ(r["events"][0]["vendor"], "Tealium iQ");
    EXPECT_EQ(r["events"][0]["name"], "product_view");
    EXPECT_EQ(r["events"][0]["type"], "ecommerce:product_view");

    EXPECT_EQ(r["tag_managers"], json::parse(R"({"tealium": [{"account": "acme", "profile": "main"}]})"));
    EXPECT_EQ(r["consent"]["provider"], "Tealium Consent Manager");
}

TEST_F(PageAuditorTest, AdobeDigitalDataClientDataLayerAndLaunch)
{
    const AuditRun run = audit("adobe.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    const json& r = run.result;

    EXPECT_EQ(r["data_layers"]["digitalData"], true);
    EXPECT_EQ(r["data_layers"]["gtm"], false);
    EXPECT_EQ(r["data_layers"]["detected_type"], "Adobe digitalData");
    // Pushes without an event name (state) and callbacks are not events.
    EXPECT_EQ(member_list(r["events"], "name"), (std::vector<std::string>{"Page Load", "Product View", "page loaded"}));
    EXPECT_EQ(member_list(r["events"], "vendor"),
              (std::vector<std::string>{"Adobe", "Adobe", "Adobe Client Data Layer"}));
    // The Launch library is recorded as host and path without a scheme, in a plain string where
    // gtm uses objects with an id.
    EXPECT_EQ(r["tag_managers"]["adobe_launch"],
              json::array({"assets.adobedtm.com/a1b2c3d4e5f6/7a8b9c0d1e2f/launch-0123456789ab.min.js"}));
    EXPECT_EQ(r["analytics"]["adobe_analytics"], json::parse(R"([{"id": "acmeprod"}])"));
}

TEST_F(PageAuditorTest, ConsentPlatformsBySignal)
{
    // The server ignores the query, so one fixture page serves all signals. Having json as the
    // second type lets the last case expect null. Each entry costs a Chromium start.
    const std::vector<std::pair<std::string, json>> cases = {
        {"onetrust-global", "OneTrust"},
        {"onetrust-cookie", "OneTrust"},
        {"cookiebot", "Cookiebot"},
        {"didomi", "Didomi"},
        {"usercentrics", "Usercentrics"},
        {"trustarc", "TrustArc"},
        {"quantcast", "Quantcast Choice"},
        {"osano", "Osano"},
        {"sourcepoint", "Sourcepoint"},
        {"tcf", "IAB TCF CMP"},
        {"none", nullptr},
    };
    for (const auto& [signal, provider] : cases) {
        SCOPED_TRACE(signal);
        const std::string page = "consent.html?cmp=" + signal;
        const AuditRun run = audit(page);
        // Being fatal, this ends the loop, so later signals are not tried after a run without a
        // result.
        ASSERT_TRUE(run.result.is_object()) << run.error;
        EXPECT_EQ(run.result["consent"]["provider"], provider);
        EXPECT_EQ(run.result["consent"]["detected"], !provider.is_null());
    }
}

TEST_F(PageAuditorTest, PageWithoutAnyTagGivesTheEmptyShapes)
{
    const AuditRun run = audit("no_datalayer.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    // Comparing the whole value also rejects extra members, so a new field in the result needs an
    // entry here. tealium_data is absent rather than null.
    const json expected = {
        {"events", json::array()},
        {"consent", {{"detected", false}, {"provider", nullptr}, {"page_url", url_of("no_datalayer.html")}}},
        {"data_layers",
         {{"has_datalayer", false},
          {"gtm", false},
          {"tealium", false},
          {"digitalData", false},
          {"detected_type", "Unknown"},
          {"type", "Unknown"}}},
        {"tag_managers", json::object()},
        {"analytics", json::object()},
    };
    EXPECT_EQ(run.result, expected);
}

TEST_F(PageAuditorTest, DataLayerThatIsNotAnArrayAndRenamedDataLayer)
{
    const AuditRun object_run = audit("datalayer_variants.html?case=object");
    ASSERT_TRUE(object_run.result.is_object()) << object_run.error;
    // A dataLayer that is not an array is reported as present and typed, but it does not set the
    // gtm flag and yields no events.
    EXPECT_EQ(object_run.result["data_layers"]["has_datalayer"], true);
    EXPECT_EQ(object_run.result["data_layers"]["gtm"], false);
    EXPECT_EQ(object_run.result["data_layers"]["detected_type"], "GTM dataLayer");
    EXPECT_TRUE(object_run.result["events"].empty());

    const AuditRun renamed = audit("datalayer_variants.html?case=renamed");
    ASSERT_TRUE(renamed.result.is_object()) << renamed.error;
    EXPECT_EQ(renamed.result["data_layers"]["gtm"], true);
    EXPECT_EQ(member_list(renamed.result["events"], "name"),
              (std::vector<std::string>{"page_view", "gtm.dom", "gtm.load"}));
    EXPECT_EQ(renamed.result["tag_managers"]["gtm"], json::parse(R"([{"id": "GTM-RENAMED1"}])"));
}

TEST_F(PageAuditorTest, HostilePageNeitherBreaksTheAuditNorIsChangedByIt)
{
    const AuditRun run = audit("hostile.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    const json& r = run.result;
    // The limit is 262,144 bytes. Capping the entries would not ensure it alone, as one entry can
    // be huge; the string and member limits checked below do their share.
    EXPECT_LT(run.result_bytes, 256u * 1024u);

    // Array.isArray, Array.prototype, Object.keys and JSON replaced by throwing functions: the
    // data layer is still recognised and read, capped at 250 of its 100,010 entries.
    EXPECT_EQ(r["data_layers"]["gtm"], true);
    const json& events = r["events"];
    ASSERT_EQ(events.size(), 250u);
    EXPECT_EQ(events[0]["name"], "page_view");
    EXPECT_EQ(events[0]["data"], json({{"page_name", "Hostile"}}));

    // Gives a copy of the first match's data, or null when the name is absent. Looking up "self"
    // in that null yields null again, so the comparison fails.
    auto find = [&](const std::string& name) {
        for (const json& e : events)
            if (e["name"] == name)
                return e["data"];
        return json();
    };
    EXPECT_EQ(find("cyclic")["self"], "[circular]");
    // The placeholder shows that the property was noticed without being called, which getterRan in
    // the probe confirms from the page's side.
    EXPECT_EQ(find("getters"), json({{"boom", "[getter]"}, {"sideEffect", "[getter]"}}));
    EXPECT_LE(find("huge_string")["blob"].get<std::string>().size(), 500u);
    EXPECT_EQ(find("wide")["wide"]["_truncated"], true);
    // At most fifty members plus the _truncated marker make 51.
    EXPECT_LE(find("wide")["wide"].size(), 51u);
    const json odd = find("odd_values");
    EXPECT_EQ(odd["big"], "10");
    // JSON has no NaN, so it arrives as text; the node and the window arrive as their type names
    // in brackets.
    EXPECT_EQ(odd["nan"], "NaN");
    EXPECT_EQ(odd["node"], "[HTMLBodyElement]");
    EXPECT_EQ(odd["win"], "[Window]");
    EXPECT_EQ(odd["list"].size(), 51u);
    EXPECT_EQ(find("proto_key")["__proto__"], json({{"polluted", true}}));
    // An entry whose every access throws (a Proxy) is skipped; a 10,000-character name is cut.
    EXPECT_EQ(events[8]["name"].get<std::string>().size(), 200u);

    // Page-side effects: no getter ran, no prototype setter ran, nothing was pushed or polluted.
    EXPECT_EQ(run.probe,
              json({{"getterRan", false}, {"setterRan", false}, {"polluted", false}, {"layerLength", 100010}}));
}

TEST_F(PageAuditorTest, HugeDomIsAuditedWithBoundedResult)
{
    const AuditRun run = audit("huge_dom.html");
    ASSERT_TRUE(run.result.is_object()) << run.error;
    const json& r = run.result;
    EXPECT_LT(run.result_bytes, 256u * 1024u);
    // The cap of 250 events holds here too, and it does not stop the search for tags in the rest
    // of the document.
    EXPECT_EQ(r["events"].size(), 250u);
    EXPECT_EQ(r["tag_managers"]["gtm"], json::parse(R"([{"id": "GTM-HUGE01"}])"));
    // The last of 3,000 script elements is still looked at.
    EXPECT_EQ(r["analytics"]["hotjar"], json::parse(R"([{"id": "3500001"}])"));
}

} // namespace
