#pragma once
// Discord rich presence: one worker thread owns the connection to the local Discord
// client; everything else sends it commands through a channel and never waits.

#include <memory>
#include <string>
#include <variant>

#include "config.hpp"
#include "models/content.hpp"
#include "services/discord_ipc.hpp"
#include "support/error.hpp"
#include "support/json/codec.hpp"

namespace services::discord {

struct Update {
  models::DiscordActivityPayload payload;
};
struct Clear {};
using DiscordCommand = std::variant<Update, Clear>;

class Channel;  // the sending end of the worker's queue; closes it when the last handle goes

class DiscordPresenceHandle {
 public:
  // Starts the worker when the config carries a client id; otherwise logs that presence
  // is disabled and gives a handle without a channel. The worker is never joined: it
  // ends when every copy of the handle is gone, or at once when Discord cannot be reached.
  static DiscordPresenceHandle create(config::DiscordConfig config);

  DiscordPresenceHandle() = default;

  bool has_channel() const { return channel_ != nullptr; }
  // Queues a command; false when there is no channel or the worker has ended. Never blocks.
  bool send(DiscordCommand command) const;

 private:
  explicit DiscordPresenceHandle(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

  std::shared_ptr<Channel> channel_;
};

// The activity object sent to Discord. Each text is the payload's when present (even
// empty), else the config's; "assets" only when an image key or text is left, and
// "timestamps" only with the payload's start time.
support::json::Json build_activity(const config::DiscordConfig& config,
                                   const models::DiscordActivityPayload& payload);

// Sets the activity built from `config` and `payload` on a connected client; a failure
// carries Discord's error text.
support::Status apply_activity(DiscordIpcClient& client, const config::DiscordConfig& config,
                               const models::DiscordActivityPayload& payload);

}  // namespace services::discord
