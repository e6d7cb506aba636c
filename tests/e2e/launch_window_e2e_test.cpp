// The real launcher (start-up, GTK shell, embedded page, dispatcher) under Xvfb, asked
// from its own page to launch the tiny test game with the machine's JVM while
// "hideLauncherOnGameStart" is on: the window "main" is unmapped while the game runs and
// mapped again once it has ended. Run under tests/e2e/under_x.sh.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app_context.hpp"
#include "fake_network.hpp"
#include "helpers/archive_builder.hpp"
#include "helpers/eventually.hpp"
#include "helpers/temp_dir.hpp"
#include "lib.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/main_thread.hpp"
#include "services/launcher/version.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test_helpers::eventually;

platform::gtk::GtkShell* g_shell = nullptr;
fs::path g_base;

// Runs `body` in the page of "main"; none when the page cannot run it (yet).
std::optional<json> page(const std::string& body, std::chrono::seconds limit = 30s) {
  auto done = std::make_shared<std::promise<platform::Result<std::string>>>();
  auto answer = done->get_future();
  platform::gtk::post_to_main([done, body] {
    g_shell->run_in_page(
        "main", body, [done](platform::Result<std::string> r) { done->set_value(std::move(r)); });
  });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  auto result = answer.get();
  if (!result) return std::nullopt;
  return json::parse(*result);
}

// A command through the page's own bridge: {"ok": value} or {"error": text}.
std::optional<json> call(const std::string& cmd, const json& args) {
  return page(fmt::format(R"js(
    try {{
      const text = await window.webkit.messageHandlers.tarnvel.postMessage(
          JSON.stringify({{cmd: {}, args: {}}}));
      return {{ok: JSON.parse(text)}};
    }} catch (e) {{
      return {{error: String(e && e.message !== undefined ? e.message : e)}};
    }})js",
                          json(cmd).dump(), args.dump()));
}

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    ::pclose(p);
  }
  return out;
}

// The X server's view of the window titled "Tarnvel Launcher" (GTK also makes unnamed
// helper windows): "IsViewable" or "IsUnMapped".
std::string main_map_state() {
  std::string id = shell_output("xdotool search --name '^Tarnvel Launcher$' | head -n 1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  if (id.empty()) return "no window";
  const std::string info = shell_output("xwininfo -id " + id);
  const auto at = info.find("Map State: ");
  if (at == std::string::npos) return "unknown";
  return info.substr(at + 11, info.find('\n', at) - at - 11);
}

TEST(LaunchWindow, HiddenWhileTheGameRunsAndShownAfter) {
  ASSERT_EQ(main_map_state(), "IsViewable");
  const json request = {
      {"profile", {{"name", "Window Server"}, {"minecraftVersion", "1.20.1"}}},
      {"session", {{"accessToken", ""}, {"expiresAtUnix", 0}, {"login", "player"}}},
      {"login", "player"},
      {"password", fake_network::kDefaultPassword},
      {"settings",
       {{"gameDirectory", g_base.string()},
        {"javaPath", TARNVEL_JAVA},
        {"ramMb", 1024},
        {"hideLauncherOnGameStart", true}}}};
  const auto answer = call("launch_minecraft", {{"request", request}});
  ASSERT_TRUE(answer.has_value());
  ASSERT_EQ(*answer, json({{"ok", nullptr}})) << answer->dump();
  // The game stays up for a few seconds.
  EXPECT_TRUE(eventually([] { return main_map_state() == "IsUnMapped"; }, 3s)) << main_map_state();
  EXPECT_TRUE(eventually([] { return main_map_state() == "IsViewable"; }, 30s)) << main_map_state();
  // The page in the window shown again still answers.
  EXPECT_EQ(call("get_app_version", json::object()), json({{"ok", "0.4.0"}}));
}

void write_assembly(const fs::path& base) {
  models::ServerProfile p;
  p.name = "Window Server";
  const fs::path data = services::launcher::version::assembly_data_directory(base, p);
  fs::create_directories(data / "versions/1.20.1");
  fs::copy_file(TARNVEL_TEST_GAME_JAR, data / "versions/1.20.1/1.20.1.jar");
  const json version = {{"id", "1.20.1"},
                        {"mainClass", "TestGame"},
                        {"arguments", {{"jvm", {"-cp", "${classpath}"}}}}};
  test_helpers::write_bytes(data / "versions/1.20.1/1.20.1.json", version.dump());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_helpers::TempDir scratch;
  g_base = scratch / "base";
  write_assembly(g_base);
  const std::string agent = test_helpers::read_file(TARNVEL_TEST_AGENT_JAR);
  test_helpers::write_bytes(scratch /
                                "served/Gml-Launcher/Gml.Authlib.Injector/releases/download/"
                                "authlib-injector-1.2.5-alpha-1/authlib-injector-1.2.5-alpha-1.jar",
                            agent);

  fake_network::FakeNetwork net(fake_network::Options{.data_dir = scratch / "served"});
  if (!net.start()) return 1;
  net.add_account({"player", "player@example.test", fake_network::kDefaultPassword, std::nullopt,
                   json{{"nickname", "player"}, {"uuid", "uuid-of-player"}}});
  for (auto [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"GML_SIGNIN_URL", net.url(fake_network::FakeNetwork::kGmlSigninPath)},
           {"LAUNCHER_HWID_URL", net.url(fake_network::FakeNetwork::kHwidPath)},
           {"AUTHLIB_INJECTOR_BASE_URL", net.url("/files")},
           {"AUTHLIB_INJECTOR_SHA256", support::sha256_hex(agent)},
           {"ALLOW_EXTERNAL_JAVA", "1"},
           {"TARNVEL_TEST_GAME_STAY_MS", "2500"},
           {"TARNVEL_EPHEMERAL_WEB_DATA", "1"},
           {"DISCORD_CLIENT_ID", ""}}) {
    ::setenv(name, value.c_str(), 1);
  }

  int status = 1;
  std::thread cases;
  auto make_shell = [&]() -> std::unique_ptr<platform::Shell> {
    auto shell = std::make_unique<platform::gtk::GtkShell>();
    g_shell = shell.get();
    cases = std::thread([&] {
      // The page answers once the window and its bridge are up.
      const bool ready = eventually(
          [] {
            const auto r = call("get_app_version", json::object());
            return r && *r == json({{"ok", "0.4.0"}});
          },
          60s, 200ms);
      if (!ready) {
        std::fprintf(stderr, "the page in main never answered\n");
      } else {
        status = RUN_ALL_TESTS();
      }
      platform::gtk::post_to_main([] { gtk_main_quit(); });
    });
    return shell;
  };
  const int run_status = lib::run(make_shell, build_app_context);
  if (cases.joinable()) cases.join();
  net.stop();
  return run_status != 0 ? run_status : status;
}
