/*
 * Reads a source's directory policy from its JSON payload, normalises its patterns, compiles them
 * into glob sets and merges all sources into per-scope preserve and cleanup rules.
 * parse_directory_policy gives trimmed raw lists, compile_manifest_policy runs each list through
 * normalize_rule_patterns and then compile_globset, and build_effective_policy_set folds the
 * compiled lists of every source per scope. effective_policy_preserves tests a path against those
 * merged sets after normalize_match_path. sanitize_relative_path adds NUL, root and ".." checks on
 * top of the same normalisation that matching uses, so accepted paths and matched paths share one
 * form.
 */
#include "services/launcher/install/policy.hpp"

#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "support/text.hpp"

namespace services::launcher::install {

using support::Error;
using support::Result;

namespace {

// The value of the first key of `keys` that the object holds, whatever its value.
const Json* first_present(const Json& object, std::initializer_list<const char*> keys) {
  // A non-object value (array, scalar, null) is treated as holding none of the keys. The order of
  // `keys` sets priority: a present key wins even when its value is unusable.
  if (!object.is_object()) return nullptr;
  for (const char* key : keys) {
    if (auto it = object.find(key); it != object.end()) return &*it;
  }
  return nullptr;
}

std::optional<std::string> non_blank_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string t = support::text::trim(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

bool has_glob_meta(std::string_view p) {
  return p.find_first_of("*?[{") != std::string_view::npos;
}

}  // namespace

// Array elements that are not non-blank strings are skipped silently, e.g. [" a ", 3, ""] gives
// ["a"].
std::vector<std::string> value_string_list(const Json* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (value->is_string()) {
    if (auto t = non_blank_string(value)) out.push_back(std::move(*t));
  } else if (value->is_array()) {
    for (const auto& e : *value) {
      if (auto t = non_blank_string(&e)) out.push_back(std::move(*t));
    }
  }
  return out;
}

std::vector<std::int64_t> value_i64_list(const Json* value) {
  std::vector<std::int64_t> out;
  if (value == nullptr) return out;
  auto take = [&](const Json& v) {
    // Unsigned is tested first because an unsigned number also passes is_number_integer; floats
    // pass neither test and are dropped, e.g. [1, 2.5, -3] gives [1, -3].
    if (v.is_number_unsigned()) {
      // Above the signed range the two's-complement value is taken.
      out.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    } else if (v.is_number_integer()) {
      out.push_back(v.get<std::int64_t>());
    }
  };
  if (value->is_number_integer()) {
    take(*value);
  } else if (value->is_array()) {
    for (const auto& e : *value) take(e);
  }
  return out;
}

ManifestDirectoryPolicy parse_directory_policy(const Json& payload, bool default_cleanup,
                                               const std::vector<std::string>& default_managed) {
  ManifestDirectoryPolicy policy;
  const Json* object = nullptr;
  // An empty or non-object "directory_policy" counts as absent, so the defaults apply just as when
  // the key is missing.
  if (payload.is_object()) {
    if (auto it = payload.find("directory_policy");
        it != payload.end() && it->is_object() && !it->empty()) {
      object = &*it;
    }
  }

  // A "root" that is present but blank or not a string hides the policy's "scope"; the payload's
  // top-level "scope" is then tried.
  if (object != nullptr) policy.root = non_blank_string(first_present(*object, {"root", "scope"}));
  if (!policy.root) policy.root = non_blank_string(first_present(payload, {"scope"}));

  // Without a policy object only the root is read; whitelist, blacklist, preserve and seed stay
  // empty.
  if (object == nullptr) {
    policy.managed = default_managed;
    policy.cleanup = default_cleanup;
    return policy;
  }

  policy.whitelist = value_string_list(first_present(*object, {"whitelist", "whiteList"}));
  policy.blacklist = value_string_list(first_present(*object, {"blacklist", "blackList"}));
  policy.preserve = value_string_list(first_present(*object, {"preserve"}));
  // Seed gathers from two key groups, appended in this order; duplicates are left for
  // normalize_rule_patterns to drop.
  policy.seed = value_string_list(first_present(*object, {"seed", "install_once", "installOnce"}));
  for (auto& p : value_string_list(first_present(*object, {"seedPaths", "installOncePaths"}))) {
    policy.seed.push_back(std::move(p));
  }
  policy.managed = value_string_list(first_present(*object, {"managed", "managedPaths"}));
  // An empty or unusable managed list counts as unset, so a policy cannot clear the default by
  // giving [].
  if (policy.managed.empty()) policy.managed = default_managed;

  const Json* cleanup = first_present(*object, {"cleanup"});
  // A non-boolean cleanup, such as the text "true", falls back to the default.
  policy.cleanup =
      cleanup != nullptr && cleanup->is_boolean() ? cleanup->get<bool>() : default_cleanup;
  return policy;
}

// Only "/" splits, so backslashes must already be converted; e.g. " a / . //b" gives ["a", "b"].
std::vector<std::string> match_path_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string t = support::text::trim(piece);
    if (!t.empty() && t != ".") out.push_back(std::move(t));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string normalize_match_path(std::string_view path) {
  std::string text = support::text::trim(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::string out;
  for (const auto& piece : match_path_segments(text)) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

Result<std::string> sanitize_relative_path(std::string_view path) {
  const std::string n = normalize_match_path(path);
  // The system reads a path only up to its first NUL: "..\0/x" would name "..".
  if (n.find('\0') != std::string::npos) {
    // The NUL is shown as the two characters \0 so the error message stays printable.
    std::string shown;
    for (const char c : n) {
      if (c == '\0') {
        shown += "\\0";
      } else {
        shown.push_back(c);
      }
    }
    return Error(fmt::format("manifest path contains NUL: {}", shown));
  }
  // Normalisation already drops a leading "/", and the target platform knows no drive
  // prefixes; the test stays so that no root can ever slip through.
  if (!n.empty() && n.front() == '/') {
    return Error(fmt::format("manifest path is not relative: {}", n));
  }
  std::string out;
  // ".." is refused anywhere, not only at the start, so "a/../b" fails although it would stay
  // inside the root.
  for (const auto& piece : match_path_segments(n)) {
    if (piece == "..") return Error(fmt::format("manifest path contains '..': {}", n));
    if (!out.empty()) out += '/';
    out += piece;
  }
  // Re-normalising the joined pieces yields the form matching uses; an empty result comes from
  // input such as "./." or " / ".
  out = normalize_match_path(out);
  if (out.empty()) return Error(fmt::format("manifest path is empty after normalization: {}", n));
  return out;
}

std::vector<std::string> normalize_rule_patterns(const std::vector<std::string>& patterns) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string p) {
    if (seen.insert(p).second) out.push_back(std::move(p));
  };
  for (const auto& raw : patterns) {
    std::string p = normalize_match_path(raw);
    if (p.empty()) continue;
    const bool plain = !has_glob_meta(p);
    std::string beneath = plain ? p + "/**" : std::string();
    add(std::move(p));
    if (plain) add(std::move(beneath));
  }
  return out;
}

Result<GlobSetPtr> compile_globset(const std::vector<std::string>& patterns) {
  const auto normalized = normalize_rule_patterns(patterns);
  // No patterns give a null pointer rather than an empty GlobSet; set_matches treats null as
  // matching nothing.
  if (normalized.empty()) return GlobSetPtr();
  return support::glob::GlobSet::build(normalized);
}

Result<CompiledManifestPolicy> compile_manifest_policy(const ManifestDirectoryPolicy& policy) {
  CompiledManifestPolicy c;
  c.whitelist = normalize_rule_patterns(policy.whitelist);
  c.blacklist = normalize_rule_patterns(policy.blacklist);
  c.preserve = normalize_rule_patterns(policy.preserve);
  c.seed = normalize_rule_patterns(policy.seed);
  c.managed = normalize_rule_patterns(policy.managed);
  // Re-normalising the already normalised lists leaves them unchanged, so each set matches exactly
  // its stored list; the first set that fails to compile ends the call.
  TRY(c.whitelist_set, compile_globset(c.whitelist));
  TRY(c.blacklist_set, compile_globset(c.blacklist));
  TRY(c.preserve_set, compile_globset(c.preserve));
  TRY(c.seed_set, compile_globset(c.seed));
  TRY(c.managed_set, compile_globset(c.managed));
  c.cleanup = policy.cleanup;
  return c;
}

void merge_policy_patterns(std::vector<std::string>& target,
                           const std::vector<std::string>& patterns) {
  // Order of first appearance is kept, and patterns already in `target` are not added again.
  std::unordered_set<std::string> seen(target.begin(), target.end());
  for (const auto& p : patterns) {
    if (seen.insert(p).second) target.push_back(p);
  }
}

Result<EffectivePolicySet> build_effective_policy_set(
    const std::vector<SyncSourceContext>& sources) {
  EffectivePolicySet set;
  for (const auto& source : sources) {
    set.active_sources.insert(source.label);
    // Sources sharing a scope share one entry, so their rules add up and no source can withdraw
    // another's preserve pattern.
    EffectiveRootPolicy& root = set.roots[source.scope];
    merge_policy_patterns(root.preserve_patterns, source.policy.preserve);
    // Blacklist and seed patterns join the preserve list, so effective_policy_preserves reports
    // those paths as preserved too.
    merge_policy_patterns(root.preserve_patterns, source.policy.blacklist);
    merge_policy_patterns(root.preserve_patterns, source.policy.seed);
    // Cleanup patterns come only from sources with cleanup on and a managed list; otherwise the
    // scope's cleanup_set stays null and matches nothing.
    if (source.policy.cleanup && !source.policy.managed.empty()) {
      merge_policy_patterns(root.cleanup_patterns, source.policy.managed);
    }
  }
  // Sets are compiled once, after every source is merged; one bad pattern fails the whole call.
  for (auto& [scope, root] : set.roots) {
    TRY(root.preserve_set, compile_globset(root.preserve_patterns));
    TRY(root.cleanup_set, compile_globset(root.cleanup_patterns));
  }
  return set;
}

bool set_matches(const GlobSetPtr& set, std::string_view path) {
  return set != nullptr && set->matches(path);
}

bool effective_policy_preserves(const EffectivePolicySet& set, SyncScope scope,
                                std::string_view path) {
  const auto it = set.roots.find(scope);
  // A scope that no source contributed has no entry and preserves nothing.
  if (it == set.roots.end()) return false;
  // The path is normalised here, so callers may pass backslashes or stray spaces.
  return set_matches(it->second.preserve_set, normalize_match_path(path));
}

}  // namespace services::launcher::install
