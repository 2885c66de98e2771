// The organisation and site directory and the audit upload against the Cloud Firestore emulator, with
// real ID tokens of the Authentication emulator; failures of the service from a fault server of ours.
#include "auth_test_support.h"
#include "workspace_seed.h"

#include "core/cloud/org_service.h"

#include <QThread>

#include <QCoro/QCoroTask>

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Drives OrgService through real sign-ins. A test seeds organisations, members, sites and
// assignments, commits them, signs in, and then compares the returned lists with requests_sent()
// to tell a cached answer from a fresh read. Tests of failures and races point the Firestore
// address at a FaultServer instead, while the Authentication emulator stays in use.
class OrgServiceTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        start_with_empty_workspace(EMAIL, uid);
        // A skip raised in the calls above does not end this function by itself. Without this
        // return, a skipped run would go on to the uid check and fail there.
        if (IsSkipped()) {
            return;
        }
        ASSERT_FALSE(uid.empty());
        use_firestore(SharedPeers::firestore().base());
    }

    void TearDown() override
    {
        // OrgService is reached through instance(), so what it holds would outlive the test and
        // change the request counts and cached lists of the next one.
        OrgService::reset_for_tests();
        CloudTest::TearDown();
    }

    // Changes just the Firestore address; the three authentication addresses stay those of the
    // shared emulator. That is how a test can have a working login and a failing directory
    // together. Call it before signed_in(), so that the program starts with the address.
    void use_firestore(const std::string& base)
    {
        auto& auth = SharedPeers::auth();
        configure(auth.identity_toolkit_base(), auth.identity_toolkit_v3_base(), auth.secure_token_base(), base);
    }

    AuthManager& signed_in()
    {
        AuthManager& auth = start_program();
        const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
        EXPECT_TRUE(ok) << message.toStdString();
        remember_tokens(auth);
        return auth;
    }

    static OrgService& directory() { return OrgService::instance(); }
    // The directory calls are coroutines. waitFor runs a Qt event loop until the task is finished,
    // so the tests can use the result as a plain value.
    static Json orgs() { return QCoro::waitFor(directory().get_user_organizations()); }
    static Json sites(const char* org_id)
    {
        return QCoro::waitFor(directory().get_org_sites(QString::fromLatin1(org_id)));
    }
    static Json lookup(const char* url)
    {
        return QCoro::waitFor(directory().get_site_by_url(QString::fromLatin1(url)));
    }
    static std::vector<std::string> ids(const Json& list, const char* key)
    {
        std::vector<std::string> out;
        for (const Json& item : list) {
            // A missing key gives an empty string, so an incomplete item shows up as a difference
            // in the compared list instead of an exception.
            out.push_back(item.value(key, ""));
        }
        return out;
    }

    WorkspaceSeed seed{SharedPeers::firestore()};
    static constexpr const char* EMAIL = "analyst@orvane.test";
    static constexpr const char* OTHER_EMAIL = "colleague@orvane.test";
    std::string uid;
};

TEST_F(OrgServiceTest, OrganisationsCarryTheMembershipRoleInMembershipOrder)
{
    seed.org("org-b", "Beta").org("org-a", "Alpha").org("org-c", "Gamma").org("org-other", "Not mine");
    // The empty role of org-a is on purpose: it has to come back as "member", as the list of roles
    // below expects.
    seed.member(uid, "org-b", "editor").member(uid, "org-a", "").member(uid, "org-c", "client");
    seed.member(uid, "org-gone", "owner"); // the organisation document is missing
    seed.member("someone-else", "org-other", "owner");
    seed.commit();
    signed_in();

    // Four memberships are seeded for this user, but org-gone has no organisation document and
    // drops out, which leaves three. org-other belongs to someone else and must not appear.
    const Json list = orgs();
    ASSERT_EQ(list.size(), 3u) << list.dump();
    // The membership query answers in document-name order, and the organisations follow it.
    EXPECT_EQ(list[1],
              (Json{{"org_id", "org-b"}, {"name", "Beta"}, {"role", "editor"}, {"settings", {{"plan", "team"}}}}));
    EXPECT_EQ(ids(list, "org_id"), (std::vector<std::string>{"org-a", "org-b", "org-c"}));
    EXPECT_EQ(ids(list, "role"), (std::vector<std::string>{"member", "editor", "client"}));

    // Cached for the next caller; `clear_cache` drops it.
    const int before = directory().requests_sent();
    EXPECT_EQ(orgs(), list);
    EXPECT_EQ(directory().requests_sent(), before);
    directory().clear_cache();
    EXPECT_EQ(orgs(), list);
    // Two requests rebuild the list after the cache is cleared: the membership query and one batch
    // that fetches the organisations.
    EXPECT_EQ(directory().requests_sent(), before + 2);
    EXPECT_TRUE(recorder.logged(QStringLiteral("DEBUG"), QStringLiteral("Org cache cleared")));
}

TEST_F(OrgServiceTest, MemberOfManyOrganisationsSeesThemAllInBatchesOfThirty)
{
    for (int i = 0; i < 61; ++i) {
        // Starting at 100 gives all ids three digits, so document-name order equals the order of
        // creation. With plain numbers org-10 would sort before org-2, and the checks of the first
        // and last item would not hold.
        const std::string id = "org-" + std::to_string(100 + i);
        seed.org(id, "Org " + std::to_string(i)).member(uid, id, "viewer");
    }
    seed.commit();
    signed_in();
    const int before = directory().requests_sent();
    const Json list = orgs();
    ASSERT_EQ(list.size(), 61u);
    // One membership query and ceil(61 / 30) = 3 batches.
    EXPECT_EQ(directory().requests_sent() - before, 4);
    EXPECT_EQ(list[0]["org_id"], "org-100");
    EXPECT_EQ(list[60]["org_id"], "org-160");
}

TEST_F(OrgServiceTest, NoMembershipsGivesAnEmptyListThatIsAskedForAgain)
{
    signed_in();
    EXPECT_EQ(orgs(), Json::array());
    const int before = directory().requests_sent();
    EXPECT_EQ(orgs(), Json::array());
    // An empty list is not cached, so the second call asks again. It costs one request rather than
    // two, since without memberships there are no organisations to fetch.
    EXPECT_EQ(directory().requests_sent(), before + 1);
}

TEST_F(OrgServiceTest, SitesFollowTheRoleAndEveryPage)
{
    seed.org("big", "Big").member(uid, "big", "owner");
    for (int i = 0; i < 250; ++i) {
        seed.site("big", "s" + std::to_string(1000 + i), "https://site" + std::to_string(i) + ".example.com", "Site");
    }
    // Two sites without a usable address: one has no url field, the other a number in it. Both
    // must stay in the list with an empty url, which makes the expected total 250 + 2 = 252.
    seed.site("big", "s-nourl", Json{{"name", "No URL"}});
    seed.site("big", "s-badurl", Json{{"url", 42}, {"name", "Number"}});
    seed.org("view", "View").member(uid, "view", "viewer").site("view", "v1", "https://view.example.com", "V");
    seed.org("cli", "Client").member(uid, "cli", "client");
    seed.site("cli", "c1", "https://one.example.com", "One").site("cli", "c2", "https://two.example.com", "Two");
    seed.site("cli", "c3", "https://three.example.com", "Three");
    // Of the three assignments just c2 may show: c-missing names a site that does not exist, and
    // c3 is assigned to another user.
    seed.assign(uid, "cli", "c2").assign(uid, "cli", "c-missing").assign("someone-else", "cli", "c3");
    seed.org("cli-none", "Client without sites").member(uid, "cli-none", "client");
    seed.commit();
    signed_in();

    const Json big = sites("big");
    ASSERT_EQ(big.size(), 252u);
    // Sites are looked up by id because the test makes no claim about the order of the list.
    const auto no_url = std::find_if(big.begin(), big.end(), [](const Json& s) { return s["id"] == "s-nourl"; });
    ASSERT_NE(no_url, big.end());
    EXPECT_EQ(*no_url, (Json{{"id", "s-nourl"}, {"url", ""}, {"name", "No URL"}, {"domain", ""}}));
    const auto bad_url = std::find_if(big.begin(), big.end(), [](const Json& s) { return s["id"] == "s-badurl"; });
    EXPECT_EQ((*bad_url)["url"], "");
    const auto first = std::find_if(big.begin(), big.end(), [](const Json& s) { return s["id"] == "s1000"; });
    EXPECT_EQ(
        *first,
        (Json{
            {"id", "s1000"}, {"url", "https://site0.example.com"}, {"name", "Site"}, {"domain", "site0.example.com"}}));

    // The organisation does have a site, v1. The list is empty because of the viewer role.
    EXPECT_EQ(sites("view"), Json::array());
    EXPECT_EQ(sites("cli"),
              Json::array({Json{
                  {"id", "c2"}, {"url", "https://two.example.com"}, {"name", "Two"}, {"domain", "two.example.com"}}}));

    // Cached: the site lists are not read again; an empty client list is.
    int before = directory().requests_sent();
    EXPECT_EQ(sites("big").size(), 252u);
    EXPECT_EQ(sites("cli").size(), 1u);
    EXPECT_EQ(directory().requests_sent(), before);
    EXPECT_EQ(sites("cli-none"), Json::array());
    before = directory().requests_sent();
    EXPECT_EQ(sites("cli-none"), Json::array());
    // The first call for cli-none has already run when the count is taken, so these two requests
    // belong to the second call alone: an empty client list is read afresh, unlike the two lists
    // above.
    EXPECT_EQ(directory().requests_sent(), before + 2);
    EXPECT_EQ(sites(""), Json::array());
}

TEST_F(OrgServiceTest, LookupByUrlThroughOrganisationsAndClientAssignments)
{
    seed.org("org-a", "Alpha").member(uid, "org-a", "admin");
    // The stored addresses differ in form on purpose: a1 has a www prefix, a2 a capital letter and
    // a trailing slash, and a3 lacks a scheme. The first two can be found by host name; a3 cannot,
    // as the lookup of example.org shows.
    seed.site("org-a", "a1", "https://www.shop.example.com", "Shop")
        .site("org-a", "a2", "https://Example.com/", "Main");
    seed.site("org-a", "a3", "example.org", "No scheme");
    seed.org("org-v", "Viewer org")
        .member(uid, "org-v", "viewer")
        .site("org-v", "v1", "https://viewed.example.net", "V");
    // Assignments outside any membership: a broken site first, then the one that matches.
    seed.org("org-x", "Agency");
    seed.site("org-x", "x0", Json{{"name", "No URL"}}).site("org-x", "x1", "https://client.example.net/home", "Client");
    seed.assign(uid, "org-x", "x0").assign(uid, "org-x", "x1");
    seed.commit();

    // The workspace is already filled at this point, so the null result comes from the missing
    // sign-in and not from missing data.
    EXPECT_TRUE(lookup("https://example.com").is_null()) << "nobody signed in";
    signed_in();

    EXPECT_EQ(lookup("http://WWW.EXAMPLE.com/some/page?x=1"), (Json{{"org_id", "org-a"},
                                                                    {"org_name", "Alpha"},
                                                                    {"site_id", "a2"},
                                                                    {"site_url", "https://Example.com/"},
                                                                    {"role", "admin"}}));
    EXPECT_EQ(lookup("https://shop.example.com/cart")["site_id"], "a1");
    // A port makes it another site, and so does a subdomain other than www: neither
    // example.com:8443 nor blog.example.com matches example.com.
    EXPECT_TRUE(lookup("https://example.com:8443/").is_null());
    EXPECT_TRUE(lookup("https://blog.example.com/").is_null());
    EXPECT_TRUE(lookup("https://example.org/").is_null());
    // A viewer's organisation lists no sites.
    EXPECT_TRUE(lookup("https://viewed.example.net/").is_null());
    // A match through an assignment has a shorter result, without org_name and site_url, and its
    // role is client. The user is no member of org-x, so the organisation list cannot supply this
    // site.
    EXPECT_EQ(lookup("https://www.client.example.net/x"),
              (Json{{"org_id", "org-x"}, {"site_id", "x1"}, {"role", "client"}}));
    // x0 has no address, which is logged as an error. The search must still go on to x1, or the
    // lookup above would have found nothing.
    EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Site member check failed: site x0")));

    EXPECT_TRUE(QCoro::waitFor(directory().has_site_access(QStringLiteral("https://example.com"))));
    EXPECT_TRUE(directory().is_url_in_any_org_site_sync(QStringLiteral("https://shop.example.com")));
    EXPECT_FALSE(directory().is_url_in_any_org_site_sync(QStringLiteral("https://unknown.example.com")));

    // Warm: every list comes from the cache, only the client assignments are read again.
    const int before = directory().requests_sent();
    // example.com is in the cached list of org-a, so the answer needs no request at all.
    EXPECT_TRUE(directory().is_url_in_any_org_site_sync(QStringLiteral("https://example.com")));
    EXPECT_EQ(directory().requests_sent(), before);
}

TEST_F(OrgServiceTest, ATokenDueForRenewalMidFlowIsRefreshedOnce)
{
    seed.org("org-a", "Alpha").member(uid, "org-a", "owner").site("org-a", "a1", "https://example.com", "Main");
    seed.org("org-b", "Beta").member(uid, "org-b", "editor").site("org-b", "b1", "https://beta.example.com", "B");
    seed.commit();
    signed_in();
    // A restored session holds a token of unknown age: the first call of the flow renews it, and the
    // dozen calls after it use the new one.
    AuthManager& restored = start_program();
    ASSERT_TRUE(restored.is_authenticated());
    // The count is taken after the restore, so a renewal during start-up is not charged to the
    // lookup.
    const int before = restored.refresh_requests_sent();
    // The match lies in the second organisation, so the flow makes several authorised requests
    // before it ends. Were the renewed token not kept, more than one refresh would be counted.
    EXPECT_EQ(lookup("https://beta.example.com/")["site_id"], "b1");
    EXPECT_EQ(restored.refresh_requests_sent() - before, 1);
    remember_tokens(restored);
}

TEST_F(OrgServiceTest, UploadStoresTheDocumentFieldByFieldAndDropsTheSiteCache)
{
    seed.org("org-a", "Alpha").member(uid, "org-a", "editor").site("org-a", "a1", "https://example.com", "Main");
    seed.commit();
    const Json refused =
        QCoro::waitFor(directory().save_audit_result(QStringLiteral("org-a"), QStringLiteral("a1"), Json::object()));
    EXPECT_EQ(refused, (Json{{"success", false}, {"error", "Not authenticated"}}));

    signed_in();
    // Fills the cache first. Without this read, and the check that the entry exists, the null
    // entry after the upload would prove nothing.
    ASSERT_EQ(sites("org-a").size(), 1u);
    const std::string cache_key = OrgService::sites_cache_key(QString::fromStdString(uid), QStringLiteral("org-a"));
    ASSERT_FALSE(CacheManager::instance().get(cache_key).is_null());
    // The input covers the edge cases of the conversion: a duration of 0 that must be stored as 0,
    // a null provider, a score of 72.5 that becomes the integer 72, and an empty Advertising list
    // that is left out of detected_vendors. The count of 2 under 1_tracking_integrity supplies
    // unmanaged_scripts, although the vendor list has a single entry with 3 occurrences.
    const Json summary{
        {"url", "https://example.com/page"},
        {"pages_crawled", 4},
        {"total_scripts", 17},
        {"duration_seconds", 0},
        {"crawl_mode", "Full Site Crawl"},
        {"pillar_summary",
         {{"1_tracking_integrity", {{"unmanaged_vendors", 2}}},
          {"2_consent_privacy", {{"cmp_detected", false}, {"cmp_provider", nullptr}}},
          {"3_data_layer_quality", {{"quality_score", 72.5}, {"has_datalayer", true}}},
          {"4_performance",
           {{"quality_score", 90}, {"issues", Json::array({Json{{"description", "Blocking tag"}, {"severity", 6}}})}}},
          {"5_governance", {{"vendor_count", 5}}}}},
        {"active_stack", {{"Analytics", Json::array({"GA4 (G-1)"})}, {"Advertising", Json::array()}}},
        {"unmanaged_vendors",
         Json::array({Json{{"name", "Pixel"}, {"occurrences", 3}, {"severity", 8}, {"url", "https://px.test/p"}}})},
        {"timestamp", "2026-01-01T00:00:00"}};
    // The overall score of 63 expected below agrees with the mean of the five stored pillar
    // scores: 80 + 0 + 72 + 90 + 75 = 317, and 317 / 5 = 63.4. It earns the grade D.
    const Json result =
        QCoro::waitFor(directory().save_audit_result(QStringLiteral("org-a"), QStringLiteral("a1"), summary));
    ASSERT_TRUE(result.value("success", false)) << result.dump();
    const std::string audit_id = result["audit_id"];
    EXPECT_TRUE(CacheManager::instance().get(cache_key).is_null());

    const Json stored = seed.documents("organizations/org-a/sites/a1/audits");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["name"], WorkspaceSeed::resource("organizations/org-a/sites/a1/audits/" + audit_id));
    const Json& fields = stored[0]["fields"];
    // Integers come back as text, the service's own form for 64-bit numbers.
    const Json expected_tail{
        {"site_id", {{"stringValue", "a1"}}},
        {"org_id", {{"stringValue", "org-a"}}},
        {"site_url", {{"stringValue", "https://example.com/page"}}},
        {"crawl_mode", {{"stringValue", "Full Site Crawl"}}},
        {"pages_crawled", {{"integerValue", "4"}}},
        {"crawl_duration_seconds", {{"integerValue", "0"}}},
        {"crawl_status", {{"stringValue", "completed"}}},
        {"total_scripts", {{"integerValue", "17"}}},
        {"unmanaged_scripts", {{"integerValue", "2"}}},
        {"critical_issues", {{"integerValue", "2"}}},
        {"pillar_1_tracking_score", {{"integerValue", "80"}}},
        {"pillar_2_consent_score", {{"integerValue", "0"}}},
        {"pillar_3_datalayer_score", {{"integerValue", "72"}}},
        {"pillar_4_performance_score", {{"integerValue", "90"}}},
        {"pillar_5_governance_score", {{"integerValue", "75"}}},
        {"overall_score", {{"integerValue", "63"}}},
        {"overall_grade", {{"stringValue", "D"}}},
        {"cmp_detected", {{"booleanValue", false}}},
        {"cmp_provider", {{"nullValue", nullptr}}},
        {"has_data_layer", {{"booleanValue", true}}},
        {"detected_vendors",
         {{"mapValue",
           {{"fields",
             {{"Analytics", {{"arrayValue", {{"values", Json::array({Json{{"stringValue", "GA4 (G-1)"}}})}}}}}}}}}}},
        {"unmanaged_vendors",
         {{"arrayValue",
           {{"values", Json::array({Json{{"mapValue",
                                          {{"fields",
                                            {{"name", {{"stringValue", "Pixel"}}},
                                             {"occurrences", {{"integerValue", "3"}}},
                                             {"severity", {{"integerValue", "8"}}},
                                             {"url", {{"stringValue", "https://px.test/p"}}}}}}}}})}}}}},
        {"performance_issues",
         {{"arrayValue",
           {{"values", Json::array({Json{{"mapValue",
                                          {{"fields",
                                            {{"description", {{"stringValue", "Blocking tag"}}},
                                             {"severity", {{"integerValue", "6"}}}}}}}}})}}}}}};
    // A field that is absent reads as null here. No expected value is a bare null, since even
    // cmp_provider is an object holding nullValue, so a missing field fails the comparison.
    for (const auto& [key, value] : expected_tail.items()) {
        EXPECT_EQ(fields.value(key, Json()), value) << key;
    }
    std::vector<std::string> order;
    for (const auto& [key, value] : fields.items()) {
        order.push_back(key);
    }
    // audit_id and created_at vary from run to run and are therefore not in expected_tail. They
    // are put back at their places here, audit_id first and created_at right after site_url, so
    // that the order of the whole document can be compared.
    std::vector<std::string> expected_order{"audit_id"};
    for (const auto& [key, value] : expected_tail.items()) {
        expected_order.push_back(key);
        if (key == "site_url") {
            expected_order.push_back("created_at");
        }
    }
    EXPECT_EQ(order, expected_order);
    // The two extra fields are audit_id and created_at. Anything else, such as the summary's
    // timestamp under its own name, must not be stored.
    EXPECT_EQ(fields.size(), expected_tail.size() + 2);
    EXPECT_TRUE(QString::fromStdString(fields["audit_id"]["stringValue"]).startsWith(QStringLiteral("audit_")));
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(fields["created_at"]["stringValue"]), Qt::ISODateWithMs)
                    .isValid());
}

/// A site list read for one user is never given to another: not from the cache, and not from a read
/// that was still running when its user signed out.
TEST_F(OrgServiceTest, OneUsersSiteListNeverReachesAnother)
{
    FaultServer fault;
    use_firestore(fault.base());
    const std::string other = SharedPeers::auth().create_user(OTHER_EMAIL, PASSWORD);
    ASSERT_FALSE(other.empty());
    // The first user owns org-a; the other has no membership there (404).
    fault.on("/organization_members/" + uid + "_org-a",
             FaultServer::answer(200, R"({"fields": {"role": {"stringValue": "owner"}}})"));
    const std::string list =
        Json{{"documents",
              Json::array({Json{
                  {"name", "projects/demo-talvorin/databases/talvorin-db/documents/organizations/org-a/sites/s1"},
                  {"fields",
                   {{"url", {{"stringValue", "https://owner-only.example.com"}}},
                    {"name", {{"stringValue", "Secret"}}}}}}})}}
            .dump();
    // An ASSERT inside a lambda leaves just the lambda, so a failed sign-in here is recorded but
    // the test itself goes on.
    const auto sign_in_other = [&](AuthManager& auth) {
        const auto [ok, message] = auth.login(QString::fromLatin1(OTHER_EMAIL), QString::fromLatin1(PASSWORD));
        ASSERT_TRUE(ok) << message.toStdString();
        remember_tokens(auth);
    };

    // The other user signs in after the first one's list was cached.
    {
        // The fault server gives this list to whoever asks for it. What keeps the other user from
        // seeing it has to be the client: the role check and a cache entry that belongs to one
        // user.
        fault.on("/organizations/org-a/sites", FaultServer::answer(200, list));
        AuthManager& auth = signed_in();
        ASSERT_EQ(sites("org-a").size(), 1u);
        // The second login happens on the same AuthManager with no logout in between, so the
        // change of user alone must be enough.
        sign_in_other(auth);
        EXPECT_EQ(sites("org-a"), Json::array()) << "the other user has no role in org-a";
    }

    // The first user's read is still running when that user signs out and the other signs in.
    {
        // The answer is held back so that the logout and the next login both fall within the
        // running read.
        fault.on("/organizations/org-a/sites", FaultServer::answer(200, list, 3000));
        AuthManager& auth = signed_in();
        // The count runs on from the block above, which has already requested this path, so the
        // new request shows only as a rise over this value.
        const int before = fault.count("/organizations/org-a/sites");
        // Written by the loader thread and read after wait() has returned. That order is what
        // makes it usable without a lock.
        Json late;
        std::unique_ptr<QThread> loader(QThread::create([&late] { late = sites("org-a"); }));
        loader->start();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Signing out before the request has reached the server would test a read that had not
        // begun. The time limit keeps a request that is not sent from blocking the test.
        while (fault.count("/organizations/org-a/sites") == before && std::chrono::steady_clock::now() < limit) {
            QThread::msleep(5);
        }
        ASSERT_GT(fault.count("/organizations/org-a/sites"), before);
        auth.logout();
        sign_in_other(auth);
        ASSERT_TRUE(loader->wait(20000));
        // The server does deliver the full list, but the session it was read for is over by then.
        // The result must be empty, and the next check makes sure it was not cached under the
        // first user's key either.
        EXPECT_EQ(late, Json::array()) << "a list read for a session that ended is dropped";
        const std::string first_users_key =
            OrgService::sites_cache_key(QString::fromStdString(uid), QStringLiteral("org-a"));
        EXPECT_TRUE(CacheManager::instance().get(first_users_key).is_null());
        EXPECT_EQ(sites("org-a"), Json::array()) << "the other user has no role in org-a";
    }
}

TEST_F(OrgServiceTest, FailingServiceGivesEmptyResultsAndTheRefusalTextUnchanged)
{
    FaultServer fault;
    use_firestore(fault.base());
    signed_in();

    // Three ways to fail: an error status, a success whose body is not JSON, and no answer. All
    // must give an empty list without an exception. The log is checked once after the three, so it
    // does not tell which of them wrote the entry.
    fault.on(":runQuery", FaultServer::answer(503, "{\"error\": \"down\"}"));
    EXPECT_EQ(orgs(), Json::array());
    fault.on(":runQuery", FaultServer::answer(200, "not json at all"));
    EXPECT_EQ(orgs(), Json::array());
    fault.on(":runQuery", FaultServer::hang());
    EXPECT_EQ(orgs(), Json::array());
    EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Batch org fetch error: ")));

    // The owner role is needed for the site list to be requested at all; without it the result
    // would be empty for lack of a role and the failure would go untested.
    fault.on("/organization_members/" + uid + "_org-a",
             FaultServer::answer(200, R"({"fields": {"role": {"stringValue": "owner"}}})"));
    fault.on("/organizations/org-a/sites", FaultServer::answer(500, "{}"));
    // This empty list must not be cached, or the page token cases below would send no requests and
    // their counts would be wrong.
    EXPECT_EQ(sites("org-a"), Json::array());
    EXPECT_TRUE(recorder.logged(QStringLiteral("WARNING"), QStringLiteral("Failed to fetch sites for org-a: 500")));
    // Page tokens that come round again, at once (A, A) or after another (A, B, A): the list stops at the
    // first token seen before instead of asking for ever.
    const auto page = [](const char* token) {
        // Builds an empty page that still names a next one, so the reader has nothing but the
        // token to decide whether to go on.
        return FaultServer::answer(200, std::string(R"({"documents": [], "nextPageToken": ")") + token + "\"}");
    };
    struct Cycle {
        const char* name;
        std::vector<FaultServer::Reply> pages;
        // The number of requests after which the reader must have stopped, counting the one that
        // brought the repeated token.
        int requests;
    };
    // In the second case the replies bring A, then B, then A again, which was seen before: three
    // requests. Comparing a token with just the previous one would miss this and run on to the
    // 500, six requests in all. The spare replies are there to make such a run visible in the
    // count.
    const std::vector<Cycle> cycles{
        {"A, A", {page("A"), page("A"), FaultServer::answer(500, "{}")}, 2},
        {"A, B, A", {page("A"), page("B"), page("A"), page("B"), page("A"), FaultServer::answer(500, "{}")}, 3},
    };
    for (const Cycle& cycle : cycles) {
        // Without clearing, the error logged in the first case would satisfy the check in the
        // second.
        recorder.clear();
        fault.on_sequence("/organizations/org-a/sites", cycle.pages);
        const int before = fault.count("/organizations/org-a/sites");
        EXPECT_EQ(sites("org-a"), Json::array()) << cycle.name;
        EXPECT_EQ(fault.count("/organizations/org-a/sites") - before, cycle.requests) << cycle.name;
        EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Error fetching sites for org org-a: ")))
            << cycle.name;
    }

    const std::string refusal =
        R"({"error": {"code": 403, "message": "Missing or insufficient permissions.", "status": "PERMISSION_DENIED"}})";
    fault.on("/audits", FaultServer::answer(403, refusal));
    const Json result =
        QCoro::waitFor(directory().save_audit_result(QStringLiteral("org-a"), QStringLiteral("a1"), Json::object()));
    // The error is the whole response body, character for character, not the message inside it.
    EXPECT_EQ(result, (Json{{"success", false}, {"error", refusal}}));
    fault.on("/audits", FaultServer::drop_mid_body());
    const Json dropped =
        QCoro::waitFor(directory().save_audit_result(QStringLiteral("org-a"), QStringLiteral("a1"), Json::object()));
    // The connection breaks here, so there is no response body to compare with; the test fixes
    // just the failure flag and the log entry.
    EXPECT_FALSE(dropped["success"].get<bool>());
    EXPECT_TRUE(recorder.logged(QStringLiteral("ERROR"), QStringLiteral("Error saving audit: ")));
}

TEST_F(OrgServiceTest, PerScriptAuditIsRateLimitedRoleCheckedAndStored)
{
    AuthManager& auth = signed_in();
    // The third script has no is_managed and must not count as managed, which gives 1 of 3.
    // Severities 8 and 7 count as critical and 2 does not, hence 2 critical issues.
    Json audit{{"url", "https://example.com"},
               {"scripts", Json::array({Json{{"is_managed", true}, {"severity", 2}},
                                        Json{{"is_managed", false}, {"severity", 8}}, Json{{"severity", 7}}})},
               {"summary", {{"note", "ok"}}}};
    const Json stored = auth.save_audit(QStringLiteral("org-a"), QStringLiteral("a1"), audit, QStringLiteral("editor"));
    ASSERT_TRUE(stored.value("success", false)) << stored.dump();
    const std::string id = stored["audit_id"];
    // Read back from the emulator in its raw form, where integers are text; that is why the counts
    // are compared with "3" and not 3.
    const Json document = Json::parse(seed.raw_document("organizations/org-a/sites/a1/audits/" + id));
    const Json& fields = document["fields"];
    EXPECT_EQ(fields["url"], (Json{{"stringValue", "https://example.com"}}));
    EXPECT_EQ(fields["total_scripts"]["integerValue"], "3");
    EXPECT_EQ(fields["managed_scripts"]["integerValue"], "1");
    EXPECT_EQ(fields["critical_issues"]["integerValue"], "2");
    EXPECT_EQ(fields["status"], (Json{{"stringValue", "completed"}}));
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"), QStringLiteral("Audit saved: audit_")));

    // No role is passed, and the default one is refused. The call still uses up one attempt, the
    // second after the successful save.
    EXPECT_EQ(auth.save_audit(QStringLiteral("o"), QStringLiteral("s"), audit),
              (Json{{"success", false}, {"error", "Insufficient permissions"}}));
    // Attempts 3 to 100: the loop makes 98 calls, and 1 + 1 + 98 = 100. Their client role is
    // refused, yet they count towards the limit, so call 101 is turned down although its editor
    // role was accepted before.
    for (int i = 2; i < 100; ++i) {
        auth.save_audit(QStringLiteral("o"), QStringLiteral("s"), audit, QStringLiteral("client"));
    }
    EXPECT_EQ(auth.save_audit(QStringLiteral("o"), QStringLiteral("s"), audit, QStringLiteral("editor")),
              (Json{{"success", false}, {"error", "Rate limit exceeded"}}));
    auth.logout();
    // The same call after logout reports the missing sign-in, not the rate limit that was reached
    // just before.
    EXPECT_EQ(auth.save_audit(QStringLiteral("o"), QStringLiteral("s"), audit, QStringLiteral("editor")),
              (Json{{"success", false}, {"error", "Not authenticated"}}));
}

} // namespace
} // namespace orvane::test
