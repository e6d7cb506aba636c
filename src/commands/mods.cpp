#include "commands/mods.hpp"

#include "services/optional_mods.hpp"

namespace commands::mods {

support::Result<models::OptionalModResponse> get_optional_mods(
    const state::AppState& state, const models::ServerProfile& profile) {
  state.old_names->adopt_selection(profile);
  return services::optional_mods::fetch_optional_mods_with_selection(*state.client, state.endpoints,
                                                                     profile);
}

support::Status save_optional_mods(const state::AppState& state,
                                   const models::ServerProfile& profile,
                                   const std::vector<std::string>& selected) {
  // The old file is renamed first, so it does not stay beside the new one for ever.
  state.old_names->adopt_selection(profile);
  return services::optional_mods::write_selection(profile, selected);
}

}  // namespace commands::mods
