#include "services/launcher/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "helpers/shell_doubles.hpp"
#include "state.hpp"
#include "storage.hpp"

namespace launcher = services::launcher;
using test_helpers::Operation;
using test_helpers::RecordingApp;

namespace {

std::string read_log_file() {
  auto dir = storage::app_dir();
  // Without an app directory the result is empty, so the later checks fail instead of throwing.
  if (!dir.ok()) return {};
  std::ifstream in(*dir / storage::kLogFileName, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> log_events(RecordingApp& app) {
  std::vector<std::string> out;
  for (const auto& op : app.recorder().events("launcher://log")) {
    out.push_back(op.payload.get<std::string>());
  }
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { launcher::testing::reset_log_emitter(); }
  void TearDown() override { launcher::testing::reset_log_emitter(); }
};

// with_main adds a "main" window, which decides whether events go to it before the broadcast.
state::App app_with(std::shared_ptr<RecordingApp> shell, bool with_main) {
  if (with_main) shell->add_window("main");
  state::App app;
  app.shell = shell;
  app.state = state::AppState::create(models::LauncherSettings::defaults());
  return app;
}

}  // namespace

TEST_F(LogTest, PrefixRuleAndEveryLineReachesStderrFileAndPage) {
  auto shell = std::make_shared<RecordingApp>();
  launcher::set_log_emitter(shell);
  struct Case {
    std::string message, line;
  } cases[] = {
      {"[launcher.api] request", "[launcher.api] request"},
      {"  \t[discord] indented", "  \t[discord] indented"},
      {"plain message", "[launcher.service] plain message"},
      {"", "[launcher.service] "},
      {"   ", "[launcher.service]    "},
      {"not [first]", "[launcher.service] not [first]"},
      {"\u00a0\u2003[wide] blank", "\u00a0\u2003[wide] blank"},
  };
  // The rule the cases pin: a message whose first non-blank character opens a bracketed tag is
  // kept as is, including after Unicode spaces. Any other message, even an empty or blank one,
  // gets "[launcher.service] " in front.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    shell->recorder().clear();
    ::testing::internal::CaptureStderr();
    launcher::log_debug(c.message);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.line + "\n");
    EXPECT_EQ(log_events(*shell), std::vector<std::string>{c.line});
    const std::string file = read_log_file();
    ASSERT_GE(file.size(), c.line.size() + 1);
    // Only the file's tail is compared, since earlier tests and cases left their lines before it.
    EXPECT_EQ(file.substr(file.size() - c.line.size() - 1), c.line + "\n");
  }
}

TEST_F(LogTest, LinesBeforeTheEmitterIsSetNeverReachThePage) {
  auto shell = std::make_shared<RecordingApp>();
  launcher::log_debug("[test] logged before setup");
  launcher::set_log_emitter(shell);
  launcher::log_debug("[test] logged after setup");
  EXPECT_EQ(log_events(*shell), std::vector<std::string>{"[test] logged after setup"});
  const std::string file = read_log_file();
  // The line logged before any emitter still reaches the file; only the page event is missing.
  EXPECT_NE(file.find("[test] logged before setup\n"), std::string::npos);
  EXPECT_NE(file.find("[test] logged after setup\n"), std::string::npos);
}

TEST_F(LogTest, TheFirstEmitterWins) {
  auto first = std::make_shared<RecordingApp>();
  auto second = std::make_shared<RecordingApp>();
  launcher::set_log_emitter(first);
  launcher::set_log_emitter(second);
  launcher::log_debug("[test] once");
  EXPECT_EQ(log_events(*first).size(), 1u);
  EXPECT_TRUE(log_events(*second).empty());
}

TEST_F(LogTest, InvalidUtf8NeverBreaksTheLogEvent) {
  auto shell = std::make_shared<RecordingApp>();
  launcher::set_log_emitter(shell);
  launcher::log_debug("[minecraft.stdout] bad \xff\xfe byte");
  // Each invalid byte becomes one U+FFFD, encoded as EF BF BD, in the event payload.
  ASSERT_EQ(log_events(*shell),
            std::vector<std::string>{"[minecraft.stdout] bad \xEF\xBF\xBD\xEF\xBF\xBD byte"});
}

TEST(Progress, BuildsARecordWithoutSpeed) {
  const auto p = launcher::progress("install", 3, "Подготовка");
  // The record has no speed and no sequence number until it is emitted.
  EXPECT_EQ(p, (models::DownloadProgress{"install", 3, "Подготовка", std::nullopt, std::nullopt}));
}

TEST_F(LogTest, EmitProgressLogsStoresAndSendsTwiceWhileMainExists) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, true);
  const auto seq =
      launcher::emit_progress(app, launcher::progress("install", 42, "Загрузка файлов \"ядра\""));

  const std::string file = read_log_file();
  // The detail is logged inside Some(...) with its quotes escaped; a missing detail is logged as
  // None.
  EXPECT_NE(file.find("[launcher.service] emit progress stage=install percent=42 "
                      "detail=Some(\"Загрузка файлов \\\"ядра\\\"\")\n"),
            std::string::npos)
      << file;

  const auto ops = shell->recorder().of_kind("emit");
  // Four sends: first to "main", then to "*", each under both event names, all carrying the
  // returned seq.
  ASSERT_EQ(ops.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> expected{{"main", "launcher://progress"},
                                                                  {"main", "launcher-progress"},
                                                                  {"*", "launcher://progress"},
                                                                  {"*", "launcher-progress"}};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    EXPECT_EQ(ops[i].target, expected[i].first);
    EXPECT_EQ(ops[i].event, expected[i].second);
    auto expected_payload =
        nlohmann::json::parse(R"({"stage":"install","percent":42,)"
                              R"("detail":"Загрузка файлов \"ядра\"","speed":null})");
    expected_payload["seq"] = seq;
    EXPECT_EQ(ops[i].payload, expected_payload);
  }
  auto slot = app.state->launcher_progress->lock();
  ASSERT_TRUE(slot->has_value());
  EXPECT_EQ((*slot)->percent, 42);
  EXPECT_EQ((*slot)->seq, seq);
}

// Records sent from several threads at once: each gets a number of its own, every event
// carries its record's number, and the slot ends with the highest, so a page that reads
// the slot knows every record sent before is older.
TEST_F(LogTest, EmitProgressNumbersEachRecordAndTheSlotKeepsTheHighest) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, true);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::vector<std::uint64_t>> sent(kThreads);
  {
    // The jthreads join when this block ends, so every sender has finished before sent is read.
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&app, &sent, t] {
        for (int i = 0; i < kEach; ++i)
          sent[t].push_back(launcher::emit_progress(app, launcher::progress("install", 5, "x")));
      });
    }
  }
  std::set<std::uint64_t> numbers;
  for (const auto& one : sent) {
    // Within one thread the numbers only grow.
    EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    numbers.insert(one.begin(), one.end());
  }
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
  const auto events = shell->recorder().events("launcher-progress");
  // With main present each record goes out twice under "launcher-progress": to main and to "*".
  ASSERT_EQ(events.size(), 2u * kThreads * kEach);
  for (const auto& event : events) EXPECT_TRUE(numbers.contains(event.payload["seq"]));
  EXPECT_EQ(app.state->launcher_progress->lock()->value().seq, *numbers.rbegin());
}

TEST_F(LogTest, EmitProgressWithoutMainSendsOncePerNameAndKeepsTheSpeed) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, false);
  launcher::emit_progress(
      app, models::DownloadProgress{"install", 50, std::nullopt, "1.5 MB/s", std::nullopt});
  EXPECT_EQ(shell->recorder().events("launcher://progress").size(), 1u);
  ASSERT_EQ(shell->recorder().events("launcher-progress").size(), 1u);
  EXPECT_EQ(shell->recorder().events("launcher-progress")[0].payload["speed"], "1.5 MB/s");
  EXPECT_NE(read_log_file().find("emit progress stage=install percent=50 detail=None\n"),
            std::string::npos);
}

TEST_F(LogTest, EmitProgressEscapesControlCharactersOfTheDetailOnly) {
  auto app = app_with(std::make_shared<RecordingApp>(), false);
  launcher::emit_progress(
      app, launcher::progress("install", 7, "a\tb\nc\\d\x1b e\x7f f\u0085g\u009f h\u00a0i ё"));
  EXPECT_NE(read_log_file().find("emit progress stage=install percent=7 detail=Some(\"a\\tb\\nc"
                                 "\\\\d\\u{1b} e\\u{7f} f\\u{85}g\\u{9f} h\u00a0i ё\")\n"),
            std::string::npos)
      << read_log_file();
}

TEST_F(LogTest, APoisonedProgressSlotIsSkippedButEventsStillGo) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, true);
  app.state->launcher_progress->poison_for_testing();
  // The poisoned slot is skipped, but both sends of the name still happen and the slot stays
  // empty.
  launcher::emit_progress(app, launcher::progress("launch", 22, "x"));
  EXPECT_EQ(shell->recorder().events("launcher://progress").size(), 2u);
  EXPECT_FALSE(app.state->launcher_progress->lock()->has_value());
}

TEST_F(LogTest, InvalidUtf8InAProgressDetailNeverBreaksTheEvents) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, true);
  // The truncated two-byte sequence becomes one U+FFFD, and the "(" after it survives.
  launcher::emit_progress(app, launcher::progress("install", 1, "file \xc3("));
  const auto events = shell->recorder().events("launcher-progress");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["detail"], "file \xEF\xBF\xBD(");
}

TEST_F(LogTest, MinecraftRuntimeStateSetsTheFlagAndSendsTwiceWhileMainExists) {
  auto shell = std::make_shared<RecordingApp>();
  auto app = app_with(shell, true);
  // The running flag is set before the events are checked. With main present the state goes to
  // "main" and then to "*"; after main is removed only the broadcast remains.
  launcher::emit_minecraft_runtime_state(app, true);
  EXPECT_TRUE(app.state->minecraft_running->load());
  auto events = shell->recorder().events("minecraft://state");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].target, "*");
  EXPECT_EQ(events[1].payload, true);

  shell->remove_window("main");
  shell->recorder().clear();
  launcher::emit_minecraft_runtime_state(app, false);
  EXPECT_FALSE(app.state->minecraft_running->load());
  events = shell->recorder().events("minecraft://state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, false);
}
