#include "commands/launcher.hpp"

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/gml_signin.hpp"
#include "services/launcher/install/install.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/runtime/launch.hpp"
#include "services/launcher/version.hpp"
#include "support/debug_format.hpp"
#include "support/http.hpp"
#include "support/memory.hpp"
#include "support/page_error_texts.hpp"

namespace commands::launcher {

namespace {

constexpr const char* kProgressPoisoned = "launcher progress state is poisoned";

// An install, a launch's preparation and a reset each allocate and free a lot on the
// worker thread that ran them; the allocator keeps those pages in that thread's arena, and
// each later command that lands on another worker adds an arena's worth. Once the command
// is over (however it ends) they go back to the system. The window benchmark
// (TARNVEL_BENCH_PROBE=1) reads the heap still in use afterwards from the log.
class ReleaseMemoryAfter {
 public:
  explicit ReleaseMemoryAfter(const char* command) : command_(command) {}
  ~ReleaseMemoryAfter() {
    const char* probe = std::getenv("TARNVEL_BENCH_PROBE");
    if (probe == nullptr || std::string_view(probe) != "1") {
      support::memory::release_free_memory_soon();
      return;
    }
    support::memory::release_free_memory_soon([command = command_] {
      if (const auto bytes = support::memory::heap_in_use()) {
        services::launcher::log_debug(
            fmt::format("[launcher.bench] heap after {} in_use_kib={}", command, *bytes / 1024));
      }
    });
  }
  ReleaseMemoryAfter(const ReleaseMemoryAfter&) = delete;
  ReleaseMemoryAfter& operator=(const ReleaseMemoryAfter&) = delete;

 private:
  const char* command_;
};

}  // namespace

support::Result<std::optional<models::DownloadProgress>> get_launcher_progress(
    const state::AppState& state) {
  auto slot = state.launcher_progress->lock();
  if (slot.poisoned()) return support::Error(kProgressPoisoned);
  return *slot;
}

support::Status clear_launcher_progress(const state::AppState& state) {
  auto slot = state.launcher_progress->lock();
  if (slot.poisoned()) return support::Error(kProgressPoisoned);
  slot->reset();
  return {};
}

support::Result<models::DownloadProgress> install_assembly(const state::App& app,
                                                           const models::ServerProfile& profile,
                                                           const std::string& game_directory) {
  using services::launcher::log_debug;
  const ReleaseMemoryAfter release("install_assembly");
  log_debug(fmt::format("[launcher.command] install_assembly start profile={} game_directory={}",
                        profile.name, game_directory));
  const auto& state = *app.state;
  state.old_names->adopt(profile, game_directory);
  // Held only for the copy: the install itself takes no lock.
  const std::optional<models::UserProfile> user = *state.profile->lock();
  auto result = services::launcher::install::install_assembly(
      services::launcher::install::progress_to_app(app), *state.client, state.endpoints, profile,
      game_directory, user);
  if (!result.ok()) {
    log_debug(fmt::format("[launcher.command] install_assembly error: {}", result.error().chain()));
    return support::Error(result.error().message());
  }
  log_debug(fmt::format("[launcher.command] install_assembly ok stage={} percent={} detail={}",
                        result->stage, result->percent, support::debug::option(result->detail)));
  return result;
}

support::Status reset_assembly_files(const state::AppState& state,
                                     const models::ServerProfile& profile,
                                     const std::string& game_directory) {
  const ReleaseMemoryAfter release("reset_assembly_files");
  // What the old names held is the server's too, and goes with the rest.
  state.old_names->adopt(profile, game_directory);
  return services::launcher::reset_assembly_files(profile, game_directory);
}

using services::launcher::log_debug;

support::Result<models::GmlCredentials> resolve_gml_credentials(
    const models::LaunchRequest& request, platform::CredentialStore& store) {
  return services::launcher::resolve_gml_credentials(request, &store);
}

support::Result<nlohmann::json> fetch_gml_session_with_retries(
    const support::http::HttpClient& client, const state::App& app,
    const config::EndpointConfig& endpoints, const std::string& login,
    const std::string& password) {
  return services::launcher::fetch_gml_session_with_retries(client, app, endpoints, login,
                                                            password);
}

namespace {

// Keeps a second launch out from the running test until this one has started its game
// or failed.
class LaunchGuard {
 public:
  explicit LaunchGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {
    bool expected = false;
    held_ = !flag_ || flag_->compare_exchange_strong(expected, true);
  }
  ~LaunchGuard() {
    if (held_ && flag_) flag_->store(false);
  }
  LaunchGuard(const LaunchGuard&) = delete;
  LaunchGuard& operator=(const LaunchGuard&) = delete;
  bool held() const { return held_; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
  bool held_ = false;
};

}  // namespace

support::Status launch_minecraft(const state::App& app, models::LaunchRequest request,
                                 platform::CredentialStore* store) {
  const ReleaseMemoryAfter release("launch_minecraft");
  const state::AppState& state = *app.state;
  LaunchGuard guard(state.launch_in_progress);
  if (!guard.held() || state.minecraft_running->load()) {
    log_debug("[launcher.command] launch_minecraft rejected: already running");
    return support::Error(support::page_error_texts::kMinecraftAlreadyRunning);
  }
  // Until the game has started, a reset of this assembly would remove the files the
  // launch is about to use; from then on the game's waiter holds a claim of its own.
  // Other launchers' resets are kept out once there is a data folder to keep (a launch
  // makes no folder before it has read the version from there).
  const auto failed = [](const support::Error& error) {
    log_debug(fmt::format("[launcher.command] launch_minecraft error: {}", error.chain()));
    return support::Error(error.message());
  };
  auto acquired = services::launcher::AssemblyClaim::acquire(
      services::launcher::version::assembly_data_directory(request.settings.game_directory,
                                                           request.profile),
      services::launcher::AssemblyWork::Launch, nullptr, false);
  if (!acquired) return failed(acquired.error());
  services::launcher::AssemblyClaim& preparing = **acquired;  // a launch is never refused
  state.old_names->adopt(request.profile, request.settings.game_directory);
  if (auto locked = preparing.lock_if_installed(); !locked) return failed(locked.error());
  log_debug(fmt::format("[launcher.command] launch_minecraft start profile={} session_login={}",
                        request.profile.name, support::debug::option(request.session.login)));

  auto signed_in = services::launcher::sign_in_for_launch(app, request, store);
  if (!signed_in) return std::move(signed_in).error();

  request.login = signed_in->credentials.login;
  request.password = signed_in->credentials.password;
  // The data folder may have come meanwhile, from another launcher's install.
  if (auto locked = preparing.lock_if_installed(); !locked) return failed(locked.error());
  auto launched =
      services::launcher::runtime::launch_minecraft(app, *state.client, request, signed_in->answer);
  if (!launched) return failed(launched.error());
  log_debug("[launcher.command] launch_minecraft ok");
  return {};
}

}  // namespace commands::launcher
