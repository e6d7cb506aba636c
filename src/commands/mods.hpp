#pragma once
// The optional-mods page's commands: the catalogue of one server with its saved choice,
// and saving a new choice.

#include <string>
#include <vector>

#include "models/content.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::mods {

support::Result<models::OptionalModResponse> get_optional_mods(
    const state::AppState& state, const models::ServerProfile& profile);

// Stores the ids as the page sent them; they are not checked against any catalogue.
support::Status save_optional_mods(const state::AppState& state,
                                   const models::ServerProfile& profile,
                                   const std::vector<std::string>& selected);

}  // namespace commands::mods
