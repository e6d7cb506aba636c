/*
 * Works out which host and port a server's status is asked for, reads a status document leniently,
 * and caches each result per "host:port". extract_status_params splits a port out of the host text
 * unless the profile gives its own port. status_from_document reads the counts through
 * first_present and normalize_u32. ServerStatusCache takes an injected clock and fetch function
 * and drops its lock while fetching.
 */
#include "services/server_status.hpp"

#include <limits>

#include "support/text.hpp"

namespace services::api {

namespace {

// A decimal number with at most one leading "+", no larger than `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view s, std::uint64_t max) {
  // Only one sign is accepted: "++5" fails at the second "+".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps v at most max (below 2^32) before the next multiplication,
    // so v * 10 + 9 never overflows; "65536" against 65535 fails on its last digit.
    if (v > max) return std::nullopt;
  }
  return v;
}

std::optional<std::string> parse_port(std::string_view s) {
  const auto v = parse_decimal(s, 65535);
  if (!v) return std::nullopt;
  // Rendering the number again drops the sign and leading zeros: "+025565" gives "25565".
  return std::to_string(*v);
}

// The first of the keys that exists decides, even when its value is unusable.
const nlohmann::json* first_present(std::initializer_list<std::pair<const nlohmann::json*, const char*>> keys) {
  for (const auto& [object, key] : keys) {
    // A missing "players" object is passed as null and skipped, so the top-level keys are tried
    // next.
    if (object == nullptr || !object->is_object()) continue;
    const auto it = object->find(key);
    if (it != object->end()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> extract_status_params(
    const models::ServerProfile& profile) {
  if (!profile.online_host) return std::nullopt;
  std::string host = support::text::trim(*profile.online_host);
  if (host.empty()) return std::nullopt;
  std::string port = profile.online_port ? support::text::trim(*profile.online_port) : "";

  // Bracketed IPv6, "[::1]:25570", gives host "::1" and port "25570"; without a closing "]" the
  // host is kept as written.
  if (host.front() == '[') {
    const auto close = host.rfind(']');
    if (close != std::string::npos) {
      const std::string rest = host.substr(close + 1);
      const std::string inner = host.substr(1, close - 1);
      // An explicit online_port wins over a port written after the brackets.
      if (port.empty() && !rest.empty() && rest.front() == ':') {
        if (auto p = parse_port(support::text::trim(rest.substr(1)))) port = *p;
      }
      host = inner;
    }
  } else if (const auto colon = host.find(':');
             colon != std::string::npos && host.find(':', colon + 1) == std::string::npos) {
    const std::string h = support::text::trim(host.substr(0, colon));
    const std::string p = support::text::trim(host.substr(colon + 1));
    const auto number = parse_port(p);
    // With online_port "25567", the host "play:25566" is kept whole; the two are compared as text,
    // so "+25566" does not equal "25566".
    if (!h.empty() && number && (port.empty() || port == p)) {
      host = h;
      port = *number;
    }
  }
  // Neither source gave a port, so the default game port is used.
  if (port.empty()) port = "25565";
  return std::make_pair(host, port);
}

std::optional<std::uint32_t> normalize_u32(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v <= kMax) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  // A negative integer gives none, and floating-point numbers match neither branch.
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= kMax) return static_cast<std::uint32_t>(v);
    return std::nullopt;
  }
  if (value->is_string()) {
    // Text is trimmed first, so " 12 " gives 12.
    const auto v = parse_decimal(support::text::trim(value->get_ref<const std::string&>()), kMax);
    if (v) return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}

ServerStatus status_from_document(const nlohmann::json& doc) {
  ServerStatus s;
  if (!doc.is_object()) return s;
  // Only a JSON boolean sets online; the string "true" leaves it false.
  if (const auto it = doc.find("online"); it != doc.end() && it->is_boolean()) s.online = it->get<bool>();
  const nlohmann::json* players = nullptr;
  if (const auto it = doc.find("players"); it != doc.end() && it->is_object()) players = &*it;
  s.players_online = normalize_u32(
      first_present({{players, "online"}, {&doc, "playersOnline"}, {&doc, "players_online"}}));
  s.players_max =
      normalize_u32(first_present({{players, "max"}, {&doc, "playersMax"}, {&doc, "players_max"}}));
  return s;
}

ServerStatus ServerStatusCache::get(const std::string& host, const std::string& port,
                                    const Fetch& fetch) {
  const std::string key = host + ":" + port;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = entries_.find(key); it != entries_.end()) {
      // The age is truncated to whole seconds, so an entry at 2030.9 seconds still counts as
      // fresh.
      const auto age =
          std::chrono::duration_cast<std::chrono::seconds>(clock_() - it->second.fetched_at);
      if (age <= kFreshFor) {
        return ServerStatus{it->second.online, it->second.players_online, it->second.players_max};
      }
    }
  }
  // Two callers may fetch the same key at once while no lock is held; the one that stores last
  // wins.
  auto fetched = fetch(host, port);
  // A failed fetch is stored as offline, so it is not retried until its entry grows stale.
  const ServerStatus status = fetched.ok() ? *fetched : ServerStatus{};
  {
    std::lock_guard lock(mutex_);
    entries_[key] =
        CachedServerStatus{status.players_online, status.players_max, clock_(), status.online};
  }
  return status;
}

std::size_t ServerStatusCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace services::api
