#pragma once
// The install of one server's assembly: manifests, plan, parallel verified downloads,
// cleanup, the tracked state and the authlib-injector jar, with progress throughout.

#include <optional>
#include <string>

#include "config.hpp"
#include "models/account.hpp"
#include "models/content.hpp"
#include "services/launcher/install/progress_sink.hpp"
#include "services/launcher/install/worker.hpp"
#include "services/launcher/manifest.hpp"
#include "services/optional_mods.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace services::launcher::install {

// The limits of one install; tests shorten them.
struct InstallOptions {
  manifest::FetchOptions fetch{};
  WorkerOptions worker{};
  optional_mods::RequestLimits optional_mods{};
};

// Brings the assembly of `profile` under `game_directory` up to date for the signed-in
// `user` (none: nobody is signed in, so per-file user rules do not apply) and gives the
// final progress (stage "ready", 100), which like every record before it also goes to
// `progress`. A second install of the same assembly while one runs is refused at once;
// installs of different assemblies run side by side. The first error ends the install; a
// failed download leaves the tracked state as it was.
support::Result<models::DownloadProgress> install_assembly(
    const ProgressSink& progress, const support::http::HttpClient& client,
    const config::EndpointConfig& endpoints, const models::ServerProfile& profile,
    const std::string& game_directory, const std::optional<models::UserProfile>& user,
    const InstallOptions& options = {});

}  // namespace services::launcher::install
