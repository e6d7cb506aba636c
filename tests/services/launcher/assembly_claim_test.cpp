// Assembly claims between launchers on one game folder: another process (a forked child
// running the launcher's own code) holds a claim, starts a game that outlives it, or dies;
// what this process may do to the assembly follows what the other still holds.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "helpers/assembly_test_util.hpp"
#include "helpers/eventually.hpp"
#include "helpers/other_process_lock.hpp"
#include "platform/process.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/version.hpp"

namespace {

namespace fs = std::filesystem;
using namespace services::launcher;
using test_helpers::eventually;
using test_helpers::assembly::read_file;
using test_helpers::assembly::ScopedHome;
using test_helpers::assembly::TempDir;
using test_helpers::assembly::write_file;

// A second launcher: a forked child that claims the assembly and, for a game, starts it
// as the launch does, handing it the claim's lock. It says so over a pipe, then keeps
// both until it is told to end (its claim goes with it, the game runs on) or is killed.
// Between fork and _exit the child calls only the launcher's code and the system.
class OtherLauncher {
 public:
  // `as_launch_command`: claims as the launch command does, locking only an assembly that
  // has a data folder.
  OtherLauncher(const fs::path& data, AssemblyWork work,
                const std::optional<std::string>& game_script = std::nullopt,
                bool as_launch_command = false) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int answer[2] = {0, -1};
      auto acquired = AssemblyClaim::acquire(data, work, nullptr, !as_launch_command);
      std::optional<AssemblyClaim> claim;
      if (acquired) claim = std::move(*acquired);
      if (claim && as_launch_command && !claim->lock_if_installed().ok()) claim.reset();
      answer[0] = claim ? 1 : 0;
      if (claim && game_script) {
        auto game =
            platform::process::spawn_piped({.argv = {"sh", "-c", *game_script},
                                            .working_directory = std::nullopt,
                                            .null_stdin = true,
                                            .inherited_descriptor = claim->lock_descriptor()});
        // Left to run on its own: nothing of this process waits for it.
        if (game) answer[1] = game.value().release()->id();
      }
      (void)!::write(ready[1], answer, sizeof answer);
      char byte = 0;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    int answer[2] = {0, -1};
    EXPECT_EQ(::read(ready[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    ::close(ready[0]);
    holds_ = answer[0] == 1;
    game_ = answer[1];
  }
  ~OtherLauncher() { end(); }
  OtherLauncher(const OtherLauncher&) = delete;
  OtherLauncher& operator=(const OtherLauncher&) = delete;

  bool holds() const { return holds_; }
  bool started_game() const { return game_ > 0; }

  // The launcher quits.
  void end() {
    if (pid_ <= 0) return;
    // A byte, not the end of the pipe: a later child holds a copy of this end too.
    const char byte = 1;
    (void)!::write(release_, &byte, 1);
    reap();
  }
  // The launcher crashes.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }

 private:
  void reap() {
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int release_ = -1;
  bool holds_ = false;
  int game_ = -1;
};

models::ServerProfile server(std::string name) {
  models::ServerProfile p;
  p.name = std::move(name);
  return p;
}

class TwoLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(data_ / "libraries" / "a.jar", "a");
    write_file(game_dir_ / "saves" / "world" / "level.dat", "the world");
  }
  // A game that ends when the test says so, and after half a minute in any case.
  std::string game_script() const {
    return fmt::format(
        "i=0; while [ ! -e '{}' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i+1)); done",
        quit_.string());
  }
  void TearDown() override { write_file(quit_, "quit"); }

  support::Status reset() { return reset_assembly_files(profile_, games_.path()); }
  bool untouched() const {
    return read_file(data_ / "libraries" / "a.jar") == "a" &&
           read_file(game_dir_ / "saves" / "world" / "level.dat") == "the world";
  }

  ScopedHome home_;
  TempDir games_;
  const models::ServerProfile profile_ = server("Busy Server");
  const fs::path data_ = version::assembly_data_directory(games_.path(), profile_);
  const fs::path game_dir_ = version::assembly_game_directory(games_.path(), profile_);
  const fs::path quit_ = games_.path() / "quit";
};

TEST_F(TwoLaunchers, AResetIsRefusedWhileTheOtherWorksOnTheAssembly) {
  struct Case {
    AssemblyWork other;
    const char* refusal;
    bool install_here;
  };
  for (const Case& c : {
           Case{AssemblyWork::Install, "an install of assembly Busy Server is running", false},
           Case{AssemblyWork::Launch, "the game of assembly Busy Server is running", true},
           Case{AssemblyWork::Game, "the game of assembly Busy Server is running", true},
           Case{AssemblyWork::Reset, "an install of assembly Busy Server is running", false},
       }) {
    SCOPED_TRACE(static_cast<int>(c.other));
    OtherLauncher other(data_, c.other);
    ASSERT_TRUE(other.holds());
    const auto st = reset();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.refusal);
    EXPECT_TRUE(untouched());
    // Another assembly of the same folder is free.
    EXPECT_TRUE(reset_assembly_files(server("Other"), games_.path()).ok());
    if (c.other != AssemblyWork::Reset) {
      EXPECT_EQ(AssemblyClaim::acquire(data_, AssemblyWork::Install)->has_value(), c.install_here);
      EXPECT_TRUE(AssemblyClaim::acquire(data_, AssemblyWork::Launch)->has_value());
    }
  }
  // Every other launcher has quit.
  ASSERT_TRUE(reset().ok());
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(game_dir_));
}

TEST_F(TwoLaunchers, WorkThatArrivesDuringTheOthersResetWaitsForItsEnd) {
  OtherLauncher other(data_, AssemblyWork::Reset);
  ASSERT_TRUE(other.holds());
  auto launch = std::async(std::launch::async, [&] {
    return AssemblyClaim::acquire(data_, AssemblyWork::Launch)->has_value();
  });
  auto install = std::async(std::launch::async, [&] {
    return AssemblyClaim::acquire(data_, AssemblyWork::Install)->has_value();
  });
  EXPECT_EQ(launch.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  other.end();
  EXPECT_TRUE(launch.get());
  EXPECT_TRUE(install.get());
}

// A launch keeps other launchers' resets out once the assembly has a data folder. Before,
// it makes nothing, not even the lock's folder: there is nothing a reset could take from
// it, and a launch that fails early must leave no folder behind.
TEST_F(TwoLaunchers, ALaunchLocksAnInstalledAssemblyAndMakesNothingForOneThatIsNot) {
  fs::remove_all(games_.path() / "game_data");
  fs::remove_all(games_.path() / "game");
  {
    OtherLauncher other(data_, AssemblyWork::Launch, std::nullopt, true);
    ASSERT_TRUE(other.holds());
    EXPECT_TRUE(fs::is_empty(games_.path()));
    EXPECT_TRUE(reset().ok());
    EXPECT_TRUE(fs::is_empty(games_.path()));
  }
  write_file(data_ / "libraries" / "a.jar", "a");
  write_file(game_dir_ / "saves" / "world" / "level.dat", "the world");
  OtherLauncher other(data_, AssemblyWork::Launch, std::nullopt, true);
  ASSERT_TRUE(other.holds());
  const auto st = reset();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "the game of assembly Busy Server is running");
  EXPECT_TRUE(untouched());
}

// A game that an earlier version started holds that version's lock in the data folder.
TEST_F(TwoLaunchers, AGameOfAnEarlierVersionHoldsTheAssembly) {
  {
    write_file(data_ / kAssemblyLockName, "");
    test_helpers::OtherProcessLock earlier_game(data_ / kAssemblyLockName, LOCK_SH);
    const auto st = reset();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "the game of assembly Busy Server is running");
    EXPECT_TRUE(untouched());
  }
  EXPECT_TRUE(reset().ok());
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(assembly_lock_path(data_)));
}

// The game outlives the launcher that started it, whether that one quits or crashes: a
// launcher opened afterwards still may not reset the assembly until the game has ended.
TEST_F(TwoLaunchers, TheGameHoldsTheAssemblyAfterItsLauncherIsGoneUntilItEnds) {
  for (const bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "killed" : "quit");
    fs::remove(quit_);
    write_file(data_ / "libraries" / "a.jar", "a");
    write_file(game_dir_ / "saves" / "world" / "level.dat", "the world");
    OtherLauncher other(data_, AssemblyWork::Game, game_script());
    ASSERT_TRUE(other.holds());
    ASSERT_TRUE(other.started_game());
    if (crash) {
      other.kill();
    } else {
      other.end();
    }

    const auto st = reset();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "the game of assembly Busy Server is running");
    EXPECT_TRUE(untouched());

    write_file(quit_, "quit");
    EXPECT_TRUE(eventually([&] { return reset().ok(); }));
    EXPECT_FALSE(fs::exists(data_));
    EXPECT_FALSE(fs::exists(game_dir_));
  }
}

}  // namespace
