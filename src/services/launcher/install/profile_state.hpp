#pragma once
// profile-state.json: the files the last install of an assembly put in place, so the
// next install can reuse them without hashing and delete those that left the manifests.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "services/launcher/install/sync_types.hpp"
#include "support/error.hpp"
#include "support/json/codec.hpp"

namespace services::launcher::install {

inline constexpr const char* kProfileStateFileName = "profile-state.json";
inline constexpr std::uint32_t kProfileStateSchemaVersion = 3;

struct TrackedProfileFile {
  std::string scope;  // "assembly" or "game"; other texts are read but never indexed
  std::optional<std::string> root;
  SyncFileMode mode = SyncFileMode::Managed;
  std::string normalized_path;
  std::string sha256;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_unix_ms;
  std::string source;

  bool operator==(const TrackedProfileFile&) const = default;
};

struct ProfileSyncState {
  std::uint32_t schema_version = kProfileStateSchemaVersion;
  std::optional<std::string> applied_at;
  std::optional<std::string> assembly_manifest_version;
  std::optional<std::string> game_manifest_version;
  std::vector<std::string> selected_optional_mods;
  std::vector<TrackedProfileFile> files;

  bool operator==(const ProfileSyncState&) const = default;
};

constexpr auto json_schema(const TrackedProfileFile*) {
  using namespace support::json;
  using S = TrackedProfileFile;
  return record<S>("TrackedProfileFile", required("scope", &S::scope), trailing("root", &S::root),
                   defaulted(
                       "mode", &S::mode, +[] { return SyncFileMode::Managed; }),
                   required("normalizedPath", &S::normalized_path), required("sha256", &S::sha256),
                   required("size", &S::size), trailing("modifiedUnixMs", &S::modified_unix_ms),
                   required("source", &S::source));
}

constexpr auto json_schema(const ProfileSyncState*) {
  using namespace support::json;
  using S = ProfileSyncState;
  return record<S>(
      "ProfileSyncState",
      defaulted(
          "schemaVersion", &S::schema_version, +[] { return kProfileStateSchemaVersion; }),
      trailing("appliedAt", &S::applied_at),
      trailing("assemblyManifestVersion", &S::assembly_manifest_version),
      trailing("gameManifestVersion", &S::game_manifest_version),
      defaulted(
          "selectedOptionalMods", &S::selected_optional_mods,
          +[] { return std::vector<std::string>(); }),
      defaulted(
          "files", &S::files, +[] { return std::vector<TrackedProfileFile>(); }));
}

// Tracked files by scope and normalised path.
using PreviousStateIndex = std::map<SyncFileKey, TrackedProfileFile>;

// Never fails: a missing file gives the empty state silently; an unreadable or
// unparsable one gives the empty state and one log line.
ProfileSyncState load_profile_state(const std::filesystem::path& path);

// Creates the parent directory and replaces the file atomically and durably (temporary
// file, rename, directory sync), so an interrupted write never leaves a torn state behind.
support::Status write_profile_state(const std::filesystem::path& path,
                                    const ProfileSyncState& state);

PreviousStateIndex previous_state_index(const ProfileSyncState& state);
// The same, taking the records over: the state's file list is left empty.
PreviousStateIndex previous_state_index(ProfileSyncState&& state);

// Every tracked file of the index, keys dropped.
std::vector<TrackedProfileFile> tracked_files_from_index(const PreviousStateIndex& index);
// The same, taking the records over: the index is left empty.
std::vector<TrackedProfileFile> tracked_files_from_index(PreviousStateIndex&& index);

// Each id trimmed and lower-cased, blanks dropped; order and duplicates kept.
std::vector<std::string> normalized_selected_mods(const std::vector<std::string>& ids);

}  // namespace services::launcher::install

namespace support::json {

// A mode is written as its plain text and read from the text or from the tagged form
// {"seed": null}.
template <>
struct Codec<services::launcher::install::SyncFileMode> {
  using Mode = services::launcher::install::SyncFileMode;
  static std::string expected() { return "enum SyncFileMode"; }
  static Mode read(Source& s);
  template <class J>
  static J write(Mode m) {
    return J(std::string(services::launcher::install::mode_text(m)));
  }
};

}  // namespace support::json
