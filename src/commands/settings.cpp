/*
 * Settings are read and written through storage and mirrored into the state's locked copy; the
 * folder picker waits on the blocking pool, and memory comes from sysinfo.
 */
#include "commands/settings.hpp"

#include <sys/sysinfo.h>

#include <algorithm>

#include "storage.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace commands::settings {

using support::Error;
using support::Result;

Result<models::LauncherSettings> load_settings(const state::AppState& state) {
  // TRY returns a read error before the state is touched; a missing file yields none, hence the
  // defaults.
  TRY(auto stored, storage::read_json<models::LauncherSettings>(kSettingsFile));
  models::LauncherSettings settings =
      stored ? std::move(*stored) : models::LauncherSettings::defaults();
  *state.settings->lock() = settings;
  return settings;
}

support::Status save_settings(const state::AppState& state,
                              const models::LauncherSettings& settings) {
  // If the write fails, TRY returns and the state keeps its old copy.
  TRY_VOID(storage::write_json(kSettingsFile, settings));
  *state.settings->lock() = settings;
  return {};
}

Result<std::optional<std::string>> pick_game_directory(
    std::shared_ptr<platform::FolderDialog> dialog, const std::optional<std::string>& current) {
  if (!dialog) return Error("no folder dialog is available");
  std::optional<std::string> start;
  // A blank or missing current opens the dialog without a start folder.
  if (current && !support::text::trim(*current).empty()) start = *current;
  // The user may take their time: the wait belongs on the blocking pool, not on an
  // async worker.
  auto picked =
      support::runtime::spawn_blocking([dialog = std::move(dialog), start = std::move(start)] {
        return dialog->pick_folder(start);
      });
  try {
    // get rethrows whatever the dialog task threw; the catch turns it into an error.
    std::optional<std::string> folder = picked.get();
    if (folder) folder = support::text::to_valid_utf8(*folder);
    return folder;
  } catch (...) {
    return Error(support::runtime::describe_current_exception());
  }
}

std::uint64_t memory_mb_from_total(std::uint64_t total) {
  constexpr std::uint64_t kGiB = 1073741824;
  // For example, 8589934592 is above 1 GiB and gives 8192; 4194304 is not and gives 4096; 1048576
  // gives 1024, raised to 2048.
  const std::uint64_t mb = total > kGiB ? total / 1048576 : total / 1024;
  return std::max<std::uint64_t>(mb, 2048);
}

std::uint64_t get_system_memory_mb() {
  struct sysinfo info {};
  std::uint64_t total = 0;
  // If sysinfo fails, total stays 0 and the floor answers 2048.
  if (::sysinfo(&info) == 0) total = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return memory_mb_from_total(total);
}

}  // namespace commands::settings
