#pragma once
// Directory policies of the install's sources (assembly manifest, game manifest,
// optional mods): reading, pattern normalisation, compiling into glob sets, and the
// per-scope rules that cleanup applies. Also the path forms every install step
// compares and accepts.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/launcher/install/sync_types.hpp"
#include "support/error.hpp"
#include "support/glob.hpp"

namespace services::launcher::install {

using Json = nlohmann::json;
using GlobSetPtr = std::shared_ptr<const support::glob::GlobSet>;

// A source's directory policy as read; patterns trimmed, not yet normalised.
struct ManifestDirectoryPolicy {
  std::optional<std::string> root;
  std::vector<std::string> whitelist;
  std::vector<std::string> blacklist;
  std::vector<std::string> preserve;
  std::vector<std::string> seed;
  std::vector<std::string> managed;
  bool cleanup = false;

  bool operator==(const ManifestDirectoryPolicy&) const = default;
};

// The policy with normalised lists and their sets (a set is absent when its list is
// empty; an absent set matches nothing).
struct CompiledManifestPolicy {
  std::vector<std::string> whitelist;
  std::vector<std::string> blacklist;
  std::vector<std::string> preserve;
  std::vector<std::string> seed;
  std::vector<std::string> managed;
  GlobSetPtr whitelist_set;
  GlobSetPtr blacklist_set;
  GlobSetPtr preserve_set;
  GlobSetPtr seed_set;
  GlobSetPtr managed_set;
  bool cleanup = false;
};

// One source of the sync plan.
struct SyncSourceContext {
  std::string label;  // "base-assembly", "base-game", "optional-mods"
  std::optional<std::string> root;
  CompiledManifestPolicy policy;
  SyncScope scope = SyncScope::Assembly;
};

struct EffectiveRootPolicy {
  std::vector<std::string> cleanup_patterns;
  std::vector<std::string> preserve_patterns;
  GlobSetPtr cleanup_set;
  GlobSetPtr preserve_set;
};

struct EffectivePolicySet {
  std::map<SyncScope, EffectiveRootPolicy> roots;
  std::set<std::string> active_sources;
};

// Never fails: unusable values fall back to the defaults.
ManifestDirectoryPolicy parse_directory_policy(const Json& payload, bool default_cleanup,
                                               const std::vector<std::string>& default_managed);

support::Result<CompiledManifestPolicy> compile_manifest_policy(
    const ManifestDirectoryPolicy& policy);

// Normalises the patterns; none left gives no set.
support::Result<GlobSetPtr> compile_globset(const std::vector<std::string>& patterns);

// Normalised, non-empty, de-duplicated; a plain path also stands for everything beneath it.
std::vector<std::string> normalize_rule_patterns(const std::vector<std::string>& patterns);

void merge_policy_patterns(std::vector<std::string>& target,
                           const std::vector<std::string>& patterns);

support::Result<EffectivePolicySet> build_effective_policy_set(
    const std::vector<SyncSourceContext>& sources);

bool effective_policy_preserves(const EffectivePolicySet& set, SyncScope scope,
                                std::string_view path);

// Whether a set is present and matches the (already normalised) path.
bool set_matches(const GlobSetPtr& set, std::string_view path);

// The pieces of a path whose backslashes are already "/": split at "/", each piece
// trimmed, empty and "." pieces dropped, ".." kept.
std::vector<std::string> match_path_segments(std::string_view path);

// Trimmed, backslashes as "/", segments trimmed, empty and "." segments dropped.
std::string normalize_match_path(std::string_view path);

// normalize_match_path, refusing a NUL, a root, a ".." segment and an empty result.
support::Result<std::string> sanitize_relative_path(std::string_view path);

// A text or a list of texts, trimmed, blanks dropped; anything else gives nothing.
std::vector<std::string> value_string_list(const Json* value);
// An integer or a list of integers; anything else gives nothing.
std::vector<std::int64_t> value_i64_list(const Json* value);

}  // namespace services::launcher::install
