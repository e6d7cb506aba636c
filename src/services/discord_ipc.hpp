#pragma once
// A client for the Discord desktop client's local IPC socket: a Unix socket named
// discord-ipc-0 to discord-ipc-9 in $XDG_RUNTIME_DIR, $TMPDIR or /tmp, carrying frames of
// a little-endian 32-bit opcode and a little-endian 32-bit length followed by JSON text.
//
// Not thread-safe: the Discord worker is its only user.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json/codec.hpp"

namespace services::discord {

enum class Opcode : std::uint32_t {
  Handshake = 0,
  Frame = 1,
  Close = 2,
  Ping = 3,
  Pong = 4,
};

struct IpcFrame {
  std::uint32_t opcode = 0;
  std::string payload;
};

// The frame bytes: opcode and payload length, both little-endian 32-bit, then the payload.
std::string encode_frame(std::uint32_t opcode, std::string_view payload);

// The socket paths tried, in order: discord-ipc-0..9 in $XDG_RUNTIME_DIR, then $TMPDIR,
// then /tmp (a directory named twice is tried once).
std::vector<std::filesystem::path> ipc_socket_candidates();

struct IpcOptions {
  // Longest wait for any one answer (or for the socket to take a frame), so that a
  // silent peer cannot hold the caller for ever.
  std::chrono::milliseconds timeout{5000};
  // Frames announcing more than this are refused: the peer is broken or not Discord.
  std::uint32_t max_frame_size = 1u << 20;
};

class DiscordIpcClient {
 public:
  // Fails only for a client id that cannot travel in the handshake.
  static support::Result<DiscordIpcClient> create(std::string client_id, IpcOptions options = {});

  DiscordIpcClient(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient& operator=(DiscordIpcClient&& other) noexcept;
  DiscordIpcClient(const DiscordIpcClient&) = delete;
  DiscordIpcClient& operator=(const DiscordIpcClient&) = delete;
  ~DiscordIpcClient();

  // Opens the first socket that accepts a connection, sends the handshake and waits for
  // the READY dispatch.
  support::Status connect();
  bool connected() const { return fd_ >= 0; }

  // SET_ACTIVITY for this process with the given activity object; waits for Discord's
  // answer. An "ERROR" answer fails with the message Discord gave.
  support::Status set_activity(const support::json::Json& activity);
  // SET_ACTIVITY without an activity: Discord shows none for this process.
  support::Status clear_activity();
  // Sends the close frame and drops the connection.
  support::Status close();

 private:
  DiscordIpcClient(std::string client_id, IpcOptions options);

  using Clock = std::chrono::steady_clock;

  support::Status handshake();
  support::Status send_command(const support::json::Json& args);
  support::Status write_frame(Opcode opcode, std::string_view payload, Clock::time_point deadline);
  support::Result<IpcFrame> read_frame(Clock::time_point deadline);
  // Handles a frame that is not the awaited answer; fails when the peer closed.
  support::Status handle_other_frame(const IpcFrame& frame, Clock::time_point deadline);
  std::string next_nonce();
  void disconnect();

  std::string client_id_;
  IpcOptions options_;
  int fd_ = -1;
  std::string inbox_;  // bytes read but not yet taken as a frame
  std::mt19937_64 nonce_random_;
};

}  // namespace services::discord
