#pragma once
// The page's two read-only feeds: the news list and the server list with live status.

#include <vector>

#include "models/content.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace commands::news {

support::Result<std::vector<models::NewsItem>> fetch_news(const state::AppState& state);

// The servers in the manifest's order; status requests share the state's cache.
support::Result<std::vector<models::ServerProfile>> fetch_assemblies(const state::AppState& state);

}  // namespace commands::news
