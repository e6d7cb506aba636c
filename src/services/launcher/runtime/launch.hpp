#pragma once
// The launch pipeline: from a successful GML sign-in to a started, supervised game.

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace support::http {
class HttpClient;
}

namespace services::launcher::runtime {

// Derives the identity, merges the version JSON, provides Java, prepares the game, mods
// and natives folders, makes sure the authlib-injector jar is there, builds the classpath
// and the command line and starts Java in the assembly's game directory, reporting
// stage "launch" 22 to 100. Returns once the game runs under supervision; never waits
// for it. The command line is never logged, only its length.
support::Status launch_minecraft(const state::App& app, const support::http::HttpClient& client,
                                 const models::LaunchRequest& request,
                                 const nlohmann::json& gml_answer);

}  // namespace services::launcher::runtime
