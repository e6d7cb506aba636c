#pragma once
// The live status of the network's servers: which host and port a server's status is
// asked for, how a status document is read, and the cache that keeps the requests down
// to one per host and port while an entry is fresh.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "support/error.hpp"

namespace services::api {

// One server's status: the online flag and the two counts.
struct ServerStatus {
  bool online = false;
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> players_max;

  bool operator==(const ServerStatus&) const = default;
};

struct CachedServerStatus {
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> players_max;
  std::chrono::steady_clock::time_point fetched_at;
  bool online = false;
};

// The host and port the status request asks for, or none when the server names no host.
std::optional<std::pair<std::string, std::string>> extract_status_params(
    const models::ServerProfile& profile);

// A count from a status document: a JSON integer, or a text holding a decimal number,
// from 0 to 4294967295; anything else (a missing value included) gives none.
std::optional<std::uint32_t> normalize_u32(const nlohmann::json* value);

// Reads the online flag and the counts from a status document.
ServerStatus status_from_document(const nlohmann::json& doc);

// The cache of server statuses, keyed by "host:port". An entry is fresh while its age in
// whole seconds is at most 2030. No lock is held while a status is being fetched.
class ServerStatusCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Fetch = std::function<support::Result<ServerStatus>(const std::string& host,
                                                            const std::string& port)>;

  static constexpr std::chrono::seconds kFreshFor{2030};

  explicit ServerStatusCache(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

  // The fresh cached status, else the fetched one (a failed fetch counts as offline with
  // no counts), which is stored either way.
  ServerStatus get(const std::string& host, const std::string& port, const Fetch& fetch);

  std::size_t size() const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, CachedServerStatus> entries_;
};

}  // namespace services::api
