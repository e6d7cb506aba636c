// The optional-mod catalogue request and the saved selection, through the real client
// against the fake network.

#include <gtest/gtest.h>

#include "helpers/account_fixture.hpp"
#include "services/optional_mods.hpp"

namespace om = services::optional_mods;
using fake_network::FakeNetwork;
using fake_network::Fault;
using support::json::Json;

namespace {

// A catalogue entry as the server sends it, with the title equal to the id and no files;
// "profiles" is added only when given, so a null argument means the member is absent.
Json mod(const std::string& id, Json profiles = nullptr) {
  Json m = {{"id", id}, {"title", id}, {"files", Json::array()}};
  if (!profiles.is_null()) m["profiles"] = std::move(profiles);
  return m;
}

// A ServerProfile with only name and, optionally, server_name set.
models::ServerProfile profile(std::string name, std::optional<std::string> server_name = {}) {
  models::ServerProfile p;
  p.name = std::move(name);
  p.server_name = std::move(server_name);
  return p;
}

// Each test runs against a freshly started fake network that endpoints_ points the client at,
// while home_ keeps saved selection files in a temporary home.
class OptionalModsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net_.start());
    endpoints_ = test_helpers::endpoints_for(net_);
  }
  void TearDown() override { net_.stop(); }

  support::Result<std::vector<models::OptionalMod>> fetch(const models::ServerProfile& p) {
    return om::fetch_optional_mods(client_, endpoints_, p);
  }
  // The query strings of the requests recorded to the optional-mods path, oldest first.
  std::vector<std::string> queries() const {
    std::vector<std::string> out;
    for (const auto& r : net_.requests_to(FakeNetwork::kOptionalModsPath)) out.push_back(r.query);
    return out;
  }

  test_helpers::TempHome home_;
  FakeNetwork net_;
  config::EndpointConfig endpoints_;
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
};

// The cases show the encoding: spaces become "+", reserved characters and non-ASCII bytes are
// percent-encoded, "*" is kept and "~" is encoded; a server name that is empty or all whitespace
// is left out, while a non-blank one keeps its spaces.
TEST_F(OptionalModsTest, TheQueryAsTheServerReceivedIt) {
  struct Case {
    models::ServerProfile profile;
    std::string query;
  };
  const Case cases[] = {
      {profile("Survival 1.20"), "profile=Survival+1.20"},
      {profile("Main", " Ultra-PvP "), "profile=Main&server=+Ultra-PvP+"},
      {profile("Main", " \t"), "profile=Main"},
      {profile("Main", ""), "profile=Main"},
      {profile(""), "profile="},
      {profile(" a&b=c+d/e?"), "profile=+a%26b%3Dc%2Bd%2Fe%3F"},
      {profile("Мир", "сервер*~"),
       "profile=%D0%9C%D0%B8%D1%80&server=%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80*%7E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    net_.clear_journal();
    auto r = fetch(c.profile);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_EQ(queries(), std::vector<std::string>{c.query});
    // Every request asks for JSON in its accept header.
    EXPECT_EQ(net_.requests_to(FakeNetwork::kOptionalModsPath)[0].header("accept"),
              "application/json");
  }

  // Pairs go after a query the address already has.
  net_.clear_journal();
  // The spaces around the address are trimmed, and the address's own "channel=beta" pair stays
  // first, followed by "&" and the profile pairs.
  endpoints_.optional_mods_url =
      "  " + net_.url("/api/v1/launcher/optional-mods?channel=beta") + " ";
  ASSERT_TRUE(fetch(profile("A", "b")).ok());
  EXPECT_EQ(queries(), std::vector<std::string>{"channel=beta&profile=A&server=b"});
}

// The catalogue may be a JSON array or an object whose "items" member is that array; other members
// such as "total" are ignored.
TEST_F(OptionalModsTest, TheCatalogueIsABareArrayOrTheItemsMember) {
  const Json list = Json::array({mod("b"), mod("a", Json::array({"x"})), mod("b")});
  for (const Json& doc : {list, Json{{"items", list}, {"total", 3}}}) {
    SCOPED_TRACE(doc.dump());
    net_.set_document(FakeNetwork::kOptionalModsPath, doc);
    auto r = fetch(profile("Survival"));
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_EQ(r->size(), 3u);  // unfiltered, in order, duplicates kept
    EXPECT_EQ((*r)[0].id, "b");
    EXPECT_EQ((*r)[1].id, "a");
    EXPECT_EQ((*r)[2].id, "b");
  }
  // Rejected shapes: the array under another key, "items" null or an object, a bare null, and an
  // array with an entry lacking a title and files; each fails with one message whose chain also
  // holds the reader's cause.
  for (const Json& doc :
       {Json{{"mods", list}}, Json{{"items", nullptr}}, Json{{"items", {{"a", 1}}}}, Json(nullptr),
        Json::array({mod("ok"), {{"id", "no title"}}})}) {
    SCOPED_TRACE(doc.dump());
    net_.set_document(FakeNetwork::kOptionalModsPath, doc);
    auto r = fetch(profile("Survival"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "optional mods payload invalid");
    EXPECT_GT(r.error().chain().size(), r.error().message().size());  // the reader's cause
  }
}

TEST_F(OptionalModsTest, RequestFailuresHaveTheirTexts) {
  struct Case {
    Fault fault;
    std::string message;
  };
  // A non-success status is reported by its code and reason phrase whatever the body, while a 200
  // whose body does not parse into the catalogue is a parse failure.
  const Case cases[] = {
      {Fault::with_status(404, R"({"detail":"none"})"),
       "optional mods request failed with status 404 Not Found"},
      {Fault::with_status(502, "<html>bad gateway</html>", "text/html"),
       "optional mods request failed with status 502 Bad Gateway"},
      {Fault::with_status(200, ""), "optional mods json parse failed"},
      {Fault::with_status(200, "<html></html>", "text/html"), "optional mods json parse failed"},
      {Fault::with_status(200, "[{\"id\":\"\xff\",\"title\":\"t\",\"files\":[]}]"),
       "optional mods json parse failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    net_.set_fault(FakeNetwork::kOptionalModsPath, c.fault);
    auto r = fetch(profile("S"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }

  // An address that does not parse fails before any request, and the message shows it with its
  // surrounding spaces trimmed.
  endpoints_.optional_mods_url = " not a url ";
  auto invalid = fetch(profile("S"));
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().message(), "invalid optional mods url: not a url");

  // A scheme the client does not speak fails at the request, with the full address.
  endpoints_.optional_mods_url = "ftp://127.0.0.1/mods";
  auto ftp = fetch(profile("S"));
  ASSERT_FALSE(ftp.ok());
  EXPECT_EQ(ftp.error().message(),
            "optional mods request failed for ftp://127.0.0.1/mods?profile=S");

  const std::string url = net_.url(FakeNetwork::kOptionalModsPath);
  endpoints_.optional_mods_url = url;
  net_.stop();
  // With the fake network stopped the connection fails, and the message carries the full address
  // with its encoded query, so "x y" appears as "x+y".
  auto refused = fetch(profile("S", "x y"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "optional mods request failed for " + url + "?profile=S&server=x+y");
}

// An address of a space and an ideographic space counts as blank: the answer is an empty catalogue
// with the saved selection unchanged, and no request is made.
TEST_F(OptionalModsTest, ABlankAddressIsAnEmptyCatalogueWithTheSavedChoice) {
  const auto p = profile("Survival");
  ASSERT_TRUE(om::write_selection(p, {"gone", "Minimap"}).ok());
  endpoints_.optional_mods_url = " \u3000";
  auto r = om::fetch_optional_mods_with_selection(client_, endpoints_, p);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_TRUE(r->mods.empty());
  EXPECT_EQ(r->selected, (std::vector<std::string>{"gone", "Minimap"}));
  EXPECT_TRUE(net_.journal().empty());
}

// Mods with no profiles list stay, and so does one whose entry matches the profile after trimming
// and ignoring case (" SURVIVAL " matches "Survival"), while "other" is dropped.
TEST_F(OptionalModsTest, WithSelectionFiltersThenReadsTheChoice) {
  net_.set_document(FakeNetwork::kOptionalModsPath,
                    {{"items", Json::array({mod("all"), mod("mine", Json::array({" SURVIVAL "})),
                                            mod("other", Json::array({"creative"}))})}});
  const auto p = profile("Survival");
  // Ids that name no mod of the catalogue stay in the answer.
  ASSERT_TRUE(om::write_selection(p, {"other", "unknown"}).ok());
  auto r = om::fetch_optional_mods_with_selection(client_, endpoints_, p);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  ASSERT_EQ(r->mods.size(), 2u);
  EXPECT_EQ(r->mods[0].id, "all");
  EXPECT_EQ(r->mods[1].id, "mine");
  EXPECT_EQ(r->selected, (std::vector<std::string>{"other", "unknown"}));

  // A failed fetch fails the whole call, so no selection is returned in its place.
  net_.set_fault(FakeNetwork::kOptionalModsPath, Fault::with_status(500, "{}"));
  auto failed = om::fetch_optional_mods_with_selection(client_, endpoints_, p);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "optional mods request failed with status 500 Internal Server Error");
}

}  // namespace
