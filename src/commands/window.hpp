#pragma once
// The window commands of the frameless main window, web links, and the debug terminal
// that follows launcher.log.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::window {

using support::Status;

// Kills the debug terminal, then asks the shell to close the window.
Status close_window(platform::Window& window, const state::AppState& state);
Status minimize_window(platform::Window& window);
Status start_window_drag(platform::Window& window);

// Opens a trimmed http:// or https:// address (scheme in lower case) with the opener;
// anything else fails with "Only http(s) URLs are allowed".
Status open_external(platform::Opener& opener, std::string_view url);

struct TerminalProgram {
  std::string_view program;
  std::vector<std::string_view> arguments;
};

// The terminal emulators tried, in order, each with its own arguments.
const std::vector<TerminalProgram>& terminal_programs();

// The argument vector that starts `program` following `log_path` with tail, by name, so
// it goes on with the new file after a rotation.
std::vector<std::string> terminal_command(const TerminalProgram& program,
                                          const std::string& log_path);

// Opens one terminal window that follows launcher.log; while the last one still runs,
// does nothing.
Status open_debug_terminal(const state::AppState& state, platform::TerminalLauncher& launcher);

// Kills the terminal kept by open_debug_terminal, if any. Always succeeds.
Status close_debug_terminal(const state::AppState& state);

}  // namespace commands::window
