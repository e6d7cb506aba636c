/*
 * AppState::create builds the single shared state at start-up, and every guarded member gets its
 * own new shared handle. The HTTP client carries kUserAgent, and endpoints and the Discord
 * configuration are read from the environment. The progress, terminal, session and profile slots
 * start empty.
 */
#include "state.hpp"

#include "support/http.hpp"

namespace state {

std::shared_ptr<AppState> AppState::create(models::LauncherSettings settings) {
  using support::runtime::Mutex;
  auto s = std::make_shared<AppState>();
  s->client = std::make_shared<support::http::HttpClient>(
      support::http::ClientOptions{.user_agent = kUserAgent});
  s->endpoints = config::EndpointConfig::from_env();
  s->api_base_url = config::api_base_url();
  s->discord = services::discord::DiscordPresenceHandle::create(config::DiscordConfig::from_env());
  s->session = std::make_shared<Mutex<std::optional<models::AuthSession>>>();
  s->profile = std::make_shared<Mutex<std::optional<models::UserProfile>>>();
  s->settings = std::make_shared<Mutex<models::LauncherSettings>>(std::move(settings));
  s->launcher_progress = std::make_shared<ProgressSlot>();
  s->server_status_cache = std::make_shared<services::api::ServerStatusCache>();
  // Both flags start false: no game is running and no launch holds the slot.
  s->minecraft_running = std::make_shared<std::atomic<bool>>(false);
  s->launch_in_progress = std::make_shared<std::atomic<bool>>(false);
  s->debug_terminal = std::make_shared<TerminalSlot>();
  s->old_names = std::make_shared<services::launcher::OldNames>();
  return s;
}

}  // namespace state
