// News and the server list with live status, through the real client against the fake
// network.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "helpers/account_fixture.hpp"
#include "services/api.hpp"
#include "support/text.hpp"

namespace api = services::api;
using fake_network::FakeNetwork;
using fake_network::Fault;
using support::json::Json;
using namespace std::chrono_literals;

namespace {

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 100h;
  // The callable captures this, so the cache sees every later change to now. The clock must
  // outlive any cache built from it.
  api::ServerStatusCache::Clock fn() {
    return [this] { return now; };
  }
};

// Each test gets a fresh temporary home, a fake network started in SetUp and stopped in TearDown,
// a real client, and a status cache driven by the manual clock. The cache lives in the fixture, so
// repeated assemblies() calls within one test share cached statuses.
class FeedsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.start());
    endpoints_ = test_helpers::endpoints_for(net_);
  }
  void TearDown() override { net_.stop(); }

  support::Result<std::vector<models::ServerProfile>> assemblies() {
    // The fake's own origin is passed as the status origin, so both the manifest and the
    // per-server status requests reach the same fake.
    return api::fetch_assemblies(client_, endpoints_.assemblies_manifest_url, cache_,
                                 net_.base_url());
  }
  std::vector<models::ServerProfile> assemblies_ok() {
    // A failure is recorded without stopping the test and gives an empty list. A test that expects
    // an empty list still fails through this EXPECT if the fetch itself failed.
    auto r = assemblies();
    EXPECT_TRUE(r.ok()) << r.error().chain();
    return r.ok() ? *r : std::vector<models::ServerProfile>{};
  }
  std::vector<std::string> status_queries() const {
    std::vector<std::string> out;
    // The queries come back in the order the fake received them, so tests can check both the
    // number of status requests and the host and port each one carried.
    for (const auto& r : net_.requests_to(FakeNetwork::kServerStatusPath)) out.push_back(r.query);
    return out;
  }
  // The api layer writes its request and response lines to this file, and tests search it for
  // exact fragments.
  std::string log() const { return home_.read_app_file("launcher.log"); }

  test_helpers::TempHome home_;
  FakeNetwork net_;
  config::EndpointConfig endpoints_;
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
  // clock_ is declared before cache_, so it is built first and destroyed last, and the callable
  // handed to the cache never outlives it.
  ManualClock clock_;
  api::ServerStatusCache cache_{clock_.fn()};
};

// Host and port keys are left out when not given, so tests can build manifest entries that lack
// them.
Json server(const std::string& name, std::optional<std::string> host,
            std::optional<std::string> port = std::nullopt) {
  Json s = {{"name", name}};
  if (host) s["onlineHost"] = *host;
  if (port) s["onlinePort"] = *port;
  return s;
}

// ------------------------------------------------------------------ fetch_value and news

TEST_F(FeedsTest, NewsInEveryShapeTheReaderAcceptsComesBackInOrder) {
  // Three element shapes: a full object, a positional array with nulls for the optional fields,
  // and an object with only id and title plus a key the reader ignores.
  const Json object_form = {{"id", 7},        {"title", "Patch"},    {"summary", "s"},
                            {"content", "c"}, {"images", {"a.png"}}, {"createdAt", "2026"}};
  const Json array_form = Json::array({8, "Array form", nullptr, nullptr, nullptr, nullptr});
  const Json sparse = {{"id", 9}, {"title", "Only the required keys"}, {"extra", true}};
  net_.set_document(FakeNetwork::kNewsPath, Json::array({object_form, array_form, sparse}));

  auto news = api::fetch_news(client_, endpoints_);
  ASSERT_TRUE(news.ok()) << news.error().chain();
  ASSERT_EQ(news->size(), 3u);
  EXPECT_EQ((*news)[0].id, 7);
  EXPECT_EQ((*news)[0].images, std::vector<std::string>{"a.png"});
  EXPECT_EQ((*news)[1].title, "Array form");
  // The sparse element has no summary key, and the field stays nullopt.
  EXPECT_EQ((*news)[2].summary, std::nullopt);

  const auto seen = net_.requests_to(FakeNetwork::kNewsPath);
  ASSERT_EQ(seen.size(), 1u);
  // fetch_news asks for four items, and sends a JSON Accept header and the client's user agent.
  EXPECT_EQ(seen[0].query, "limit=4");
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "Tarnvel Launcher Next/0.4.0");

  const std::string l = log();
  EXPECT_NE(l.find("[launcher.api] get start url=" + endpoints_.news_list_url + "\n"),
            std::string::npos)
      << l;
  // The document is logged compact with its keys sorted.
  EXPECT_NE(l.find("[launcher.api] get response status=200 OK body=[{\"content\":\"c\","
                   "\"createdAt\":\"2026\",\"id\":7,"),
            std::string::npos)
      << l;
}

TEST_F(FeedsTest, NewsThatDoesNotDecodeFailsAsAWhole) {
  // Each document fails: an object with items is not accepted for news, an element without a
  // title, a list holding a string, and null. One bad element fails the whole list rather than
  // being skipped.
  for (const Json& doc : {Json{{"items", Json::array()}}, Json::array({{{"id", 1}}}),
                          Json::array({{{"id", 1}, {"title", "ok"}}, "text"}), Json(nullptr)}) {
    SCOPED_TRACE(doc.dump());
    net_.set_document(FakeNetwork::kNewsPath, doc);
    auto news = api::fetch_news(client_, endpoints_);
    ASSERT_FALSE(news.ok());
    EXPECT_EQ(news.error().message(), "json conversion failed");
  }
}

TEST_F(FeedsTest, ErrorStatusesWithJsonAndWithHtmlBodies) {
  const std::string url = endpoints_.news_list_url;
  struct Case {
    Fault fault;
    std::string message;
  };
  const std::string html = "<html><body>Not here</body></html>";
  // A body that does not parse is reported as a parse failure with the URL and body, even under
  // status 404. The JSON 404 body instead gives the status message. An empty 200 body is a parse
  // failure too, and a body byte that is not UTF-8 appears substituted in the message, as the
  // expected text spells out.
  const Case cases[] = {
      {Fault::with_status(404, R"({"detail":"gone"})"), "request failed with status 404 Not Found"},
      {Fault::with_status(599, R"({})"), "request failed with status 599 <unknown status code>"},
      {Fault::with_status(404, html, "text/html"),
       "json parse failed for " + url + " body=" + html},
      {Fault::with_status(200, ""), "json parse failed for " + url + " body="},
      {Fault::with_status(200, "\xff{}"), "json parse failed for " + url + " body=\xEF\xBF\xBD{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    net_.set_fault(FakeNetwork::kNewsPath, c.fault);
    auto r = api::fetch_value(client_, url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A JSON error body is logged like any answer; a body that is not JSON is not.
  EXPECT_NE(log().find("get response status=404 Not Found body={\"detail\":\"gone\"}"),
            std::string::npos);
  // The HTML body must not show up in the log.
  EXPECT_EQ(log().find("Not here</body></html>\n"), std::string::npos);
}

// Once the fake is stopped the connection fails. The top message names only the URL, while the
// chain carries the cause below it, so it is longer.
TEST_F(FeedsTest, ARequestThatCannotBeSentNamesItsUrl) {
  const std::string url = net_.url("/api/v1/news");
  net_.stop();
  auto r = api::fetch_value(client_, url);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "request failed for " + url);
  EXPECT_GT(r.error().chain().size(), r.error().message().size());

  // A string that is not a URL fails the same way, with the same wording.
  auto bad = api::fetch_value(client_, "not a url");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "request failed for not a url");
}

// ------------------------------------------------------------------ assemblies

TEST_F(FeedsTest, TheServerListIsFoundInEachPlaceTheManifestMayPutIt) {
  // The list is found at the top level, under items, or under data. An items key that holds no
  // list falls through to data.
  const Json list = Json::array({server("One", "127.0.0.1", "25565"), server("Two", std::nullopt)});
  for (const Json& doc :
       {list, Json{{"items", list}}, Json{{"data", list}}, Json{{"items", 5}, {"data", list}}}) {
    SCOPED_TRACE(doc.dump());
    net_.set_document(FakeNetwork::kAssembliesPath, doc);
    const auto got = assemblies_ok();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, "One");
    EXPECT_EQ(got[1].name, "Two");
  }
  // An unrecognised key, a scalar or an empty object gives an empty list, not an error.
  for (const Json& doc : {Json{{"servers", list}}, Json("text"), Json(3), Json::object()}) {
    SCOPED_TRACE(doc.dump());
    net_.set_document(FakeNetwork::kAssembliesPath, doc);
    EXPECT_TRUE(assemblies_ok().empty());
  }
  // A single entry without a name makes the whole payload invalid.
  net_.set_document(FakeNetwork::kAssembliesPath, {{"items", {{{"title", "no name"}}}}});
  auto bad = assemblies();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid assemblies payload");
}

TEST_F(FeedsTest, ABlankManifestIsAnEmptyListWhateverTheStatus) {
  // An empty or whitespace-only manifest body gives an empty list even with status 500, and the
  // log marks the body as <empty>.
  for (const auto& fault : {Fault::with_status(500, " \n "), Fault::with_status(200, "")}) {
    net_.set_fault(FakeNetwork::kAssembliesPath, fault);
    EXPECT_TRUE(assemblies_ok().empty());
  }
  EXPECT_NE(log().find("[launcher.api] get response status=500 Internal Server Error body=<empty>"),
            std::string::npos);
  // Only an assemblies-manifest address gets that leniency.
  net_.set_fault(FakeNetwork::kNewsPath, Fault::with_status(500, ""));
  EXPECT_FALSE(api::fetch_news(client_, endpoints_).ok());
}

// Lobby has no host, so no status request is sent for it, and its manifest status fields are
// dropped. Snake's snake_case host and port are used for the request, and the status answer
// replaces its manifest online false and 99 players. That makes exactly one query.
TEST_F(FeedsTest, StatusFieldsComeFromTheStatusRequestNeverFromTheManifest) {
  Json no_host = server("Lobby", std::nullopt);
  no_host["online"] = true;
  no_host["playersOnline"] = 3;
  no_host["players_max"] = 9;
  Json snake = {{"name", "Snake"},
                {"online_host", "127.0.0.1"},
                {"online_port", "25565"},
                {"online", false},
                {"players_online", 99}};
  net_.set_document(FakeNetwork::kAssembliesPath, Json::array({no_host, snake}));
  net_.set_server_status("127.0.0.1", "25565",
                         {{"online", true}, {"players", {{"online", 5}, {"max", 100}}}});

  const auto got = assemblies_ok();
  ASSERT_EQ(got.size(), 2u);
  // The profile is written back to JSON so that the test can see which status keys are null.
  const Json lobby = Json::parse(support::json::write_compact(got[0]));
  EXPECT_TRUE(lobby["online"].is_null());
  EXPECT_TRUE(lobby["playersOnline"].is_null());
  EXPECT_TRUE(lobby["playersMax"].is_null());
  EXPECT_EQ(got[1].online, true);
  EXPECT_EQ(got[1].players_online, 5u);
  EXPECT_EQ(got[1].players_max, 100u);
  EXPECT_EQ(status_queries(), std::vector<std::string>{"host=127.0.0.1&port=25565"});
  // The status request carries the user agent and no Accept header of its own.
  const auto seen = net_.requests_to(FakeNetwork::kServerStatusPath);
  EXPECT_EQ(seen[0].header("User-Agent"), "Tarnvel Launcher Next/0.4.0");
  EXPECT_NE(seen[0].header("Accept"), "application/json");
}

TEST_F(FeedsTest, HostFormsReachTheServerAndComeBackAsAsked) {
  struct Case {
    std::optional<std::string> host, port;
    std::string asked_host, asked_port, query;
  };
  // Worked cases. Without a separate port, a host:port is split. A blank port defaults to 25565.
  // "+0080" reads as 80. 70000 is out of range, so the whole string stays the host. With an
  // explicit port the host is kept whole. Brackets around IPv6 are stripped, but a bare IPv6 is
  // not split. Spaces are trimmed before asking. Query values are percent-encoded, with a space as
  // '+'.
  const Case cases[] = {
      {"mc.example:25566", std::nullopt, "mc.example", "25566", "host=mc.example&port=25566"},
      {"mc.example", "  ", "mc.example", "25565", "host=mc.example&port=25565"},
      {"mc.example:+0080", std::nullopt, "mc.example", "80", "host=mc.example&port=80"},
      {"mc.example:70000", std::nullopt, "mc.example:70000", "25565",
       "host=mc.example%3A70000&port=25565"},
      {"mc.example:25566", "25570", "mc.example:25566", "25570",
       "host=mc.example%3A25566&port=25570"},
      {"[2001:db8::1]:25570", std::nullopt, "2001:db8::1", "25570",
       "host=2001%3Adb8%3A%3A1&port=25570"},
      {"[2001:db8::1]", "19132", "2001:db8::1", "19132", "host=2001%3Adb8%3A%3A1&port=19132"},
      {"2001:db8::1", std::nullopt, "2001:db8::1", "25565", "host=2001%3Adb8%3A%3A1&port=25565"},
      {" play.example ", " 1 ", "play.example", "1", "host=play.example&port=1"},
      {"mc&x=1 #?", std::nullopt, "mc&x=1 #?", "25565", "host=mc%26x%3D1+%23%3F&port=25565"},
      {"мир.example", std::nullopt, "мир.example", "25565",
       "host=%D0%BC%D0%B8%D1%80.example&port=25565"},
  };
  Json list = Json::array();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    list.push_back(server("S" + std::to_string(i), cases[i].host, cases[i].port));
    // Statuses are registered under the decoded host and port. players_online is set to the case
    // index, so each result can be matched to its own case.
    net_.set_server_status(cases[i].asked_host, cases[i].asked_port,
                           {{"online", true}, {"playersOnline", static_cast<int>(i)}});
  }
  net_.set_document(FakeNetwork::kAssembliesPath, list);

  const auto got = assemblies_ok();
  ASSERT_EQ(got.size(), std::size(cases));
  // The stored host keeps its spaces. A port split from the host (case 0) or defaulted from a
  // blank one (case 1) is written back into online_port.
  EXPECT_EQ(got[8].online_host, " play.example ");
  EXPECT_EQ(got[0].online_port, "25566");
  EXPECT_EQ(got[1].online_port, "25565");
  const auto queries = status_queries();
  ASSERT_EQ(queries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].query);
    EXPECT_EQ(queries[i], cases[i].query);
    // A stored value that trims to what was asked is left as it was.
    EXPECT_EQ(support::text::trim(got[i].online_host.value_or("")), cases[i].asked_host);
    EXPECT_EQ(support::text::trim(got[i].online_port.value_or("")), cases[i].asked_port);
    // The fake found the status under the decoded host, so the value made the round trip.
    EXPECT_EQ(got[i].online, true);
    EXPECT_EQ(got[i].players_online, static_cast<std::uint32_t>(i));
  }
}

TEST_F(FeedsTest, StatusDocumentsAreReadThroughTheRealRequest) {
  struct Case {
    std::string body;
    api::ServerStatus expected;
  };
  // online counts only as a boolean true, so "yes" gives false. Counts are accepted as numeric
  // strings. A players object whose online is 1.0 yields no counts at all, even with playersOnline
  // present, while an empty players object lets playersOnline 3 through. A body that is not an
  // object gives all defaults rather than an error.
  const Case cases[] = {
      {R"({"online":true,"players":{"online":5,"max":100}})", {true, 5, 100}},
      {R"({"online":"yes","playersOnline":"7","players_max":20})", {false, 7, 20}},
      {R"({"online":true,"players":{"online":1.0},"playersOnline":3})",
       {true, std::nullopt, std::nullopt}},
      {R"({"players":{},"playersOnline":3})", {false, 3, std::nullopt}},
      {R"([1,2])", {false, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    net_.set_server_status("h", "1", Json::parse(c.body));
    auto s = api::fetch_server_status(client_, net_.base_url(), "h", "1");
    ASSERT_TRUE(s.ok()) << s.error().chain();
    EXPECT_EQ(*s, c.expected);
  }
}

TEST_F(FeedsTest, StatusRequestFailuresHaveTheirTexts) {
  // The fake answers 404 for a host and port it has no status for.
  auto missing = api::fetch_server_status(client_, net_.base_url(), "nowhere", "1");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "request to server status endpoint failed with status 404 Not Found");

  net_.set_server_status("h", "1", {{"online", true}});
  net_.set_fault(FakeNetwork::kServerStatusPath,
                 Fault::with_status(200, "<html></html>", "text/html"));
  auto html = api::fetch_server_status(client_, net_.base_url(), "h", "1");
  ASSERT_FALSE(html.ok());
  EXPECT_EQ(html.error().message(), "failed to parse server status response");
  // A body that is not UTF-8 is no JSON document, whatever fields it carries.
  net_.set_fault(FakeNetwork::kServerStatusPath,
                 Fault::with_status(200, "{\"online\":true,\"motd\":\"\xff\"}"));
  auto bad_text = api::fetch_server_status(client_, net_.base_url(), "h", "1");
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(bad_text.error().message(), "failed to parse server status response");

  // Faults are cleared before stopping, so the last failure comes from the refused connection
  // alone, and its message names host:port.
  net_.clear_faults();
  const std::string origin = net_.base_url();
  net_.stop();
  auto refused = api::fetch_server_status(client_, origin, "h", "1");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "failed to request status for h:1");
}

TEST_F(FeedsTest, AnIpv6ApiOriginIsReached) {
  FakeNetwork v6({.host = "::1"});
  // The test is skipped, not failed, where the IPv6 loopback cannot be bound.
  if (!v6.start()) GTEST_SKIP() << "no IPv6 loopback here";
  v6.set_server_status("mc.example", "25565", {{"online", true}, {"playersMax", 50}});
  auto s = api::fetch_server_status(client_, v6.base_url(), "mc.example", "25565");
  ASSERT_TRUE(s.ok()) << s.error().chain();
  EXPECT_EQ(*s, (api::ServerStatus{true, std::nullopt, 50}));
  // A path or trailing slash in the configured origin does not change the status path.
  auto slashed = api::fetch_server_status(client_, v6.base_url() + "/", "mc.example", "25565");
  ASSERT_TRUE(slashed.ok()) << slashed.error().chain();
  // Both origins, with and without the trailing slash, reached the same status path.
  EXPECT_EQ(v6.requests_to(FakeNetwork::kServerStatusPath).size(), 2u);
}

// ------------------------------------------------------------------ the status cache

TEST_F(FeedsTest, TwoServersOnOneHostAndPortSendOneRequest) {
  net_.set_document(FakeNetwork::kAssembliesPath,
                    Json::array({server("A", "127.0.0.1", "25565"), server("B", "127.0.0.1:25565"),
                                 server("C", "127.0.0.1", "25566")}));
  const auto got = assemblies_ok();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].players_online, got[1].players_online);
  EXPECT_EQ(got[1].online_host, "127.0.0.1");
  EXPECT_EQ(got[1].online_port, "25565");
  EXPECT_EQ(status_queries(),
            (std::vector<std::string>{"host=127.0.0.1&port=25565", "host=127.0.0.1&port=25566"}));
  EXPECT_EQ(cache_.size(), 2u);
}

TEST_F(FeedsTest, EntriesAreFreshFor2030WholeSecondsFailuresIncluded) {
  net_.set_document(FakeNetwork::kAssembliesPath,
                    Json::array({server("Up", "127.0.0.1", "25565"), server("Down", "down", "1")}));
  auto first = assemblies_ok();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].online, true);
  // The unknown server's 404 shows it offline without counts, and does not fail the list.
  EXPECT_EQ(first[1].online, false);
  EXPECT_EQ(first[1].players_online, std::nullopt);
  EXPECT_EQ(status_queries().size(), 2u);

  // Now the server would answer; the cached failure still serves until it goes stale.
  net_.set_server_status("down", "1", {{"online", true}});
  // Both entries were fetched at the same clock time, and 2030.9 s later they are still fresh, so
  // the stale 404 result keeps being served.
  clock_.now += 2030s + 900ms;
  auto second = assemblies_ok();
  EXPECT_EQ(status_queries().size(), 2u);
  EXPECT_EQ(second[1].online, false);

  // At 2031 s both entries are stale and both are fetched again, taking the query count from 2 to
  // 4.
  clock_.now += 100ms;  // 2031 s
  auto third = assemblies_ok();
  EXPECT_EQ(status_queries().size(), 4u);
  EXPECT_EQ(third[1].online, true);
}

}  // namespace
