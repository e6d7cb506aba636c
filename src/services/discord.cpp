#include "services/discord.hpp"

#include "services/launcher/log.hpp"
#include "support/text.hpp"

namespace services::discord {

class Channel {};

DiscordPresenceHandle DiscordPresenceHandle::create(config::DiscordConfig config) {
  if (!config.client_id || support::text::trim(*config.client_id).empty()) {
    launcher::log_debug("[discord] rich presence disabled: DISCORD_CLIENT_ID is empty");
  }
  // The worker and its IPC client are not built yet: presence stays off.
  return DiscordPresenceHandle();
}

bool DiscordPresenceHandle::send(DiscordCommand) const { return false; }

}  // namespace services::discord
