// The retrying manifest fetch and the version expansion over HTTP, against the fake
// network's fixture assembly on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_network.hpp"
#include "helpers/temp_home.hpp"
#include "manifest_fixture.hpp"
#include "services/launcher/manifest.hpp"
#include "support/http.hpp"

namespace http = support::http;
namespace manifest = services::launcher::manifest;
namespace fixture = fake_network::fixture;
using fake_network::FakeNetwork;
using fake_network::Fault;
using namespace std::chrono_literals;

namespace {

// Shared fixture for every test. It starts the fake server and swaps the fetch's sleep for a
// recorder, so retry back-off shows up as a list of durations and no real waiting happens.
class ManifestFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    // If the server cannot start, every URL below would be unreachable, so the test stops here
    // instead of reporting misleading request failures.
    ASSERT_TRUE(net_.start());
    // The recorder appends under mutex_, and pauses() copies under the same lock, so a read never
    // sees the vector in the middle of an append.
    options_.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(d);
    };
  }

  std::string url(std::string_view path) const { return net_.url(path); }

  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // Declared first, so it is built before the network and client and destroyed after them;
  // log_lines() reads the log lines the fetches write under it.
  test_helpers::TempHome home_;
  FakeNetwork net_;
  // This user agent is the exact value the first test expects on the wire.
  http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
  manifest::FetchOptions options_;
  // mutable so that the const pauses() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Two 503 replies are followed by success. Attempt 1 fails and waits 400ms, attempt 2 fails and
// waits double that, 800ms, and attempt 3 gets 200. That makes three requests and two pauses, with
// no pause after the last attempt.
TEST_F(ManifestFetch, FailsTwiceThenSucceedsAfterDoublingPauses) {
  const std::string u = url(fixture::kAssemblyManifestPath);
  net_.set_fault(fixture::kAssemblyManifestPath, Fault::fail_times(2, 503, "busy"));

  auto r = manifest::fetch_json_value(client_, u, options_);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, fixture::manifest_fixture().assembly_manifest(net_.base_url()));
  // Counts what reached the server, not what the fetch logged, so an attempt that is skipped or
  // repeated shows up here.
  EXPECT_EQ(net_.requests_to(fixture::kAssemblyManifestPath).size(), 3u);
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
  EXPECT_EQ(home_.log_lines(), (std::vector<std::string>{
                                   "fetch_json attempt=1/3 url=" + u,
                                   "manifest response status=503 Service Unavailable url=" + u,
                                   "fetch_json retrying after 400ms url=" + u,
                                   "fetch_json attempt=2/3 url=" + u,
                                   "manifest response status=503 Service Unavailable url=" + u,
                                   "fetch_json retrying after 800ms url=" + u,
                                   "fetch_json attempt=3/3 url=" + u,
                                   "manifest response status=200 OK url=" + u,
                               }));

  // No cached copy is asked for or accepted.
  const auto sent = net_.requests_to(fixture::kAssemblyManifestPath).back();
  // header() yields one value, so the loop below counts both spellings to show that the request
  // carried exactly one Accept header.
  EXPECT_EQ(sent.header("accept"), "application/json");
  int accepts = 0;
  for (const auto& [name, value] : sent.headers) accepts += name == "accept" || name == "Accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(sent.header("cache-control"), "no-store, no-cache, max-age=0, must-revalidate");
  EXPECT_EQ(sent.header("pragma"), "no-cache");
  EXPECT_EQ(sent.header("expires"), "0");
  EXPECT_EQ(sent.header("user-agent"), "Tarnvel Launcher Next/0.4.0");
}

// For the optional fetch a 404 is a result, not a failure. There is one request, no pause, a
// nullopt value and a log line saying the document was not found.
TEST_F(ManifestFetch, OptionalDocumentAnswers404AsAbsentAtOnce) {
  const std::string path = std::string(fixture::kBuildPath) + "/game/absent.tvl";
  const std::string u = url(path);
  auto r = manifest::fetch_optional_json_value(client_, u, options_);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(net_.requests_to(path).size(), 1u);
  EXPECT_TRUE(pauses().empty());
  EXPECT_EQ(home_.log_lines(), (std::vector<std::string>{
                                   "fetch_json attempt=1/3 url=" + u,
                                   "manifest response status=404 Not Found url=" + u,
                                   "optional manifest not found url=" + u,
                               }));

  // The game manifest that exists is a document.
  auto game =
      manifest::fetch_optional_json_value(client_, url(fixture::kGameManifestPath), options_);
  // The same call on an existing path returns the document itself, so absence is signalled only by
  // nullopt.
  ASSERT_TRUE(game.ok()) << game.error().chain();
  EXPECT_EQ(*game, fixture::manifest_fixture().game_manifest(net_.base_url()));
}

// For the required fetch, every non-success status is retried, 404 and 304 included. Each case
// makes three requests and adds exactly two pauses.
TEST_F(ManifestFetch, RequiredDocumentRetriesEveryFailingStatus) {
  struct Case {
    std::string path;
    std::optional<Fault> fault;
    std::string status;
  };
  // The 404 case needs no fault because the path is simply absent from the fixture; the 500 and
  // 304 replies are forced.
  const std::vector<Case> cases = {
      {std::string(fixture::kBuildPath) + "/absent.json", std::nullopt, "404 Not Found"},
      {"/status/500", Fault::with_status(500, R"({"detail":"boom"})"), "500 Internal Server Error"},
      {"/status/304", Fault::with_status(304), "304 Not Modified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.fault) net_.set_fault(c.path, *c.fault);
    // pauses_ accumulates across cases, so each case checks only its own growth.
    const std::size_t before = pauses().size();
    auto r = manifest::fetch_json_value(client_, url(c.path), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().messages(), (std::vector<std::string>{"request failed for " + url(c.path) +
                                                              " with status " + c.status}));
    EXPECT_EQ(net_.requests_to(c.path).size(), 3u);
    EXPECT_EQ(pauses().size() - before, 2u);
  }
  std::size_t status_lines = 0;
  for (const auto& line : home_.log_lines()) {
    if (line.starts_with("manifest response status=")) ++status_lines;
  }
  // Three cases times three attempts, each logging one status line, make nine.
  EXPECT_EQ(status_lines, 9u);
}

TEST_F(ManifestFetch, TimeOutAbandonsEachAttempt) {
  // A server that never answers, and one that sends its head and then nothing.
  for (const auto& [path, fault] :
       {std::pair{"/slow/hang.json", Fault::hang()},
        std::pair{fixture::kVersionMetadataPath, Fault::stall_after_head()}}) {
    SCOPED_TRACE(path);
    net_.set_fault(path, fault);
    // A 300ms limit keeps the test short; the error reports it in seconds, as 0.3s.
    options_.attempt_timeout = 300ms;
    auto r = manifest::fetch_json_value(client_, url(path), options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().messages(),
              (std::vector<std::string>{"manifest request timed out after 0.3s for " + url(path)}));
    // A timed-out attempt counts as a failure and is retried like a bad status.
    EXPECT_EQ(net_.requests_to(path).size(), 3u);
  }
  const auto lines = home_.log_lines();
  const std::string hang = url("/slow/hang.json");
  // Only the first five lines belong to the hang, which never gets a response, so no status line
  // appears between an attempt line and its retrying line.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
            (std::vector<std::string>{
                "fetch_json attempt=1/3 url=" + hang,
                "fetch_json retrying after 400ms url=" + hang,
                "fetch_json attempt=2/3 url=" + hang,
                "fetch_json retrying after 800ms url=" + hang,
                "fetch_json attempt=3/3 url=" + hang,
            }));
}

// These defaults produce the 400ms then 800ms back-off seen in the other tests.
TEST_F(ManifestFetch, DefaultLimitIsEighteenSeconds) {
  const manifest::FetchOptions defaults;
  EXPECT_EQ(defaults.attempt_timeout, 18s);
  EXPECT_EQ(defaults.first_pause, 400ms);
}

// A 200 whose body is not JSON is still a failed attempt. All three attempts log an OK status, and
// the final error is the parse failure, with the parser's message chained beneath it.
TEST_F(ManifestFetch, BodyThatIsNotJsonFailsAllThreeAttempts) {
  const std::string path = fixture::kAssemblyManifestPath;
  net_.set_fault(path, Fault::wrong_body("<html><body>502 Bad Gateway</body></html>"));
  auto r = manifest::fetch_json_value(client_, url(path), options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to parse json from " + url(path));
  EXPECT_GE(r.error().messages().size(), 2u);  // the parser's own error beneath
  EXPECT_EQ(net_.requests_to(path).size(), 3u);
  std::size_t ok_lines = 0;
  for (const auto& line : home_.log_lines()) {
    if (line == "manifest response status=200 OK url=" + url(path)) ++ok_lines;
  }
  EXPECT_EQ(ok_lines, 3u);
}

// Any JSON value, not only an object, is accepted on the first attempt without retry.
TEST_F(ManifestFetch, AnyJsonValueIsReturnedUnchanged) {
  net_.set_fault(fixture::kAssetIndexPath, Fault::wrong_body(R"([1,"two",{"three":3}])"));
  auto r = manifest::fetch_json_value(client_, url(fixture::kAssetIndexPath), options_);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, nlohmann::json::parse(R"([1,"two",{"three":3}])"));
  EXPECT_EQ(net_.requests_to(fixture::kAssetIndexPath).size(), 1u);
}

// The URL is built before stopping the server, so it points at a closed port. Connection failures
// retry with two pauses, and the message carries no status.
TEST_F(ManifestFetch, UnreachableServerFailsAsRequestFailure) {
  const std::string u = url("/gone.json");
  net_.stop();
  auto r = manifest::fetch_json_value(client_, u, options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "request failed for " + u);
  EXPECT_EQ(pauses().size(), 2u);
}

// The chain of the install: manifest, platform filter, version metadata, expansion with
// the asset index, and every named file served with the digest the entry promises.
TEST_F(ManifestFetch, FixtureAssemblyExpandsToFilesWithKnownDigests) {
  // The profile supplies the loader and version that version_metadata_url matches against, and the
  // build URL that relative_install_path strips.
  const std::string base = net_.base_url();
  const auto& fx = fixture::manifest_fixture();
  models::ServerProfile profile;
  profile.name = fixture::kAssemblyName;
  profile.build_url = base + fixture::kBuildPath;
  profile.loader = fixture::kLoader;
  profile.minecraft_version = fixture::kVersionId;

  auto doc = manifest::fetch_json_value(client_, url(fixture::kAssemblyManifestPath), options_);
  ASSERT_TRUE(doc.ok()) << doc.error().chain();
  // The manifest's file list lives under payload.files; FileList is constructed from its elements.
  const auto& all = (*doc)["payload"]["files"];
  manifest::FileList files =
      manifest::filter_files_for_current_platform(manifest::FileList(all.begin(), all.end()));
  EXPECT_EQ(files.size(), all.size() - 1);  // the Windows library is dropped

  // The chosen entry must be the fixture's version metadata, or the expansion below would read the
  // wrong document.
  const auto metadata_url = manifest::version_metadata_url(files, profile);
  ASSERT_EQ(metadata_url, url(fixture::kVersionMetadataPath));
  auto metadata = manifest::fetch_json_value(client_, *metadata_url, options_);
  ASSERT_TRUE(metadata.ok()) << metadata.error().chain();
  // The asset index is fetched through client_ with options_, so it gets the same retrying fetch.
  auto expanded = manifest::append_version_metadata_files(client_, files, *metadata, options_);
  ASSERT_TRUE(expanded.ok()) << expanded.error().chain();

  const auto expected = fx.data_directory_files(base);
  // The set catches a path listed twice, and the size check afterwards proves that every expected
  // file appears.
  std::set<std::string> paths;
  for (const auto& entry : files) {
    const std::string rel =
        manifest::relative_install_path(profile, entry["path"].get<std::string>());
    SCOPED_TRACE(rel);
    EXPECT_TRUE(paths.insert(rel).second) << "listed twice";
    const auto it = expected.find(rel);
    ASSERT_NE(it, expected.end()) << "not a file of the fixture";
    const auto& blob = it->second.blob;
    EXPECT_EQ(entry["url"], base + blob.route);
    // sha256 is optional in entries, while size is always compared.
    if (entry.contains("sha256")) {
      EXPECT_EQ(entry["sha256"], blob.sha256);
    }
    EXPECT_EQ(entry["size"], blob.size());
    // What the server sends is what the entry promises.
    auto got = client_.send(http::Request::get(entry["url"].get<std::string>()));
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ(fixture::sha256_hex(got->body), blob.sha256);
  }
  EXPECT_EQ(paths.size(), expected.size());
  // Two asset names share one object; the duplicate library record loses.
  EXPECT_EQ(fx.asset_index()["objects"].size(), 4u);
  // Files meant for other platforms must never reach the install list.
  for (const auto& [rel, file] : fx.other_platform_files()) EXPECT_EQ(paths.count(rel), 0u) << rel;
}

TEST_F(ManifestFetch, FixtureBytesAreStable) {
  // Later install tests rely on these never changing.
  EXPECT_EQ(fixture::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The same digest appears for the fixture mod jar, which shows that the jar's contents are these
  // 7000 generated bytes.
  EXPECT_EQ(fixture::sha256_hex(fixture::generated_bytes("mod", 7000)),
            "94d9d050e470c1705250dd11cdc101d4093a0d9d8fa42b82be076c77d4e1e3e8");
  EXPECT_EQ(
      fixture::manifest_fixture().game_directory_files().at("mods/fixture-mod-1.0.jar").blob.sha256,
      "94d9d050e470c1705250dd11cdc101d4093a0d9d8fa42b82be076c77d4e1e3e8");
  // generated_bytes is prefix-stable for a label, so a short request is the start of a longer one,
  // while different labels give different bytes.
  EXPECT_EQ(fixture::generated_bytes("mod", 100),
            fixture::generated_bytes("mod", 7000).substr(0, 100));
  EXPECT_NE(fixture::generated_bytes("mod", 64), fixture::generated_bytes("toml", 64));
  const auto game = fixture::manifest_fixture().game_directory_files();
  ASSERT_EQ(game.count("options.txt"), 1u);
  EXPECT_EQ(game.at("options.txt").blob.sha256,
            fixture::sha256_hex("lang:en_us\nrenderDistance:8\nguiScale:2\n"));
}

}  // namespace
