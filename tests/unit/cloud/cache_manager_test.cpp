/*
 * Checks expiry, removal and concurrent use of CacheManager, and how UserService reads the current
 * user's profile from that cache. Both are process-wide singletons, so the fixture resets them
 * around each test. It also replaces the cache's clock with a variable that tests advance, so
 * lifetimes of minutes pass without sleeping.
 */
#include "core/cloud/cache_manager.h"
#include "core/cloud/user_service.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class CacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CacheManager::reset_for_tests();
        UserService::reset_for_tests();
        // The lambda reads now on each call, so changing the member moves the cache's time. It
        // captures this and must not outlive the fixture.
        CacheManager::instance().set_clock_for_tests([this] { return now; });
    }
    void TearDown() override
    {
        CacheManager::reset_for_tests();
        UserService::reset_for_tests();
    }

    CacheManager::Clock::time_point now = CacheManager::Clock::now();
};

TEST_F(CacheTest, LifetimeEndsExactlyAtItsMinuteAndTheExpiredReadRemovesTheEntry)
{
    auto& cache = CacheManager::instance();
    cache.set("org_sites_o1", Json::array({"a"}), 5);
    // 4:59 is still within the five minutes; one second more makes exactly 5:00, which already
    // counts as expired.
    now += 4min + 59s;
    EXPECT_EQ(cache.get("org_sites_o1"), Json::array({"a"}));
    now += 1s;
    // The expired entry is still counted here, because the get() that finds it expired is what
    // removes it.
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.get("org_sites_o1").is_null());
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(CacheTest, EmptyListsSurviveAndDeleteOfAMissingKeyDoesNothing)
{
    auto& cache = CacheManager::instance();
    cache.set("user_orgs_u", Json::array(), 5);
    // An empty array must stay distinct from null, which marks a miss.
    EXPECT_EQ(cache.get("user_orgs_u"), Json::array());
    cache.delete_("never-stored");
    cache.delete_("user_orgs_u");
    EXPECT_TRUE(cache.get("user_orgs_u").is_null());
    cache.set("a", 1);
    cache.set("a", 2);
    cache.set("b", 3);
    EXPECT_EQ(cache.get("a"), 2);
    cache.clear_cache();
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(CacheTest, UserDataFollowsTheUidAndTheProfileLifetime)
{
    auto& users = UserService::instance();
    auto& cache = CacheManager::instance();
    EXPECT_TRUE(users.get_user_data().is_null());
    EXPECT_EQ(cache.size(), 0u);

    // The key is user_profile_ followed by the uid, which is where get_user_data() finds the
    // profile.
    cache.set("user_profile_u1", Json{{"email", "a@b.test"}}, 60);
    users.initialize_session(QStringLiteral("u1"));
    EXPECT_EQ(users.get_uid(), QStringLiteral("u1"));
    EXPECT_EQ(users.get_user_data()["email"], "a@b.test");
    // Reaching the 60-minute lifetime loses the profile but not the uid, which lasts until
    // clear_session().
    now += 60min;
    EXPECT_TRUE(users.get_user_data().is_null());
    EXPECT_EQ(users.get_uid(), QStringLiteral("u1"));
    users.clear_session();
    EXPECT_EQ(users.get_uid(), std::nullopt);
}

TEST_F(CacheTest, ConcurrentWritersAndReadersKeepTheMapWhole)
{
    CacheManager::instance().set_clock_for_tests({});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            auto& cache = CacheManager::instance();
            for (int i = 0; i < 2000; ++i) {
                // The modulo makes all four threads share the same 50 keys, so their reads and
                // writes collide.
                const std::string key = "k" + std::to_string((i + t) % 50);
                cache.set(key, Json{{"i", i}}, 1);
                const Json value = cache.get(key);
                // Null is allowed because another thread may clear the cache between this set()
                // and get().
                EXPECT_TRUE(value.is_null() || value.contains("i"));
                if (i % 97 == 0) {
                    cache.clear_cache();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_LE(CacheManager::instance().size(), 50u);
}

} // namespace
} // namespace orvane
