#pragma once
// Commands of the install and the launch, and the helpers the launch command uses.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/account.hpp"
#include "models/content.hpp"
#include "platform/credential_store.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::launcher {

// The last progress record, or none; fails with "launcher progress state is poisoned".
support::Result<std::optional<models::DownloadProgress>> get_launcher_progress(
    const state::AppState& state);

// Empties the last progress record; fails like get_launcher_progress.
support::Status clear_launcher_progress(const state::AppState& state);

// Installs the assembly for the signed-in user (the state's profile, copied out under its
// lock) and answers the final progress; the page sees the first failure's outermost
// message, the log its whole chain.
support::Result<models::DownloadProgress> install_assembly(const state::App& app,
                                                           const models::ServerProfile& profile,
                                                           const std::string& game_directory);

// Removes the assembly's data and game directories under `game_directory` and the
// server's optional-mods selection; the page sees the first failure's outermost message.
support::Status reset_assembly_files(const state::AppState& state,
                                     const models::ServerProfile& profile,
                                     const std::string& game_directory);

// The login and password for the GML sign-in: the typed pair when both are non-blank,
// else the pair kept by the last sign-in (services::launcher::resolve_gml_credentials).
// The error's message is meant for the user.
support::Result<models::GmlCredentials> resolve_gml_credentials(
    const models::LaunchRequest& request, platform::CredentialStore& store);

// Up to three GML sign-ins with progress of stage "auth"; the error is the last attempt's
// own message (services::launcher::fetch_gml_session_with_retries).
support::Result<nlohmann::json> fetch_gml_session_with_retries(
    const support::http::HttpClient& client, const state::App& app,
    const config::EndpointConfig& endpoints, const std::string& login, const std::string& password);

// Refuses with "MINECRAFT_ALREADY_RUNNING" while a game runs or another launch is under
// way; resolves the credentials, submits the hardware id, signs in at the GML backend and
// starts the game. Returns once the game has started. `store` may be null when the
// platform has none; then only typed credentials can be used.
support::Status launch_minecraft(const state::App& app, models::LaunchRequest request,
                                 platform::CredentialStore* store);

}  // namespace commands::launcher
