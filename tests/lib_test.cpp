#include <pthread.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "helpers/shell_doubles.hpp"
#include "lib.hpp"
#include "services/launcher/log.hpp"
#include "storage.hpp"

using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::FakeShell;
using test_helpers::RecordingApp;

namespace {

// The version set here is what get_app_version must answer in the first test.
std::unique_ptr<platform::AppContext> test_context() {
  auto c = std::make_unique<platform::AppContext>();
  c->product_name = "Tarnvel Launcher";
  c->version = "0.4.0";
  return c;
}

// Dereferences the result of app_dir, so the storage directory must resolve.
std::string read_log_file() {
  std::ifstream in(*storage::app_dir() / storage::kLogFileName);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class RunTest : public ::testing::Test {
 protected:
  // The log emitter is process-wide, so it is reset before and after each test to keep results
  // independent of the order the tests run in.
  void SetUp() override { services::launcher::testing::reset_log_emitter(); }
  void TearDown() override { services::launcher::testing::reset_log_emitter(); }
};

}  // namespace

TEST_F(RunTest, StartsTheShellWithTheContextAndAnswersCommandsAfterSetup) {
  std::shared_ptr<FakeShell::Seen> shell_seen;
  std::vector<std::string> page_lines;
  auto make_shell = [&] {
    // Logged before the shell exists: the file gets this line but the page events must not, as the
    // final checks show.
    services::launcher::log_debug("[test] line written while starting up");
    auto shell = std::make_unique<FakeShell>(
        [&](RecordingApp& app, const platform::CommandHandler& handler) {
          const auto r = call_and_wait(handler, "get_app_version", json::object());
          EXPECT_TRUE(r.handled);
          ASSERT_TRUE(r.answer && r.answer->ok());
          EXPECT_EQ(r.answer->value(), "\"0.4.0\"");
          // Command names are matched exactly, so a change of case leaves the command unhandled.
          EXPECT_FALSE(call_and_wait(handler, "Get_app_version", json::object()).handled);
          services::launcher::log_debug("[test] line written after setup");
          // Only this test's own lines: the Discord worker may log at any moment.
          for (const auto& op : app.recorder().events("launcher://log")) {
            const auto line = op.payload.get<std::string>();
            if (line.starts_with("[test]")) page_lines.push_back(line);
          }
        });
    shell_seen = shell->seen;
    return shell;
  };
  EXPECT_EQ(lib::run(make_shell, test_context), 0);
  ASSERT_TRUE(shell_seen);
  EXPECT_TRUE(shell_seen->ran);
  ASSERT_TRUE(shell_seen->context);
  EXPECT_EQ(shell_seen->context->version, "0.4.0");
  EXPECT_EQ(page_lines, std::vector<std::string>{"[test] line written after setup"});
  const std::string file = read_log_file();
  EXPECT_NE(file.find("[test] line written while starting up\n"), std::string::npos);
  EXPECT_NE(file.find("[test] line written after setup\n"), std::string::npos);
}

TEST_F(RunTest, AFailingContextBuilderEndsWithStatus101BeforeTheShellRuns) {
  std::shared_ptr<FakeShell::Seen> shell_seen;
  auto make_shell = [&] {
    auto shell = std::make_unique<FakeShell>(nullptr);
    shell_seen = shell->seen;
    return shell;
  };
  ::testing::internal::CaptureStderr();
  // The builder throws before any shell runs; run prints the message to stderr and returns 101,
  // the status checked below.
  const int status = lib::run(make_shell, []() -> std::unique_ptr<platform::AppContext> {
    throw std::runtime_error("embedded page table is broken");
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("generated context creation failed: embedded page table is broken"),
            std::string::npos);
  ASSERT_TRUE(shell_seen);
  EXPECT_FALSE(shell_seen->ran);
}

TEST_F(RunTest, AShellThatFailsToRunIsAFatalError) {
  auto make_shell = [] {
    auto shell = std::make_unique<FakeShell>(nullptr);
    shell->fail_with = "no display";
    return shell;
  };
  ::testing::internal::CaptureStderr();
  const int status = lib::run(make_shell, test_context);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, lib::kFatalExitStatus);
  // The fatal status and the context-failure status must differ so the two causes can be told
  // apart.
  EXPECT_NE(status, lib::kContextFailedExitStatus);
  EXPECT_NE(err.find("no display"), std::string::npos);
}

TEST(ContextThread, HasAnEightMebibyteStackAndItsOwnName) {
  std::size_t stack = 0;
  std::string name;
  bool created = false;
  // The builder samples the stack size and name of whatever thread runs it, so these values
  // describe the thread that build_context_on_thread started.
  auto r = lib::build_context_on_thread(
      [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Thread names on Linux are at most 16 bytes including the terminator, so 32 bytes is
        // enough.
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
        return test_context();
      },
      created);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(created);
  // GE because the stack may be rounded up past the requested size.
  EXPECT_GE(stack, lib::kContextThreadStack);
  EXPECT_EQ(name, "gen-context");
}

TEST(StartupSettings, MissingOrMalformedFilesGiveTheDefaults) {
  const auto dir = *storage::app_dir();
  // Removed first so the missing-file case holds whatever an earlier test left behind.
  std::filesystem::remove(dir / "settings.json");
  EXPECT_EQ(lib::read_startup_settings(), models::LauncherSettings::defaults());

  // None of these reads as settings: one is cut off, one is null, one has a ramMb of -1 that u32
  // refuses, and one holds bytes that are not JSON. Each falls back to all the defaults.
  for (const std::string text : {"{", "null", "{\"ramMb\": -1}", "\xff"}) {
    SCOPED_TRACE(text);
    std::ofstream(dir / "settings.json") << text;
    EXPECT_EQ(lib::read_startup_settings(), models::LauncherSettings::defaults());
  }

  std::ofstream(dir / "settings.json") << R"({"language":"en","ramMb":2048})";
  const auto stored = lib::read_startup_settings();
  EXPECT_EQ(stored.language, "en");
  EXPECT_EQ(stored.ram_mb, 2048u);
  EXPECT_FALSE(stored.auto_ram);  // a stored file without the key reads it as false
  std::filesystem::remove(dir / "settings.json");
}

TEST(AppStateCreate, StartsWithEmptySlots) {
  auto settings = models::LauncherSettings::defaults();
  settings.language = "uk";
  auto s = state::AppState::create(settings);
  EXPECT_FALSE(s->session->lock()->has_value());
  EXPECT_FALSE(s->profile->lock()->has_value());
  EXPECT_EQ(*s->settings->lock(), settings);
  EXPECT_FALSE(s->launcher_progress->lock()->has_value());
  EXPECT_EQ(s->server_status_cache->size(), 0u);
  EXPECT_FALSE(s->minecraft_running->load());
  EXPECT_FALSE(*s->debug_terminal->lock());
}
