#include "services/launcher/reset.hpp"

#include <fmt/format.h>

#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "storage.hpp"
#include "support/fs.hpp"

namespace services::launcher {

support::Status reset_assembly_files(const models::ServerProfile& profile,
                                     const std::filesystem::path& game_directory) {
  log_debug(
      fmt::format("[launcher.command] reset_assembly_files start profile={} game_directory={}",
                  profile.name, game_directory.string()));
  const auto data_dir = version::assembly_data_directory(game_directory, profile);
  const auto game_dir = version::assembly_game_directory(game_directory, profile);
  log_debug(fmt::format("reset_assembly_files profile={} data_dir={} game_dir={}", profile.name,
                        data_dir.string(), game_dir.string()));
  // An install or a launch preparation would go on with files this removes, and the
  // install would then record them as in place; a running game would lose its working
  // folder and the world being played. This launcher's or another's, whose game may run
  // on after it has ended. Where neither folder is there, nothing is removed and nothing
  // made to lock: work that makes them meanwhile simply comes after this reset.
  const bool anything = support::fs::entry_exists(data_dir) || support::fs::entry_exists(game_dir);
  AssemblyWork busy = AssemblyWork::Install;
  auto claim = AssemblyClaim::acquire(data_dir, AssemblyWork::Reset, &busy, anything);
  if (!claim) return std::move(claim).error();
  if (!*claim) {
    if (busy == AssemblyWork::Game) {
      return support::Error(fmt::format("the game of assembly {} is running", profile.name));
    }
    return support::Error(fmt::format("an install of assembly {} is running", profile.name));
  }
  if (anything) {
    TRY_VOID(version::remove_directory_if_exists(data_dir));
    TRY_VOID(version::remove_directory_if_exists(game_dir));
  }
  TRY_VOID(storage::delete_file(optional_mods::selection_file_name(profile))
               .context("failed to delete optional mods selection"));
  return {};
}

}  // namespace services::launcher
