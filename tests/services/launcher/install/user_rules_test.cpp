/*
 * Checks how a user profile becomes the context that install access rules judge, and how an
 * entry's allow and deny keys are applied to that context. The profile helper builds profiles,
 * parsing donate roles from JSON text. BuiltFromTheProfile pins trimming, lowercasing and which
 * donate-role fields count. RuleUserNames pins the names a rule is matched against. The
 * AccessRules table runs each entry against three fixed users and compares each verdict with the
 * row's expected booleans.
 */
#include <gtest/gtest.h>

#include "services/launcher/install/user_rules.hpp"

namespace {

using namespace services::launcher::install;
using Json = nlohmann::json;

// donate_roles stays unset when no text is given. Otherwise the list is engaged and every parsed
// element is pushed as it is, including non-objects and null, so the code under test sees
// malformed entries.
models::UserProfile profile(std::optional<std::string> uuid, std::optional<std::string> nickname,
                            std::optional<std::int64_t> role_id = std::nullopt,
                            std::optional<std::string> role_name = std::nullopt,
                            const char* donate_roles = nullptr) {
  models::UserProfile p;
  p.uuid = std::move(uuid);
  p.nickname = std::move(nickname);
  p.role_id = role_id;
  p.role_name = std::move(role_name);
  if (donate_roles != nullptr) {
    p.donate_roles.emplace();
    for (const auto& e : Json::parse(donate_roles)) p.donate_roles->push_back(e);
  }
  return p;
}

TEST(UserContext, BuiltFromTheProfile) {
  EXPECT_EQ(user_context_from_profile(std::nullopt), std::nullopt);

  // Expected trace: the blank uuid becomes nullopt, the nickname is trimmed, role -3 is kept and "
  // VIP " yields "vip". From donate roles, 9 and 12 are kept and "sponsor" and "cosmetic" come
  // from title and category. The id beyond int64 range, the fractional 2.5, the string and the
  // null add nothing. A blank role_title string gives no category and "Hidden" is not taken, while
  // a non-string role_title lets roleTitle "Fallback" through.
  const auto c = user_context_from_profile(
      profile("  ", "  Steve ", -3, "  VIP ",
              R"([{"role_id":"9","roleId":9,"role_title":"  ","roleTitle":"Hidden"},
          {"role_id":12,"roleTitle":" Sponsor ","category":" CoSMetic "},
          {"roleId":18446744073709551615,"role_title":5,"roleTitle":"Fallback"},
          {"role_id":2.5}, "not an object", null])"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->uuid, std::nullopt);
  EXPECT_EQ(c->nickname, "Steve");
  EXPECT_EQ(c->role_ids, (std::set<std::int64_t>{-3, 9, 12}));
  EXPECT_EQ(c->role_categories, (std::set<std::string>{"vip", "sponsor", "cosmetic", "fallback"}));
  // An empty profile still gives an engaged context, equal to the default one, unlike an absent
  // profile.
  EXPECT_EQ(user_context_from_profile(models::UserProfile{}), InstallUserContext{});
}

TEST(UserContext, RuleUserNames) {
  EXPECT_EQ(rule_user_names("ABC-Def", std::nullopt), std::vector<std::string>{"abc-def"});
  // The uuid comes first, then the nickname, both lowercased; the nickname's two-byte UTF-8 letter
  // changes too, so case folding is not limited to ASCII.
  EXPECT_EQ(rule_user_names("U", "St\xC3\x89ve"), (std::vector<std::string>{"u", "st\xC3\xA9ve"}));
  EXPECT_EQ(rule_user_names(std::nullopt, std::nullopt), std::vector<std::string>{});
}

// Each bool is the verdict expected for one of the three fixed users built in the test body.
struct RuleCase {
  const char* name;
  const char* entry;
  bool steve;     // nickname " Steve ", no uuid, no roles
  bool vip5;      // uuid "U-1", role 5, roleName " VIP ", donate role 7 "Sponsor"
  bool nameless;  // neither uuid nor nickname, no roles
};

class AccessRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(AccessRules, Table) {
  const auto& c = GetParam();
  const Json entry = Json::parse(c.entry);
  const auto steve = *user_context_from_profile(profile(std::nullopt, " Steve "));
  const auto vip = *user_context_from_profile(
      profile("U-1", std::nullopt, 5, " VIP ", R"([{"roleId":7,"roleTitle":"Sponsor"}])"));
  const auto nameless = *user_context_from_profile(profile(std::nullopt, std::nullopt));
  EXPECT_EQ(user_rules_allow(entry, steve), c.steve) << c.name;
  EXPECT_EQ(user_rules_allow(entry, vip), c.vip5) << c.name;
  EXPECT_EQ(user_rules_allow(entry, nameless), c.nameless) << c.name;
}

// The rows show these rules. A single string acts as a one-element list. An allow list holding
// only blanks, ids given as a string, or a fractional id impose nothing, so all users pass. Users
// with nothing to match fail any active allow list. A camelCase key hides its snake_case form even
// when null. A "rules" object, even an empty one, replaces the entry's own keys, while a
// non-object "rules" is ignored. Every present test must pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessRules,
    ::testing::Values(
        RuleCase{"no rules", R"({"path":"a"})", true, true, true},
        RuleCase{"deny user", R"({"denyUsers":[" STEVE "]})", false, true, true},
        RuleCase{"deny uuid", R"({"deny_users":"u-1"})", true, false, true},
        RuleCase{"allow other user", R"({"allowUsers":["alex"]})", false, false, false},
        RuleCase{"allow as one string", R"({"allowUsers":"steve"})", true, false, false},
        RuleCase{"allow blank only", R"({"allowUsers":["  "]})", true, true, true},
        RuleCase{"allow ids joined", R"({"allowRoleIds":[7],"requiredRoleId":5})", false, true,
                 false},
        RuleCase{"allow id from donate role", R"({"allow_role_ids":[7]})", false, true, false},
        RuleCase{"allow ids as string", R"({"allowRoleIds":"5"})", true, true, true},
        RuleCase{"allow ids fractional", R"({"allowRoleIds":[5.0]})", true, true, true},
        RuleCase{"deny id", R"({"denyRoleIds":[7]})", true, false, true},
        RuleCase{"allow category", R"({"allowCategories":"vip"})", false, true, false},
        RuleCase{"allow category from donate title", R"({"allowCategories":[" SPONSOR "]})", false,
                 true, false},
        RuleCase{"deny category", R"({"denyCategories":"Vip"})", true, false, true},
        RuleCase{"rules object hides entry keys", R"({"rules":{},"denyUsers":"steve"})", true, true,
                 true},
        RuleCase{"rules object is read", R"({"rules":{"denyUsers":"steve"}})", false, true, true},
        RuleCase{"rules not an object", R"({"rules":"x","denyUsers":"steve"})", false, true, true},
        RuleCase{"camel hides snake", R"({"denyUsers":null,"deny_users":"steve"})", true, true,
                 true},
        RuleCase{"snake when camel absent", R"({"deny_users":"steve"})", false, true, true},
        RuleCase{"every test must pass", R"({"allowUsers":"u-1","denyCategories":"vip"})", false,
                 false, false}));

}  // namespace
