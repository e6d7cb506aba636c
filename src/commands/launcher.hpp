#pragma once
// Commands of the install and the launch.

#include <optional>

#include "models/content.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::launcher {

// The last progress record, or none; fails with "launcher progress state is poisoned".
support::Result<std::optional<models::DownloadProgress>> get_launcher_progress(
    const state::AppState& state);

// Empties the last progress record; fails like get_launcher_progress.
support::Status clear_launcher_progress(const state::AppState& state);

}  // namespace commands::launcher
