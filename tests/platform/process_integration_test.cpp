// Programs the launcher starts get its standard streams and nothing else, even while the
// HTTP client holds connections to the network; a short run collects its output within
// a time limit and leaves nothing running.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <filesystem>
#include <map>
#include <string>

#include "fake_network.hpp"
#include "helpers/eventually.hpp"
#include "helpers/temp_dir.hpp"
#include "platform/process.hpp"
#include "support/http.hpp"

namespace {

namespace fs = std::filesystem;
using fake_network::FakeNetwork;

// Each open descriptor of a process with what it points at ("socket:[...]", a path).
std::map<int, std::string> open_descriptors(int pid) {
  std::map<int, std::string> out;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    const auto target = fs::read_symlink(entry.path(), ec);
    out.emplace(std::stoi(entry.path().filename().string()), ec ? "?" : target.string());
  }
  return out;
}

TEST(SpawnedChild, GetsNoDescriptorBeyondTheStandardStreams) {
  FakeNetwork net;
  ASSERT_TRUE(net.start());
  support::http::HttpClient client({.user_agent = "spawn-test"});
  for (int i = 0; i < 3; ++i) {
    auto res = client.send(support::http::Request::get(net.url(FakeNetwork::kHwidPath)));
    ASSERT_TRUE(res.ok()) << res.error().chain();
  }
  // Whatever a library leaves inheritable must not reach the child either.
  int leaked[2];
  ASSERT_EQ(::pipe(leaked), 0);

  auto child = platform::process::spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(child.ok()) << child.error().chain();
  // The child's loader and locale set-up open files of their own for a moment after
  // posix_spawn returns; an inherited descriptor would stay for the child's life.
  const auto only_standard = [](const std::map<int, std::string>& seen) {
    for (const auto& [fd, target] : seen) {
      if (fd > 2 || ::fcntl(fd, F_GETFD) == -1) return false;
    }
    return true;
  };
  std::map<int, std::string> seen;
  EXPECT_TRUE(test_helpers::eventually(
      [&] {
        seen = open_descriptors((*child)->id());
        return only_standard(seen);
      },
      std::chrono::seconds(5)))
      << testing::PrintToString(seen);
  (void)(*child)->kill();
  EXPECT_TRUE(test_helpers::eventually([&] {
    auto ended = (*child)->try_wait();
    return ended.ok() && *ended;
  }));
  ::close(leaked[0]);
  ::close(leaked[1]);
}

// A lock handed to a piped child is the child's: it lasts, after the launcher has closed
// its own descriptor, for as long as the child runs, and nothing else comes along.
TEST(PipedChild, KeepsTheHandedDescriptorAsItsThirdAndTheLockWithIt) {
  test_helpers::TempDir dir;
  const fs::path lock = dir / "held.lock";
  const int fd = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  const int other = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);

  auto child = platform::process::spawn_piped(
      {.argv = {"/bin/sleep", "30"}, .null_stdin = true, .inherited_descriptor = fd});
  ASSERT_TRUE(child.ok()) << child.error().chain();
  const auto seen = open_descriptors((*child)->id());
  ::close(fd);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);

  (void)(*child)->kill();
  ASSERT_TRUE((*child)->wait().ok());
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.at(3), lock.string());
  EXPECT_EQ(seen.rbegin()->first, 3);
}

}  // namespace

namespace {

using test_helpers::TempDir;
using namespace std::chrono_literals;

bool process_gone(int pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(RunAndCollect, GivesBothStreamsAndLeavesNothingRunning) {
  TempDir dir;
  const fs::path pid_file = dir.path() / "pid";
  struct Case {
    std::string name;
    std::string script;  // run by /bin/sh -c; it writes its pid first
    std::chrono::milliseconds limit;
    std::string out;
    std::string err;
    bool timed_out;
  };
  const Case cases[] = {
      {"ends at once", "printf 'to out'; printf 'to err' >&2", 20s, "to out", "to err", false},
      // Output is kept; the program is killed at the limit all the same.
      {"closes its output and lingers", "printf early; exec >&- 2>&-; exec sleep 30", 2s, "early",
       "", false},
      {"never closes its output", "printf partial; exec sleep 30", 2s, "partial", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid_file);
    const std::string script = "echo $$ > '" + pid_file.string() + "'; " + c.script;
    auto ran = platform::process::run_and_collect({.argv = {"/bin/sh", "-c", script}}, c.limit);
    ASSERT_TRUE(ran.ok()) << ran.error().chain();
    EXPECT_EQ(ran->out, c.out);
    EXPECT_EQ(ran->err, c.err);
    EXPECT_EQ(ran->timed_out, c.timed_out);
    const int pid = std::stoi(test_helpers::read_file(pid_file));
    EXPECT_TRUE(process_gone(pid)) << pid;
  }
}

TEST(RunAndCollect, KeepsAFloodToItsCapAndReadsItToTheEnd) {
  // Eight times the cap on each stream: the program ends only if every byte is read.
  const std::string flood =
      "head -c " + std::to_string(8 * platform::process::kCollectedOutputCap) + " /dev/zero";
  auto ran = platform::process::run_and_collect(
      {.argv = {"/bin/sh", "-c", flood + "; " + flood + " >&2"}}, 60s);
  ASSERT_TRUE(ran.ok()) << ran.error().chain();
  EXPECT_FALSE(ran->timed_out);
  EXPECT_EQ(ran->out.size(), platform::process::kCollectedOutputCap);
  EXPECT_EQ(ran->err.size(), platform::process::kCollectedOutputCap);
}

TEST(RunAndCollect, AProgramThatCannotStartIsAnError) {
  TempDir dir;
  auto ran = platform::process::run_and_collect({.argv = {(dir.path() / "missing").string()}}, 5s);
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().message(), "No such file or directory (os error 2)");
}

}  // namespace
