/*
 * Runs Discord rich presence on one detached worker thread that owns the IPC client and reads
 * commands from a shared Queue. A single Channel, shared by every copy of a DiscordPresenceHandle,
 * is the sending end: when the last copy goes, the Channel's destructor closes the senders and the
 * worker drains what is left, closes the client and ends. If the worker ends early, for instance
 * because it cannot connect, its guard closes the receiver, so every later send returns false.
 * build_activity fills each activity field from the payload first and from the config second.
 */
#include "services/discord.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "support/text.hpp"

namespace services::discord {

using support::json::Json;

namespace {

// An unbounded queue with one receiver. It is closed from either end: when the senders
// are gone the receiver drains what is left and stops; when the receiver is gone every
// later push is refused.
class Queue {
 public:
  // Fails once the worker has ended; notify_one is enough because the worker is the only thread
  // that waits.
  bool push(DiscordCommand command) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    items_.push_back(std::move(command));
    ready_.notify_one();
    return true;
  }

  // The next command; none once the senders are gone and nothing is left.
  std::optional<DiscordCommand> pop() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wake-ups and lets a close that came before this wait
    // still end it.
    ready_.wait(lock, [&] { return !items_.empty() || senders_gone_; });
    // The queue is empty here only when the senders are gone, so nullopt ends the worker's loop.
    if (items_.empty()) return std::nullopt;
    DiscordCommand command = std::move(items_.front());
    items_.pop_front();
    return command;
  }

  void close_senders() {
    std::lock_guard lock(mutex_);
    senders_gone_ = true;
    // notify_all wakes a receiver blocked in pop so it can see the close.
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    // Pending commands are dropped because nothing will read them again.
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<DiscordCommand> items_;
  // Both flags and items_ are read and written only while mutex_ is held.
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

void log_failure(std::string_view what, const support::Error& error) {
  launcher::log_debug(fmt::format("[discord] {}: {}", what, error.chain()));
}

// The config is taken by value and the queue through a shared_ptr, so both outlive create() and
// stay valid in the detached thread.
void discord_worker(config::DiscordConfig config, std::shared_ptr<Queue> queue) {
  // Whatever way the worker ends, later sends must be refused instead of piling up.
  struct ReceiverGuard {
    Queue& queue;
    ~ReceiverGuard() { queue.close_receiver(); }
  } guard{*queue};

  // create rejects an empty id, so a missing id ends the worker through the guard.
  auto client = DiscordIpcClient::create(config.client_id.value_or(""));
  if (!client.ok()) {
    log_failure("failed to create client", client.error());
    return;
  }
  if (auto st = client->connect(); !st.ok()) {
    log_failure("failed to connect", st.error());
    return;
  }
  launcher::log_debug("[discord] rich presence connected");

  // An empty payload gives an activity built from the config's values alone.
  if (auto st = apply_activity(*client, config, {}); !st.ok()) {
    log_failure("failed to set initial activity", st.error());
  }

  // Runs until pop returns nullopt. A failed command is only logged; after an I/O failure the
  // client is disconnected and each later command fails with "not connected", since this loop
  // never reconnects.
  while (auto command = queue->pop()) {
    if (auto* update = std::get_if<Update>(&*command)) {
      if (auto st = apply_activity(*client, config, update->payload); !st.ok()) {
        log_failure("failed to update activity", st.error());
      }
    } else if (auto st = client->clear_activity(); !st.ok()) {
      log_failure("failed to clear activity", st.error());
    }
  }
  (void)client->close();
}

}  // namespace

// Not copyable, so close_senders runs exactly once, when the last handle holding the shared
// Channel releases it.
class Channel {
 public:
  explicit Channel(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { queue_->close_senders(); }

  bool send(DiscordCommand command) const { return queue_->push(std::move(command)); }

 private:
  std::shared_ptr<Queue> queue_;
};

DiscordPresenceHandle DiscordPresenceHandle::create(config::DiscordConfig config) {
  // An id that is blank after trimming disables presence, and the handle's send then always
  // returns false; the worker itself receives the untrimmed id.
  if (!config.client_id || support::text::trim(*config.client_id).empty()) {
    launcher::log_debug("[discord] rich presence disabled: DISCORD_CLIENT_ID is empty");
    return DiscordPresenceHandle();
  }
  auto queue = std::make_shared<Queue>();
  try {
    // Detached, never joined: the worker ends on its own through the queue's close.
    std::thread(discord_worker, std::move(config), queue).detach();
  } catch (const std::system_error& e) {
    // Without its worker the program cannot run as built; stop like any fatal start-up
    // error, with their status (lib::kFatalExitStatus): 101 belongs to a failed context.
    std::fprintf(stderr, "failed to start the Discord worker thread: %s\n", e.what());
    std::fflush(stderr);
    // _Exit ends the process at once, without running destructors or atexit handlers.
    std::_Exit(1);
  }
  return DiscordPresenceHandle(std::make_shared<Channel>(std::move(queue)));
}

bool DiscordPresenceHandle::send(DiscordCommand command) const {
  return channel_ != nullptr && channel_->send(std::move(command));
}

Json build_activity(const config::DiscordConfig& config,
                    const models::DiscordActivityPayload& payload) {
  auto pick = [](const std::optional<std::string>& own,
                 const std::optional<std::string>& fallback) { return own ? own : fallback; };
  const auto details = pick(payload.details, config.details);
  const auto state = pick(payload.state, config.state);
  const auto large_image = pick(payload.large_image_key, config.large_image_key);
  const auto large_text = pick(payload.large_image_text, config.large_image_text);
  const auto small_image = pick(payload.small_image_key, config.small_image_key);
  const auto small_text = pick(payload.small_image_text, config.small_image_text);

  Json activity = Json::object();
  if (details) activity["details"] = *details;
  if (state) activity["state"] = *state;

  Json assets = Json::object();
  if (large_image) assets["large_image"] = *large_image;
  if (large_text) assets["large_text"] = *large_text;
  if (small_image) assets["small_image"] = *small_image;
  if (small_text) assets["small_text"] = *small_text;
  // Leaves out an empty assets object, so an activity with no images or image texts carries no
  // "assets" key.
  if (!assets.empty()) activity["assets"] = std::move(assets);

  // Only the payload supplies a start time; the config has no timestamp fallback.
  if (payload.start_timestamp) activity["timestamps"] = {{"start", *payload.start_timestamp}};
  return activity;
}

support::Status apply_activity(DiscordIpcClient& client, const config::DiscordConfig& config,
                               const models::DiscordActivityPayload& payload) {
  return client.set_activity(build_activity(config, payload));
}

}  // namespace services::discord
