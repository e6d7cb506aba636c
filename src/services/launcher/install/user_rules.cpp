/*
 * Builds the install's view of a user (trimmed uuid and nickname, role ids and lower-cased role
 * categories) from a profile, then judges whether a JSON entry's user rules admit that user.
 * user_rules_allow finds the rules in the entry's "rules" object or the entry itself, reads each
 * rule under its camel-case or snake-case key, and runs its deny and allow checks, any failing one
 * answering false.
 */
#include "services/launcher/install/user_rules.hpp"

#include <algorithm>
#include <limits>

#include "services/launcher/install/policy.hpp"
#include "support/text.hpp"
#include "support/json/access.hpp"

namespace services::launcher::install {

namespace {

// None for a missing or whitespace-only text, else the trimmed text: "  Bob " gives "Bob".
std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = support::text::trim(*s);
  if (t.empty()) return std::nullopt;
  return t;
}



// Categories are kept trimmed and lower-cased so they compare with the lowered rule lists; a blank
// text adds nothing.
void add_category(std::set<std::string>& out, const std::string& text) {
  std::string t = support::text::trim(text);
  if (!t.empty()) out.insert(support::text::to_lower(t));
}

// The camel-case key whenever present, whatever its value; else the snake-case key.
const Json* rule_value(const Json& rules, const char* camel, const char* snake) {
  if (auto it = rules.find(camel); it != rules.end()) return &*it;
  if (auto it = rules.find(snake); it != rules.end()) return &*it;
  return nullptr;
}

// Each entry is trimmed and lower-cased, so " Admin " in a rule matches the category "admin".
std::vector<std::string> lowered_list(const Json& rules, const char* camel, const char* snake) {
  auto list = value_string_list(rule_value(rules, camel, snake));
  for (auto& e : list) e = support::text::trim_lower(e);
  return list;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::optional<InstallUserContext> user_context_from_profile(
    const std::optional<models::UserProfile>& profile) {
  if (!profile) return std::nullopt;
  InstallUserContext c;
  c.uuid = trimmed_non_blank(profile->uuid);
  c.nickname = trimmed_non_blank(profile->nickname);
  // The profile's own role gives an id and a category as the donate roles do.
  if (profile->role_id) c.role_ids.insert(*profile->role_id);
  if (profile->role_name) add_category(c.role_categories, *profile->role_name);
  if (profile->donate_roles) {
    for (const auto& role : *profile->donate_roles) {
      // A role that is not an object is skipped; each field is read under its snake-case name
      // first, then the camel-case one.
      if (!role.is_object()) continue;
      auto id = support::json::i64_member(role, "role_id");
      if (!id) id = support::json::i64_member(role, "roleId");
      if (id) c.role_ids.insert(*id);
      auto title = support::json::string_member(role, "role_title");
      if (!title) title = support::json::string_member(role, "roleTitle");
      if (title) add_category(c.role_categories, *title);
      // A category is added beside the title, so one role may give two categories.
      if (auto category = support::json::string_member(role, "category")) {
        add_category(c.role_categories, *category);
      }
    }
  }
  return c;
}

std::vector<std::string> rule_user_names(const std::optional<std::string>& uuid,
                                         const std::optional<std::string>& nickname) {
  std::vector<std::string> names;
  // Lower-cased only; the context's names were already trimmed by user_context_from_profile.
  if (uuid) names.push_back(support::text::to_lower(*uuid));
  if (nickname) names.push_back(support::text::to_lower(*nickname));
  return names;
}

bool user_rules_allow(const Json& entry, const InstallUserContext& user) {
  const Json* rules_member = nullptr;
  if (entry.is_object()) {
    if (auto it = entry.find("rules"); it != entry.end() && it->is_object()) rules_member = &*it;
  }
  static const Json kEmpty = Json::object();
  // A "rules" object wins; otherwise an object entry is its own rules, and anything else counts as
  // no rules, which admits everyone.
  const Json& rules = rules_member != nullptr ? *rules_member : entry.is_object() ? entry : kEmpty;
  const auto names = rule_user_names(user.uuid, user.nickname);
  auto names_hit = [&](const std::vector<std::string>& list) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return contains(list, n); });
  };
  auto ids_hit = [&](const std::vector<std::int64_t>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::int64_t id) { return user.role_ids.count(id) > 0; });
  };
  auto categories_hit = [&](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& c) { return user.role_categories.count(c) > 0; });
  };

  // Name denial comes first, so a user both allowed and denied by name is refused.
  if (names_hit(lowered_list(rules, "denyUsers", "deny_users"))) return false;

  const auto allow_users = lowered_list(rules, "allowUsers", "allow_users");
  // A non-empty allow list admits only the names on it; an empty or absent one admits everyone.
  if (!allow_users.empty() && !names_hit(allow_users)) return false;

  auto allow_ids = value_i64_list(rule_value(rules, "allowRoleIds", "allow_role_ids"));
  // Required ids join the allowed ones, so any one suffices: allowRoleIds [3] and requiredRoleId 5
  // admit a user holding role 5.
  for (auto id : value_i64_list(rule_value(rules, "requiredRoleId", "required_role_id"))) {
    allow_ids.push_back(id);
  }
  if (!allow_ids.empty() && !ids_hit(allow_ids)) return false;

  // An id listed both to allow and to deny refuses the user, since every check must pass.
  if (ids_hit(value_i64_list(rule_value(rules, "denyRoleIds", "deny_role_ids")))) return false;

  const auto allow_categories = lowered_list(rules, "allowCategories", "allow_categories");
  if (!allow_categories.empty() && !categories_hit(allow_categories)) return false;

  if (categories_hit(lowered_list(rules, "denyCategories", "deny_categories"))) return false;

  return true;
}

}  // namespace services::launcher::install
