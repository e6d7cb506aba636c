/*
 * Checks the command dispatcher as the page sees it: exact name matching, the texts of
 * argument-decoding errors, which commands answer synchronously on the calling thread and which
 * answer later from the async pool, and how single commands behave. The fixture builds one
 * dispatcher from a RecordingApp with a window named main, a FakeOpener and NoTerminals, and wraps
 * it in a command handler. call_and_wait sends one call and reports whether it was handled, how
 * many answers came and on which thread. Some tests build their own CommandTable and a Dispatcher
 * over the fixture's app so they control the command bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "helpers/shell_doubles.hpp"
#include "lib.hpp"
#include "services/launcher/log.hpp"
#include "state.hpp"

using commands::registry::CommandTable;
using commands::registry::Dispatcher;
using commands::registry::Invocation;
using commands::registry::Kind;
using nlohmann::json;
using support::Error;
using support::Result;
using test_helpers::call_and_wait;
using test_helpers::CallResult;
using test_helpers::FakeOpener;
using test_helpers::RecordingApp;

namespace {

// A terminal launcher that records what it was asked and starts nothing.
class NoTerminals final : public platform::TerminalLauncher {
 public:
  // Every start fails with the same OS-style error, so the debug-terminal command goes through all
  // its attempts; calls counts them.
  support::Result<std::unique_ptr<platform::ChildProcess>> start(
      const std::vector<std::string>&) override {
    ++calls;
    return Error("No such file or directory (os error 2)");
  }
  int calls = 0;
};

// A terminal that records its kill in the shell's recorder, beside the window operations.
class RecordedChild final : public platform::ChildProcess {
 public:
  explicit RecordedChild(test_helpers::Recorder& r) : recorder_(r) {}
  int id() const override { return 1; }
  // Never reports an exit, so the child always looks alive.
  support::Result<bool> try_wait() override { return false; }
  support::Status kill() override {
    // Logging the kill into the shell's recorder puts it in the same ordered list as the window
    // operations, so a test can check that the kill came before the close.
    recorder_.add({"terminal", "kill", {}, nullptr});
    return {};
  }

 private:
  test_helpers::Recorder& recorder_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_shared<RecordingApp>();
    // call() sends from this window, so window commands act on main unless a test names another
    // caller.
    main = shell->add_window("main");
    state::App app;
    app.shell = shell;
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    app.opener = opener;
    app.terminal_launcher = terminals;
    state = app.state;
    dispatcher = lib::command_dispatcher(app);
    handler = commands::registry::command_handler(dispatcher);
  }

  CallResult call(const std::string& name, const json& args = json::object()) {
    return call_and_wait(handler, name, args);
  }

  std::shared_ptr<RecordingApp> shell;
  std::shared_ptr<test_helpers::RecordingWindow> main;
  std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
  std::shared_ptr<NoTerminals> terminals = std::make_shared<NoTerminals>();
  std::shared_ptr<state::AppState> state;
  std::shared_ptr<Dispatcher> dispatcher;
  platform::CommandHandler handler;
};

// An ASSERT inside a void helper only returns from the helper, so a failed check here does not
// stop the calling test; its later checks still run.
void expect_ok(const CallResult& r, const std::string& json_text) {
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.answers, 1);
  ASSERT_TRUE(r.answer->ok()) << r.answer->error().message();
  EXPECT_EQ(r.answer->value(), json_text);
}

void expect_error(const CallResult& r, const std::string& message) {
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.answers, 1);
  ASSERT_FALSE(r.answer->ok()) << r.answer->value();
  EXPECT_EQ(r.answer->error().message(), message);
}

}  // namespace

TEST_F(DispatcherTest, NamesMatchExactlyAndUnknownOnesAreLeftToTheShell) {
  // Case changes, surrounding spaces, hyphens, the empty name and unknown names are all unhandled
  // with zero answers, leaving them to the shell.
  for (const std::string name : {"Get_app_version", "GET_APP_VERSION", " get_app_version",
                                 "get_app_version ", "get-app-version", "", "no_such_command"}) {
    SCOPED_TRACE("name: '" + name + "'");
    const CallResult r = call(name);
    EXPECT_FALSE(r.handled);
    EXPECT_EQ(r.answers, 0);
  }
  // Answers are JSON text, so a string result arrives quoted.
  expect_ok(call("get_app_version"), "\"0.4.0\"");
}

TEST_F(DispatcherTest, DecodingErrorsCarryTheirExactTexts) {
  struct Case {
    std::string command;
    json args;
    std::string message;
  };
  // Each message reads invalid args `key` for command `name` followed by the decoder's detail;
  // keys are matched case-sensitively, so URL does not satisfy url, and null counts as a wrong
  // type rather than a missing key.
  const Case cases[] = {
      {"open_external", json::object(),
       "invalid args `url` for command `open_external`: command open_external missing "
       "required key url"},
      {"open_external", json::parse(R"({"URL":"https://x"})"),
       "invalid args `url` for command `open_external`: command open_external missing "
       "required key url"},
      {"open_external", json::parse(R"({"url":5})"),
       "invalid args `url` for command `open_external`: invalid type: integer `5`, expected a "
       "string"},
      {"open_external", json::parse(R"({"url":null})"),
       "invalid args `url` for command `open_external`: invalid type: null, expected a string"},
      {"update_discord_activity", json::object(),
       "invalid args `payload` for command `update_discord_activity`: command "
       "update_discord_activity missing required key payload"},
      {"update_discord_activity", json::parse(R"({"payload":{"details":5}})"),
       "invalid args `payload` for command `update_discord_activity`: invalid type: integer "
       "`5`, expected a string"},
      {"update_discord_activity", json::parse(R"({"payload":"text"})"),
       "invalid args `payload` for command `update_discord_activity`: invalid type: string "
       "\"text\", expected struct DiscordActivityPayload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    expect_error(call(c.command, c.args), c.message);
  }
  // None of the failed decodes reached the opener.
  EXPECT_TRUE(opener->opened().empty());
}

TEST_F(DispatcherTest, ExtraKeysAndANonObjectArgumentAreIgnored) {
  // Keys a command does not read are ignored, even one with another command's argument name and a
  // wrong type, and a null argument counts as no arguments.
  expect_ok(call("get_app_version", json::parse(R"({"extra":[1,2],"url":5})")), "\"0.4.0\"");
  expect_ok(call("get_app_version", nullptr), "\"0.4.0\"");
  expect_ok(call("open_external", json::parse(R"({"url":"https://a.example","junk":{}})")), "null");
  expect_ok(call("clear_discord_activity", json::parse(R"({"payload":"ignored"})")), "null");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://a.example"});
}

TEST_F(DispatcherTest, EverySyncCommandIsAnsweredOnceOnTheCallingThread) {
  CommandTable table;
  lib::register_commands(table);
  int sync_commands = 0;
  for (const auto& name : table.names()) {
    SCOPED_TRACE(name);
    if (table.kind(name) != Kind::Sync) continue;
    ++sync_commands;
    // One argument object serves every sync command: url and payload cover open_external and
    // update_discord_activity and are ignored by the rest. Even a command that fails here, such as
    // open_debug_terminal, must answer exactly once on this thread.
    const CallResult r = call(name, json::parse(R"({"url":"https://x.example","payload":{}})"));
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.answers, 1);
    EXPECT_TRUE(r.answered_on_calling_thread);
  }
  EXPECT_EQ(sync_commands, 12);  // every sync command of the page
}

TEST_F(DispatcherTest, TheTableHoldsEveryCommandOfThePageOnceWithHowItRuns) {
  // The page's side of the contract: a name spelt otherwise, or a command moved off the
  // main thread (or onto it), breaks a caller.
  const std::map<std::string, Kind> page{
      {"login", Kind::Async},
      {"logout", Kind::Async},
      {"register", Kind::Async},
      {"restore_session", Kind::Async},
      {"fetch_news", Kind::Async},
      {"fetch_assemblies", Kind::Async},
      {"load_settings", Kind::Async},
      {"save_settings", Kind::Async},
      {"pick_game_directory", Kind::Async},
      {"get_system_memory_mb", Kind::Async},
      {"get_optional_mods", Kind::Async},
      {"save_optional_mods", Kind::Async},
      {"install_assembly", Kind::Async},
      {"launch_minecraft", Kind::Async},
      {"reset_assembly_files", Kind::Sync},
      {"get_launcher_progress", Kind::Sync},
      {"clear_launcher_progress", Kind::Sync},
      {"close_window", Kind::Sync},
      {"minimize_window", Kind::Sync},
      {"start_window_drag", Kind::Sync},
      {"open_external", Kind::Sync},
      {"open_debug_terminal", Kind::Sync},
      {"close_debug_terminal", Kind::Sync},
      {"get_app_version", Kind::Sync},
      {"update_discord_activity", Kind::Sync},
      {"clear_discord_activity", Kind::Sync},
  };
  // Compared as a map, so a missing, extra, renamed or reclassified command shows up in one diff.
  CommandTable registered;
  lib::register_commands(registered);
  std::map<std::string, Kind> seen;
  // kind is dereferenced only for names the table itself listed; for an unknown name it is
  // nullopt, as checked below.
  for (const auto& name : registered.names()) seen.emplace(name, *registered.kind(name));
  EXPECT_EQ(seen, page);
  EXPECT_EQ(seen.size(), 26u);
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(), [](const auto& c) { return c.second == Kind::Sync; }),
      12);
  EXPECT_EQ(registered.kind("no_such_command"), std::nullopt);

  CommandTable table;
  table.add("login", Kind::Async,
            [](const Invocation&) -> Result<std::string> { return std::string("null"); });
  // A second add of the same name throws std::logic_error whatever its kind, so a duplicate cannot
  // silently replace the first entry.
  EXPECT_THROW(table.add("login", Kind::Async, {}), std::logic_error);
  EXPECT_THROW(table.add("login", Kind::Sync, {}), std::logic_error);
}

TEST_F(DispatcherTest, AsyncCommandsAnswerLaterFromTheAsyncPool) {
  CommandTable table;
  // The latch holds the body until dispatch has returned, proving dispatch does not wait for an
  // async body.
  std::latch release(1);
  std::atomic<bool> body_ran{false};
  std::thread::id body_thread;
  table.add("get_system_memory_mb", Kind::Async, [&](const Invocation& in) -> Result<std::string> {
    body_thread = std::this_thread::get_id();
    release.wait();
    body_ran = true;
    // No current key is sent, so the optional argument is none and the answer is the JSON string
    // none.
    TRY(auto current, in.optional_arg<std::string>("current"));
    return commands::registry::to_json_text(current.value_or("none"));
  });
  // The Dispatcher over the custom table shares the fixture's app, so only the command bodies
  // differ.
  auto d = std::make_shared<Dispatcher>(std::move(table), dispatcher->app());

  std::atomic<int> answers{0};
  std::optional<Result<std::string>> answer;
  std::mutex m;
  const bool handled =
      d->dispatch("get_system_memory_mb", json::object(), "main", [&](Result<std::string> r) {
        std::lock_guard lock(m);
        answer.emplace(std::move(r));
        ++answers;
      });
  // Handled at once, before the body could finish.
  EXPECT_TRUE(handled);
  EXPECT_FALSE(body_ran.load());
  EXPECT_EQ(answers.load(), 0);
  release.count_down();

  // Polls every 2 ms for up to 20 s, then waits 20 ms more so a stray second answer would be
  // counted before the check for exactly one.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answers.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::lock_guard lock(m);
  EXPECT_EQ(answers.load(), 1);
  ASSERT_TRUE(answer && answer->ok());
  EXPECT_EQ(answer->value(), "\"none\"");
  // The body ran on a pool thread, not on the thread that dispatched.
  EXPECT_NE(body_thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ExceptionsNeverEscapeAndStillGiveOneAnswer) {
  services::launcher::testing::reset_log_emitter();
  CommandTable table;
  table.add("get_system_memory_mb", Kind::Async,
            [](const Invocation&) -> Result<std::string> { throw std::runtime_error("kaboom"); });
  table.add("get_app_version", Kind::Sync,
            [](const Invocation&) -> Result<std::string> { throw 7; });
  table.add("logout", Kind::Async, [](const Invocation& in) -> Result<std::string> {
    // An optional argument decodes a missing or null key to none, a wrong form to an error.
    TRY(auto current, in.optional_arg<std::string>("current"));
    return commands::registry::to_json_text(current.value_or("absent"));
  });
  auto d = std::make_shared<Dispatcher>(std::move(table), dispatcher->app());
  platform::CommandHandler h = commands::registry::command_handler(d);

  // A std::exception becomes command name failed: followed by its what() text, anything else
  // thrown, like the int below, becomes unknown exception, and the async and the sync path each
  // still answer once.
  expect_error(call_and_wait(h, "get_system_memory_mb", json::object()),
               "command get_system_memory_mb failed: kaboom");
  expect_error(call_and_wait(h, "get_app_version", json::object()),
               "command get_app_version failed: unknown exception");
  expect_ok(call_and_wait(h, "logout", json::object()), "\"absent\"");
  expect_ok(call_and_wait(h, "logout", json::parse(R"({"current":null})")), "\"absent\"");
  expect_ok(call_and_wait(h, "logout", json::parse(R"({"current":"/x"})")), "\"/x\"");
  expect_error(call_and_wait(h, "logout", json::parse(R"({"current":1})")),
               "invalid args `current` for command `logout`: invalid type: integer `1`, "
               "expected a string");
}

TEST_F(DispatcherTest, OpenExternalTrimsAndAcceptsOnlyLowerCaseHttpSchemes) {
  struct Case {
    std::string url;
    std::optional<std::string> opened;  // none: refused
  };
  const Case cases[] = {
      {"  https://example.org/path?q=1 \n", "https://example.org/path?q=1"},
      {"http://", "http://"},
      {"\u00a0http://example.org\u3000", "http://example.org"},
      {"HTTPS://example.org", std::nullopt},
      {"Http://example.org", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"", std::nullopt},
      {"https:/example.org", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto before = opener->opened().size();
    const CallResult r = call("open_external", json{{"url", c.url}});
    if (c.opened) {
      expect_ok(r, "null");
      ASSERT_EQ(opener->opened().size(), before + 1);
      EXPECT_EQ(opener->opened().back(), *c.opened);
    } else {
      expect_error(r, "Only http(s) URLs are allowed");
      EXPECT_EQ(opener->opened().size(), before);
    }
  }
  // When the opener itself fails, its error text is the answer unchanged.
  opener->fail_with = "No such file or directory (os error 2)";
  expect_error(call("open_external", json{{"url", "https://x"}}),
               "No such file or directory (os error 2)");
}

TEST_F(DispatcherTest, WindowCommandsActOnTheCallingWindow) {
  auto debug = shell->add_window("debug-console");
  // The last argument of call_and_wait names the calling window: the minimize goes to
  // debug-console, the drag to main.
  expect_ok(call_and_wait(handler, "minimize_window", json::object(), "debug-console"), "null");
  expect_ok(call("start_window_drag"), "null");
  const auto ops = shell->recorder().all();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].target, "debug-console");
  EXPECT_EQ(ops[0].kind, "minimize");
  EXPECT_EQ(ops[1].target, "main");
  EXPECT_EQ(ops[1].kind, "drag");

  // A refusing window turns each window command into an error carrying the window's own text.
  main->refuse_with = "the window is gone";
  expect_error(call("minimize_window"), "the window is gone");
  expect_error(call("start_window_drag"), "the window is gone");
  expect_error(call("close_window"), "the window is gone");
}

TEST_F(DispatcherTest, CloseWindowKillsTheDebugTerminalFirst) {
  *state->debug_terminal->lock() = std::make_unique<RecordedChild>(shell->recorder());
  expect_ok(call("close_window"), "null");
  const auto ops = shell->recorder().all();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, "kill");
  EXPECT_EQ(ops[1].target, "main");
  EXPECT_EQ(ops[1].kind, "close");
  // The slot is emptied after the kill, so close_debug_terminal then finds nothing to stop.
  EXPECT_FALSE(*state->debug_terminal->lock());
  // With nothing stored it only closes.
  expect_ok(call("close_debug_terminal"), "null");
}

TEST_F(DispatcherTest, ProgressCommandsReadAndClearTheLastRecord) {
  expect_ok(call("get_launcher_progress"), "null");
  state::App app = dispatcher->app();
  const auto seq = services::launcher::emit_progress(
      app, models::DownloadProgress{"ready", 100, "Готово", std::nullopt, std::nullopt});
  // With the number it was sent under, so the page can tell it from older records.
  const auto stored = fmt::format(
      R"({{"stage":"ready","percent":100,"detail":"Готово","speed":null,"seq":{}}})", seq);
  expect_ok(call("get_launcher_progress"), stored);
  // Reading does not consume the record: two reads give the same text, and only
  // clear_launcher_progress returns it to null.
  expect_ok(call("get_launcher_progress"), stored);
  expect_ok(call("clear_launcher_progress"), "null");
  expect_ok(call("get_launcher_progress"), "null");

  // A poisoned progress lock is an error for both the read and the clear instead of being used.
  state->launcher_progress->poison_for_testing();
  expect_error(call("get_launcher_progress"), "launcher progress state is poisoned");
  expect_error(call("clear_launcher_progress"), "launcher progress state is poisoned");
}

TEST_F(DispatcherTest, DiscordGatesAnswerNullWithoutAChannelOrWhileTheGameRuns) {
  // The fixture sets up no Discord channel, so update and clear answer null without acting; with
  // minecraft_running set they answer null as well.
  expect_ok(call("update_discord_activity", json::parse(R"({"payload":{"details":""}})")), "null");
  expect_ok(call("clear_discord_activity"), "null");
  state->minecraft_running->store(true);
  expect_ok(call("update_discord_activity", json::parse(R"({"payload":{}})")), "null");
  expect_ok(call("clear_discord_activity"), "null");
  // The payload is still required while the game runs.
  expect_error(call("update_discord_activity"),
               "invalid args `payload` for command `update_discord_activity`: command "
               "update_discord_activity missing required key payload");
}

TEST_F(DispatcherTest, OpenDebugTerminalWithoutEmulatorsFails) {
  // All nine start attempts fail through NoTerminals before the command gives up with this text.
  expect_error(call("open_debug_terminal"), "No supported terminal emulator found");
  EXPECT_EQ(terminals->calls, 9);
}
