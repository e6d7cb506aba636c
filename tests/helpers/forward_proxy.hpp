#pragma once
// A forward proxy on 127.0.0.1, as a user's network may put between the launcher and every
// server. CONNECT opens a tunnel to the address asked for (numeric IPv4 only), answering
// with a head of its own first, or is refused with a chosen status; a plain request in
// absolute form ("GET http://host:port/path") is passed on to its server, which then
// closes the connection after its answer.
//
// Each connection has a thread of its own; the proxy stops (every connection shut down,
// every thread joined) when it is destroyed.

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/temp_dir.hpp"

namespace test_helpers {

class ForwardProxy {
 public:
  // With `refuse_tunnel`, every CONNECT is answered with that status and closed.
  explicit ForwardProxy(std::optional<int> refuse_tunnel = std::nullopt);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  // "http://127.0.0.1:PORT", as a proxy variable takes it.
  std::string url() const;
  // The first line of every request the proxy was sent, in order.
  std::vector<std::string> request_lines() const;

 private:
  void accept_loop();
  void serve(int client);
  int open_upstream(const std::string& host_port);
  void remember(int fd);
  void forget(int fd);

  std::optional<int> refuse_tunnel_;
  int listener_ = -1;
  int port_ = 0;
  bool stopping_ = false;
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> open_;
  std::vector<std::string> request_lines_;
};

// Sends every http and https request of this process through `proxy_url`, as a user's
// environment would, with no exclusions of the user's; put back afterwards.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& proxy_url)
      : https_("https_proxy", proxy_url),
        http_("http_proxy", proxy_url),
        all_lower_("all_proxy", std::nullopt),
        all_upper_("ALL_PROXY", std::nullopt),
        no_lower_("no_proxy", std::nullopt),
        no_upper_("NO_PROXY", std::nullopt) {}

 private:
  ScopedEnv https_, http_, all_lower_, all_upper_, no_lower_, no_upper_;
};

}  // namespace test_helpers
