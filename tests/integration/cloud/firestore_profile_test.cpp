// The user profile read from the Cloud Firestore emulator at sign-in and at session restore, with the
// ID tokens of the Authentication emulator.
#include "auth_test_support.h"

#include "core/cloud/firestore_codec.h"

namespace orvane::test {
namespace {

using Json = nlohmann::ordered_json;

// Checks the profile the program holds after a login and after a restart that resumes the earlier
// session. The tests seed the users document of uid before the program starts, because the profile
// is read during sign-in.
class FirestoreProfileTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        start_with_empty_workspace(EMAIL, uid);
        // The GTest skip macro returns just from the function that contains it, so a skip raised
        // in the calls above has to be noticed here, before uid is checked.
        if (IsSkipped()) {
            return;
        }
        ASSERT_FALSE(uid.empty());
        configure_emulators();
    }

    AuthManager& signed_in()
    {
        AuthManager& auth = start_program();
        const auto [ok, message] = auth.login(QString::fromLatin1(EMAIL), QString::fromLatin1(PASSWORD));
        EXPECT_TRUE(ok) << message.toStdString();
        remember_tokens(auth);
        return auth;
    }

    static constexpr const char* EMAIL = "owner@orvane.test";
    std::string uid;
};

TEST_F(FirestoreProfileTest, StoredProfileIsReadAtSignInAndAtRestore)
{
    // The seed takes the bare field map, hence the "fields" member of the converted document.
    SharedPeers::firestore().seed("users/" + uid, firestore::_to_firestore(Json{{"display_name", "Ada Analyst"},
                                                                                {"firstName", "Ada"},
                                                                                {"email", "ada@orvane.test"},
                                                                                {"role", "admin"},
                                                                                {"seats", 3}})["fields"]);
    signed_in();
    const Json expected{{"display_name", "Ada Analyst"},
                        {"firstName", "Ada"},
                        {"email", "ada@orvane.test"},
                        {"role", "admin"},
                        {"seats", 3}};
    EXPECT_EQ(UserService::instance().get_user_data(), expected);
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"), QStringLiteral("Successfully signed in: Ada Analyst")));

    // There is no login call here: the second start has to resume the session the first one left
    // and read the same profile.
    AuthManager& restored = start_program();
    EXPECT_TRUE(restored.is_authenticated());
    EXPECT_EQ(UserService::instance().get_user_data(), expected);
}

TEST_F(FirestoreProfileTest, ProfileWithoutEmailTakesTheAccountsAndAMissingOneGivesTheDefault)
{
    SharedPeers::firestore().seed("users/" + uid, firestore::_to_firestore(Json{{"firstName", "Bo"}})["fields"]);
    signed_in();
    // ordered_json compares objects with their key order, so the account's address must also come
    // after the stored field.
    EXPECT_EQ(UserService::instance().get_user_data(), (Json{{"firstName", "Bo"}, {"email", EMAIL}}));
    EXPECT_TRUE(recorder.logged(QStringLiteral("INFO"), QStringLiteral("Successfully signed in: Bo")));

    // With no document at all, the profile is the default one with role viewer, and the address is
    // still the account's.
    SharedPeers::firestore().clear();
    signed_in();
    EXPECT_EQ(UserService::instance().get_user_data(),
              (Json{{"display_name", ""}, {"role", "viewer"}, {"email", EMAIL}}));
}

} // namespace
} // namespace orvane::test
