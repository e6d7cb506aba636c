#pragma once
// Per-file access rules of manifest entries: files reserved for (or denied to) some
// users, role ids or role categories, tested against the signed-in user.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/account.hpp"

namespace services::launcher::install {

struct InstallUserContext {
  std::optional<std::string> uuid;      // trimmed, case kept; absent when blank
  std::optional<std::string> nickname;  // trimmed, case kept; absent when blank
  std::set<std::int64_t> role_ids;
  std::set<std::string> role_categories;  // trimmed, lower-cased

  bool operator==(const InstallUserContext&) const = default;
};

// None exactly when nobody is signed in.
std::optional<InstallUserContext> user_context_from_profile(
    const std::optional<models::UserProfile>& profile);

// The present UUID and nickname, lower-cased, in that order.
std::vector<std::string> rule_user_names(const std::optional<std::string>& uuid,
                                         const std::optional<std::string>& nickname);

// Whether a manifest file entry passes its rules for this user. The rules are the
// entry's "rules" object, or the entry itself when "rules" is not an object.
bool user_rules_allow(const nlohmann::json& entry, const InstallUserContext& user);

}  // namespace services::launcher::install
