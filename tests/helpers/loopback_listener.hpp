#pragma once
// The listening socket of the test servers that speak raw bytes: 127.0.0.1 (or another
// loopback address, such as 127.0.0.2, which a proxy is not bypassed for), a port the
// system picks. Header-only, like the servers that use it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace test_helpers {

struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// A listener with room for `backlog` connections not yet accepted; fd -1 when none can be
// made.
inline LoopbackListener listen_on_loopback(int backlog, const char* address = "127.0.0.1") {
  LoopbackListener out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return out;
  }
  out.fd = fd;
  out.port = ntohs(addr.sin_port);
  return out;
}

}  // namespace test_helpers
