#include "services/launcher/install/reconcile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "support/clock.hpp"
#include "support/text.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;

namespace {

// A stored path that is absolute, climbs with "..", holds a NUL (the system would stop
// reading it there) or names no file below the root (the scope's directory itself) was
// not written by an install; it comes from a damaged or edited state file and must not
// steer a deletion.
bool is_unsafe_stored_path(std::string_view stored) {
  std::string text = support::text::trim(stored);
  if (text.find('\0') != std::string::npos) return true;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  if (text.starts_with('/')) return true;
  const auto pieces = match_path_segments(text);
  if (pieces.empty()) return true;
  for (const auto& piece : pieces) {
    if (piece == "..") return true;
  }
  return false;
}

// Whether `dir` lies strictly inside `root`, compared component by component.
bool strictly_inside(const fs::path& dir, const fs::path& root) {
  auto d = dir.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++d) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (d == dir.end() || *d != *r) return false;
  }
  for (; d != dir.end(); ++d) {
    if (!d->empty()) return true;
  }
  return false;
}

// Removes `dir` and its ancestors while they are empty, stopping at the root.
void remove_emptied_parents(fs::path dir, const fs::path& root) {
  while (strictly_inside(dir, root)) {
    std::error_code ec;
    if (!fs::is_empty(dir, ec) || ec) return;
    if (::rmdir(dir.c_str()) != 0) return;
    dir = dir.parent_path();
  }
}

// Why a tracked file that left the plan may be deleted: its path is under a cleanup
// pattern, or it came from a source that this install brings again. Empty: it may not.
std::string_view cleanup_permission(const EffectivePolicySet& policy, const SyncFileKey& key,
                                    const TrackedProfileFile& record) {
  const std::string normalized = normalize_match_path(record.normalized_path);
  const auto root_policy = policy.roots.find(key.scope);
  if (root_policy != policy.roots.end() && !root_policy->second.cleanup_patterns.empty() &&
      set_matches(root_policy->second.cleanup_set, normalized)) {
    return "managed_policy";
  }
  if (record.source == "base-assembly" && policy.active_sources.contains("base-assembly")) {
    return "tracked_assembly";
  }
  if (record.source.starts_with("optional-mod:") &&
      policy.active_sources.contains("optional-mods")) {
    return "tracked_optional_mod";
  }
  return {};
}

// Deletes the file of a record that cleanup may remove, and the folders it leaves empty.
// A file already gone only leaves the state. So does a folder standing where the file was
// (a later manifest may have put files beneath that path): the record names no folder,
// and failing on it would keep the state unwritten and every later install failing alike.
Status delete_tracked_file(const fs::path& root, const TrackedProfileFile& record,
                           std::string_view cleanup) {
  const fs::path target = root / normalize_match_path(record.normalized_path);
  const auto drop_state = [&](std::string_view reason) {
    log_debug(fmt::format("sync cleanup drop-state reason={} scope={} path={} source={}", reason,
                          record.scope, record.normalized_path, record.source));
  };
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    drop_state("missing_on_disk");
    return {};
  }
  if (::unlink(target.c_str()) != 0) {
    const int err = errno;
    // Linux answers EISDIR for a folder, macOS EPERM. A link to a folder is removed above
    // like any link; only a folder itself is left.
    struct stat own {};
    if ((err == EISDIR || err == EPERM) && ::lstat(target.c_str(), &own) == 0 &&
        S_ISDIR(own.st_mode)) {
      drop_state("not_a_file");
      return {};
    }
    return Error::from_errno(err).context(fmt::format("failed to remove {}", target.string()));
  }
  log_debug(fmt::format(
      "sync cleanup delete reason=tracked_missing_from_manifest scope={} path={} source={} "
      "mode={} cleanup={} target={}",
      record.scope, record.normalized_path, record.source, mode_text(record.mode), cleanup,
      target.string()));
  remove_emptied_parents(target.parent_path(), root);
  return {};
}

// Keeps, drops or deletes one tracked record; true when its key leaves the state.
Result<bool> reconcile_record(const SyncFileKey& key, const TrackedProfileFile& record,
                              const std::set<SyncFileKey>& expected,
                              const EffectivePolicySet& policy, const fs::path& data_directory,
                              const fs::path& game_directory) {
  const auto keep = [&](std::string_view reason) {
    log_debug(fmt::format("sync cleanup skip_delete reason={} scope={} path={} source={} mode={}",
                          reason, record.scope, record.normalized_path, record.source,
                          mode_text(record.mode)));
    return false;
  };
  if (expected.contains(key)) return keep("still_expected");
  if (is_unsafe_stored_path(record.normalized_path)) {
    log_debug(fmt::format("sync cleanup drop-state reason=unsafe_path scope={} path={} source={}",
                          record.scope, record.normalized_path, record.source));
    return true;
  }
  if (effective_policy_preserves(policy, key.scope, record.normalized_path)) {
    return keep("preserve");
  }
  if (record.mode == SyncFileMode::Seed) return keep("seed");
  const std::string_view cleanup = cleanup_permission(policy, key, record);
  if (cleanup.empty()) return keep("cleanup_disallowed");
  const fs::path& root = key.scope == SyncScope::Assembly ? data_directory : game_directory;
  TRY_VOID(delete_tracked_file(root, record, cleanup));
  return true;
}

}  // namespace

Result<std::set<SyncFileKey>> reconcile_tracked_files(const PreviousStateIndex& previous,
                                                      const std::set<SyncFileKey>& expected,
                                                      const EffectivePolicySet& policy,
                                                      const fs::path& data_directory,
                                                      const fs::path& game_directory) {
  std::set<SyncFileKey> removed;
  for (const auto& [key, record] : previous) {
    TRY(const bool leaves,
        reconcile_record(key, record, expected, policy, data_directory, game_directory));
    if (leaves) removed.insert(key);
  }
  return removed;
}

ProfileSyncState build_next_profile_state(PreviousStateIndex previous,
                                          std::vector<ManifestWorkResult> results,
                                          const std::set<SyncFileKey>& removed,
                                          const std::optional<std::string>& assembly_version,
                                          const std::optional<std::string>& game_version,
                                          const std::vector<std::string>& selected_optional_mods) {
  PreviousStateIndex& next = previous;
  for (const auto& key : removed) next.erase(key);
  for (auto& result : results) {
    // Each result goes once its record is made, kept or not.
    const ManifestWorkItem item = std::exchange(result.item, {});
    if (result.outcome != ManifestWorkOutcome::Unchanged &&
        result.outcome != ManifestWorkOutcome::Downloaded)
      continue;
    TrackedProfileFile record;
    record.scope = std::string(scope_text(item.scope));
    record.root = item.root;
    record.mode = item.mode;
    record.normalized_path = normalize_match_path(item.relative_path);
    record.sha256 = item.expected_sha256;
    record.size = item.expected_size;
    record.modified_unix_ms = support::clock::modified_unix_ms(item.target_path);
    record.source = item.source;
    next.insert_or_assign(plan_key(item), std::move(record));
  }
  results = {};

  ProfileSyncState state;
  state.schema_version = kProfileStateSchemaVersion;
  state.applied_at = support::clock::rfc3339_now();
  state.assembly_manifest_version = assembly_version;
  state.game_manifest_version = game_version;
  state.selected_optional_mods = normalized_selected_mods(selected_optional_mods);
  std::sort(state.selected_optional_mods.begin(), state.selected_optional_mods.end());
  state.selected_optional_mods.erase(
      std::unique(state.selected_optional_mods.begin(), state.selected_optional_mods.end()),
      state.selected_optional_mods.end());
  state.files = tracked_files_from_index(std::move(next));
  std::stable_sort(state.files.begin(), state.files.end(),
                   [](const TrackedProfileFile& a, const TrackedProfileFile& b) {
                     if (a.scope != b.scope) return a.scope < b.scope;
                     return a.normalized_path < b.normalized_path;
                   });
  return state;
}

bool can_reuse_tracked_without_hash(const ManifestWorkItem& item, std::uint64_t local_size,
                                    std::optional<std::uint64_t> local_modified_unix_ms) {
  if (!item.tracked) return false;
  if (!item.tracked_sha256 || !item.tracked_size || !item.tracked_modified_unix_ms) return false;
  if (item.expected_sha256.empty() || item.expected_sha256 != *item.tracked_sha256) return false;
  if (local_size != *item.tracked_size) return false;
  if (item.expected_size != 0 && item.expected_size != local_size) return false;
  return local_modified_unix_ms && *local_modified_unix_ms == *item.tracked_modified_unix_ms;
}

}  // namespace services::launcher::install
