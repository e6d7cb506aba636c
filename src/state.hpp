#pragma once
// The one managed state of the application, and the application handle that commands
// and services reach it through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "config.hpp"
#include "models/account.hpp"
#include "models/content.hpp"
#include "platform/credential_store.hpp"
#include "platform/shell.hpp"
#include "services/discord.hpp"
#include "services/launcher/old_names.hpp"
#include "services/server_status.hpp"
#include "support/runtime.hpp"

namespace support::http {
class HttpClient;
}

namespace state {

using ProgressSlot = support::runtime::PoisonableMutex<std::optional<models::DownloadProgress>>;
using TerminalSlot = support::runtime::PoisonableMutex<std::unique_ptr<platform::ChildProcess>>;

// The user agent of every request of the launcher.
inline constexpr const char* kUserAgent = "Tarnvel Launcher Next/" TARNVEL_VERSION;

// Built once at start-up and never replaced. The guarded members each sit behind their
// own shared handle so a task can keep one across waits without holding the state.
struct AppState {
  std::shared_ptr<support::http::HttpClient> client;
  config::EndpointConfig endpoints;
  // Where the server-status request goes (config::api_base_url), read once.
  std::string api_base_url;
  services::discord::DiscordPresenceHandle discord;
  std::shared_ptr<support::runtime::Mutex<std::optional<models::AuthSession>>> session;
  std::shared_ptr<support::runtime::Mutex<std::optional<models::UserProfile>>> profile;
  std::shared_ptr<support::runtime::Mutex<models::LauncherSettings>> settings;
  std::shared_ptr<ProgressSlot> launcher_progress;
  std::shared_ptr<services::api::ServerStatusCache> server_status_cache;
  std::shared_ptr<std::atomic<bool>> minecraft_running;
  // Held by the launch command from its start until its game has started (or the launch
  // failed), so that a second launch cannot pass while the first is still preparing.
  std::shared_ptr<std::atomic<bool>> launch_in_progress;
  std::shared_ptr<TerminalSlot> debug_terminal;
  // Told every server list fetched; renames the folders that servers with non-ASCII names
  // had under the old naming rule before the commands use them.
  std::shared_ptr<services::launcher::OldNames> old_names;

  // Builds the members in declaration order: client, endpoints (environment), Discord
  // handle (which may start the Discord worker), then the empty slots and the settings.
  static std::shared_ptr<AppState> create(models::LauncherSettings settings);
};

// The application handle of commands and services: the shell's handle and what the
// core keeps beside it. Cheap to copy.
struct App {
  std::shared_ptr<platform::AppHandle> shell;
  std::shared_ptr<AppState> state;
  std::shared_ptr<platform::FolderDialog> folder_dialog;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::TerminalLauncher> terminal_launcher;
  std::shared_ptr<platform::CredentialStore> credentials;
};

}  // namespace state
