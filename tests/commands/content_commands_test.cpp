// The news, server list, settings and optional-mod commands through the dispatcher, as
// the page calls them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/shell_doubles.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "storage.hpp"

using fake_network::FakeNetwork;
using fake_network::Fault;
using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::CallResult;

namespace {

// Runs each command through the real dispatcher against a FakeNetwork, with a FakeFolderDialog
// answering the folder picker; state keeps the AppState so tests can inspect caches and settings
// after a call.
class ContentCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(net.start());
    state::App app;
    app.shell = std::make_shared<test_helpers::RecordingApp>();
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    // Endpoints and API base both point at the fake server, so every request lands there and can
    // be counted with requests_to.
    app.state->endpoints = test_helpers::endpoints_for(net);
    app.state->api_base_url = net.base_url();
    app.folder_dialog = dialog;
    state = app.state;
    auto dispatcher = lib::command_dispatcher(app);
    handler = commands::registry::command_handler(dispatcher);
    auto dir = storage::app_dir();
    ASSERT_TRUE(dir.ok());
    app_dir = *dir;
    // Clears the app directory except launcher.log before each test, so nothing stored by an
    // earlier test is read back; the settings test needs settings.json to be absent at first.
    for (const auto& e : std::filesystem::directory_iterator(app_dir)) {
      if (e.path().filename() != "launcher.log") std::filesystem::remove_all(e.path());
    }
  }
  void TearDown() override { net.stop(); }

  // Expects exactly one successful answer delivered off the calling thread, then parses its text;
  // on failure it records the error and returns JSON null, so later checks fail rather than crash.
  json ok(const std::string& name, const json& args = json::object()) {
    const CallResult r = call_and_wait(handler, name, args);
    EXPECT_TRUE(r.handled) << name;
    EXPECT_EQ(r.answers, 1) << name;
    EXPECT_FALSE(r.answered_on_calling_thread) << name;
    if (!r.answer || !r.answer->ok()) {
      ADD_FAILURE() << name << ": " << (r.answer ? r.answer->error().message() : "no answer");
      return nullptr;
    }
    return json::parse(r.answer->value());
  }
  // Returns the error message of a handled failed call, or an empty string when there was none, so
  // the comparison against the expected text still fails visibly.
  std::string error(const std::string& name, const json& args = json::object()) {
    const CallResult r = call_and_wait(handler, name, args);
    EXPECT_TRUE(r.handled && r.answer && !r.answer->ok()) << name;
    return r.answer && !r.answer->ok() ? r.answer->error().message() : "";
  }

  FakeNetwork net;
  std::shared_ptr<test_helpers::FakeFolderDialog> dialog =
      std::make_shared<test_helpers::FakeFolderDialog>();
  std::shared_ptr<state::AppState> state;
  platform::CommandHandler handler;
  std::filesystem::path app_dir;
};

TEST_F(ContentCommandsTest, NewsAndServersFromTheNetwork) {
  const json news = ok("fetch_news");
  ASSERT_TRUE(news.is_array());
  ASSERT_EQ(news.size(), 2u);
  EXPECT_EQ(news[0]["title"], "Season two opens");

  const json servers = ok("fetch_assemblies");
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0]["name"], "Survival");
  EXPECT_EQ(servers[0]["online"], true);
  EXPECT_EQ(servers[0]["playersOnline"], 12);
  EXPECT_EQ(servers[0]["playersMax"], 100);
  EXPECT_EQ(servers[1]["online"], false);
  EXPECT_TRUE(servers[1]["playersOnline"].is_null());
  EXPECT_TRUE(servers[0]["manifestUrl"].get<std::string>().starts_with(net.base_url() + "/files/"));

  // The second call is served from the state's cache.
  ok("fetch_assemblies");
  // Still two status requests after both calls, matching the two cache entries checked next.
  EXPECT_EQ(net.requests_to(FakeNetwork::kServerStatusPath).size(), 2u);
  EXPECT_EQ(state->server_status_cache->size(), 2u);

  // The fault's JSON body is not surfaced: the message carries only the status code and reason.
  net.set_fault(FakeNetwork::kNewsPath, Fault::with_status(404, R"({"detail":"x"})"));
  EXPECT_EQ(error("fetch_news"), "request failed with status 404 Not Found");
}

TEST_F(ContentCommandsTest, SettingsCommands) {
  const json loaded = ok("load_settings");
  EXPECT_EQ(loaded["language"], "ru");
  EXPECT_EQ(loaded["ramMb"], 4096);
  EXPECT_FALSE(std::filesystem::exists(app_dir / "settings.json"));

  json next = loaded;
  next["language"] = "en";
  // The unknown member is accepted on save but dropped, since the file is written from the typed
  // settings record.
  next["unknownMember"] = 1;
  EXPECT_TRUE(ok("save_settings", {{"settings", next}}).is_null());
  EXPECT_EQ(state->settings->lock()->language, "en");
  const std::string file = [&] {
    std::ifstream in(app_dir / "settings.json");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(file.find("unknownMember"), std::string::npos);
  // rfind at position 0 is a starts-with check: the file is pretty-printed with a two-space
  // indent, language first and gameDirectory next.
  EXPECT_EQ(file.rfind("{\n  \"language\": \"en\",\n  \"gameDirectory\"", 0), 0u) << file;
  EXPECT_EQ(ok("load_settings")["language"], "en");

  EXPECT_EQ(error("save_settings", json::object()),
            "invalid args `settings` for command `save_settings`: command save_settings missing "
            "required key settings");

  dialog->answer = "/picked";
  // The current folder reaches the dialog untrimmed; a null or absent current both start it with
  // no folder, and a cancelled dialog answers null.
  EXPECT_EQ(ok("pick_game_directory", {{"current", " /start "}}), "/picked");
  EXPECT_EQ(ok("pick_game_directory", {{"current", nullptr}}), "/picked");
  dialog->answer.reset();
  EXPECT_TRUE(ok("pick_game_directory").is_null());
  EXPECT_EQ(dialog->starting_folders(),
            (std::vector<std::optional<std::string>>{" /start ", std::nullopt, std::nullopt}));

  const json mb = ok("get_system_memory_mb");
  ASSERT_TRUE(mb.is_number_unsigned());
  EXPECT_GE(mb.get<std::uint64_t>(), 2048u);
}

TEST_F(ContentCommandsTest, OptionalModsCommands) {
  const json survival = {{"name", "Survival"}, {"serverName", "survival"}};
  // The selection is stored as given, with the duplicate and the id X that no listed mod has.
  EXPECT_TRUE(
      ok("save_optional_mods", {{"profile", survival}, {"selected", {"shaders", "shaders", "X"}}})
          .is_null());
  const json answer = ok("get_optional_mods", {{"profile", survival}});
  ASSERT_EQ(answer["mods"].size(), 2u);
  EXPECT_EQ(answer["mods"][0]["id"], "minimap");
  EXPECT_EQ(answer["mods"][1]["id"], "shaders");
  // The saved selection comes back unfiltered beside the mod list from the network.
  EXPECT_EQ(answer["selected"], json({"shaders", "shaders", "X"}));
  EXPECT_EQ(net.requests_to(FakeNetwork::kOptionalModsPath).back().query,
            "profile=Survival&server=survival");

  net.set_fault(FakeNetwork::kOptionalModsPath, Fault::with_status(404, "{}"));
  EXPECT_EQ(error("get_optional_mods", {{"profile", survival}}),
            "optional mods request failed with status 404 Not Found");

  // A directory at the path the Blocked profile saves to makes its write fail; the profile name
  // appears lowercased in that file name.
  std::filesystem::create_directories(app_dir / "optional_mods_blocked.json");
  EXPECT_EQ(error("save_optional_mods",
                  {{"profile", {{"name", "Blocked"}}}, {"selected", json::array()}}),
            "failed to save optional mods selection");
  // A non-string entry in selected fails argument decoding before anything is saved.
  EXPECT_NE(error("save_optional_mods", {{"profile", survival}, {"selected", {1}}})
                .find("invalid args `selected` for command `save_optional_mods`"),
            std::string::npos);
}

}  // namespace
