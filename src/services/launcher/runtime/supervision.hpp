#pragma once
// Following the started game: its Discord activity, the launcher window hidden while it
// runs, every output line in the log, and a waiter that clears the game-running state
// when it ends. Nothing here can stop the game; it outlives the launcher.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "models/content.hpp"
#include "platform/process.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "state.hpp"

namespace services::launcher::runtime {

inline constexpr const char* kStdoutLabel = "minecraft.stdout";
inline constexpr const char* kStderrLabel = "minecraft.stderr";

// "Играет за {player}" on "На сборке {assembly}", from `start_seconds`.
models::DiscordActivityPayload game_activity(const std::string& player_name,
                                             const std::string& assembly_name,
                                             std::int64_t start_seconds);

// "В лаунчере {site name}", "Выбирает сборку".
models::DiscordActivityPayload launcher_activity();

// Sends the game's activity when Discord presence is on; a failed send is ignored.
void update_discord_game_activity(const state::App& app, const std::string& player_name,
                                  const std::string& assembly_name, std::int64_t start_seconds);

// Hide, or show and focus, the window "main"; nothing when there is none. A refusal is
// logged ("failed to hide launcher window: {}", "failed to show launcher window: {}").
void hide_main_window(const state::App& app);
void show_main_window(const state::App& app);

// Logs each line read from `pipe` as "[{label}] {line}" until the stream ends: "\n" ends
// a line and a "\r" right before it is dropped; a line that is not UTF-8 is dropped; a
// last line without its end is logged too, as it is. Blocking; closes the pipe.
void log_pipe_lines(platform::process::Fd pipe, const std::string& label);

// log_pipe_lines on a detached thread of its own; nothing without a pipe.
void spawn_log_reader(platform::process::Fd pipe, std::string label);

// A detached thread that owns the process and waits for it. When it ends: `claim`
// released (the assembly may be reset again), the line "minecraft process finished
// status={} username={}", the game-running state false, the launcher's Discord activity,
// and the window shown again when `hide_flag` is set. When waiting fails: the claim
// released, "minecraft process wait failed username={} error={}", the state false and
// the window; the activity stays.
void spawn_minecraft_waiter(state::App app,
                            std::unique_ptr<platform::process::PipedProcess> process,
                            std::string player_name, bool hide_flag,
                            std::optional<AssemblyClaim> claim = std::nullopt);

}  // namespace services::launcher::runtime
