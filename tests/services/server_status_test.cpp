// Which host and port a server's status is asked for, how counts are read, and the cache.
#include <gtest/gtest.h>

#include "services/server_status.hpp"
#include "support/json/codec.hpp"

using namespace services::api;

namespace {
// One row: the profile's online_host and online_port, and the host and port expected, nullopt
// meaning no status is requested.
struct ParamsCase {
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::optional<std::pair<std::string, std::string>> expected;
};
}  // namespace

// A missing or blank host requests nothing; the port comes from a non-blank online_port, then from
// a ":port" ending of the host, and otherwise is 25565.
TEST(ExtractStatusParams, Table) {
  using P = std::pair<std::string, std::string>;
  // A bracketed host loses its brackets, and a port after "]:" is used only when it lies in
  // 1..65535 and online_port is unset; an unclosed "[" stays as given, and a bare address with
  // several colons is not split. For "host:port", the ending must be a valid port (spaces, a "+"
  // and leading zeros allowed), otherwise the whole text is the host; when online_port is set and
  // differs from the ending, the host keeps it too.
  const ParamsCase cases[] = {
      {std::nullopt, "1", std::nullopt},
      {" \u3000", "1", std::nullopt},
      {"mc.example:25566", std::nullopt, P{"mc.example", "25566"}},
      {"mc.example", "  ", P{"mc.example", "25565"}},
      {" mc.example ", " 25570 ", P{"mc.example", "25570"}},
      {"[2001:db8::1]:25570", std::nullopt, P{"2001:db8::1", "25570"}},
      {"[2001:db8::1]", "19132", P{"2001:db8::1", "19132"}},
      {"[2001:db8::1]:99999", std::nullopt, P{"2001:db8::1", "25565"}},
      {"[2001:db8::1]x", std::nullopt, P{"2001:db8::1", "25565"}},
      {"[2001:db8::1]:1", "7", P{"2001:db8::1", "7"}},
      {"[2001:db8::1", std::nullopt, P{"[2001:db8::1", "25565"}},
      {"2001:db8::1", std::nullopt, P{"2001:db8::1", "25565"}},
      {"mc.example:+0080", std::nullopt, P{"mc.example", "80"}},
      {"mc.example:70000", std::nullopt, P{"mc.example:70000", "25565"}},
      {"mc.example:abc", std::nullopt, P{"mc.example:abc", "25565"}},
      {"mc.example:+", std::nullopt, P{"mc.example:+", "25565"}},
      {":25566", std::nullopt, P{":25566", "25565"}},
      {"mc.example:25566", "25570", P{"mc.example:25566", "25570"}},
      {"mc.example:25566", "25566", P{"mc.example", "25566"}},
      {"mc.example: 25566 ", std::nullopt, P{"mc.example", "25566"}},
  };
  for (const auto& c : cases) {
    models::ServerProfile p;
    p.name = "A";
    p.online_host = c.host;
    p.online_port = c.port;
    EXPECT_EQ(extract_status_params(p), c.expected)
        << (c.host ? *c.host : "<none>") << " / " << (c.port ? *c.port : "<none>");
  }
}

// A count comes from the first key present, where null counts as present: players.online, then
// playersOnline, then players_online; the max is read from players.max, players_max or playersMax
// the same way.
TEST(StatusDocument, CountsFromTheFirstPresentKey) {
  const struct {
    const char* doc;
    ServerStatus expected;
  } cases[] = {
      {R"({"online":true,"players":{"online":5,"max":100}})", {true, 5, 100}},
      {R"({"online":"yes","playersOnline":"7","players_max":20})", {false, 7, 20}},
      {R"({"players":{"online":1.0},"playersOnline":3})", {false, std::nullopt, std::nullopt}},
      {R"({"players":{},"playersOnline":3})", {false, 3, std::nullopt}},
      {R"({"playersOnline":" +42 ","playersMax":"4294967296"})", {false, 42, std::nullopt}},
      {R"({"playersOnline":-1,"playersMax":"-1"})", {false, std::nullopt, std::nullopt}},
      {R"({"playersOnline":4294967295,"playersMax":"+"})", {false, 4294967295u, std::nullopt}},
      {R"({"playersOnline":null,"players_online":3})", {false, std::nullopt, std::nullopt}},
      {R"([1,2])", {false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_from_document(*support::json::parse(c.doc)), c.expected) << c.doc;
  }
}

TEST(ServerStatusCacheTest, FreshForWholeSeconds2030FailuresCachedToo) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // The cache reads time through the given function, so the test moves time by hand.
  ServerStatusCache cache([&] { return now; });
  int requests = 0;
  bool fail = true;
  const ServerStatusCache::Fetch fetch = [&](const std::string& host, const std::string& port)
      -> support::Result<ServerStatus> {
    ++requests;
    EXPECT_EQ(host, "2001:db8::1");
    EXPECT_EQ(port, "25570");
    if (fail) return support::Error("failed to request status");
    return ServerStatus{true, 1, 2};
  };

  // A failed fetch is cached as a default ServerStatus rather than returned as an error.
  EXPECT_EQ(cache.get("2001:db8::1", "25570", fetch), ServerStatus{});
  EXPECT_EQ(requests, 1);
  fail = false;
  // An entry stays fresh while the whole seconds elapsed are at most 2030: 2030.9 s counts as
  // 2030, and 100 ms more reaches 2031 and triggers a new fetch.
  now += std::chrono::milliseconds(2030'900);
  EXPECT_EQ(cache.get("2001:db8::1", "25570", fetch), ServerStatus{}) << "2030.9 s is fresh";
  EXPECT_EQ(requests, 1);
  now += std::chrono::milliseconds(100);
  EXPECT_EQ(cache.get("2001:db8::1", "25570", fetch), (ServerStatus{true, 1, 2})) << "2031 s is stale";
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(cache.get("2001:db8::1", "25570", fetch), (ServerStatus{true, 1, 2}));
  EXPECT_EQ(requests, 2);
}
