// The road of scripts/run --demo through the dispatcher, as the page walks it: the demo
// data set generated for a fake network on 127.0.0.1 with the real test game and agent,
// then sign-in, the server list, the install of the first server and the launch with the
// machine's JVM, up to the game's end. The real-window test plays the same road with the
// mouse.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "config.hpp"
#include "fake_network.hpp"
#include "helpers/eventually.hpp"
#include "helpers/memory_credential_store.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "lib.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "state.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::eventually;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;
using namespace std::chrono_literals;

class DemoPlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The network has to be running before the demo script is called, because the script is handed
    // its base URL; it serves the data set the script writes into data_.
    net_ = std::make_unique<fake_network::FakeNetwork>(fake_network::Options{.data_dir = data_});
    ASSERT_TRUE(net_->start());
    const std::string command = fmt::format(
        "python3 '{}' --out '{}' --base-url '{}' --game-jar '{}' --game-main-class TestGame "
        "--agent-jar '{}' --load",
        DEMO_DATA_SCRIPT, data_.string(), net_->base_url(), TARNVEL_TEST_GAME_JAR,
        TARNVEL_TEST_AGENT_JAR);
    // A nonzero exit status from the script fails SetUp and prints the whole command line.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // The launcher's configuration, as scripts/run --demo exports it.
    std::ifstream env(data_ / "launcher.env");
    for (std::string line; std::getline(env, line);) {
      // Each kept line has the form NAME='value'. The value is taken from just past "='" and drops
      // the last character, so "A='xy'" (size 6, eq 1) gives substr(3, 2), which is xy.
      const auto eq = line.find("='");
      // Blank lines, lines starting with '#' and lines without "='" set nothing.
      if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
      // The ScopedEnv objects are held in env_, so the variables last as long as the fixture.
      env_.push_back(std::make_unique<ScopedEnv>(line.substr(0, eq),
                                                 line.substr(eq + 2, line.size() - eq - 3)));
    }
    // The launcher's folder under HOME is wiped, so log_text sees only this test's log and no
    // earlier sign-in or install carries over.
    fs::remove_all(fs::path(std::getenv("HOME")) / ".tarnvel_launcher");

    services::launcher::testing::reset_log_emitter();
    shell_ = std::make_shared<test_helpers::RecordingApp>();
    shell_->add_window("main");
    // The shell needs its "main" window before setup_app runs on it.
    ASSERT_TRUE(lib::setup_app(shell_).ok());
    state::App app;
    app.shell = shell_;
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    app.credentials = std::make_shared<test_helpers::MemoryCredentialStore>();
    state_ = app.state;
    // handler_ routes commands by name to the dispatcher built over app. state_ keeps the shared
    // AppState so TearDown can poll minecraft_running.
    handler_ = commands::registry::command_handler(lib::command_dispatcher(app));
  }

  void TearDown() override {
    // TearDown waits up to 30 s for the game to stop before the network it talks to is stopped.
    EXPECT_TRUE(eventually([&] { return !state_->minecraft_running->load(); }, 30s));
    services::launcher::testing::reset_log_emitter();
    net_->stop();
  }

  // The command is sent and awaited. An answer that fails or never comes is reported and gives
  // JSON null, so callers checking is_null still rely on these EXPECTs.
  json call(const std::string& name, const json& args) {
    const auto r = call_and_wait(handler_, name, args);
    EXPECT_TRUE(r.handled && r.answer) << name;
    if (!r.answer) return nullptr;
    EXPECT_TRUE(r.answer->ok()) << name << ": " << r.answer->error().message();
    return r.answer->ok() ? json::parse(r.answer->value()) : json(nullptr);
  }

  // The returned object carries the "session" that install_and_play passes on to the launch.
  json sign_in() {
    return call("login", {{"payload",
                           {{"login", "demo"}, {"password", "tarnvel-demo"}, {"remember", true}}}});
  }

  // Installs the server's assembly, then plays it with the machine's JVM up to the game's end.
  void install_and_play(const json& server, const json& session) {
    const json installed =
        call("install_assembly", {{"profile", server}, {"gameDirectory", base_.string()}});
    EXPECT_EQ(installed["stage"], "ready");
    // The test game's stay time is set only while this call runs.
    ScopedEnv stay("TARNVEL_TEST_GAME_STAY_MS", "300");
    const json settings = {{"gameDirectory", base_.string()},
                           {"javaPath", TARNVEL_JAVA},
                           {"ramMb", 1024},
                           {"hideLauncherOnGameStart", true}};
    // launch_minecraft answers null while the game goes on running, so the end is found by polling
    // the log.
    ASSERT_TRUE(call("launch_minecraft", {{"request",
                                           {{"profile", server},
                                            {"session", session},
                                            {"login", "demo"},
                                            {"password", "tarnvel-demo"},
                                            {"settings", settings}}}})
                    .is_null());
    // Waits up to 30 s for the line marking the process's end, and prints the whole log on
    // failure.
    ASSERT_TRUE(eventually(
        [&] { return log_text().find("minecraft process finished") != std::string::npos; }, 30s))
        << log_text();
  }

  std::string log_text() const {
    return read_file(fs::path(std::getenv("HOME")) / ".tarnvel_launcher/launcher.log");
  }

  // scratch_ is declared first because members are built in declaration order and data_ and base_
  // are derived from it.
  TempDir scratch_;
  const fs::path data_ = scratch_ / "network";
  const fs::path base_ = scratch_ / "games";
  std::unique_ptr<fake_network::FakeNetwork> net_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::shared_ptr<test_helpers::RecordingApp> shell_;
  std::shared_ptr<state::AppState> state_;
  platform::CommandHandler handler_;
};

TEST_F(DemoPlayTest, SignInInstallAndPlayTheFirstServer) {
  const json signed_in = sign_in();
  ASSERT_TRUE(signed_in.is_object());
  const json servers = call("fetch_assemblies", json::object());
  // The demo data set lists three servers. The first one reports 37 players online.
  ASSERT_EQ(servers.size(), 3u);
  const json survival = servers[0];
  EXPECT_EQ(survival["playersOnline"], 37);
  // Choosing minimap before the install is what puts mods/minimap-1.0.0.jar into the assembly.
  ASSERT_TRUE(
      call("save_optional_mods", {{"profile", survival}, {"selected", json::array({"minimap"})}})
          .is_null());

  ASSERT_NO_FATAL_FAILURE(install_and_play(survival, signed_in["session"]));
  const std::string log = log_text();
  EXPECT_NE(log.find("[minecraft.stdout] test game started"), std::string::npos);
  EXPECT_NE(log.find("minecraft process finished status=exit status: 0 username=demo"),
            std::string::npos)
      << log;
  // The game ran in the assembly the install made, with the chosen mod beside it.
  models::ServerProfile profile;
  // Only the name is filled in, which is all this check hands to assembly_game_directory.
  profile.name = survival["name"];
  EXPECT_TRUE(fs::exists(services::launcher::version::assembly_game_directory(base_, profile) /
                         "mods/minimap-1.0.0.jar"));
}

TEST_F(DemoPlayTest, AServerWhoseNameFillsAFolderNameInstallsPlaysAndResets) {
  // 250 bytes: the folders take the whole name, and no suffix fits after it in a file name.
  const json signed_in = sign_in();
  json server = call("fetch_assemblies", json::object())[0];
  // The same name goes into both "name" and "serverName".
  const std::string name(250, 'L');
  server["name"] = name;
  server["serverName"] = name;
  ASSERT_TRUE(
      call("save_optional_mods", {{"profile", server}, {"selected", json::array({"minimap"})}})
          .is_null());
  ASSERT_NO_FATAL_FAILURE(install_and_play(server, signed_in["session"]));
  models::ServerProfile profile;
  profile.name = name;
  // Both folders are worked out before the reset, so the test can check afterwards that they are
  // gone.
  const fs::path data = services::launcher::version::assembly_data_directory(base_, profile);
  const fs::path game = services::launcher::version::assembly_game_directory(base_, profile);
  EXPECT_TRUE(fs::exists(game / "mods/minimap-1.0.0.jar"));

  // The reset only runs once the running flag has cleared.
  ASSERT_TRUE(eventually([&] { return !state_->minecraft_running->load(); }));
  EXPECT_TRUE(call("reset_assembly_files", {{"profile", server}, {"gameDirectory", base_.string()}})
                  .is_null());
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(game));
  // No lock of it stays behind.
  for (const auto& entry : fs::directory_iterator(data.parent_path() / "tarnvel locks")) {
    // A prefix of the name is enough to spot a lock left for this server, whatever the rest of its
    // file name holds.
    EXPECT_FALSE(entry.path().filename().string().starts_with("LLLL")) << entry.path();
  }
}

}  // namespace
