#pragma once
// Discord rich presence: one worker thread owns the connection to the local Discord
// client; everything else sends it commands through a channel and never waits.

#include <memory>
#include <string>
#include <variant>

#include "config.hpp"
#include "models/content.hpp"
#include "support/error.hpp"

namespace services::discord {

struct Update {
  models::DiscordActivityPayload payload;
};
struct Clear {};
using DiscordCommand = std::variant<Update, Clear>;

class Channel;  // the worker's queue

class DiscordPresenceHandle {
 public:
  // Starts the worker when the config carries a client id; otherwise logs that presence
  // is disabled and gives a handle without a channel.
  static DiscordPresenceHandle create(config::DiscordConfig config);

  DiscordPresenceHandle() = default;

  bool has_channel() const { return channel_ != nullptr; }
  // Queues a command; false when there is no channel or the worker has ended. Never blocks.
  bool send(DiscordCommand command) const;

 private:
  std::shared_ptr<Channel> channel_;
};

}  // namespace services::discord
