/*
 * Loads and saves the profile's sync state as JSON and indexes its tracked file records by scope
 * and normalised path. A missing, unreadable or unparsable state file gives an empty state instead
 * of an error, so such a profile starts with nothing tracked. Writing creates the parent
 * directories and replaces the file through an atomic write. The rvalue overloads of the index and
 * list conversions move records across one at a time, so a large state and its converted form are
 * not both held whole. The same file supplies the JSON codec for SyncFileMode.
 */
#include "services/launcher/install/profile_state.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "services/launcher/install/policy.hpp"
#include "services/launcher/log.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace support::json {

namespace {

// Only "managed" and "seed" are known; any other name goes to fail with the expected names in the
// message.
services::launcher::install::SyncFileMode mode_variant(const std::string& name) {
  using Mode = services::launcher::install::SyncFileMode;
  if (name == "managed") return Mode::Managed;
  if (name == "seed") return Mode::Seed;
  fail(fmt::format("unknown variant `{}`, expected `managed` or `seed`", name));
}

}  // namespace

// A mode is accepted either as a bare string, "seed", or as a one-key object with a null value,
// {"seed": null}; a non-null value, a second key or an empty object are refused.
services::launcher::install::SyncFileMode Codec<services::launcher::install::SyncFileMode>::read(
    Source& s) {
  const Kind k = s.peek();
  if (k == Kind::String) return mode_variant(s.scalar().s);
  if (k != Kind::Object) fail("expected value");
  s.begin_object();
  const auto key = s.next_key();
  if (!key) fail("expected value");
  const Mode mode = mode_variant(*key);
  const Kind v = s.peek();
  if (v == Kind::Array || v == Kind::Object) invalid_type(describe(v), "unit");
  const Scalar value = s.scalar();
  if (value.kind != Kind::Null) invalid_type(describe(value), "unit");
  if (s.next_key()) fail("expected value");
  return mode;
}

}  // namespace support::json

namespace services::launcher::install {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;

namespace {

Result<ProfileSyncState> read_profile_state(const fs::path& path) {
  auto text = support::fs::read_utf8_file(path);
  if (!text.ok())
    return std::move(text).error().context(fmt::format("failed to read {}", path.string()));
  return support::json::read_text<ProfileSyncState>(*text).context(
      fmt::format("failed to parse {}", path.string()));
}

}  // namespace

ProfileSyncState load_profile_state(const fs::path& path) {
  struct stat st {};
  // Any stat failure, such as a missing file, gives an empty state without a log line; only a
  // present file that fails to read or parse is logged.
  if (::stat(path.c_str(), &st) != 0) return ProfileSyncState{};
  auto state = read_profile_state(path);
  if (state.ok()) return std::move(*state);
  log_debug(fmt::format("profile state fallback to empty path={} reason={}", path.string(),
                        state.error().chain()));
  return ProfileSyncState{};
}

Status write_profile_state(const fs::path& path, const ProfileSyncState& state) {
  // A bare file name has no parent, so nothing is created; otherwise every missing level is.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      return Error::from_errno(ec.value())
          .context(fmt::format("failed to create {}", path.parent_path().string()));
    }
  }
  const std::string text = support::json::write_pretty(state);
  // The state is serialised in full before the atomic write starts, with mode 0644.
  return support::fs::write_file_atomic(path, text, 0644)
      .context(fmt::format("failed to write {}", path.string()));
}

namespace {

// The key a record is indexed under; none for a scope that is not ours.
std::optional<SyncFileKey> index_key(const TrackedProfileFile& file) {
  // Scope text is trimmed before lookup; a record whose scope is unknown is left out of the index
  // entirely.
  const auto scope = scope_from_text(support::text::trim(file.scope));
  if (!scope) return std::nullopt;
  // The stored path is normalised again so that records with backslashes or stray spaces meet the
  // plan's keys.
  return SyncFileKey{*scope, normalize_match_path(file.normalized_path)};
}

}  // namespace

// Of two records under one key the later one wins.
PreviousStateIndex previous_state_index(const ProfileSyncState& state) {
  PreviousStateIndex index;
  for (const auto& file : state.files) {
    if (auto key = index_key(file)) index.insert_or_assign(std::move(*key), file);
  }
  return index;
}

PreviousStateIndex previous_state_index(ProfileSyncState&& state) {
  PreviousStateIndex index;
  for (auto& file : state.files) {
    if (auto key = index_key(file)) index.insert_or_assign(std::move(*key), std::move(file));
  }
  // The moved-from records are cleared, so the caller's state ends with no files rather than
  // hollow entries.
  state.files = {};
  return index;
}

std::vector<TrackedProfileFile> tracked_files_from_index(const PreviousStateIndex& index) {
  std::vector<TrackedProfileFile> out;
  // The output follows the index's key order, not the order of the state file.
  out.reserve(index.size());
  for (const auto& [key, file] : index) out.push_back(file);
  return out;
}

std::vector<TrackedProfileFile> tracked_files_from_index(PreviousStateIndex&& index) {
  std::vector<TrackedProfileFile> out;
  out.reserve(index.size());
  // Each node goes as soon as its record is out: the two never coexist whole.
  while (!index.empty()) {
    auto node = index.extract(index.begin());
    out.push_back(std::move(node.mapped()));
  }
  return out;
}

// Ids are trimmed and lower-cased; blank ids are dropped while order and duplicates are kept, e.g.
// [" Foo ", "", "foo"] gives ["foo", "foo"].
std::vector<std::string> normalized_selected_mods(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    std::string t = support::text::trim_lower(id);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace services::launcher::install
