// The directory's pure parts: domain normalisation, the role rules of the current organisation and the
// audit document built from an audit summary.
#include "core/cloud/org_service.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::ordered_json;

TEST(OrgServiceDomain, NormalisesTheAuthorityOnly)
{
    struct Case {
        const char* url;
        const char* domain;
    };
    const Case cases[] = {
        {"HTTPS://WWW.Example.COM/some/path?q=1#top", "example.com"},
        {"http://example.com", "example.com"},
        {"https://shop.example.com/", "shop.example.com"},
        {"https://example.com:8443/x", "example.com:8443"},
        {"https://user@www.example.com", "user@example.com"},
        {"https://cdn.www.example.com", "cdn.example.com"},
        {"example.com/path", ""},
        {"www.example.com", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OrgService::_get_domain(QString::fromLatin1(c.url)), QString::fromLatin1(c.domain)) << c.url;
    }
}

// The service is one shared instance, so an organisation set in one test would still be there in
// the next. The reset after each test restores the state without an organisation that the test
// below starts from.
class OrgServiceRoles : public ::testing::Test {
protected:
    void TearDown() override { OrgService::reset_for_tests(); }
    OrgService& service = OrgService::instance();
};

TEST_F(OrgServiceRoles, FollowTheCurrentOrganisationsRole)
{
    // With no organisation chosen the two role getters differ: the user's role is empty, while the
    // organisation role falls back to "member". Adding a site is then refused for the missing
    // organisation and not for the role.
    EXPECT_EQ(service.get_current_user_role(), QString());
    EXPECT_EQ(service.get_current_org_role(), QStringLiteral("member"));
    EXPECT_EQ(service.can_current_user_add_site(), std::make_pair(false, QStringLiteral("No organization selected")));
    EXPECT_FALSE(service.can_current_user_write_to_firestore());

    struct Case {
        const char* role;
        bool write;
        bool add;
    };
    // Writing and adding a site are separate rights: an editor may write but not add. The role
    // "auditor" gets neither right, just like viewer and client.
    for (const Case& c : {Case{"owner", true, true}, Case{"admin", true, true}, Case{"editor", true, false},
                          Case{"viewer", false, false}, Case{"client", false, false}, Case{"auditor", false, false}}) {
        service.set_current_org(Json{{"org_id", "o1"}, {"name", "Org"}, {"role", c.role}});
        EXPECT_EQ(service.can_current_user_write_to_firestore(), c.write) << c.role;
        const auto [allowed, reason] = service.can_current_user_add_site();
        EXPECT_EQ(allowed, c.add) << c.role;
        // The reason is compared only where adding is refused; nothing is required of its text
        // when the answer is yes.
        if (!c.add) {
            EXPECT_EQ(reason, QStringLiteral("Your role '%1' does not have permission").arg(QLatin1String(c.role)));
        }
    }
    // An organisation without a role keeps the user's role empty, yet the refusal names "member",
    // because it is built from the fallback and not from the missing value.
    service.set_current_org(Json{{"org_id", "o2"}, {"name", "No role"}});
    EXPECT_EQ(service.get_current_user_role(), QString());
    EXPECT_EQ(service.can_current_user_add_site().second,
              QStringLiteral("Your role 'member' does not have permission"));
    EXPECT_EQ(service.current_org_id(), QStringLiteral("o2"));
    // Setting a null value clears the choice: the organisation reads as null again and its id has
    // no value, which differs from an empty id.
    service.set_current_org(Json());
    EXPECT_TRUE(service.get_current_org().is_null());
    EXPECT_FALSE(service.current_org_id().has_value());
}

// Builds a pillar summary holding the inputs of the five scores. The two quality scores are passed
// as Json so that a case can hand over null or a fraction; the provider name is empty when no
// consent platform was detected.
Json pillars(int unmanaged, bool cmp, const Json& dl_quality, const Json& perf_quality, int vendors)
{
    return Json{{"1_tracking_integrity", {{"unmanaged_vendors", unmanaged}}},
                {"2_consent_privacy", {{"cmp_detected", cmp}, {"cmp_provider", cmp ? "OneTrust" : ""}}},
                {"3_data_layer_quality", {{"quality_score", dl_quality}, {"has_datalayer", true}}},
                {"4_performance", {{"quality_score", perf_quality}}},
                {"5_governance", {{"vendor_count", vendors}}}};
}

// A fixed moment in local time. Its one-digit parts show the zero padding in the audit id and the
// creation time, and its 89 milliseconds show how the fraction is written.
const QDateTime AT(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

TEST(AuditDocument, ScoresAndGrades)
{
    struct Case {
        int unmanaged;
        bool cmp;
        Json dl;
        Json perf;
        int vendors;
        std::vector<long long> scores; // S1..S5, overall
        const char* grade;
    };
    // In these rows the first score is 100 less 10 for each unmanaged vendor and not below 40, so
    // 6 and 9 both give 40. The second is 100 or 0. The quality scores lose their fraction, 55.9
    // giving 55, and null counts as 0. The fifth is 100 less 5 for each vendor and not below 50.
    // The overall score is their mean: 40 + 0 + 0 + 55 + 50 = 145, and 145 / 5 = 29. Neighbouring
    // rows pin the grade limits: 90 is an A and 89 a B, 60 a D and 59 an F.
    const Case cases[] = {
        {0, true, 80, 80, 4, {100, 100, 80, 80, 80, 88}, "B"},
        {6, false, 0, 0, 10, {40, 0, 0, 0, 50, 18}, "F"},
        {9, false, nullptr, 55.9, 30, {40, 0, 0, 55, 50, 29}, "F"},
        {0, true, 100, 50, 0, {100, 100, 100, 50, 100, 90}, "A"},
        {0, true, 100, 45, 0, {100, 100, 100, 45, 100, 89}, "B"},
        {1, true, 50, 50, 7, {90, 100, 50, 50, 65, 71}, "C"},
        {4, false, 95, 100, 0, {60, 0, 95, 100, 100, 71}, "C"},
        {0, false, 100, 100, 3, {100, 0, 100, 100, 85, 77}, "C"},
        {2, true, 30, 40, 2, {80, 100, 30, 40, 90, 68}, "D"},
        {1, false, 100, 100, 10, {90, 0, 100, 100, 50, 68}, "D"},
        {2, false, 100, 100, 10, {80, 0, 100, 100, 50, 66}, "D"},
        {3, false, 100, 100, 14, {70, 0, 100, 100, 50, 64}, "D"},
        {3, false, 95, 100, 10, {70, 0, 95, 100, 50, 63}, "D"},
        {4, false, 95, 100, 10, {60, 0, 95, 100, 50, 61}, "D"},
        {4, false, 90, 100, 10, {60, 0, 90, 100, 50, 60}, "D"},
        {4, false, 85, 100, 10, {60, 0, 85, 100, 50, 59}, "F"},
    };
    // These names must stand in the same order as the scores of a case, since one index picks from
    // both.
    const char* names[] = {"pillar_1_tracking_score",    "pillar_2_consent_score",    "pillar_3_datalayer_score",
                           "pillar_4_performance_score", "pillar_5_governance_score", "overall_score"};
    for (const Case& c : cases) {
        const Json fields = OrgService::build_audit_fields(
            QStringLiteral("o"), QStringLiteral("s"),
            Json{{"pillar_summary", pillars(c.unmanaged, c.cmp, c.dl, c.perf, c.vendors)}}, AT);
        for (int i = 0; i < 6; ++i) {
            // The parentheses around the expected value are needed: the preprocessor does not see
            // braces as grouping, so a comma inside them would split the macro's arguments.
            EXPECT_EQ(fields[names[i]], (Json{{"integerValue", c.scores[i]}})) << names[i] << " case " << c.grade;
        }
        EXPECT_EQ(fields["overall_grade"]["stringValue"], c.grade);
    }
}

TEST(AuditDocument, FieldsInOrderWithTheirKinds)
{
    Json stack{{"Analytics", Json::array()}, {"Advertising", Json::array()}};
    for (int i = 0; i < 12; ++i) {
        stack["Advertising"].push_back("Vendor " + std::to_string(i));
    }
    // A null among the first ten entries tells two orders of work apart. Cutting to ten and then
    // dropping nulls leaves nine vendors, Vendor 0 to Vendor 9; dropping first would leave ten and
    // end with Vendor 10.
    stack["Advertising"][1] = nullptr;
    // The values come in mixed kinds: the script count is text and the duration a fraction. The
    // input's own "timestamp" and the unknown key "extra" must not reach the document; its
    // creation time comes from the moment passed as the last argument.
    const Json input{
        {"url", "https://www.example.com/page"},
        {"pages_crawled", 3},
        {"total_scripts", "12"},
        {"duration_seconds", 41.7},
        {"crawl_mode", "Full Site Crawl"},
        {"pillar_summary", pillars(2, true, 70.5, 60, 4)},
        {"active_stack", stack},
        {"unmanaged_vendors", Json::array({Json{{"name", "Pixel"}, {"occurrences", 0}, {"url", ""}},
                                           Json{{"occurrences", 4}, {"severity", 9}, {"url", "https://px.test/a"}}})},
        {"timestamp", "ignored"},
        {"extra", "ignored"}};
    const Json fields = OrgService::build_audit_fields(QStringLiteral("org-1"), QStringLiteral("site-9"), input, AT);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fields.items()) {
        keys.push_back(key);
    }
    // Comparing the lists checks the order as well as the set of keys, because the JSON type used
    // here keeps keys in the order of insertion. There is no "performance_issues" key, as the
    // input lists no issues.
    const std::vector<std::string> expected_keys{"audit_id",
                                                 "site_id",
                                                 "org_id",
                                                 "site_url",
                                                 "created_at",
                                                 "crawl_mode",
                                                 "pages_crawled",
                                                 "crawl_duration_seconds",
                                                 "crawl_status",
                                                 "total_scripts",
                                                 "unmanaged_scripts",
                                                 "critical_issues",
                                                 "pillar_1_tracking_score",
                                                 "pillar_2_consent_score",
                                                 "pillar_3_datalayer_score",
                                                 "pillar_4_performance_score",
                                                 "pillar_5_governance_score",
                                                 "overall_score",
                                                 "overall_grade",
                                                 "cmp_detected",
                                                 "cmp_provider",
                                                 "has_data_layer",
                                                 "detected_vendors",
                                                 "unmanaged_vendors"};
    EXPECT_EQ(keys, expected_keys);
    // The id goes down to the second only. The milliseconds show in the creation time below, where
    // 89 ms is written as .089000, in six digits.
    EXPECT_EQ(fields["audit_id"], (Json{{"stringValue", "audit_20260304_050607"}}));
    EXPECT_EQ(fields["created_at"], (Json{{"stringValue", "2026-03-04T05:06:07.089000"}}));
    EXPECT_EQ(fields["site_url"], (Json{{"stringValue", "https://www.example.com/page"}}));
    // Text holding a whole number is accepted and stored as a number, and the duration of 41.7
    // below is cut to 41, not rounded to 42.
    EXPECT_EQ(fields["total_scripts"], (Json{{"integerValue", 12}}));
    EXPECT_TRUE(fields["total_scripts"]["integerValue"].is_number());
    EXPECT_EQ(fields["crawl_duration_seconds"], (Json{{"integerValue", 41}}));
    EXPECT_EQ(fields["crawl_status"], (Json{{"stringValue", "completed"}}));
    EXPECT_EQ(fields["critical_issues"], (Json{{"integerValue", 2}}));
    EXPECT_EQ(fields["cmp_provider"], (Json{{"stringValue", "OneTrust"}}));
    EXPECT_EQ(fields["cmp_detected"], (Json{{"booleanValue", true}}));
    EXPECT_EQ(fields["has_data_layer"], (Json{{"booleanValue", true}}));
    // Only non-empty categories, first ten entries, nulls left out.
    const Json& detected = fields["detected_vendors"]["mapValue"]["fields"];
    // The empty Analytics category is left out altogether, not stored as an empty list.
    ASSERT_EQ(detected.size(), 1u);
    const Json& advertising = detected["Advertising"]["arrayValue"]["values"];
    ASSERT_EQ(advertising.size(), 9u);
    EXPECT_EQ(advertising[0], (Json{{"stringValue", "Vendor 0"}}));
    EXPECT_EQ(advertising[8], (Json{{"stringValue", "Vendor 9"}}));
    const Json& vendors = fields["unmanaged_vendors"]["arrayValue"]["values"];
    // Comparing the whole map also shows what is missing: an empty url gives no "url" key. The 0
    // occurrences are raised to 1, and the absent severity becomes 7.
    EXPECT_EQ(vendors[0], (Json{{"mapValue",
                                 {{"fields",
                                   {{"name", {{"stringValue", "Pixel"}}},
                                    {"occurrences", {{"integerValue", 1}}},
                                    {"severity", {{"integerValue", 7}}}}}}}}));
    EXPECT_EQ(vendors[1]["mapValue"]["fields"]["name"], (Json{{"stringValue", "Unknown"}}));
    EXPECT_EQ(vendors[1]["mapValue"]["fields"]["url"], (Json{{"stringValue", "https://px.test/a"}}));
}

TEST(AuditDocument, DefaultsAndLimits)
{
    // The first five entries have no usable description: it is absent, empty or null, or the entry
    // itself is null. The sixth would be valid but stands beyond the part of the list that is
    // read, so no issue is left to store.
    Json issues = Json::array({Json::object(), Json{{"description", ""}}, Json{{"severity", 5}}, nullptr,
                               Json{{"description", nullptr}}, Json{{"description", "late"}, {"severity", 8}}});
    Json input{{"pillar_summary", {{"4_performance", {{"issues", issues}}}}}};
    Json fields = OrgService::build_audit_fields(QStringLiteral("o"), QStringLiteral("s"), input, AT);
    // Lists that end up empty leave their key out of the document, while the single values below
    // are present with a default.
    EXPECT_FALSE(fields.contains("performance_issues"));
    EXPECT_FALSE(fields.contains("detected_vendors"));
    EXPECT_FALSE(fields.contains("unmanaged_vendors"));
    // Without a provider the field is stored with the null kind, not as an empty string, so its
    // key is there in either case.
    EXPECT_EQ(fields["cmp_provider"], (Json{{"nullValue", nullptr}}));
    EXPECT_EQ(fields["cmp_detected"], (Json{{"booleanValue", false}}));
    EXPECT_EQ(fields["crawl_mode"], (Json{{"stringValue", "single"}}));
    EXPECT_EQ(fields["site_url"], (Json{{"stringValue", ""}}));
    EXPECT_EQ(fields["pages_crawled"], (Json{{"integerValue", 0}}));

    // The first entry now has a description, so one issue is stored. Its null severity becomes 0,
    // unlike an unmanaged vendor, whose absent severity became 7 in the test above.
    issues[0] = Json{{"description", "Slow tag"}, {"severity", nullptr}};
    // The input holds its own copy of the list, so the changed one has to be stored into it again.
    input["pillar_summary"]["4_performance"]["issues"] = issues;
    Json many = Json::array();
    // Five more vendors than are kept: of these 25 complete entries, 20 reach the document.
    for (int i = 0; i < 25; ++i) {
        many.push_back(Json{{"name", "V" + std::to_string(i)}, {"occurrences", i + 1}, {"severity", 8}});
    }
    input["unmanaged_vendors"] = many;
    fields = OrgService::build_audit_fields(QStringLiteral("o"), QStringLiteral("s"), input, AT);
    EXPECT_EQ(
        fields["performance_issues"]["arrayValue"]["values"],
        Json::array({Json{
            {"mapValue",
             {{"fields", {{"description", {{"stringValue", "Slow tag"}}}, {"severity", {{"integerValue", 0}}}}}}}}}));
    EXPECT_EQ(fields["unmanaged_vendors"]["arrayValue"]["values"].size(), 20u);

    // A value that is no whole number is refused rather than stored as something else.
    EXPECT_THROW(
        OrgService::build_audit_fields(QStringLiteral("o"), QStringLiteral("s"), Json{{"pages_crawled", "many"}}, AT),
        std::invalid_argument);
    // With no milliseconds the text ends at the seconds, so the length of a stored time varies:
    // compare the .089000 of the creation time in the test above.
    EXPECT_EQ(OrgService::iso_local(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))),
              QStringLiteral("2026-01-02T03:04:05"));
}

} // namespace
} // namespace orvane
