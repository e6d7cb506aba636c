#pragma once
// The player identity of one launch, taken from the GML sign-in answer.

#include <string>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "support/error.hpp"

namespace services::launcher {

// Lives for one launch. The access token goes onto the game's command line and nowhere
// else: no log line, event or file of the launcher carries it.
struct GameAuth {
  std::string name;
  std::string uuid;
  std::string access_token;
  std::string client_id;
  std::string xuid;
  std::string user_type;
  std::string version_type;

  bool operator==(const GameAuth&) const = default;
};

}  // namespace services::launcher

namespace services::launcher::runtime {

// Reads the answer's "data" object when it has one, else the answer itself. A member
// counts only as a string that is not blank; it is trimmed. Fails with "gml payload is
// missing uuid" or "gml payload is missing accessToken".
support::Result<GameAuth> extract_game_auth(const nlohmann::json& answer,
                                            const models::LaunchRequest& request);

}  // namespace services::launcher::runtime
