/*
 * Turns the GML sign-in answer into the GameAuth of one launch. extract_game_auth reads each
 * member through usable_text, which accepts only a non-blank string and trims it. The name falls
 * back to the session login and then to the request login. The uuid and the accessToken are
 * required, and clientId and xuid fall back to fixed words.
 */
#include "services/launcher/runtime/identity.hpp"

#include <optional>

#include "support/text.hpp"

namespace services::launcher::runtime {

namespace {

std::optional<std::string> usable_text(const nlohmann::json& root, const char* key) {
  if (!root.is_object()) return std::nullopt;
  const auto it = root.find(key);
  if (it == root.end() || !it->is_string()) return std::nullopt;
  std::string text = support::text::trim(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

support::Result<GameAuth> extract_game_auth(const nlohmann::json& answer,
                                            const models::LaunchRequest& request) {
  const nlohmann::json* root = &answer;
  if (answer.is_object()) {
    // A "data" member of any type becomes the root; when it is not an object, usable_text finds
    // nothing there and the uuid check fails.
    if (const auto it = answer.find("data"); it != answer.end()) root = &*it;
  }
  GameAuth auth;
  if (auto name = usable_text(*root, "name")) {
    auth.name = std::move(*name);
  } else if (request.session.login) {
    auth.name = *request.session.login;
  } else {
    auth.name = request.login;
  }
  auto uuid = usable_text(*root, "uuid");
  if (!uuid) return support::Error("gml payload is missing uuid");
  auth.uuid = std::move(*uuid);
  auto token = usable_text(*root, "accessToken");
  if (!token) return support::Error("gml payload is missing accessToken");
  auth.access_token = std::move(*token);
  // A missing or blank member gives the literal words "clientId" and "xuid", so these identity
  // values are never empty.
  auth.client_id = usable_text(*root, "clientId").value_or("clientId");
  auth.xuid = usable_text(*root, "xuid").value_or("xuid");
  auth.user_type = "Mojang";
  auth.version_type = "release";
  return auth;
}

}  // namespace services::launcher::runtime
