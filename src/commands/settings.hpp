#pragma once
// The settings view's commands: settings file, game folder, memory size. None of them
// logs or touches the network.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "models/account.hpp"
#include "platform/shell.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::settings {

inline constexpr const char* kSettingsFile = "settings.json";

// settings.json, or the defaults when it does not exist (nothing is written then); the
// state's copy is replaced with what is answered. A read error leaves the state alone.
support::Result<models::LauncherSettings> load_settings(const state::AppState& state);

// Writes settings.json first; only then the state's copy is replaced.
support::Status save_settings(const state::AppState& state,
                              const models::LauncherSettings& settings);

// Shows the folder dialog on the blocking pool, starting in `current` when it is not
// blank; none when the user cancels. Fails only when the dialog task fails.
support::Result<std::optional<std::string>> pick_game_directory(
    std::shared_ptr<platform::FolderDialog> dialog, const std::optional<std::string>& current);

// MiB from the system's total memory figure: above 1 GiB the figure is bytes, otherwise
// it is KiB (some systems report KiB); never less than 2048.
std::uint64_t memory_mb_from_total(std::uint64_t total);

// The machine's memory in MiB, asked afresh each time.
std::uint64_t get_system_memory_mb();

}  // namespace commands::settings
