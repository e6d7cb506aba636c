#pragma once
// The log sink, progress records and the game-state event: every back-end line goes to
// standard error, launcher.log and, once the shell has registered its handle, to the
// page as "launcher://log".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "models/content.hpp"

namespace platform {
class AppHandle;
}
namespace state {
struct App;
}

namespace services::launcher {

// The events the page follows: every progress record goes out under both progress names.
inline constexpr std::string_view kProgressEvent = "launcher://progress";
inline constexpr std::string_view kProgressEventAlias = "launcher-progress";
inline constexpr std::string_view kLogEvent = "launcher://log";
// The debug lines the page keeps (its DEBUG_LINE_LIMIT), so the most log lines it can
// show at once.
inline constexpr std::size_t kPageDebugLines = 80;

// A line that does not start with "[" (after leading white space) gets
// "[launcher.service] " in front. Never fails. Invalid UTF-8 is replaced by U+FFFD.
void log_debug(std::string_view message);

// Lets log lines reach the page through `app` from now on. The first registration wins;
// later ones are ignored. Also makes sure the application directory exists.
void set_log_emitter(std::shared_ptr<platform::AppHandle> app);

// A record with the stage, percent and detail, and no speed.
models::DownloadProgress progress(std::string stage, std::uint8_t percent, std::string detail);

// Logs the record, numbers it (`seq`, rising through the process's life), keeps it as the
// state's last progress (unless that slot is poisoned) and sends "launcher://progress"
// and "launcher-progress" through the window "main" when it exists and through the
// application. Never fails; answers the record's number.
std::uint64_t emit_progress(const state::App& app, models::DownloadProgress record);

// Sets the state's game-running flag and sends "minecraft://state" through "main" when
// it exists and through the application. Never fails.
void emit_minecraft_runtime_state(const state::App& app, bool running);

namespace testing {
// Empties the emitter cell so one test process can check lines sent before and after
// a registration.
void reset_log_emitter();
}  // namespace testing

}  // namespace services::launcher
