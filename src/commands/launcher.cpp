#include "commands/launcher.hpp"

#include <thread>

#include <fmt/format.h>

#include "services/account_store.hpp"
#include "services/api.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/install/install.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/runtime/launch.hpp"
#include "services/launcher/version.hpp"
#include "support/debug_format.hpp"
#include "support/http.hpp"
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

support::Result<nlohmann::json> fetch_gml_session_with_retries(
    const support::http::HttpClient& client, const state::App& app,
    const config::EndpointConfig& endpoints, const std::string& login,
    const std::string& password) {
  using services::launcher::emit_progress;
  using services::launcher::progress;
  std::string reason;
  for (int attempt = 1; attempt <= kGmlSigninAttempts; ++attempt) {
    if (attempt > 1) {
      emit_progress(app, progress("auth", 6,
                                  fmt::format("Повторная попытка соединения ({} из {}): {}",
                                              attempt, kGmlSigninAttempts, reason)));
      log_debug(fmt::format("[launcher.command] gml signin retry attempt={}/{} reason={}", attempt,
                            kGmlSigninAttempts, reason));
      std::this_thread::sleep_for(attempt * kGmlRetryPauseUnit);
    }
    auto answer = services::api::fetch_gml_session(client, endpoints, login, password);
    if (answer) {
      emit_progress(app, progress("auth", 14, "gml signin ok"));
      return std::move(answer).value();
    }
    reason = answer.error().message();
    if (attempt < kGmlSigninAttempts) {
      emit_progress(app, progress("auth", 8,
                                  fmt::format("Ошибка авторизации на попытке {}/{}: {}", attempt,
                                              kGmlSigninAttempts, reason)));
    }
  }
  return support::Error(reason);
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
  const state::AppState& state = *app.state;
  LaunchGuard guard(state.launch_in_progress);
  if (!guard.held() || state.minecraft_running->load()) {
    log_debug("[launcher.command] launch_minecraft rejected: already running");
    return support::Error("MINECRAFT_ALREADY_RUNNING");
  }
  // Until the game has started, a reset of this assembly would remove the files the
  // launch is about to use.
  const auto preparing = services::launcher::AssemblyClaim::acquire(
      services::launcher::version::assembly_data_directory(request.settings.game_directory,
                                                           request.profile),
      services::launcher::AssemblyWork::Launch);
  log_debug(fmt::format("[launcher.command] launch_minecraft start profile={} session_login={}",
                        request.profile.name, support::debug::option(request.session.login)));

  support::Result<models::GmlCredentials> creds = support::Error("");
  if (store != nullptr) {
    creds = resolve_gml_credentials(request, *store);
  } else if (!trim(request.login).empty() && !trim(request.password).empty()) {
    log_debug("[launcher.command] using in-memory credentials");
    creds = models::GmlCredentials{request.login, request.password};
  } else {
    creds = support::Error("the system's credential store is not available");
  }
  if (!creds) return support::Error(creds.error().message());
  log_debug(fmt::format("[launcher.command] resolved credentials login={} password_present={}",
                        creds->login, creds->password.empty() ? "false" : "true"));
  services::launcher::emit_progress(
      app, services::launcher::progress("auth", 6, "Проверка логина и пароля"));

  if (auto submitted =
          services::api::submit_hwid(*state.client, state.endpoints, request.session.access_token);
      !submitted) {
    log_debug(fmt::format("[launcher.command] submit_hwid before gml failed: {}",
                          submitted.error().chain()));
  }

  auto answer = fetch_gml_session_with_retries(*state.client, app, state.endpoints, creds->login,
                                               creds->password);
  if (!answer) return std::move(answer).error();

  request.login = creds->login;
  request.password = creds->password;
  auto launched =
      services::launcher::runtime::launch_minecraft(app, *state.client, request, *answer);
  if (!launched) {
    log_debug(
        fmt::format("[launcher.command] launch_minecraft error: {}", launched.error().chain()));
    return support::Error(launched.error().message());
  }
  log_debug("[launcher.command] launch_minecraft ok");
  return {};
}

}  // namespace commands::launcher
