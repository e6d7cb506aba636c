#pragma once
// The sync plan: every wanted file of an install's sources (assembly manifest with the
// expanded version metadata, game manifest, selected optional mods) as one item per
// scope and normalised path, built before anything is downloaded.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "services/launcher/install/policy.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/install/sync_types.hpp"
#include "services/launcher/install/user_rules.hpp"
#include "support/error.hpp"

namespace services::launcher::install {

// One planned file.
struct ManifestWorkItem {
  SyncScope scope = SyncScope::Assembly;
  std::optional<std::string> root;
  std::string source;  // "base-assembly", "base-game" or "optional-mod:{id}"
  SyncFileMode mode = SyncFileMode::Managed;
  // The file's full path, held as text: a path object keeps a parsed copy of each of its
  // components, several hundred bytes for each of an assembly's tens of thousands of files.
  std::string target_path;
  std::string relative_path;    // as sanitize_relative_path gave it
  std::string url;              // trimmed, never empty
  std::string expected_sha256;  // trimmed, lower-cased; empty when the manifest gives none
  std::uint64_t expected_size = 0;
  bool managed_by_policy = false;
  bool tracked = false;
  std::optional<std::string> tracked_sha256;
  std::optional<std::uint64_t> tracked_size;
  std::optional<std::uint64_t> tracked_modified_unix_ms;

  bool operator==(const ManifestWorkItem&) const = default;
};

using SyncPlan = std::map<SyncFileKey, ManifestWorkItem>;

// How the per-file worker ended a planned file.
enum class ManifestWorkOutcome {
  Unchanged,   // a tracked file found unchanged (record or digest)
  Verified,    // an untracked file that already had the expected digest
  Downloaded,  // downloaded, verified when a digest is known, and moved into place
  SeedExists,  // a seed file that existed and was left alone
};

struct ManifestWorkResult {
  ManifestWorkItem item;
  std::optional<std::string> speed;
  ManifestWorkOutcome outcome = ManifestWorkOutcome::Unchanged;
};

// The key of a planned item: its scope and normalised relative path.
SyncFileKey plan_key(const ManifestWorkItem& item);

// Adds the item unless an equal one (digest, size, url, mode, managed flag) is planned
// under its key; fails with "sync conflict for {}:{} between {} and {}" when a different
// one is. The first item under a key stays.
support::Status register_plan_item(SyncPlan& plan, ManifestWorkItem item);

// Plans the "files" entries of one manifest for `source` under `base_directory`.
// `root_prefix` (the game manifest's policy root) is stripped from the paths. Per-file
// user rules apply only when `user` is given. The first malformed entry, unsafe path or
// conflict ends the call; items planned before it stay. Each entry is let go once it is
// planned, so a large manifest and its plan are not held whole at once.
support::Status append_manifest_files_to_plan(SyncPlan& plan, const models::ServerProfile& profile,
                                              const std::filesystem::path& base_directory,
                                              std::vector<nlohmann::json> files,
                                              const std::optional<std::string>& root_prefix,
                                              const SyncSourceContext& source,
                                              const PreviousStateIndex& previous,
                                              const std::optional<InstallUserContext>& user);

// A JSON scalar as text: booleans, numbers as the writer prints them, trimmed non-blank
// strings; nothing for anything else.
std::optional<std::string> value_to_string(const nlohmann::json& value);

// The top-level "version", else the payload's "version".
std::optional<std::string> manifest_version_string(const nlohmann::json& manifest);

// buildUrl without trailing "/" followed by "/game/manifest.tvl"; none for a blank one.
std::optional<std::string> derive_game_manifest_url(const models::ServerProfile& profile);

// ------------------------------------------------------------------ optional mods

enum class ExplicitMode { Managed, Seed, Ignore };

// "managed"; "seed", "installonce", "install_once", "install-once"; "ignore", "preserve";
// trimmed and lower-cased first. Anything else gives none.
std::optional<ExplicitMode> parse_explicit_mode(const std::optional<std::string>& text);

// The source of the optional mods: scope game, root "mods", everything under "mods"
// managed, cleanup on.
support::Result<SyncSourceContext> optional_mod_source_context();

// Plans every file of the chosen mods under "mods/" of the game directory.
support::Status append_optional_mods_to_plan(SyncPlan& plan,
                                             const std::filesystem::path& game_directory,
                                             const std::vector<models::OptionalMod>& mods,
                                             const PreviousStateIndex& previous);

}  // namespace services::launcher::install
