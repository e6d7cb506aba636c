// The debug terminal's command run for real, without its emulator: the shell and tail it
// starts keep following launcher.log once the log has been set aside.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "commands/window.hpp"
#include "helpers/eventually.hpp"
#include "helpers/temp_dir.hpp"
#include "platform/process.hpp"
#include "storage.hpp"

namespace fs = std::filesystem;
using test_helpers::eventually;
using test_helpers::TempDir;

namespace {

// Everything a program writes to a pipe, read on a thread of its own until the pipe closes.
class PipeText {
 public:
  explicit PipeText(platform::process::Fd fd)
      : thread_([this, fd = std::move(fd)] {
          char buf[4096];
          for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard lock(mutex_);
            text_.append(buf, static_cast<std::size_t>(n));
          }
        }) {}
  ~PipeText() { thread_.join(); }
  bool has(const std::string& needle) {
    std::lock_guard lock(mutex_);
    return text_.find(needle) != std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

}  // namespace

TEST(DebugTerminalCommand, FollowsTheLogAcrossARotation) {
  TempDir dir;
  const fs::path log = dir.path() / "launcher.log";
  storage::LogFile writer([&] { return log; }, {.rotate_at = 2048, .recheck_every = {}});
  ASSERT_TRUE(writer.append("first line").ok());

  // What the emulator would run in its window: its own arguments dropped.
  const commands::window::TerminalProgram xterm{"xterm", {"-e"}};
  std::vector<std::string> argv = commands::window::terminal_command(xterm, log.string());
  ASSERT_EQ(argv.at(1), "-e");
  argv.erase(argv.begin(), argv.begin() + 2);
  // `timeout` leads the process group of the shell and tail: ending it ends both, and
  // neither outlives the test even if it fails half-way.
  argv.insert(argv.begin(), {"timeout", "120"});
  auto tail = platform::process::spawn_piped({.argv = argv, .null_stdin = true});
  ASSERT_TRUE(tail.ok()) << tail.error().message();
  {
    PipeText shown((*tail)->take_stdout());
    EXPECT_TRUE(eventually([&] { return shown.has("first line\n"); }));

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(writer.append(std::string(59, 'x')).ok());
    ASSERT_TRUE(fs::exists(dir.path() / "launcher.log.1"));
    ASSERT_TRUE(writer.append("after the rotation").ok());
    EXPECT_TRUE(
        eventually([&] { return shown.has("after the rotation\n"); }, std::chrono::seconds(10)));

    ASSERT_EQ(::kill((*tail)->id(), SIGTERM), 0);
    EXPECT_TRUE((*tail)->wait().ok());
  }
}
