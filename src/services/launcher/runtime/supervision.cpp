#include "services/launcher/runtime/supervision.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "config.hpp"
#include "services/discord.hpp"
#include "services/launcher/log.hpp"
#include "support/debug_format.hpp"
#include "support/runtime.hpp"
#include "support/text.hpp"

namespace services::launcher::runtime {

namespace {

constexpr std::string_view kMainWindow = "main";

void send_activity(const state::App& app, models::DiscordActivityPayload payload) {
  if (!app.state || !app.state->discord.has_channel()) return;
  (void)app.state->discord.send(discord::Update{std::move(payload)});
}

// `line` without its "\n"; a "\r" right before that "\n" goes with it, while the last
// line of a stream that ends without one keeps all its bytes.
void log_line(const std::string& label, std::string line, bool ended_by_newline) {
  if (ended_by_newline && !line.empty() && line.back() == '\r') line.pop_back();
  if (!support::text::is_valid_utf8(line)) return;
  log_debug(fmt::format("[{}] {}", label, line));
}

// Starts a detached thread; false when the system refuses one.
template <class F>
bool start_detached(F work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

models::DiscordActivityPayload game_activity(const std::string& player_name,
                                             const std::string& assembly_name,
                                             std::int64_t start_seconds) {
  models::DiscordActivityPayload p;
  p.details = fmt::format("Играет за {}", player_name);
  p.state = fmt::format("На сборке {}", assembly_name);
  p.start_timestamp = start_seconds;
  p.large_image_text = "Minecraft";
  p.small_image_text = player_name;
  return p;
}

models::DiscordActivityPayload launcher_activity() {
  models::DiscordActivityPayload p;
  p.details = "В лаунчере " + config::site_name();
  p.state = "Выбирает сборку";
  return p;
}

void update_discord_game_activity(const state::App& app, const std::string& player_name,
                                  const std::string& assembly_name, std::int64_t start_seconds) {
  send_activity(app, game_activity(player_name, assembly_name, start_seconds));
}

void hide_main_window(const state::App& app) {
  if (!app.shell) return;
  auto main = app.shell->get_window(kMainWindow);
  if (!main) return;
  if (auto hidden = main->hide(); !hidden) {
    log_debug(fmt::format("failed to hide launcher window: {}", hidden.error().message()));
  }
}

void show_main_window(const state::App& app) {
  if (!app.shell) return;
  auto main = app.shell->get_window(kMainWindow);
  if (!main) return;
  if (auto shown = main->show(); !shown) {
    log_debug(fmt::format("failed to show launcher window: {}", shown.error().message()));
    return;
  }
  (void)main->set_focus();
}

void log_pipe_lines(platform::process::Fd pipe, const std::string& label) {
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Nothing more can come from a pipe that fails; reading again would only spin.
      log_debug(
          fmt::format("failed to read {}: {}", label, support::Error::from_errno(errno).message()));
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = chunk.find('\n')) != std::string_view::npos;) {
      pending.append(chunk.substr(0, nl));
      log_line(label, std::move(pending), true);
      pending.clear();
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  if (!pending.empty()) log_line(label, std::move(pending), false);
}

void spawn_log_reader(platform::process::Fd pipe, std::string label) {
  if (!pipe.valid()) return;
  auto shared = std::make_shared<platform::process::Fd>(std::move(pipe));
  const bool started =
      start_detached([shared, label] { log_pipe_lines(std::move(*shared), label); });
  if (!started) {
    // Closing the pipe lets the game see a closed stream instead of blocking on a full one.
    log_debug(fmt::format("failed to start the reader of {}", label));
    shared->reset();
  }
}

void spawn_minecraft_waiter(state::App app,
                            std::unique_ptr<platform::process::PipedProcess> process,
                            std::string player_name, bool hide_flag,
                            std::optional<AssemblyClaim> claim) {
  auto shared =
      std::make_shared<std::unique_ptr<platform::process::PipedProcess>>(std::move(process));
  auto shared_claim = std::make_shared<std::optional<AssemblyClaim>>(std::move(claim));
  auto wait_and_report = [app, shared, shared_claim, player_name, hide_flag] {
    auto status = (*shared)->wait();
    // Before the game is reported as ended: a reset asked for once the page has seen the
    // end must find the assembly free.
    shared_claim->reset();
    if (status) {
      log_debug(fmt::format("minecraft process finished status={} username={}",
                            support::debug::exit_status(*status), player_name));
      emit_minecraft_runtime_state(app, false);
      send_activity(app, launcher_activity());
    } else {
      log_debug(fmt::format("minecraft process wait failed username={} error={}", player_name,
                            status.error().message()));
      emit_minecraft_runtime_state(app, false);
    }
    if (hide_flag) show_main_window(app);
    shared->reset();
  };
  if (!start_detached(wait_and_report)) {
    // Without a waiter nobody would ever clear the game's state: report the game as ended
    // now; the process is reaped in the background when it ends.
    log_debug(fmt::format("minecraft process wait failed username={} error={}", player_name,
                          "no thread to wait with"));
    shared_claim->reset();
    emit_minecraft_runtime_state(app, false);
    if (hide_flag) show_main_window(app);
  }
}

}  // namespace services::launcher::runtime
