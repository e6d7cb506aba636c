#include "services/launcher/old_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "storage.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace services::launcher {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_plain_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0, or the errno of the failure: EEXIST when something is at `to`.
int rename_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err == ENOTEMPTY ? EEXIST : err;
  // A file system without the flag. A folder renamed onto one made since the check can
  // only replace an empty one; a file is linked, which refuses an existing name.
  if (entry_exists(to)) return EEXIST;
  if (is_plain_directory(from)) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// Both exist and are one folder or file: two names of one entry on a volume that ignores
// letter case, or a link.
bool same_entry(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The first other server that had `plain` too, or that has it as its name today, judged as
// the target volume judges names: without letter case (`TechnoMagic_1.12.2` is
// `Technomagic_1.12.2` there), and by identity when both entries exist in `dir`.
std::optional<std::string> shared_with(const std::vector<OldNames::Names>& list,
                                       const fs::path& dir, const std::string& plain,
                                       const std::string& current) {
  using support::text::equals_ascii_ci;
  for (const auto& n : list) {
    if (n.current == current) continue;
    if (equals_ascii_ci(n.plain, plain) || equals_ascii_ci(n.current, plain)) return n.server;
  }
  const fs::path old = dir / plain;
  for (const auto& n : list) {
    if (n.current == current) continue;
    if (same_entry(old, dir / n.plain) || same_entry(old, dir / n.current)) return n.server;
  }
  return std::nullopt;
}

bool listed(const std::vector<OldNames::Names>& list, const std::string& current) {
  for (const auto& n : list) {
    if (n.current == current) return true;
  }
  return false;
}

// Renames dir/plain to dir/current unless the old name is shared or the new one taken.
void adopt_entry(std::string_view what, const std::string& profile,
                 const std::vector<OldNames::Names>& list, const fs::path& dir,
                 const std::string& plain, const std::string& current) {
  const fs::path from = dir / plain;
  if (!entry_exists(from)) return;
  const fs::path to = dir / current;
  const auto other = shared_with(list, dir, plain, current);
  if (other) {
    log_debug(fmt::format("old {} kept profile={} path={} reason=shared_name server={}", what,
                          profile, from.string(), *other));
    return;
  }
  const int err = rename_without_replacing(from, to);
  if (err == EEXIST) {
    log_debug(fmt::format("old {} kept profile={} path={} reason=target_exists target={}", what,
                          profile, from.string(), to.string()));
    return;
  }
  if (err != 0) {
    log_debug(fmt::format("old {} kept profile={} path={} reason=rename_failed error={}", what,
                          profile, from.string(), std::strerror(err)));
    return;
  }
  // Best effort: a rename lost to a power cut is simply made again by the next run.
  (void)support::fs::sync_directory(dir);
  log_debug(fmt::format("old {} renamed profile={} from={} to={}", what, profile, from.string(),
                        to.string()));
}

}  // namespace

void OldNames::know_servers(const std::vector<models::ServerProfile>& servers) {
  std::vector<Names> folders;
  std::vector<Names> selections;
  folders.reserve(servers.size());
  selections.reserve(servers.size());
  for (const auto& s : servers) {
    folders.push_back(
        {s.name, version::plain_assembly_name(s.name), version::sanitize_assembly_name(s.name)});
    selections.push_back({s.name, optional_mods::plain_selection_file_name(s),
                          optional_mods::selection_file_name(s)});
  }
  std::lock_guard lock(mutex_);
  known_ = true;
  folders_ = std::move(folders);
  selections_ = std::move(selections);
}

void OldNames::adopt(const models::ServerProfile& profile, const fs::path& game_directory) {
  std::lock_guard lock(mutex_);
  adopt_folders_locked(profile, game_directory);
  adopt_selection_locked(profile);
}

void OldNames::adopt_selection(const models::ServerProfile& profile) {
  std::lock_guard lock(mutex_);
  adopt_selection_locked(profile);
}

void OldNames::adopt_folders_locked(const models::ServerProfile& profile,
                                    const fs::path& game_directory) {
  const std::string current = version::sanitize_assembly_name(profile.name);
  const std::string plain = version::plain_assembly_name(profile.name);
  if (plain == current || !known_ || !listed(folders_, current)) return;
  const fs::path base = game_directory.lexically_normal();
  if (!settled_.insert("folders\n" + base.string() + "\n" + current).second) return;
  adopt_entry("folder", profile.name, folders_, base / "game_data" / "assembly", plain, current);
  adopt_entry("folder", profile.name, folders_, base / "game" / "assembly", plain, current);
}

void OldNames::adopt_selection_locked(const models::ServerProfile& profile) {
  const std::string current = optional_mods::selection_file_name(profile);
  const std::string plain = optional_mods::plain_selection_file_name(profile);
  if (plain == current || !known_ || !listed(selections_, current)) return;
  if (!settled_.insert("selection\n" + current).second) return;
  auto dir = storage::app_dir();
  if (!dir) return;
  adopt_entry("selection", profile.name, selections_, *dir, plain, current);
}

}  // namespace services::launcher
