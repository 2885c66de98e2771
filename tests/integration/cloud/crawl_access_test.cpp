// The crawl's site-access step with the real directory: a signed-in user's registered site is crawled,
// an unregistered one hands over to site validation with the user's organisations and starts no
// browser. Firestore and Authentication emulators, real Chromium, a fixture site on loopback.
#include "../crawl/crawl_harness.h"
#include "auth_test_support.h"
#include "workspace_seed.h"

#include "core/cloud/org_service.h"

namespace orvane::test {
namespace {

class CrawlAccessTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        start_with_empty_workspace(EMAIL, uid);
        if (IsSkipped()) {
            return;
        }
        configure_emulators();
    }

    void TearDown() override
    {
        OrgService::reset_for_tests();
        CloudTest::TearDown();
    }

    static constexpr const char* EMAIL = "crawler@orvane.test";
    std::string uid;
};

TEST_F(CrawlAccessTest, RegisteredSiteIsCrawledAndAnUnregisteredOneNeedsValidation)
{
    WorkspaceSeed seed(SharedPeers::firestore());
    seed.org("org-shop", "Shop Org").member(uid, "org-shop", "editor");
    seed.site("org-shop", "shop", "https://fixture-shop.test", "Fixture shop");
    seed.commit();
    CrawlSite site(fixture_path("sites"));
    // The site server stands in as proxy for the crawled hosts only; the emulators are reached directly.
    ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    AuthManager& auth = start_program();
    ASSERT_TRUE(auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD)).first);
    remember_tokens(auth);

    CrawlRequest request;
    request.url = QStringLiteral("http://www.fixture-shop.test/consent/");
    request.mode = CrawlMode::SinglePage;
    request.guest_mode = false;
    request.overrides = site.overrides();
    const CrawlReport registered = run_crawl(request);
    ASSERT_TRUE(registered.finished);
    EXPECT_TRUE(registered.validations.empty());
    EXPECT_EQ(registered.results.size(), 1u);

    request.url = QStringLiteral("http://other-site.test/");
    const int before = site.server().requests().size();
    const CrawlReport unregistered = run_crawl(request);
    ASSERT_EQ(unregistered.validations.size(), 1u);
    const Json& details = unregistered.validations[0];
    EXPECT_EQ(details["url"], "http://other-site.test/");
    EXPECT_EQ(
        details["orgs"],
        Json::array({Json{
            {"org_id", "org-shop"}, {"name", "Shop Org"}, {"role", "editor"}, {"settings", {{"plan", "team"}}}}}));
    EXPECT_EQ(details["message"], "This site is not registered under any of your organizations.");
    EXPECT_EQ(unregistered.log_lines_with(QStringLiteral("Launching browser")), 0);
    EXPECT_EQ(static_cast<int>(site.server().requests().size()), before);
    expect_nothing_left_behind();
}

} // namespace
} // namespace orvane::test
