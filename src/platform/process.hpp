#pragma once
// Starting programs with posix_spawnp and an argument vector: the terminal launcher of
// the debug terminal and the opener of web addresses.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell.hpp"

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
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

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
  std::optional<std::filesystem::path> working_directory;
  // Standard input from /dev/null instead of the launcher's.
  bool null_stdin = false;
};

// Starts a program with piped standard output and standard error and the launcher's
// environment. The child inherits no other descriptor of the launcher. A program that
// cannot be started fails here with the system's error.
Result<std::unique_ptr<PipedProcess>> spawn_piped(const PipedSpawn& what);

// The system's program that opens an address in the default browser ("xdg-open" on this
// platform's stand-in; the target's is "open").
inline constexpr const char* kOpenerProgram = "xdg-open";

// Starts the opener program with the address as its one argument and does not wait.
class SystemOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace platform::process
