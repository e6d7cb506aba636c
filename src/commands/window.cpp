#include "commands/window.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "storage.hpp"
#include "support/text.hpp"

namespace commands::window {

using support::Error;

Status close_window(platform::Window& window, const state::AppState& state) {
  (void)close_debug_terminal(state);
  return window.close();
}

Status minimize_window(platform::Window& window) {
  return window.minimize();
}

Status start_window_drag(platform::Window& window) {
  return window.start_dragging();
}

Status open_external(platform::Opener& opener, std::string_view url) {
  const std::string trimmed = support::text::trim(url);
  if (!trimmed.starts_with("https://") && !trimmed.starts_with("http://")) {
    return Error("Only http(s) URLs are allowed");
  }
  return opener.open_url(trimmed);
}

const std::vector<TerminalProgram>& terminal_programs() {
  static const std::vector<TerminalProgram> programs{
      {"kitty", {}},       {"alacritty", {"-e"}},           {"wezterm", {"start", "--"}},
      {"tilix", {"-e"}},   {"x-terminal-emulator", {"-e"}}, {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}}, {"xfce4-terminal", {"-e"}},      {"xterm", {"-e"}},
  };
  return programs;
}

std::vector<std::string> terminal_command(const TerminalProgram& program,
                                          const std::string& log_path) {
  std::vector<std::string> argv{std::string(program.program)};
  for (auto a : program.arguments) argv.emplace_back(a);
  // The path reaches the shell only as "$0", never as part of the script text. "-F"
  // follows the name rather than the open file: once the log is full and renamed to
  // launcher.log.1, the terminal goes on with the new launcher.log.
  argv.insert(argv.end(), {"sh", "-lc", "tail -n 200 -F \"$0\"", log_path});
  return argv;
}

Status open_debug_terminal(const state::AppState& state, platform::TerminalLauncher& launcher) {
  {
    auto slot = state.debug_terminal->lock();
    if (!slot.poisoned() && *slot) {
      auto ended = (*slot)->try_wait();
      // One terminal at a time; when its state cannot be had, assume it is still open.
      if (!ended.ok() || !*ended) return {};
      slot->reset();
    }
  }

  TRY(auto dir, storage::app_dir());
  const auto log_file = dir / storage::kLogFileName;
  const std::string log_path = support::text::to_valid_utf8(log_file.string());
  const int fd = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Error::from_errno(errno);
  ::close(fd);

  std::unique_ptr<platform::ChildProcess> child;
  for (const auto& program : terminal_programs()) {
    auto started = launcher.start(terminal_command(program, log_path));
    if (started.ok()) {
      child = std::move(started).value();
      break;
    }
  }
  if (!child) return Error("No supported terminal emulator found");

  auto slot = state.debug_terminal->lock();
  // A poisoned slot cannot be trusted to hold it: the terminal runs on, untracked.
  if (!slot.poisoned()) *slot = std::move(child);
  return {};
}

Status close_debug_terminal(const state::AppState& state) {
  std::unique_ptr<platform::ChildProcess> child;
  {
    auto slot = state.debug_terminal->lock();
    if (slot.poisoned()) return {};
    child = std::move(*slot);
  }
  if (child) (void)child->kill();
  return {};
}

}  // namespace commands::window
