#pragma once
// Starting programs with posix_spawnp and an argument vector: the terminal launcher of
// the debug terminal, the opener of web addresses, the game and short runs whose output
// is read whole.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"
#include "support/unique_fd.hpp"

namespace platform::process {

// Starts argv[0] (looked up on PATH) with the launcher's standard streams and no other
// descriptor of the launcher. A program that cannot be executed fails here, never in the
// child.
Result<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv);

class SpawnLauncher final : public TerminalLauncher {
 public:
  Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv) override {
    return spawn(argv);
  }
};

// An owned file descriptor, closed when the owner goes.
using Fd = support::UniqueFd;

// A program started with its standard output and standard error piped to us, owned by
// whoever waits for it. Dropping it before it has been waited for reaps it in the
// background when it ends.
class PipedProcess {
 public:
  PipedProcess(int pid, Fd stdout_read, Fd stderr_read)
      : pid_(pid), stdout_(std::move(stdout_read)), stderr_(std::move(stderr_read)) {}
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  int id() const { return pid_; }
  // The read ends of the pipes; each can be taken once.
  Fd take_stdout() { return std::move(stdout_); }
  Fd take_stderr() { return std::move(stderr_); }

  // Blocks until the program has ended and gives its wait status.
  Result<int> wait();
  // The wait status once the program has ended, none while it runs.
  Result<std::optional<int>> try_wait();
  // Ends the program with SIGKILL if it is still running.
  Status kill();

 private:
  int pid_;
  Fd stdout_;
  Fd stderr_;
  std::optional<int> status_;
};

struct PipedSpawn {
  // argv[0] is looked up on PATH unless it holds a "/"; a relative path with a "/" is
  // taken from the launcher's working directory, not from `working_directory`.
  std::vector<std::string> argv;
  // The child's working directory; none keeps the launcher's.
  std::optional<std::filesystem::path> working_directory{};
  // Standard input from /dev/null instead of the launcher's.
  bool null_stdin = false;
  // A descriptor of the launcher that the child keeps as its descriptor 3 (the same open
  // file description, so a lock held through it is the child's too); -1 for none.
  int inherited_descriptor = -1;
};

// Starts a program with piped standard output and standard error and the launcher's
// environment. The child inherits no other descriptor of the launcher than the one it is
// handed. A program that cannot be started fails here with the system's error.
Result<std::unique_ptr<PipedProcess>> spawn_piped(const PipedSpawn& what);

// What a program run by run_and_collect printed.
struct CollectedOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  // The limit passed before the program closed its output; it was killed then.
  bool timed_out = false;
};

// Keeps a program that floods its output from filling the memory; the rest is read and
// dropped so the program never blocks on a full pipe.
inline constexpr std::size_t kCollectedOutputCap = 1 << 20;

// Starts a program as spawn_piped does, collects its standard output and standard error
// (up to kCollectedOutputCap bytes of each) until it closes both, and waits for it to
// end, all within `limit`. A program still running at the limit is killed and reaped,
// so nothing of it outlives the call. Fails only when the program cannot be started.
Result<CollectedOutput> run_and_collect(const PipedSpawn& what, std::chrono::milliseconds limit);

// The system's program that opens an address in the default browser ("xdg-open" on this
// platform's stand-in; the target's is "open").
inline constexpr const char* kOpenerProgram = "xdg-open";

// Starts the opener program with the address as its one argument and does not wait.
class SystemOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace platform::process
