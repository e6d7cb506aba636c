#pragma once
// A stand-in for the Discord desktop client's IPC socket: listens on a Unix socket,
// records every frame it receives and answers the way the real client does, with
// switches for the failures the presence code must survive.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_helpers {

struct ReceivedFrame {
  std::uint32_t opcode = 0;
  std::string payload;
  nlohmann::json json;  // discarded when the payload is not JSON
};

class FakeDiscordIpc {
 public:
  enum class Handshake {
    Ready,      // answer with the READY dispatch
    Refuse,     // answer with a close frame "Invalid Client ID"
    Silent,     // never answer
    Oversized,  // announce a frame far larger than any real one
  };

  explicit FakeDiscordIpc(std::filesystem::path socket_path,
                          Handshake handshake = Handshake::Ready);
  ~FakeDiscordIpc();
  FakeDiscordIpc(const FakeDiscordIpc&) = delete;
  FakeDiscordIpc& operator=(const FakeDiscordIpc&) = delete;

  // The next SET_ACTIVITY is answered with an "ERROR" event carrying this message
  // (queued: one message per command).
  void fail_next_command(std::string message);
  // Commands get no answer at all.
  void stop_answering();
  // Before each answer, send a ping and an answer to some other nonce.
  void send_noise_before_answers();
  // Closes the current connection as if Discord had quit.
  void drop_connection();

  std::vector<ReceivedFrame> frames() const;
  // Polls (with a deadline) until at least `count` frames have arrived.
  bool wait_for_frames(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Polls until a connection has ended (the peer closed it or we dropped it).
  bool wait_for_disconnect(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  void run();
  void handle_frame(int fd, const ReceivedFrame& frame);
  void reply(int fd, std::uint32_t opcode, const std::string& payload);

  std::filesystem::path path_;
  Handshake handshake_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ReceivedFrame> frames_;
  std::deque<std::string> failures_;
  bool silent_ = false;
  bool noise_ = false;
  bool drop_ = false;
  bool stop_ = false;
  int disconnects_ = 0;
};

// Leaves a socket file behind that nobody listens on, like a crashed client does.
void make_stale_socket(const std::filesystem::path& path);

}  // namespace test_helpers
