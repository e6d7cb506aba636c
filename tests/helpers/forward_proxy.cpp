/*
 * Runs a small HTTP forward proxy on a loopback port for tests. An acceptor thread starts one
 * thread per client, and each reads the request head and records its request line. It then either
 * opens a CONNECT tunnel or rewrites an absolute-form request into origin form. Next it connects
 * to a numeric IPv4 upstream and relays bytes both ways until one side closes. Every open socket
 * is tracked in open_ under the mutex, so the destructor can shut them all down and unblock the
 * serving threads before joining them. With a refusal status given, CONNECT gets that status and a
 * Proxy-Authenticate challenge instead of a tunnel.
 */
#include "helpers/forward_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "helpers/loopback_listener.hpp"

namespace test_helpers {

namespace {

// The cap is checked before each read, so the head buffer can exceed it by at most one 4096-byte
// chunk before serve gives up.
constexpr std::size_t kMaxHead = 64 * 1024;

// Repeats partial sends. An error or zero-byte send returns false, so callers stop relaying.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Passes bytes both ways until either side ends.
void relay(int a, int b) {
  char chunk[16 * 1024];
  // Set up once; poll rewrites revents on every call.
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
      // A side that closes or fails ends the relay in both directions, and serve then closes both
      // sockets.
      if (n <= 0) return;
      if (!send_all(fds[1 - i].fd, std::string_view(chunk, static_cast<std::size_t>(n)))) return;
    }
  }
}

// Header names compare case-insensitively, so "connection: keep-alive" matches "Connection:".
bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The head of a plain request passed on to its server: the path alone in the request
// line, and no keeping the connection open, so that the server's close ends the relay.
std::string origin_form_head(std::string_view method, std::string_view path,
                             std::string_view version, std::string_view header_lines) {
  std::string out =
      std::string(method) + " " + std::string(path) + " " + std::string(version) + "\r\n";
  while (!header_lines.empty()) {
    const auto end = header_lines.find("\r\n");
    const std::string_view line = header_lines.substr(0, end);
    header_lines = end == std::string_view::npos ? "" : header_lines.substr(end + 2);
    // Drops the client's Connection and Proxy-Connection lines, so only the appended "Connection:
    // close" remains. Empty lines are dropped because they would end the head early.
    if (line.empty() || starts_with_ci(line, "Connection:") ||
        starts_with_ci(line, "Proxy-Connection:"))
      continue;
    out.append(line).append("\r\n");
  }
  return out + "Connection: close\r\n\r\n";
}

}  // namespace

ForwardProxy::ForwardProxy(std::optional<int> refuse_tunnel) : refuse_tunnel_(refuse_tunnel) {
  const LoopbackListener listener = listen_on_loopback(64);
  if (listener.fd < 0) throw std::runtime_error("proxy: cannot listen on loopback");
  listener_ = listener.fd;
  port_ = listener.port;
  // Started only after listener_ and port_ are set, because accept_loop reads listener_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

ForwardProxy::~ForwardProxy() {
  {
    std::lock_guard lock(mutex_);
    // Set before the listener is shut down. The woken acceptor then closes anything it accepted
    // and returns instead of starting a thread.
    stopping_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Joined before connections_ is taken, so no thread can be added after the swap.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // Shutting down every tracked socket makes the blocked recv, poll or connect in serve return,
    // so the joins below finish.
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
}

std::string ForwardProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ForwardProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return request_lines_;
}

void ForwardProxy::accept_loop() {
  for (;;) {
    // Accepts without the lock, so the destructor can set stopping_ while accept blocks.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    open_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ForwardProxy::remember(int fd) {
  std::lock_guard lock(mutex_);
  // An upstream opened after shutdown began is shut at once but still recorded, so forget closes
  // it as usual.
  if (stopping_) ::shutdown(fd, SHUT_RDWR);
  open_.push_back(fd);
}

void ForwardProxy::forget(int fd) {
  {
    std::lock_guard lock(mutex_);
    // Removed from open_ before closing, so the destructor never shuts down a descriptor number
    // that has already been reused.
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
  }
  ::close(fd);
}

// A connection to "a.b.c.d:port", or -1.
int ForwardProxy::open_upstream(const std::string& host_port) {
  const auto colon = host_port.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is whatever follows the last colon; text that is not a number gives port 0.
  addr.sin_port = htons(static_cast<std::uint16_t>(std::atoi(host_port.c_str() + colon + 1)));
  // Only dotted IPv4 literals are accepted; a host name fails here and gives -1.
  if (::inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Registered before connect, so a proxy shutting down can interrupt a blocking connect.
  remember(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    forget(fd);
    return -1;
  }
  return fd;
}

void ForwardProxy::serve(int client) {
  std::string buffer;
  char chunk[4096];
  auto end = std::string::npos;
  // Reads until the blank line that ends the head. Bytes already received past it are kept as
  // rest.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() < kMaxHead) {
    const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // A client that closes before finishing the head, or sends an over-long head, is dropped without
  // a reply.
  if (end == std::string::npos) {
    forget(client);
    return;
  }
  const std::string_view head = std::string_view(buffer).substr(0, end);
  const std::string rest = buffer.substr(end + 4);
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::string_view header_lines =
      line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  {
    std::lock_guard lock(mutex_);
    // Recorded before parsing, so malformed request lines also appear in request_lines().
    request_lines_.emplace_back(line);
  }
  const auto sp1 = line.find(' ');
  // If there is no first space, the search starts at npos and finds nothing, so the line is
  // rejected below.
  const auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
    forget(client);
    return;
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);

  std::string host_port;
  std::string forwarded;
  if (method == "CONNECT") {
    if (refuse_tunnel_) {
      const std::string body = "no tunnel through this proxy";
      send_all(client, "HTTP/1.1 " + std::to_string(*refuse_tunnel_) +
                           " Refused\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      forget(client);
      return;
    }
    host_port = std::string(target);
  } else {
    constexpr std::string_view kScheme = "http://";
    if (!starts_with_ci(target, kScheme)) {
      forget(client);
      return;
    }
    const std::string_view address = target.substr(kScheme.size());
    const auto slash = address.find('/');
    host_port = std::string(address.substr(0, slash));
    const std::string_view path = slash == std::string_view::npos ? "/" : address.substr(slash);
    forwarded = origin_form_head(method, path, version, header_lines);
  }

  const int upstream = open_upstream(host_port);
  if (upstream < 0) {
    // An unparseable or unreachable upstream gets 502 for both CONNECT and plain requests.
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    forget(client);
    return;
  }
  // A CONNECT client hears 200 only after the upstream connect succeeded. A plain request instead
  // sends its rewritten head upstream.
  const bool ready =
      method == "CONNECT"
          ? send_all(client,
                     "HTTP/1.1 200 Connection established\r\nProxy-Agent: test-proxy\r\n\r\n")
          : send_all(upstream, forwarded);
  // Bytes that arrived after the head, such as a body or early tunnel data, go upstream first so
  // they are not lost.
  if (ready && send_all(upstream, rest)) relay(client, upstream);
  // Both sockets close through forget, which also drops them from open_.
  forget(upstream);
  forget(client);
}

}  // namespace test_helpers
