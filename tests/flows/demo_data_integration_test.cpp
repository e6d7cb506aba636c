// The demo data set (tools/demo-data/make_demo_data.py), generated for a fake network on
// 127.0.0.1 and read back through the launcher's own readers and its install: what
// scripts/run --demo shows must be what the launcher accepts, every file must match its
// digest, and every server's assembly must install.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "config.hpp"
#include "fake_network.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/api.hpp"
#include "services/launcher/install/install.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "state.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

namespace api = services::api;
namespace manifest = services::launcher::manifest;
using fake_network::FakeNetwork;
using support::json::Json;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;

namespace {

// Path of the agent jar under AUTHLIB_INJECTOR_BASE_URL from launcher.env;
// AgentAndSettingsForTheLaunch joins the two to fetch it.
constexpr const char* kAgentPath =
    "/Gml-Launcher/Gml.Authlib.Injector/releases/download/authlib-injector-1.2.5-alpha-1/"
    "authlib-injector-1.2.5-alpha-1.jar";

// NAME='value' lines of launcher.env.
std::map<std::string, std::string> read_env_file(const std::filesystem::path& p) {
  // Lines that are empty, start with '#', or hold no '=' are skipped. The name ends at the first
  // '=', so a value may itself contain '='. One single quote is stripped from each end only when
  // both are there, e.g. A='x=1' maps A to x=1. A later duplicate name overwrites an earlier one.
  std::map<std::string, std::string> out;
  // If the file cannot be opened, getline fails at once and an empty map comes back.
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

class DemoDataTest : public ::testing::Test {
 protected:
  // The order matters here. The fake network has to be running before the script, because its base
  // URL goes into the generated data. The environment has to be set before from_env reads the
  // endpoints.
  void SetUp() override {
    // The fake serves from the same directory that the script's --out writes into, and --load has
    // it read the result.
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = data_.path()});
    ASSERT_TRUE(net_->start());
    // Stand-ins for the test game and agent: the data set only carries their bytes.
    inputs_.write("game.jar", "game bytes");
    inputs_.write("agent.jar", "agent bytes");
    // Each path is single-quoted for the shell, so spaces in temporary directories survive.
    const std::string command = fmt::format(
        "python3 '{}' --out '{}' --base-url '{}' --game-jar '{}' --agent-jar '{}' "
        "--game-main-class demo.Game --home '{}' --java /usr/bin/java --load",
        DEMO_DATA_SCRIPT, data_.path().string(), net_->base_url(), (inputs_ / "game.jar").string(),
        (inputs_ / "agent.jar").string(), (inputs_ / "home").string());
    // The return value is 0 only when the shell ran and the script exited with 0. Otherwise the
    // test stops before launcher.env is read.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    env_ = read_env_file(data_ / "launcher.env");
    // Each variable is held in `scoped_`, so it lasts as long as the fixture.
    for (const auto& [name, value] : env_)
      scoped_.push_back(std::make_unique<ScopedEnv>(name, value));
    endpoints_ = config::EndpointConfig::from_env();
  }

  // A transport failure records a non-fatal failure and returns an empty Response. Callers keep
  // going, and their own status or body checks then fail as well, instead of dereferencing a
  // failed Result.
  support::http::Response get(const std::string& url) {
    auto r = client_.send(support::http::Request::get(url));
    EXPECT_TRUE(r.ok()) << url;
    return r.ok() ? *r : support::http::Response{};
  }

  // Fetches every entry of a file list and compares it with its digest and size.
  void expect_files_match(const manifest::FileList& files) {
    // "url" is required, since at() throws without it. Digest and size are compared only when the
    // entry carries them.
    for (const auto& f : files) {
      const auto url = f.at("url").get<std::string>();
      const auto body = get(url);
      EXPECT_EQ(body.status, 200) << url;
      if (f.contains("sha256")) {
        EXPECT_EQ(support::sha256_hex(body.body), f["sha256"]) << url;
      }
      if (f.contains("size")) {
        EXPECT_EQ(body.body.size(), f["size"].get<std::size_t>()) << url;
      }
    }
  }

  // Members are destroyed in reverse order, so client_, the environment holders and net_ go before
  // the inputs_, data_ and home_ directories are removed.
  test_helpers::TempHome home_;
  TempDir data_;
  TempDir inputs_;
  std::unique_ptr<FakeNetwork> net_;
  std::map<std::string, std::string> env_;
  std::vector<std::unique_ptr<ScopedEnv>> scoped_;
  config::EndpointConfig endpoints_;
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
};

TEST_F(DemoDataTest, AccountsSignInAsTheReadmeSays) {
  // This login passes no second-factor code (std::nullopt).
  auto plain = api::login(client_, endpoints_, {"demo", "tarnvel-demo", true, std::nullopt});
  ASSERT_TRUE(plain.ok()) << plain.error().chain();
  auto me = api::fetch_me(client_, endpoints_, plain->access_token);
  ASSERT_TRUE(me.ok()) << me.error().chain();
  EXPECT_EQ(me->nickname, "demo");

  // For the second-factor account, an empty code must fail with the bare message TOTP_REQUIRED,
  // and the code 123456 must be accepted.
  auto without_code = api::login(client_, endpoints_, {"demo2fa", "tarnvel-demo", true, ""});
  ASSERT_FALSE(without_code.ok());
  EXPECT_EQ(without_code.error().message(), "TOTP_REQUIRED");
  EXPECT_TRUE(api::login(client_, endpoints_, {"demo2fa", "tarnvel-demo", true, "123456"}).ok());
}

TEST_F(DemoDataTest, NewsServersAndModsReadAsTheLauncherReadsThem) {
  auto news = api::fetch_news(client_, endpoints_);
  ASSERT_TRUE(news.ok()) << news.error().chain();
  // Each of the three news items must carry exactly one image, served as PNG or SVG.
  ASSERT_EQ(news->size(), 3u);
  for (const auto& item : *news) {
    ASSERT_TRUE(item.images && item.images->size() == 1) << item.title;
    const auto image = get(item.images->front());
    EXPECT_EQ(image.status, 200);
    EXPECT_TRUE(image.header("content-type") == "image/png" ||
                image.header("content-type") == "image/svg+xml")
        << item.images->front();
  }

  api::ServerStatusCache cache;
  auto servers = api::fetch_assemblies(client_, endpoints_.assemblies_manifest_url, cache,
                                       config::api_base_url());
  ASSERT_TRUE(servers.ok()) << servers.error().chain();
  ASSERT_EQ(servers->size(), 3u);
  struct Seen {
    bool online;
    std::optional<std::uint32_t> players, max;
  };
  // Checked by position, so the servers must come back in the data set's order. The third server
  // is offline and reports no player counts.
  const std::vector<Seen> expected = {{true, 37, 200}, {true, 4, 50}, {false, {}, {}}};
  std::vector<std::size_t> mods_per_server;
  for (std::size_t i = 0; i < servers->size(); ++i) {
    const auto& s = (*servers)[i];
    EXPECT_EQ(s.online, expected[i].online) << s.name;
    EXPECT_EQ(s.players_online, expected[i].players) << s.name;
    EXPECT_EQ(s.players_max, expected[i].max) << s.name;
    ASSERT_TRUE(s.image_url);
    EXPECT_EQ(get(*s.image_url).header("content-type"), "image/png");

    auto mods = services::optional_mods::fetch_optional_mods(client_, endpoints_, s);
    ASSERT_TRUE(mods.ok()) << mods.error().chain();
    // Only mods kept by the profile filter are counted and downloaded.
    const auto kept = services::optional_mods::filter_mods_for_profile(*mods, s);
    mods_per_server.push_back(kept.size());
    for (const auto& mod : kept) {
      for (const auto& file : mod.files) {
        const auto body = get(file.url);
        // A missing digest or size is compared with "" or 0, which fails unless the body is empty
        // too.
        EXPECT_EQ(support::sha256_hex(body.body), file.sha256.value_or("")) << file.url;
        EXPECT_EQ(body.body.size(), file.size.value_or(0)) << file.url;
      }
    }
  }
  // Every server gets the minimap; survival and creative one more of their own and the
  // shared sounds; skyblock nothing else.
  EXPECT_EQ(mods_per_server, (std::vector<std::size_t>{3, 3, 1}));
}

TEST_F(DemoDataTest, EveryAssemblyFileMatchesItsDigest) {
  api::ServerStatusCache cache;
  auto servers = api::fetch_assemblies(client_, endpoints_.assemblies_manifest_url, cache,
                                       config::api_base_url());
  ASSERT_TRUE(servers.ok()) << servers.error().chain();
  for (const auto& server : *servers) {
    SCOPED_TRACE(server.name);
    auto assembly = manifest::fetch_json_value(client_, *server.manifest_url);
    ASSERT_TRUE(assembly.ok()) << assembly.error().chain();
    // Files for other platforms are dropped first, so both the metadata URL and the expanded list
    // below only see this platform's entries.
    const auto files = manifest::filter_files_for_current_platform(
        (*assembly)["payload"]["files"].get<manifest::FileList>());
    const auto metadata_url = manifest::version_metadata_url(files, server);
    ASSERT_TRUE(metadata_url);
    // The path the launcher installs it under names the loader and the game version.
    const auto metadata_entry = files.front()["path"].get<std::string>();
    EXPECT_EQ(
        manifest::relative_install_path(server, metadata_entry),
        fmt::format("versions/{0}-{1}/{0}-{1}.json", *server.loader, *server.minecraft_version));
    auto metadata = manifest::fetch_json_value(client_, *metadata_url);
    ASSERT_TRUE(metadata.ok()) << metadata.error().chain();
    // A copy, so the metadata's libraries, client jar and asset index are appended without
    // changing `files`.
    auto expanded = files;
    ASSERT_TRUE(manifest::append_version_metadata_files(client_, expanded, *metadata).ok());

    std::set<std::string> paths;
    for (const auto& f : expanded) {
      paths.insert(manifest::relative_install_path(server, f["path"].get<std::string>()));
    }
    const std::string id = fmt::format("{}-{}", *server.loader, *server.minecraft_version);
    // The client jar, the asset index and the macOS natives must all appear among the install
    // paths.
    for (const std::string& wanted :
         {"versions/" + id + "/client.jar", std::string("assets/indexes/demo-5.json"),
          std::string("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar")}) {
      EXPECT_TRUE(paths.contains(wanted)) << wanted;
    }
    // Natives of other systems stay out.
    EXPECT_FALSE(paths.contains("libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar"));
    // Every expanded entry, metadata additions included, is downloaded and checked against its
    // digest and size.
    expect_files_match(expanded);

    // The client jar is the game, started by its main class.
    EXPECT_EQ((*metadata)["mainClass"], "demo.Game");
    // The client download must serve the bytes written to game.jar in SetUp.
    EXPECT_EQ(get((*metadata)["downloads"]["client"]["url"]).body, "game bytes");

    // An optional fetch can succeed with no document. The test needs both a success and a present
    // game manifest.
    auto game =
        manifest::fetch_optional_json_value(client_, *server.build_url + "/game/manifest.tvl");
    ASSERT_TRUE(game.ok() && *game) << server.name;
    expect_files_match((**game)["payload"]["files"].get<manifest::FileList>());
  }
}

TEST_F(DemoDataTest, AgentAndSettingsForTheLaunch) {
  const auto agent = get(env_.at("AUTHLIB_INJECTOR_BASE_URL") + kAgentPath);
  EXPECT_EQ(agent.body, "agent bytes");
  EXPECT_EQ(support::sha256_hex(agent.body), env_.at("AUTHLIB_INJECTOR_SHA256"));
  EXPECT_EQ(env_.at("ALLOW_EXTERNAL_JAVA"), "1");

  // The script wrote these settings under the --home directory, using the --java path it was
  // given.
  const Json settings = Json::parse(read_file(inputs_ / "home/.tarnvel_launcher/settings.json"));
  EXPECT_EQ(settings["javaPath"], "/usr/bin/java");
  EXPECT_EQ(settings["hideLauncherOnGameStart"], true);
  EXPECT_EQ(settings["gameDirectory"], (inputs_ / "home/.tarnvel").string());
}

TEST_F(DemoDataTest, EveryServerInstallsWithItsChosenMods) {
  namespace fs = std::filesystem;
  namespace install = services::launcher::install;
  // Called at both the start and the end, so log emitter state does not cross into other tests.
  services::launcher::testing::reset_log_emitter();
  state::App app;
  app.shell = std::make_shared<test_helpers::RecordingApp>();
  app.state = state::AppState::create(models::LauncherSettings::defaults());
  app.state->endpoints = endpoints_;

  api::ServerStatusCache cache;
  auto servers = api::fetch_assemblies(client_, endpoints_.assemblies_manifest_url, cache,
                                       config::api_base_url());
  ASSERT_TRUE(servers.ok()) << servers.error().chain();
  auto session = api::login(client_, endpoints_, {"demo", "tarnvel-demo", true, std::nullopt});
  ASSERT_TRUE(session.ok());
  const auto user = api::fetch_me(client_, endpoints_, session->access_token);
  ASSERT_TRUE(user.ok());
  // What a person ticks on the mods page of Survival.
  ASSERT_TRUE(
      services::optional_mods::write_selection(servers->front(), {"minimap", "soft-shadows"}).ok());

  const fs::path games = inputs_ / "games";
  for (const auto& server : *servers) {
    SCOPED_TRACE(server.name);
    // Every server installs into the same `games` root, each into its own data and game
    // directories.
    auto done = install::install_assembly(install::progress_to_app(app), client_, endpoints_,
                                          server, games.string(), *user);
    ASSERT_TRUE(done.ok()) << done.error().chain();
    EXPECT_EQ(done->stage, "ready");
    EXPECT_EQ(done->percent, 100);

    const fs::path data = services::launcher::version::assembly_data_directory(games, server);
    const fs::path game = services::launcher::version::assembly_game_directory(games, server);
    const std::string id = fmt::format("{}-{}", *server.loader, *server.minecraft_version);
    EXPECT_EQ(read_file(data / "versions" / id / "client.jar"), "game bytes");
    EXPECT_TRUE(fs::exists(data / "versions" / id / (id + ".json")));
    const fs::path lwjgl = data / "libraries/org/lwjgl/lwjgl/3.3.1";
    EXPECT_TRUE(fs::exists(lwjgl / "lwjgl-3.3.1-natives-macos.jar"));
    EXPECT_FALSE(fs::exists(lwjgl / "lwjgl-3.3.1-natives-linux.jar"));
    EXPECT_TRUE(fs::exists(data / "profile-state.json"));
    EXPECT_TRUE(fs::exists(game / "options.txt"));
    // The core mod's file name uses the lowercased server_name, e.g. a server_name of Survival
    // with version 2 gives survival-core-2.jar.
    std::string key = *server.server_name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(fs::exists(game / "mods" / fmt::format("{}-core-{}.jar", key, *server.version)));
  }
  const fs::path survival_mods =
      services::launcher::version::assembly_game_directory(games, servers->front()) / "mods";
  EXPECT_TRUE(fs::exists(survival_mods / "minimap-1.0.0.jar"));
  EXPECT_TRUE(fs::exists(survival_mods / "soft-shadows-1.0.0.jar"));
  EXPECT_FALSE(fs::exists(survival_mods / "worldedit-1.0.0.jar"));
  // The agent is installed once, in a directory shared by all servers, with the bytes written to
  // agent.jar in SetUp.
  EXPECT_EQ(read_file(games / "javaagent/authlib-injector-1.2.5-alpha-1.jar"), "agent bytes");
  services::launcher::testing::reset_log_emitter();
}

// Four broken data sets: text that is not JSON, an account without its other fields, a route whose
// value is a number, and a server status that has only a host.
TEST_F(DemoDataTest, ABadDataSetLoadsNothing) {
  // Snapshot of the news document, used to show that no failed load changed it.
  const std::string before = net_->document(FakeNetwork::kNewsPath)->dump();
  for (const char* bad : {"not json", R"({"accounts":[{"login":"x"}]})",
                          R"({"documents":{"/api/v1/news":[]},"routes":{"/a":5}})",
                          R"({"serverStatuses":[{"host":"h"}]})"}) {
    // The load reads network.json from the data directory, so the request body is only an empty
    // object.
    data_.write("network.json", bad);
    auto load = support::http::Request::get(net_->url("/__control/load"));
    load.method = "POST";
    load.body = "{}";
    auto r = client_.send(load);
    ASSERT_TRUE(r.ok());
    // Each rejection must come back as an HTTP 400 with an explanatory body, not as a transport
    // failure.
    EXPECT_EQ(r->status, 400) << bad;
    EXPECT_FALSE(r->body.empty()) << bad;
  }
  // The third data set carries an empty news list. The news is still unchanged afterwards, so a
  // rejected load applies none of its parts, and account "x" is never added.
  EXPECT_EQ(net_->document(FakeNetwork::kNewsPath)->dump(), before);
  EXPECT_FALSE(net_->find_account("x"));
}

}  // namespace
