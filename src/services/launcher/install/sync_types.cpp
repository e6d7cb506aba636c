/*
 * Converts the sync scope and file mode to and from their stored texts; any scope other than
 * Assembly writes "game" and any mode other than Managed writes "seed".
 */
#include "services/launcher/install/sync_types.hpp"

namespace services::launcher::install {

std::string_view scope_text(SyncScope scope) {
  return scope == SyncScope::Assembly ? "assembly" : "game";
}

std::string_view mode_text(SyncFileMode mode) {
  return mode == SyncFileMode::Managed ? "managed" : "seed";
}

std::optional<SyncScope> scope_from_text(std::string_view text) {
  if (text == "assembly") return SyncScope::Assembly;
  if (text == "game") return SyncScope::Game;
  return std::nullopt;
}

}  // namespace services::launcher::install
