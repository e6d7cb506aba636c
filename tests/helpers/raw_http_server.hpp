#pragma once
// A loopback TCP server that answers each HTTP request with exactly the bytes its user
// chooses, so a test can send heads no real server library would write (a folded first
// header line, a broken status line, trailers in odd places). Header-only, so that the
// fuzz targets can use it too.
//
// Each connection has a thread of its own and may carry several requests; a request is
// read up to its blank line, plus a body of its Content-Length. The server stops (every
// connection shut down, every thread joined) when it is destroyed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "loopback_listener.hpp"

namespace test_helpers {

class RawHttpServer {
 public:
  struct Answer {
    std::string bytes;
    // Closes the connection once the bytes are out, which also ends an answer that
    // never said how long its body is.
    bool close = false;
  };
  // Gets the request's head (request line and header lines, without the blank line) and
  // its body.
  using Responder = std::function<Answer(const std::string& head, const std::string& body)>;

  explicit RawHttpServer(Responder responder) : responder_(std::move(responder)) {
    const LoopbackListener listener = listen_on_loopback(64);
    if (listener.fd < 0) std::abort();
    listener_ = listener.fd;
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~RawHttpServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    std::vector<Connection> connections;
    {
      std::lock_guard lock(mutex_);
      for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
      connections.swap(connections_);
    }
    for (auto& c : connections) c.thread.join();
  }

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  int requests() const { return requests_.load(); }

  // Waits (at most `limit`) until every connection has ended, e.g. after the client closed
  // its own: what a connection's thread holds is then freed, before a leak check looks.
  void wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    idle_.wait_for(lock, limit, [this] { return open_.empty(); });
  }
  int connections() const { return connections_accepted_.load(); }

 private:
  void accept_loop() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      // Threads of connections that have ended are joined as new ones come, so a long
      // run (a fuzzer's) does not pile them up.
      std::erase_if(connections_, [](Connection& c) {
        if (!c.done->load()) return false;
        c.thread.join();
        return true;
      });
      open_.push_back(fd);
      ++connections_accepted_;
      auto done = std::make_shared<std::atomic<bool>>(false);
      connections_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                done->store(true);
                              }),
                              done});
    }
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[16 * 1024];
    bool open = true;
    while (open) {
      const auto end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      const std::string head = buffer.substr(0, end);
      const std::size_t length = std::min<std::size_t>(content_length(head), 1 << 20);
      while (buffer.size() < end + 4 + length && open) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) open = false;
        if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (!open) break;
      const std::string body = buffer.substr(end + 4, length);
      buffer.erase(0, end + 4 + length);
      ++requests_;
      const Answer answer = responder_(head, body);
      std::string_view out = answer.bytes;
      while (!out.empty()) {
        const ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        out.remove_prefix(static_cast<std::size_t>(n));
      }
      if (answer.close) open = false;
    }
    std::lock_guard lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
    idle_.notify_all();
  }

  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> connections_accepted_{0};
  std::thread acceptor_;
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<int> open_;
  std::vector<Connection> connections_;
};

}  // namespace test_helpers
