#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {

std::shared_ptr<Opener> Shell::opener() {
  return std::make_shared<process::SystemOpener>();
}

namespace process {

using support::Error;

namespace {

// Waits for a child in the background so that an ended program never stays a zombie.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to wait with: reap now if it has already ended.
    int status = 0;
    (void)::waitpid(pid, &status, WNOHANG);
  }
}

class SpawnedChild final : public ChildProcess {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  ~SpawnedChild() override {
    if (!reaped_) reap_in_background(pid_);
  }

  int id() const override { return pid_; }

  Result<bool> try_wait() override {
    if (reaped_) return true;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return Error::from_errno(errno);
    if (r == 0) return false;
    reaped_ = true;
    return true;
  }

  Status kill() override {
    // The pid stays ours until it is reaped, so it is checked (and reaped if it has
    // ended) right before the signal: a reaped pid may already name another process.
    TRY(bool ended, try_wait());
    if (ended) return Error::from_errno(ESRCH);
    if (::kill(pid_, SIGKILL) != 0) return Error::from_errno(errno);
    return {};
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error::from_errno(ENOENT);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return Error::from_errno(rc);
  // The child starts with no blocked signals and default handling of the ones a library
  // of ours may have changed, whichever thread starts it.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Descriptors are not all close-on-exec (libcurl opens its sockets without it), and a
  // started program may live long: a browser, a terminal, the game. It gets the standard
  // streams and nothing else, so no connection or file of ours stays open in it. Any
  // redirection onto 0-2 must come before this action.
  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
    posix_spawnattr_destroy(&attr);
    return Error::from_errno(rc);
  }
  int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  pid_t pid = -1;
  if (rc == 0) rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::from_errno(rc);
  return std::unique_ptr<ChildProcess>(std::make_unique<SpawnedChild>(pid));
}

Status SystemOpener::open_url(const std::string& url) {
  TRY(auto child, spawn({kOpenerProgram, url}));
  // Not waited for; dropping the child reaps it when the opener ends.
  return {};
}

}  // namespace process
}  // namespace platform
