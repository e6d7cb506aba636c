// The debug terminal with the real process launcher and fake emulators on a PATH of the
// test's own.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/window.hpp"
#include "helpers/eventually.hpp"
#include "helpers/temp_dir.hpp"
#include "platform/process.hpp"
#include "state.hpp"
#include "storage.hpp"

namespace fs = std::filesystem;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;

using test_helpers::eventually;

namespace {


// Lines come back without their newline characters. A missing file gives an empty vector rather
// than an error, so starts() can be polled before any emulator has written to it.
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each test gets a fresh directory whose bin/ is the whole PATH, so only the fake emulators the
// test adds can be found. state_ owns the debug terminal slot that open() fills and that
// stored_pid() reads.
class DebugTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    path_env_ = std::make_unique<ScopedEnv>("PATH", bin().string());
    state_ = state::AppState::create(models::LauncherSettings::defaults());
  }
  void TearDown() override {
    // Lets every fake emulator end, drops the stored one (which reaps it) and waits until
    // every started one is gone.
    std::ofstream(quit_file()).put('\n');
    state_.reset();
    for (const auto& line : read_lines(starts_file())) {
      // Each starts line is "<pid> <name>". kill with signal 0 sends nothing and only checks that
      // the pid exists. It keeps succeeding for an unreaped child, so this also waits for the
      // reaping that dropping state_ started.
      const pid_t pid = std::stoi(line.substr(0, line.find(' ')));
      EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "pid " << pid;
    }
    // PATH is restored only after every started emulator has been checked.
    path_env_.reset();
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path starts_file() const { return dir_.path() / "starts"; }
  fs::path quit_file() const { return dir_.path() / "quit"; }
  fs::path args_file(const std::string& pid) const { return dir_.path() / ("args." + pid); }

  // An emulator that records its pid and name, writes its arguments one per line and
  // runs until the quit file appears.
  void add_emulator(const std::string& name) {
    const fs::path script = bin() / name;
    std::ofstream out(script);
    // The script sets its own PATH first, because the test's PATH holds only bin/ and printf and
    // sleep live elsewhere. The arguments go to args.<pid>, written before the starts line is
    // appended.
    out << "#!/bin/sh\n"
        << "PATH=/usr/bin:/bin\n"
        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir_.path().string()
        << "/args.'$$\n"
        << "echo \"$$ " << name << "\" >> '" << starts_file().string() << "'\n"
        << "while [ ! -e '" << quit_file().string() << "' ]; do sleep 0.05; done\n";
    out.close();
    // owner_all grants read, write and execute to the owner and clears group and other bits. The
    // execute bit is what makes the script startable.
    fs::permissions(script, fs::perms::owner_all);
  }

  std::vector<std::string> starts() const { return read_lines(starts_file()); }

  int stored_pid() {
    auto slot = state_->debug_terminal->lock();
    // Returns -1 when the slot is empty, so tests can compare it with a pid or check for
    // emptiness.
    return *slot ? (*slot)->id() : -1;
  }

  support::Status open() { return commands::window::open_debug_terminal(*state_, launcher_); }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> path_env_;
  std::shared_ptr<state::AppState> state_;
  platform::process::SpawnLauncher launcher_;
};

}  // namespace

TEST_F(DebugTerminalTest, FirstAvailableEmulatorFollowsTheLogWithItsOwnArguments) {
  add_emulator("wezterm");
  add_emulator("xterm");
  // Present but not startable: no execute permission, then no interpreter line.
  std::ofstream(bin() / "kitty") << "#!/bin/sh\nexit 0\n";
  std::ofstream(bin() / "alacritty") << "exit 0\n";
  fs::permissions(bin() / "alacritty", fs::perms::owner_all);

  ASSERT_TRUE(open().ok());
  // Every fake appends one line to starts, so a size of exactly 1 shows that only one emulator was
  // started.
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const std::string line = starts()[0];
  const std::string pid = line.substr(0, line.find(' '));
  EXPECT_EQ(line.substr(line.find(' ') + 1), "wezterm");
  EXPECT_EQ(std::to_string(stored_pid()), pid);

  const std::string log = (*storage::app_dir() / "launcher.log").string();
  // The six lines are wezterm's own "start --" followed by the shell command. The log path travels
  // as the script's $0 rather than inside the script text, so it needs no quoting. tail -F keeps
  // following the name when the file is replaced.
  ASSERT_TRUE(eventually([&] { return read_lines(args_file(pid)).size() == 6; }));
  EXPECT_EQ(read_lines(args_file(pid)),
            (std::vector<std::string>{"start", "--", "sh", "-lc", "tail -n 200 -F \"$0\"", log}));
}

TEST_F(DebugTerminalTest, OneTerminalAtATimeAndANewOneAfterItEnds) {
  add_emulator("xterm");
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const int first = stored_pid();

  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(open().ok());
  EXPECT_EQ(stored_pid(), first);
  EXPECT_EQ(starts().size(), 1u);

  // The user closes the terminal: the next call notices and opens a new one.
  std::ofstream(quit_file()).put('\n');
  // open() is retried until the stored pid changes, because the old terminal ends only after its
  // polling loop notices the quit file. Each attempt must still succeed.
  ASSERT_TRUE(eventually([&] {
    EXPECT_TRUE(open().ok());
    return stored_pid() != first;
  }));
  // The second fake also exits at once, since the quit file exists. It still appends its starts
  // line first.
  EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
}

TEST_F(DebugTerminalTest, CloseKillsTheTerminalAndEmptiesTheSlot) {
  add_emulator("xterm");
  // Closing with an empty slot is not an error.
  ASSERT_TRUE(commands::window::close_debug_terminal(*state_).ok());  // nothing stored
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
  const int pid = stored_pid();
  ASSERT_TRUE(commands::window::close_debug_terminal(*state_).ok());
  EXPECT_EQ(stored_pid(), -1);
  // Killed and reaped in the background: the pid goes away although the quit file was
  // never written.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  EXPECT_FALSE(fs::exists(quit_file()));
}

TEST_F(DebugTerminalTest, NoEmulatorStillCreatesTheLogFile) {
  const fs::path log = *storage::app_dir() / "launcher.log";
  // The log is removed first, so its existence afterwards shows that open() created it even though
  // it found no emulator.
  fs::remove(log);
  auto st = open();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "No supported terminal emulator found");
  EXPECT_TRUE(fs::exists(log));
  EXPECT_EQ(stored_pid(), -1);
}

TEST_F(DebugTerminalTest, APoisonedSlotStartsATerminalWithoutKeepingIt) {
  add_emulator("xterm");
  state_->debug_terminal->poison_for_testing();
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(open().ok());
  // No check against a stored terminal is possible, so each call starts one.
  EXPECT_TRUE(eventually([&] { return starts().size() == 2; }));
  EXPECT_EQ(stored_pid(), -1);
  EXPECT_TRUE(commands::window::close_debug_terminal(*state_).ok());
}

TEST(SpawnedChild, NeverSignalsAProcessItHasAlreadyReaped) {
  auto child = platform::process::spawn({"/bin/sh", "-c", "exit 3"});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(eventually([&] {
    auto ended = (*child)->try_wait();
    return ended.ok() && *ended;
  }));
  // Reaped: a kill now fails without sending anything.
  auto st = (*child)->kill();
  EXPECT_FALSE(st.ok());
  // The ended state is remembered: asking again after the reap still reports the child as
  // finished.
  auto again = (*child)->try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(*again);
}

TEST(SpawnedChild, AMissingProgramFailsToStart) {
  auto child = platform::process::spawn({"tarnvel-no-such-program-xyz"});
  ASSERT_FALSE(child.ok());
  // Only the process's inherited PATH is searched here. The error text is the system message
  // followed by the errno value, 2 for a missing file.
  EXPECT_EQ(child.error().message(), "No such file or directory (os error 2)");
}

TEST_F(DebugTerminalTest, TheOpenerGetsTheAddressAsOneArgumentWithoutAShell) {
  const fs::path args = dir_.path() / "opener-args";
  {
    std::ofstream out(bin() / platform::process::kOpenerProgram);
    // The fake writes to a .tmp file and then renames it, so the args file appears complete in one
    // step and the poll below never reads a half-written list.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args.string()
        << ".tmp' && /bin/mv '" << args.string() << ".tmp' '" << args.string() << "'\n";
  }
  fs::permissions(bin() / platform::process::kOpenerProgram, fs::perms::owner_all);
  const fs::path marker = dir_.path() / "pwned";
  // The address mixes a command substitution, quotes, & and ;. Passed through a shell, the
  // substitution would create the marker file, or the address would be split into several
  // arguments.
  const std::string url = "https://example.org/?a=1&b=$(touch " + marker.string() + ")'\"; x";
  platform::process::SystemOpener opener;
  ASSERT_TRUE(opener.open_url(url).ok());
  ASSERT_TRUE(eventually([&] { return fs::exists(args); }));
  EXPECT_EQ(read_lines(args), std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DebugTerminalTest, AMissingOpenerIsTheSystemsError) {
  platform::process::SystemOpener opener;
  auto st = opener.open_url("https://example.org");
  ASSERT_FALSE(st.ok());
  // Here bin/ holds no opener, so the spawn error itself comes back unchanged.
  EXPECT_EQ(st.error().message(), "No such file or directory (os error 2)");
}
