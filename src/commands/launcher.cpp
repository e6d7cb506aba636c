#include "commands/launcher.hpp"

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

}  // namespace commands::launcher
