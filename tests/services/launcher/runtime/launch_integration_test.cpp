// The whole launch as the page asks for it: launch_minecraft through the dispatcher, the
// GML sign-in on the fake network, the authlib-injector jar served there, and the
// machine's own JVM (ALLOW_EXTERNAL_JAVA=1, javaPath) starting the tiny test game with
// the tiny test agent. Discord presence runs against a fake Discord socket.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "config.hpp"
#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/archive_builder.hpp"
#include "helpers/eventually.hpp"
#include "helpers/fake_discord_ipc.hpp"
#include "helpers/memory_credential_store.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "lib.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/launcher/version.hpp"
#include "state.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::eventually;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;
using namespace std::chrono_literals;

// Whether a process other than this one has `file` open.
bool open_in_another_process(const fs::path& file) {
  // The test process's own PID is skipped, so any handle this test holds on the file does not
  // count; only other processes, such as the spawned game, can make the answer true.
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  // The error_code overload yields an empty loop instead of throwing when /proc cannot be listed,
  // so a missing /proc gives false.
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    // Non-numeric entries such as "self" or "sys" are not processes and are skipped, along with
    // this process.
    if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code listing;
    // Each process gets its own error code, so a process that exits mid-scan or whose fd directory
    // is unreadable is passed over instead of ending the search.
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", listing)) {
      std::error_code link;
      // A failed read_symlink returns an empty path, which never equals a real file; the
      // comparison is lexical, so `file` must be spelled the way the kernel reports the
      // descriptor's target.
      if (fs::read_symlink(fd.path(), link) == file) return true;
    }
  }
  return false;
}

// Relative to files_, which the fake network serves under "/files" once AUTHLIB_INJECTOR_BASE_URL
// points there, so the release download finds the test agent; the jar's file name reappears in the
// expected -javaagent path.
constexpr const char* kAuthlibReleasePath =
    "Gml-Launcher/Gml.Authlib.Injector/releases/download/authlib-injector-1.2.5-alpha-1/"
    "authlib-injector-1.2.5-alpha-1.jar";
// Used for the request's profile, the data and game directories, and the messages and Discord
// state the tests expect.
constexpr const char* kServerName = "Test Server";

// One scratch root per process: HOME, the Discord socket's runtime directory and the
// recording files of the test game and agent. Set before anything reads them.
class LaunchEnvironment final : public ::testing::Environment {
 public:
  // Runs once before any test; every variable below names a path inside this root or a fixed
  // value, so all tests share them.
  void SetUp() override {
    root = std::make_unique<TempDir>();
    fs::create_directories(root->path() / "home");
    fs::create_directories(root->path() / "run");
    // The runtime directory gets mode 0700, the mode the XDG base directory specification asks of
    // XDG_RUNTIME_DIR, where the fake Discord socket is made.
    fs::permissions(root->path() / "run", fs::perms::owner_all);
    // AUTHLIB_INJECTOR_SHA256 is the digest of the same test agent jar each test serves, so the
    // downloaded agent's digest check matches it.
    for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"HOME", (root->path() / "home").string()},
             {"XDG_DATA_HOME", (root->path() / "home/.local/share").string()},
             {"XDG_RUNTIME_DIR", (root->path() / "run").string()},
             {"DISCORD_CLIENT_ID", "1234"},
             {"ALLOW_EXTERNAL_JAVA", "1"},
             {"TARNVEL_TEST_GAME_RECORD", (root->path() / "game-record.json").string()},
             {"TARNVEL_TEST_AGENT_RECORD", (root->path() / "agent-record.txt").string()},
             {"AUTHLIB_INJECTOR_SHA256", support::sha256_hex(read_file(TARNVEL_TEST_AGENT_JAR))},
         }) {
      // Each variable is held until TearDown, for the whole run.
      env.push_back(std::make_unique<ScopedEnv>(name, value));
    }
  }
  void TearDown() override {
    // The variables naming paths inside the root are dropped before the root directory itself
    // goes.
    env.clear();
    root.reset();
  }
  std::unique_ptr<TempDir> root;
  std::vector<std::unique_ptr<ScopedEnv>> env;
};
// googletest takes ownership of the environment; registered during static initialisation, it is
// set up before any test runs, and g_env->root is only valid between its SetUp and TearDown.
LaunchEnvironment* g_env =
    static_cast<LaunchEnvironment*>(::testing::AddGlobalTestEnvironment(new LaunchEnvironment));

// Builds an in-memory zip from name and content pairs, in the given order; library and native jars
// hold plain text, since only their paths and unpacking are checked.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<test_helpers::ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(test_helpers::zip_file(name, data));
  return test_helpers::build_zip(entries);
}

class LaunchTest : public ::testing::Test {
 protected:
  // Records and the launcher's home folder from an earlier test are removed, so the game record,
  // agent record and launcher.log read by the helpers below come from this test alone; this also
  // keeps count_logged exact.
  void SetUp() override {
    const fs::path root = g_env->root->path();
    fs::remove(root / "game-record.json");
    fs::remove(root / "agent-record.txt");
    fs::remove_all(root / "home/.tarnvel_launcher");

    // The agent jar on the fake network, where the release download looks for it.
    test_helpers::write_bytes(files_ / kAuthlibReleasePath, read_file(TARNVEL_TEST_AGENT_JAR));
    // files_ becomes the network's data directory, so the jar written just above is served as soon
    // as the network starts.
    net_ = std::make_unique<fake_network::FakeNetwork>(fake_network::Options{.data_dir = files_});
    ASSERT_TRUE(net_->start());
    // Each test starts its own network, so this variable is set per test rather than in the global
    // environment.
    authlib_base_ = std::make_unique<ScopedEnv>("AUTHLIB_INJECTOR_BASE_URL", net_->url("/files"));
    // The sign-in payload's uuid reappears as the game's --uuid argument, and its nickname as the
    // expected --username and Discord text.
    net_->add_account({"player", "player@example.test", fake_network::kDefaultPassword,
                       std::nullopt, json{{"nickname", "player"}, {"uuid", "uuid-of-player"}}});

    // The fake listens on discord-ipc-0 inside the XDG_RUNTIME_DIR set by the environment.
    discord_ = std::make_unique<test_helpers::FakeDiscordIpc>(root / "run/discord-ipc-0");
    write_assembly();

    // The log emitter is reset before setup_app and again in TearDown.
    services::launcher::testing::reset_log_emitter();
    shell_ = std::make_shared<test_helpers::RecordingApp>();
    shell_->add_window("main");
    ASSERT_TRUE(lib::setup_app(shell_).ok());
    state::App app;
    app.shell = shell_;
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    // Sign-in and HWID requests go to the fake network through these endpoints.
    app.state->endpoints = test_helpers::endpoints_for(*net_);
    app.credentials = std::make_shared<test_helpers::MemoryCredentialStore>();
    // state_ keeps the shared AppState so tests can read minecraft_running and launch_in_progress
    // after app goes out of scope.
    state_ = app.state;
    handler_ = commands::registry::command_handler(lib::command_dispatcher(app));
  }

  void TearDown() override {
    // A game still running holds nothing of this test: wait it out before the next one.
    EXPECT_TRUE(eventually([&] { return !state_->minecraft_running->load(); }, 30s));
    services::launcher::testing::reset_log_emitter();
    net_->stop();
  }

  // Derived through the launcher's own version module from base_ and a profile carrying only the
  // name, so the test follows whatever layout the launcher uses.
  fs::path data_dir() const {
    models::ServerProfile p;
    p.name = kServerName;
    return services::launcher::version::assembly_data_directory(base_, p);
  }
  fs::path game_dir() const {
    models::ServerProfile p;
    p.name = kServerName;
    return services::launcher::version::assembly_game_directory(base_, p);
  }

  // An installed assembly: the version JSON, a library, two native jars and the test
  // game as the client jar.
  void write_assembly() {
    // base_ is already initialised, because members are built before SetUp runs.
    const fs::path data = data_dir();
    fs::create_directories(data / "versions/1.20.1");
    // The test game becomes the client jar, which comes last on the expected classpath.
    fs::copy_file(TARNVEL_TEST_GAME_JAR, data / "versions/1.20.1/1.20.1.jar",
                  fs::copy_options::overwrite_existing);
    test_helpers::write_bytes(data / "libraries/org/example/lib/1.0/lib-1.0.jar",
                              zip_of({{"org/example/Lib.class", "not really a class"}}));
    // The manifest must be skipped and the nested path kept when the natives are unpacked, as the
    // first test checks.
    test_helpers::write_bytes(
        data / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
        zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                {"liblwjgl.dylib", "mach-o library"},
                {"macos/x64/org/lwjgl/liblwjgl.dylib", "nested library"}}));
    // Its rule allows only windows, yet the first test expects lwjgl.dll unpacked while the
    // classpath lists only the macOS natives jar. So unpacking takes every native jar, and the
    // rules filter only the classpath.
    test_helpers::write_bytes(
        data / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar",
        zip_of({{"lwjgl.dll", "windows library"}}));
    // mainClass is padded with spaces; the log expects main_class=TestGame, so it is trimmed. The
    // first test expects -Dtarnvel.os=osx but not the linux value, so the rules are evaluated as
    // macOS on x86_64 on whatever host. The expected options hold only the 1024M pair from ramMb,
    // not -Xmx512M. No --width appears, because has_custom_resolution is off.
    const json version = json::parse(R"({
      "id": "1.20.1",
      "mainClass": " TestGame ",
      "assetIndex": {"id": "5"},
      "libraries": [
        {"name": "org.example:lib:1.0",
         "downloads": {"artifact": {"path": "org/example/lib/1.0/lib-1.0.jar"}}},
        {"name": "org.lwjgl:lwjgl:3.3.1:natives-macos",
         "rules": [{"action": "allow", "os": {"name": "osx"}}]},
        {"name": "org.lwjgl:lwjgl:3.3.1:natives-windows",
         "rules": [{"action": "allow", "os": {"name": "windows"}}]}
      ],
      "arguments": {
        "jvm": [
          "-Djava.library.path=${natives_directory}",
          {"rules": [{"action": "allow", "os": {"name": "osx", "arch": "x86_64"}}],
           "value": ["-Dtarnvel.os=osx"]},
          {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": "-Dtarnvel.os=linux"},
          "-Xmx512M",
          "-cp", "${classpath}"
        ],
        "game": [
          "--username", "${auth_player_name}", "--version", "${version_name}",
          "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
          "--assetIndex", "${assets_index_name}", "--accessToken", "${auth_access_token}",
          "--launcher", "${launcher_name}/${launcher_version}",
          {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
           "value": ["--width", "${resolution_width}"]}
        ]
      }
    })");
    test_helpers::write_bytes(data / "versions/1.20.1/1.20.1.json", version.dump(2));
  }

  // The default javaPath has spaces around it; the log expects java_binary=TARNVEL_JAVA bare, so
  // the launcher trims it. hide=true is what produces the hide, show and focus window operations.
  json request(const std::string& java_path = std::string(" ") + TARNVEL_JAVA + " ",
               bool hide = true) const {
    return {
        {"request",
         {{"profile", {{"name", kServerName}, {"minecraftVersion", "1.20.1"}}},
          {"session", {{"accessToken", "site-token"}, {"expiresAtUnix", 0}, {"login", "player"}}},
          {"login", "player"},
          {"password", fake_network::kDefaultPassword},
          {"settings",
           {{"gameDirectory", base_.string()},
            {"javaPath", java_path},
            {"ramMb", 1024},
            {"hideLauncherOnGameStart", hide}}}}}};
  }

  // The command's answer: "null" or the error text.
  std::string launch(const json& args) {
    // Exactly one answer is expected; with none, the "<no answer>" text makes any comparison fail
    // readably.
    const auto r = call_and_wait(handler_, "launch_minecraft", args);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.answers, 1);
    if (!r.answer) return "<no answer>";
    return r.answer->ok() ? r.answer->value() : r.answer->error().message();
  }

  std::string log_text() const {
    // Under HOME from the environment; a test's SetUp removes the folder, so this log holds only
    // this test's lines.
    return read_file(g_env->root->path() / "home/.tarnvel_launcher/launcher.log");
  }
  bool logged(const std::string& needle) const {
    return log_text().find(needle) != std::string::npos;
  }
  std::size_t count_logged(const std::string& needle) const {
    const std::string text = log_text();
    std::size_t n = 0;
    // Searching on from at + 1 also counts overlapping matches: "aa" in "aaa" counts 2.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }

  // The progress records sent to the whole application, as "stage percent detail".
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& op : shell_->recorder().events("launcher://progress")) {
      // Only broadcasts (target "*") are kept; events sent to a single window are left out.
      if (op.target != "*") continue;
      out.push_back(fmt::format("{} {} {}", op.payload["stage"].get<std::string>(),
                                op.payload["percent"].get<int>(),
                                op.payload["detail"].get<std::string>()));
    }
    return out;
  }

  std::vector<bool> game_states() const {
    std::vector<bool> out;
    for (const auto& op : shell_->recorder().events("minecraft://state")) {
      // Broadcast payloads are bare booleans: true when the game starts, false when it ends.
      if (op.target == "*") out.push_back(op.payload.get<bool>());
    }
    return out;
  }

  std::vector<json> discord_activities() const {
    std::vector<json> out;
    for (const auto& frame : discord_->frames()) {
      // Other commands on the socket, such as a handshake, are skipped; only activities set are
      // returned, in order.
      if (frame.json.value("cmd", "") == "SET_ACTIVITY")
        out.push_back(frame.json["args"]["activity"]);
    }
    return out;
  }

  // The end is known from the log line alone; the false game state can arrive after it.
  bool game_ended() const { return logged("minecraft process finished"); }

  // scratch_ comes first, because members are initialised in declaration order and files_ and
  // base_ are built from it.
  TempDir scratch_;
  const fs::path files_ = scratch_ / "served";
  // The space in "Game Base" checks that paths with spaces reach the game as single arguments.
  const fs::path base_ = scratch_ / "Game Base";
  std::unique_ptr<fake_network::FakeNetwork> net_;
  std::unique_ptr<ScopedEnv> authlib_base_;
  std::unique_ptr<test_helpers::FakeDiscordIpc> discord_;
  std::shared_ptr<test_helpers::RecordingApp> shell_;
  std::shared_ptr<state::AppState> state_;
  platform::CommandHandler handler_;
};

TEST_F(LaunchTest, StartsTheGameWithTheAgentAndFollowsItToItsEnd) {
  // The exit code 3 shows up in the log as "status=exit status: 3".
  ScopedEnv exit_code("TARNVEL_TEST_GAME_EXIT", "3");
  // The first sign-in attempt fails; the second succeeds after its pause.
  net_->set_fault(fake_network::FakeNetwork::kGmlSigninPath,
                  fake_network::Fault::fail_times(1, 503, R"({"message":"GML is restarting"})"));

  ASSERT_EQ(launch(request()), "null");
  // Both the end line and a stderr line are waited for before the log is read as a whole.
  ASSERT_TRUE(eventually([&] { return game_ended() && logged("[minecraft.stderr] "); }, 30s))
      << log_text();
  // Two states, start and end, are expected; the end one can trail the log line.
  ASSERT_TRUE(eventually([&] { return game_states().size() == 2; }));

  EXPECT_EQ(progress(), (std::vector<std::string>{
                            "auth 6 Проверка логина и пароля",
                            "auth 8 Ошибка авторизации на попытке 1/3: GML is restarting",
                            "auth 6 Повторная попытка соединения (2 из 3): GML is restarting",
                            "auth 14 gml signin ok",
                            "launch 22 Подготавливаем параметры игры",
                            "launch 34 Собираем версию Minecraft",
                            "launch 48 Проверяем Java и authlib",
                            "launch 60 Распаковываем native-библиотеки",
                            "launch 76 Собираем classpath и аргументы",
                            "launch 92 Запускаем Minecraft",
                            "launch 100 Minecraft запускается",
                        }));
  // One failed and one successful sign-in, and the HWID call made once, not per attempt.
  EXPECT_EQ(net_->requests_to(fake_network::FakeNetwork::kGmlSigninPath).size(), 2u);
  EXPECT_EQ(net_->requests_to(fake_network::FakeNetwork::kHwidPath).size(), 1u);

  // What the game saw: its arguments, folder, library path, JVM options and classpath.
  const json record = json::parse(read_file(g_env->root->path() / "game-record.json"));
  const fs::path data = data_dir();
  // The token comes from the sign-in, so it is read from the recorded arguments rather than
  // predicted; it is empty if --accessToken is missing, which the next assertion rejects.
  const std::string access_token = [&] {
    const auto& args = record["args"];
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "--accessToken") return args[i + 1].get<std::string>();
    }
    return std::string();
  }();
  // The token must at least begin with "game-", and the same token is searched for in files and
  // events below.
  ASSERT_TRUE(access_token.starts_with("game-")) << record.dump();
  // The last four pairs come from no template in the version JSON, so the launcher appends them.
  EXPECT_EQ(record["args"], json({"--username",    "player",
                                  "--version",     "1.20.1",
                                  "--gameDir",     game_dir().string(),
                                  "--assetsDir",   (data / "assets").string(),
                                  "--assetIndex",  "5",
                                  "--accessToken", access_token,
                                  "--launcher",    "Tarnvel Launcher/0.4.0",
                                  "--uuid",        "uuid-of-player",
                                  "--userType",    "Mojang",
                                  "--clientId",    "clientId",
                                  "--xuid",        "xuid"}));
  EXPECT_EQ(record["cwd"], game_dir().string());
  EXPECT_EQ(record["libraryPath"], (data / "natives").string());
  const fs::path agent = base_ / "javaagent/authlib-injector-1.2.5-alpha-1.jar";
  const std::vector<std::string> jvm = record["jvmArgs"];
  // The order is the agent first, then the ramMb pair, the library path and the one OS property
  // that matched.
  const std::vector<std::string> expected_jvm{
      fmt::format("-javaagent:{}={}", agent.string(), config::gml_authlib_url()), "-Xms1024M",
      "-Xmx1024M", "-Djava.library.path=" + (data / "natives").string(), "-Dtarnvel.os=osx"};
  EXPECT_EQ(jvm, expected_jvm);
  // Colon-separated: the library, the macOS natives jar, then the client jar; the windows natives
  // jar is absent, per its rule.
  EXPECT_EQ(
      record["classPath"],
      fmt::format("{}:{}:{}", (data / "libraries/org/example/lib/1.0/lib-1.0.jar").string(),
                  (data / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar").string(),
                  (data / "versions/1.20.1/1.20.1.jar").string()));
  // The agent was loaded with the GML backend's authlib endpoint.
  EXPECT_EQ(read_file(g_env->root->path() / "agent-record.txt"), config::gml_authlib_url());
  EXPECT_EQ(config::gml_authlib_url(),
            std::string(config::detail::kGmlOrigin) + "/api/v1/integrations/authlib/minecraft");

  // Every native jar unpacked, manifests left out, the stamp written.
  EXPECT_EQ(read_file(data / "natives/liblwjgl.dylib"), "mach-o library");
  EXPECT_EQ(read_file(data / "natives/macos/x64/org/lwjgl/liblwjgl.dylib"), "nested library");
  EXPECT_EQ(read_file(data / "natives/lwjgl.dll"), "windows library");
  EXPECT_FALSE(fs::exists(data / "natives/META-INF"));
  // A 64-character stamp; the natives-refresh test plants 64 zeros as a stamp that no longer
  // matches.
  EXPECT_EQ(read_file(data / "natives/.tarnvel-natives-stamp").size(), 64u);
  // The mods folder is made in the game directory even though nothing goes in it.
  EXPECT_TRUE(fs::is_directory(game_dir() / "mods"));

  // The game's lines in the log, by the reader's rules.
  const std::string log = log_text();
  // Per these lines, CRLF endings lose the CR, an empty line stays as an empty entry, and a last
  // line without a newline is still logged.
  for (const char* line :
       {"[minecraft.stdout] test game started\n", "[minecraft.stdout] line with crlf\n",
        "[minecraft.stdout] \n", "[minecraft.stdout] after the bad line\n",
        "[minecraft.stdout] last line without end\n", "[minecraft.stderr] test game stderr line\n",
        "[launcher.service] minecraft process finished status=exit status: 3 "
        "username=player\n",
        "[launcher.command] launch_minecraft start profile=Test Server "
        "session_login=Some(\"player\")\n",
        "[launcher.command] resolved credentials login=player "
        "password_present=true\n",
        "[launcher.command] gml signin retry attempt=2/3 reason=GML is "
        "restarting\n",
        "[launcher.service] java_binary=" TARNVEL_JAVA " java_version=Some(\"17\")\n",
        "[launcher.service] classpath entries=3\n", "[launcher.command] launch_minecraft ok\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  // Together with the next check: the line the reader drops never reaches the log, and no carriage
  // return remains anywhere.
  EXPECT_EQ(log.find("bad\n"), std::string::npos);
  EXPECT_EQ(log.find("\r"), std::string::npos);
  EXPECT_NE(
      log.find(fmt::format("[launcher.service] spawning java current_dir={} main_class=TestGame "
                           "args_count=30",
                           game_dir().string())),
      std::string::npos);

  EXPECT_EQ(game_states(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(state_->minecraft_running->load());
  // The waiter shows the window after it has sent the game's end, so wait for it.
  const auto window_ops = [&] {
    std::vector<std::string> ops;
    for (const auto& op : shell_->recorder().all()) {
      if (op.target == "main" && op.kind != "emit") ops.push_back(op.kind);
    }
    return ops;
  };
  const std::vector<std::string> expected_ops{"hide", "show", "focus"};
  // Waits only until enough operations exist; the exact list is checked next.
  eventually([&] { return window_ops().size() >= expected_ops.size(); });
  EXPECT_EQ(window_ops(), expected_ops);

  // Discord: the game while it runs, the launcher once it has ended.
  const auto game_activity_at = [&]() -> std::ptrdiff_t {
    const auto all = discord_activities();
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (all[i].value("details", "") == "Играет за player") return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  };
  ASSERT_TRUE(eventually([&] { return game_activity_at() >= 0; }, 10s));
  const auto activities = discord_activities();
  const json& playing = activities[static_cast<std::size_t>(game_activity_at())];
  EXPECT_EQ(playing["state"], "На сборке Test Server");
  EXPECT_EQ(playing["assets"]["large_text"], "Minecraft");
  EXPECT_EQ(playing["assets"]["small_text"], "player");
  // A Unix-seconds start time, so a zero or missing start fails this check.
  EXPECT_GT(playing["timestamps"]["start"].get<std::int64_t>(), 1700000000);
  const json& back = activities[static_cast<std::size_t>(game_activity_at()) + 1];
  EXPECT_EQ(back["details"], "В лаунчере " + config::site_name());
  EXPECT_EQ(back["state"], "Выбирает сборку");
  // Back in the launcher, the activity carries no start time.
  EXPECT_FALSE(back.contains("timestamps"));

  // The access token is on the game's command line and nowhere of the launcher's.
  EXPECT_TRUE(test_helpers::files_containing(g_env->root->path() / "home", access_token).empty());
  EXPECT_TRUE(test_helpers::files_containing(base_, access_token).empty());
  for (const auto& op : shell_->recorder().all()) {
    EXPECT_EQ(op.payload.dump().find(access_token), std::string::npos) << op.event;
  }
  EXPECT_EQ(log.find(access_token), std::string::npos);

  // A second launch reuses the natives folder as it is.
  test_helpers::write_bytes(data / "natives/planted.txt", "kept");
  ASSERT_EQ(launch(request()), "null");
  // The second game's end is the second such line in this test's log.
  ASSERT_TRUE(eventually([&] { return count_logged("minecraft process finished") == 2; }, 30s));
  EXPECT_TRUE(
      logged("[launcher.service] reusing natives directory " + (data / "natives").string()));
  EXPECT_EQ(read_file(data / "natives/planted.txt"), "kept");
  EXPECT_NE(progress().back().find("launch 100"), std::string::npos);
}

TEST_F(LaunchTest, OneGameAtATime) {
  // The game stays 3 seconds, long enough for both concurrent launches and the later one to meet
  // it running.
  ScopedEnv stay("TARNVEL_TEST_GAME_STAY_MS", "3000");
  // Two presses at once: one starts the game, the other is refused at once.
  auto first = std::async(std::launch::async, [&] { return launch(request()); });
  auto second = std::async(std::launch::async, [&] { return launch(request()); });
  std::vector<std::string> answers{first.get(), second.get()};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"MINECRAFT_ALREADY_RUNNING", "null"}));
  ASSERT_TRUE(state_->minecraft_running->load());

  // A rejected launch sends no progress.
  const auto progress_before = progress().size();
  EXPECT_EQ(launch(request()), "MINECRAFT_ALREADY_RUNNING");
  EXPECT_EQ(progress().size(), progress_before);
  // Two rejections: one from the concurrent pair, one from the call just above.
  EXPECT_EQ(count_logged("[launcher.command] launch_minecraft rejected: already running"), 2u);
  // Rejected launches never reach sign-in.
  EXPECT_EQ(net_->requests_to(fake_network::FakeNetwork::kGmlSigninPath).size(), 1u);

  // Once it has ended, the next launch passes.
  ASSERT_TRUE(eventually([&] { return game_ended(); }, 30s));
  ASSERT_TRUE(eventually([&] { return !state_->minecraft_running->load(); }));
  // The next game exits at once, so TearDown does not wait.
  ScopedEnv quick("TARNVEL_TEST_GAME_STAY_MS", "0");
  EXPECT_EQ(launch(request()), "null");
}

TEST_F(LaunchTest, AResetOfTheAssemblyIsRefusedUntilTheGameHasStarted) {
  ScopedEnv quick("TARNVEL_TEST_GAME_STAY_MS", "0");
  // A slow GML answer keeps the launch in its preparation.
  net_->set_fault(fake_network::FakeNetwork::kGmlSigninPath, fake_network::Fault::trickle(20ms));
  auto launched = std::async(std::launch::async, [&] { return launch(request()); });
  // The reset is sent only once the sign-in request has arrived, so the launch is known to be
  // under way.
  ASSERT_TRUE(eventually(
      [&] { return !net_->requests_to(fake_network::FakeNetwork::kGmlSigninPath).empty(); }));
  const json reset_args = {{"profile", {{"name", kServerName}}}, {"gameDirectory", base_.string()}};
  const auto refused = call_and_wait(handler_, "reset_assembly_files", reset_args);
  ASSERT_TRUE(refused.answer && !refused.answer->ok());
  EXPECT_EQ(refused.answer->error().message(), "an install of assembly Test Server is running");
  EXPECT_EQ(launched.get(), "null");
  // The refusal left the assembly in place.
  EXPECT_TRUE(fs::exists(data_dir() / "versions/1.20.1/1.20.1.json"));
  ASSERT_TRUE(eventually([&] { return game_ended(); }, 30s));
}

TEST_F(LaunchTest, AResetOfTheAssemblyIsRefusedWhileItsGameRuns) {
  ScopedEnv stay("TARNVEL_TEST_GAME_STAY_MS", "3000");
  ASSERT_EQ(launch(request()), "null");
  const json reset_args = {{"profile", {{"name", kServerName}}}, {"gameDirectory", base_.string()}};
  const auto refused = call_and_wait(handler_, "reset_assembly_files", reset_args);
  ASSERT_TRUE(refused.answer && !refused.answer->ok());
  EXPECT_EQ(refused.answer->error().message(), "the game of assembly Test Server is running");
  EXPECT_TRUE(fs::exists(data_dir() / "versions/1.20.1/1.20.1.json"));
  EXPECT_TRUE(fs::is_directory(game_dir()));
  // The game itself holds the assembly's lock, so other launchers on the folder see it
  // running even once this one has gone.
  EXPECT_TRUE(open_in_another_process(services::launcher::assembly_lock_path(data_dir())));

  // The claim ends with the game, before the page hears of the end.
  ASSERT_TRUE(eventually([&] { return !game_states().empty() && !game_states().back(); }, 30s));
  const auto reset = call_and_wait(handler_, "reset_assembly_files", reset_args);
  // Once the game has ended, the same reset succeeds and removes both directories.
  ASSERT_TRUE(reset.answer && reset.answer->ok()) << reset.answer->error().message();
  EXPECT_FALSE(fs::exists(data_dir()));
  EXPECT_FALSE(fs::exists(game_dir()));
}

TEST_F(LaunchTest, FailuresAnswerTheirOutermostMessage) {
  // No typed and no stored credentials: the user is asked to sign in again.
  json no_credentials = request();
  // A password of one space counts as no password, and the session's token does not stand in for
  // it; the launch fails before any progress.
  no_credentials["request"]["password"] = " ";
  EXPECT_EQ(launch(no_credentials), "Для запуска игры нужно заново войти в аккаунт");
  EXPECT_TRUE(progress().empty());

  // A Java that cannot be started fails after 92, with no game state, window or activity.
  EXPECT_EQ(launch(request((scratch_ / "no-such-java").string())),
            "failed to start java process: No such file or directory (os error 2)");
  EXPECT_EQ(progress().back(), "launch 92 Запускаем Minecraft");
  EXPECT_TRUE(game_states().empty());
  EXPECT_TRUE(shell_->recorder().of_kind("hide").empty());
  EXPECT_TRUE(logged("[launcher.service] java_binary=" + (scratch_ / "no-such-java").string() +
                     " java_version=None"));

  // A missing version: the page sees the message, the log the whole chain.
  fs::remove_all(data_dir() / "versions");
  // The page gets the outermost message, while the log line keeps the whole error after
  // "launch_minecraft error:".
  EXPECT_EQ(launch(request()), "version json not found in " + data_dir().string());
  EXPECT_TRUE(logged("[launcher.command] launch_minecraft error: version json not found in " +
                     data_dir().string()));

  // Every sign-in attempt fails: the third reason is the answer, after two pauses.
  net_->set_fault(fake_network::FakeNetwork::kGmlSigninPath,
                  fake_network::Fault::with_status(401, R"({"message":"Invalid login"})"));
  // Cleared so progress() shows only this launch's records.
  shell_->recorder().clear();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(launch(request()), "Invalid login");
  // Three attempts with two pauses between them; together the pauses take at least 4.5 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            "auth 6 Проверка логина и пароля",
                            "auth 8 Ошибка авторизации на попытке 1/3: Invalid login",
                            "auth 6 Повторная попытка соединения (2 из 3): Invalid login",
                            "auth 8 Ошибка авторизации на попытке 2/3: Invalid login",
                            "auth 6 Повторная попытка соединения (3 из 3): Invalid login",
                        }));
  // The final sign-in failure does not appear in the log as a launch_minecraft error line.
  EXPECT_EQ(count_logged("launch_minecraft error: Invalid login"), 0u);
  // The flag is released after a failure, so the next launch is not refused.
  EXPECT_FALSE(state_->launch_in_progress->load());
}

TEST_F(LaunchTest, ALaunchThatFailsBeforeItNeedsAFolderMakesNone) {
  // A game folder never installed into: the sign-in answer fails the launch before any
  // step that reads or makes a folder, so nothing is left behind, not even a lock.
  fs::remove_all(base_);
  struct Case {
    json answer;
    const char* error;
  };
  // Each HTTP 200 payload lacks one field the launch needs, and the missing field is named in the
  // answer.
  const Case cases[] = {{{{"accessToken", "t"}}, "gml payload is missing uuid"},
                        {{{"data", {{"uuid", "u"}}}}, "gml payload is missing accessToken"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    net_->set_fault(fake_network::FakeNetwork::kGmlSigninPath,
                    fake_network::Fault::with_status(200, c.answer.dump()));
    EXPECT_EQ(launch(request()), c.error);
    EXPECT_FALSE(fs::exists(base_));
  }
  EXPECT_FALSE(state_->launch_in_progress->load());
}

}  // namespace

namespace {

// Each level adds the five characters {"x": and one closing brace, so 30,000 levels make 180,000
// characters, about 180 KB per file.
TEST_F(LaunchTest, AVersionFileNestedTooDeepFailsTheLaunchWithoutACrash) {
  // A parent and a child of about 180 KB each, nested 30,000 levels: the merge of such
  // files once ran out of stack and ended the process.
  const auto deep = [](const std::string& head) {
    std::string text = head + R"(,"deep":)";
    for (int i = 0; i < 30000; ++i) text += R"({"x":)";
    text += '0';
    text.append(30000, '}');
    return text + "}";
  };
  const fs::path child = data_dir() / "versions/1.20.1/1.20.1.json";
  test_helpers::write_bytes(child,
                            deep(R"({"id":"1.20.1","mainClass":"TestGame","inheritsFrom":"base")"));
  test_helpers::write_bytes(data_dir() / "versions/base/base.json", deep(R"({"id":"base")"));

  // The answer is the short message; the log adds the parser's reason after the file name.
  EXPECT_EQ(launch(request()), "failed to parse version json " + child.string());
  EXPECT_TRUE(logged("launch_minecraft error: failed to parse version json " + child.string() +
                     ": failed to parse " + child.string() +
                     ": recursion limit exceeded at line 1"));
  EXPECT_TRUE(game_states().empty());
  // A parse failure leaves no game state and no launch flag set.
  EXPECT_FALSE(state_->launch_in_progress->load());
}

TEST_F(LaunchTest, TheNativesRefreshKeepsTheLibrariesTheInstallPlaced) {
  // The install put natives/libglfw.dylib from the manifest; an earlier unpack left files
  // of its own, and the stamp no longer matches the jars.
  const fs::path natives = data_dir() / "natives";
  test_helpers::write_bytes(natives / "libglfw.dylib", "installed glfw");
  test_helpers::write_bytes(natives / "liblwjgl.dylib", "from an older jar");
  test_helpers::write_bytes(natives / "old-only.dylib", "from an older jar");
  // Sixty-four zeros stand in for a stamp that no longer matches the jars, which forces a refresh.
  test_helpers::write_bytes(natives / ".tarnvel-natives-stamp", std::string(64, '0'));
  // The size 14 is the length of "installed glfw"; the digest matches the file written above, so
  // the entry describes it exactly.
  const json tracked = {{"scope", "assembly"},
                        {"normalizedPath", "natives/libglfw.dylib"},
                        {"sha256", support::sha256_hex("installed glfw")},
                        {"size", 14},
                        {"source", "base-assembly"}};
  test_helpers::write_bytes(data_dir() / "profile-state.json",
                            json{{"schemaVersion", 3}, {"files", {tracked}}}.dump(2));

  EXPECT_EQ(launch(request()), "null");
  // The tracked file stays and the jar's file replaces the stale copy; the file no jar or install
  // provides is removed.
  EXPECT_EQ(read_file(natives / "libglfw.dylib"), "installed glfw");
  EXPECT_EQ(read_file(natives / "liblwjgl.dylib"), "mach-o library");
  EXPECT_EQ(read_file(natives / "macos/x64/org/lwjgl/liblwjgl.dylib"), "nested library");
  EXPECT_FALSE(fs::exists(natives / "old-only.dylib"));
  ASSERT_TRUE(eventually([&] { return game_ended(); }, 30s));
  ASSERT_TRUE(eventually([&] { return !state_->minecraft_running->load(); }));

  // The next launch reuses the folder, installed library included.
  EXPECT_EQ(launch(request()), "null");
  // With the stamp now matching, the folder is reused along with the installed library.
  EXPECT_TRUE(logged("reusing natives directory " + natives.string()));
  EXPECT_EQ(read_file(natives / "libglfw.dylib"), "installed glfw");
  ASSERT_TRUE(eventually([&] { return count_logged("minecraft process finished") == 2; }, 30s));
}

TEST_F(LaunchTest, AnEndlessJavaDownloadEndsAndGivesUpTheLaunchsPlace) {
  // The managed runtime, from a server that never stops sending: the launch must end with
  // the download's cause and leave nothing behind that would refuse the next one.
  ScopedEnv managed("ALLOW_EXTERNAL_JAVA", std::nullopt);
  ScopedEnv no_digest("JDK21_SHA256_MACOS_X64", std::nullopt);
  const std::string url = net_->url("/files/jdk21.tar.gz");
  ScopedEnv address("JDK21_URL_MACOS_X64", url);
  // The served file is one byte, but the fault announces 1 << 34 = 17,179,869,184 bytes, above the
  // 536,870,912-byte limit in the expected message.
  test_helpers::write_bytes(files_ / "jdk21.tar.gz", "x");
  // Endless, and saying so up front: past the archive's ceiling before a byte is read.
  net_->set_fault("/files/jdk21.tar.gz", fake_network::Fault::endless(1ULL << 34));

  const std::string failed =
      "failed to download " + url + ": download larger than the limit of 536870912 bytes";
  EXPECT_EQ(launch(request()), failed);
  EXPECT_FALSE(state_->minecraft_running->load());
  EXPECT_FALSE(state_->launch_in_progress->load());
  // The same error again, not a rejection, shows the first failure released both flags.
  EXPECT_EQ(launch(request()), failed);
  EXPECT_EQ(count_logged("[launcher.command] launch_minecraft rejected: already running"), 0u);
}

}  // namespace
