#pragma once
// A loopback file server that stands for one slow link: the bodies of all its answers, on
// however many connections, draw from one budget of bytes per second, so N downloads at
// once each get about a share of 1/N. A path may also be silent: its head comes, its body
// never does.
//
// Plain sockets with a deep listen queue: every download of a test connects at the same
// moment, and a connection the queue drops would only come back after a SYN retry.
// Each connection answers one request and closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_listener.hpp"

namespace test_helpers {

class SlowLinkServer {
 public:
  explicit SlowLinkServer(std::uint64_t bytes_per_second)
      : per_byte_(std::chrono::nanoseconds(1'000'000'000) /
                  static_cast<std::int64_t>(std::max<std::uint64_t>(bytes_per_second, 1))) {
    const LoopbackListener listener = listen_on_loopback(128);
    if (listener.fd < 0) std::abort();
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~SlowLinkServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stopping_cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& t : connections_) t.join();
  }

  SlowLinkServer(const SlowLinkServer&) = delete;
  SlowLinkServer& operator=(const SlowLinkServer&) = delete;

  // Answers GET `path` with `body` over the link; a silent path sends the head alone and
  // then nothing until the server stops. Set before any request is made.
  void serve(const std::string& path, std::string body, bool silent = false) {
    std::lock_guard lock(mutex_);
    files_[path] = {std::move(body), silent};
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  struct File {
    std::string body;
    bool silent = false;
  };
  // Small pieces, so the connections take turns on the link many times a second.
  static constexpr std::size_t kPiece = 32;

  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(mutex_);
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve_connection(fd); });
    }
  }

  void serve_connection(int fd) {
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    answer(fd, head);
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  void answer(int fd, const std::string& head) {
    // "GET /path HTTP/1.1"
    const auto from = head.find(' ');
    const auto to = from == std::string::npos ? from : head.find(' ', from + 1);
    const std::string path = to == std::string::npos ? "" : head.substr(from + 1, to - from - 1);
    File file;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      if (const auto it = files_.find(path); it != files_.end()) {
        file = it->second;
        found = true;
      }
    }
    if (!found) {
      send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    const std::string response_head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
        std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, response_head)) return;
    if (file.silent) {
      std::unique_lock lock(mutex_);
      stopping_cv_.wait(lock, [this] { return stopping_; });
      return;
    }
    std::string_view rest = file.body;
    while (!rest.empty()) {
      const std::size_t n = std::min(rest.size(), kPiece);
      if (!cross(n) || !send_all(fd, rest.substr(0, n))) return;
      rest.remove_prefix(n);
    }
  }

  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits until `bytes` more have crossed the link, after whatever others sent before;
  // false once the server stops.
  bool cross(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    free_at_ = std::max(free_at_, std::chrono::steady_clock::now()) +
               per_byte_ * static_cast<std::int64_t>(bytes);
    const auto crossed = free_at_;
    return !stopping_cv_.wait_until(lock, crossed, [this] { return stopping_; });
  }

  const std::chrono::nanoseconds per_byte_;
  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::vector<int> open_;
  std::map<std::string, File> files_;
  // When the link is free again: bytes cross one after another, whoever sends them.
  std::chrono::steady_clock::time_point free_at_{};
};

}  // namespace test_helpers
