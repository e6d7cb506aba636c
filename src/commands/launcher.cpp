#include "commands/launcher.hpp"

#include <fmt/format.h>

#include "services/account_store.hpp"
#include "services/launcher/install/install.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/reset.hpp"
#include "support/debug_format.hpp"
#include "support/text.hpp"

namespace commands::launcher {

namespace {
constexpr const char* kProgressPoisoned = "launcher progress state is poisoned";
}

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
  log_debug(fmt::format("[launcher.command] install_assembly start profile={} game_directory={}",
                        profile.name, game_directory));
  const auto& state = *app.state;
  // Held only for the copy: the install itself takes no lock.
  const std::optional<models::UserProfile> user = *state.profile->lock();
  auto result = services::launcher::install::install_assembly(app, *state.client, state.endpoints,
                                                              profile, game_directory, user);
  if (!result.ok()) {
    log_debug(fmt::format("[launcher.command] install_assembly error: {}", result.error().chain()));
    return support::Error(result.error().message());
  }
  log_debug(fmt::format("[launcher.command] install_assembly ok stage={} percent={} detail={}",
                        result->stage, result->percent, support::debug::option(result->detail)));
  return result;
}

support::Status reset_assembly_files(const models::ServerProfile& profile,
                                     const std::string& game_directory) {
  return services::launcher::reset_assembly_files(profile, game_directory);
}

using services::launcher::log_debug;
using support::text::trim;

support::Result<models::GmlCredentials> resolve_gml_credentials(
    const models::LaunchRequest& request, platform::CredentialStore& store) {
  if (!trim(request.login).empty() && !trim(request.password).empty()) {
    log_debug("[launcher.command] using in-memory credentials");
    return models::GmlCredentials{request.login, request.password};
  }
  auto stored = services::account_store::read_gml_credentials(store);
  // The page shows the outermost message only.
  if (!stored) return support::Error(stored.error().message());
  if (!*stored) {
    log_debug("[launcher.command] no stored gml_auth.json found");
    return support::Error("Для запуска игры нужно заново войти в аккаунт");
  }
  models::GmlCredentials creds = std::move(**stored);
  if (trim(creds.login).empty() || trim(creds.password).empty()) {
    log_debug("[launcher.command] stored gml_auth.json is invalid");
    return support::Error("Сохранённые данные аккаунта повреждены, войдите заново");
  }
  log_debug(fmt::format("[launcher.command] using stored credentials login={}", creds.login));
  return creds;
}

}  // namespace commands::launcher
