#pragma once
// Removes everything the launcher keeps for one server's assembly, so the next install
// starts from nothing.

#include <filesystem>

#include "models/content.hpp"
#include "support/error.hpp"

namespace services::launcher {

// Removes the assembly's data directory, then its game directory, then the server's
// optional-mods selection file. Missing pieces are no failure; the first failure ends
// it ("failed to remove {}", "failed to delete optional mods selection") and what was
// removed before stays removed. Symbolic links inside are removed, never followed.
// Refused while an install or a launch preparation of the assembly runs ("an install of
// assembly {} is running") and while its game runs ("the game of assembly {} is
// running"); nothing is removed then.
support::Status reset_assembly_files(const models::ServerProfile& profile,
                                     const std::filesystem::path& game_directory);

}  // namespace services::launcher
