/*
 * Passes the page's news and server-list requests to the API service, using the state's client,
 * endpoints and status cache.
 */
#include "commands/news.hpp"

#include "services/api.hpp"

namespace commands::news {

support::Result<std::vector<models::NewsItem>> fetch_news(const state::AppState& state) {
  return services::api::fetch_news(*state.client, state.endpoints);
}

support::Result<std::vector<models::ServerProfile>> fetch_assemblies(const state::AppState& state) {
  auto servers =
      services::api::fetch_assemblies(*state.client, state.endpoints.assemblies_manifest_url,
                                      *state.server_status_cache, state.api_base_url);
  // Only a successful list is recorded as known servers; an error passes through unchanged.
  if (servers) state.old_names->know_servers(*servers);
  return servers;
}

}  // namespace commands::news
