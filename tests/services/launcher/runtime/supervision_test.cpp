// Following a started program: the output readers' line rules, the waiter's report of
// the end, and the window requests, with real pipes and processes and a recording shell.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "helpers/eventually.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/runtime/supervision.hpp"

namespace {

using namespace services::launcher::runtime;
using test_helpers::eventually;
using test_helpers::RecordingApp;

// Collects the lines of the temporary home's launcher.log that start with prefix, in file order.
std::vector<std::string> log_lines(const test_helpers::TempHome& home, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(home.read_app_file("launcher.log"));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

// The pipe's read end after `bytes` were written and the write end closed.
platform::process::Fd pipe_with(const std::string& bytes) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // The writer runs on a detached thread so a payload larger than the pipe buffer, such as the
  // 20000-character line, cannot block before the reader starts; closing the write end gives the
  // reader end-of-file.
  std::thread([fd = fds[1], bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      // A failed or zero-byte write ends the loop, so the thread still closes its end.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }).detach();
  return platform::process::Fd(fds[0]);
}

TEST(Supervision, OutputLines) {
  test_helpers::TempHome home;
  const std::string long_line(20000, 'x');
  // log_pipe_lines reads the pipe to its end and logs each line under the bracketed source name;
  // the expected list below spells out its line rules.
  log_pipe_lines(pipe_with("first\r\nsecond\n\n\xff\xfe not text\nafter\r\n" + long_line +
                           "\nmid\rdle\nno end"),
                 "minecraft.stdout");
  // Traced: "\r\n" and "\n" both end a line, the empty line between two "\n" is kept, the line
  // that is not text is left out, the 20000-character line stays whole, a "\r" inside a line
  // stays, and the unterminated "no end" still comes out.
  EXPECT_EQ(log_lines(home, "[minecraft.stdout]"),
            (std::vector<std::string>{"[minecraft.stdout] first", "[minecraft.stdout] second",
                                      "[minecraft.stdout] ", "[minecraft.stdout] after",
                                      "[minecraft.stdout] " + long_line,
                                      "[minecraft.stdout] mid\rdle", "[minecraft.stdout] no end"}));
  // An empty pipe logs nothing, while "\r\n" alone logs one empty line, which is why the stderr
  // list starts with an empty entry.
  log_pipe_lines(pipe_with(""), "minecraft.stderr");
  log_pipe_lines(pipe_with("\r\n"), "minecraft.stderr");
  // Only a "\r" right before a "\n" belongs to the line end.
  log_pipe_lines(pipe_with("cut off\r"), "minecraft.stderr");
  EXPECT_EQ(log_lines(home, "[minecraft.stderr]"),
            (std::vector<std::string>{"[minecraft.stderr] ", "[minecraft.stderr] cut off\r"}));
}

// The recording shell stands in for the application's windows and events, app_ gets fresh state
// built from default settings, and home_ gives the log a temporary home.
class Waiter : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.shell = shell_;
    app_.state = state::AppState::create(models::LauncherSettings::defaults());
  }
  // Runs the script under sh -c with stdin from the null device; a failed spawn fails the test.
  std::unique_ptr<platform::process::PipedProcess> start(const std::string& script) {
    auto p = platform::process::spawn_piped(
        {.argv = {"sh", "-c", script}, .working_directory = std::nullopt, .null_stdin = true});
    EXPECT_TRUE(p.ok());
    return std::move(p).value();
  }
  // Window requests the shell recorded, as "window request", with event emissions left out.
  std::vector<std::string> window_ops() const {
    std::vector<std::string> out;
    for (const auto& op : shell_->recorder().all()) {
      if (op.kind != "emit") out.push_back(op.target + " " + op.kind);
    }
    return out;
  }
  bool finished(std::size_t n) const {
    std::size_t ends = 0;
    for (const auto& op : shell_->recorder().events("minecraft://state")) ends += op.target == "*";
    return log_lines(home_, "[launcher.service] minecraft process").size() >= n && ends >= n;
  }

  test_helpers::TempHome home_;
  std::shared_ptr<RecordingApp> shell_ = std::make_shared<RecordingApp>();
  state::App app_;
};

TEST_F(Waiter, ReportsTheEndAndShowsTheWindowWhenItWasHidden) {
  auto main = shell_->add_window("main");
  // The flag is set first so the test can see the waiter clear it.
  app_.state->minecraft_running->store(true);
  // The true argument marks the window as hidden for this run, so the end must be followed by show
  // and focus on main.
  spawn_minecraft_waiter(app_, start("exit 7"), "Steve", true);
  ASSERT_TRUE(eventually([&] { return finished(1); }));
  EXPECT_FALSE(app_.state->minecraft_running->load());
  // The last state event carries false, the not-running value.
  EXPECT_EQ(shell_->recorder().events("minecraft://state").back().payload, false);
  EXPECT_EQ(window_ops(), (std::vector<std::string>{"main show", "main focus"}));

  // "kill -9 $$" makes the shell kill itself, so the end is reported as a signal rather than an
  // exit status.
  spawn_minecraft_waiter(app_, start("kill -9 $$"), "Alex", false);
  ASSERT_TRUE(eventually([&] { return finished(2); }));
  EXPECT_EQ(
      log_lines(home_, "[launcher.service] minecraft process"),
      (std::vector<std::string>{
          "[launcher.service] minecraft process finished status=exit status: 7 username=Steve",
          "[launcher.service] minecraft process finished status=signal: 9 (SIGKILL) "
          "username=Alex"}));
  EXPECT_EQ(window_ops().size(), 2u);  // not hidden: not shown again

  // A refused request is logged; a refused focus is not.
  main->refuse_with = "the window is gone";
  hide_main_window(app_);
  show_main_window(app_);
  // Exactly these two lines are expected, hide's before show's.
  EXPECT_EQ(log_lines(home_, "[launcher.service] failed to"),
            (std::vector<std::string>{
                "[launcher.service] failed to hide launcher window: the window is gone",
                "[launcher.service] failed to show launcher window: the window is gone"}));
}

// With no window named main, the hide request and the waiter's show both do nothing and log no
// failure.
TEST_F(Waiter, WithoutAMainWindowNothingHappensToWindows) {
  hide_main_window(app_);
  spawn_minecraft_waiter(app_, start("exit 0"), "Steve", true);
  ASSERT_TRUE(eventually([&] { return finished(1); }));
  EXPECT_TRUE(window_ops().empty());
  EXPECT_TRUE(log_lines(home_, "[launcher.service] failed to").empty());
}

// The assembly claim handed to the waiter stays held while the game runs and is released before
// the end is reported.
TEST_F(Waiter, HoldsTheAssemblyUntilTheGameHasEndedAndFreesItBeforeSayingSo) {
  using services::launcher::AssemblyClaim;
  using services::launcher::AssemblyWork;
  const std::filesystem::path data = home_.path() / "games/game_data/assembly/A";
  const std::filesystem::path quit = home_.path() / "quit";
  // The script polls until the quit file exists, so the test decides when the game ends.
  spawn_minecraft_waiter(
      app_, start(fmt::format("while [ ! -e '{}' ]; do sleep 0.01; done", quit.string())), "Steve",
      false, AssemblyClaim::acquire(data, AssemblyWork::Game).value());

  AssemblyWork busy = AssemblyWork::Install;
  // A second claim is refused and reports through the out-parameter which work holds the assembly;
  // busy starts as Install so the check sees it overwritten with Game.
  EXPECT_FALSE(AssemblyClaim::acquire(data, AssemblyWork::Reset, &busy)->has_value());
  EXPECT_EQ(busy, AssemblyWork::Game);
  EXPECT_FALSE(finished(1));

  // Creating the quit file ends the script's loop.
  std::ofstream(quit).put('\n');
  ASSERT_TRUE(eventually([&] { return finished(1); }));
  // Once finished(1) holds the claim is already free, so a Reset claim succeeds without waiting.
  EXPECT_TRUE(AssemblyClaim::acquire(data, AssemblyWork::Reset)->has_value());
}

TEST(Supervision, DiscordActivities) {
  // game_activity builds the presence from the username, the server name and the start timestamp;
  // it sets no image keys and uses the username as the small image's text.
  const auto game = game_activity("Steve", "Main Server", 1700000123);
  EXPECT_EQ(game.details, "Играет за Steve");
  EXPECT_EQ(game.state, "На сборке Main Server");
  EXPECT_EQ(game.start_timestamp, 1700000123);
  EXPECT_EQ(game.large_image_key, std::nullopt);
  EXPECT_EQ(game.large_image_text, "Minecraft");
  EXPECT_EQ(game.small_image_key, std::nullopt);
  EXPECT_EQ(game.small_image_text, "Steve");
  // launcher_activity carries neither a start timestamp nor small image text.
  const auto launcher = launcher_activity();
  EXPECT_EQ(launcher.details, "В лаунчере tarnvel.net");
  EXPECT_EQ(launcher.state, "Выбирает сборку");
  EXPECT_EQ(launcher.start_timestamp, std::nullopt);
  EXPECT_EQ(launcher.small_image_text, std::nullopt);
}

}  // namespace
