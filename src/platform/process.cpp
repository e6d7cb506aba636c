#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// File actions for one start, destroyed with the object.
struct FileActions {
  posix_spawn_file_actions_t actions;
  int init_error = posix_spawn_file_actions_init(&actions);

  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (init_error == 0) posix_spawn_file_actions_destroy(&actions);
  }
};

// Starts argv[0], looked up in PATH, with `actions` and our environment; the child's pid.
Result<pid_t> start(const std::vector<std::string>& argv,
                    const posix_spawn_file_actions_t* actions) {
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

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Error::from_errno(rc);
  return pid;
}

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
  // Descriptors are not all close-on-exec (libcurl opens its sockets without it), and a
  // started program may live long: a browser, a terminal, the game. It gets the standard
  // streams and nothing else, so no connection or file of ours stays open in it. Any
  // redirection onto 0-2 must come before this action.
  FileActions actions;
  if (actions.init_error != 0) return Error::from_errno(actions.init_error);
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);
      rc != 0) {
    return Error::from_errno(rc);
  }
  TRY(const pid_t pid, start(argv, &actions.actions));
  return std::unique_ptr<ChildProcess>(std::make_unique<SpawnedChild>(pid));
}

PipedProcess::~PipedProcess() {
  if (!status_) reap_in_background(pid_);
}

Result<int> PipedProcess::wait() {
  if (status_) return *status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Error::from_errno(errno);
  status_ = status;
  return status;
}

Result<std::optional<int>> PipedProcess::try_wait() {
  if (status_) return status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Error::from_errno(errno);
  if (r == 0) return std::optional<int>();
  status_ = status;
  return status_;
}

Status PipedProcess::kill() {
  // As for SpawnedChild: a reaped pid may already name another process.
  TRY(auto ended, try_wait());
  if (ended) return Error::from_errno(ESRCH);
  if (::kill(pid_, SIGKILL) != 0) return Error::from_errno(errno);
  return {};
}

Result<std::unique_ptr<PipedProcess>> spawn_piped(const PipedSpawn& what) {
  if (what.argv.empty() || what.argv[0].empty()) return Error::from_errno(ENOENT);
  std::vector<std::string> argv = what.argv;
  // The child changes its directory before it starts the program, which would move a
  // relative program path along with it.
  if (argv[0].find('/') != std::string::npos && argv[0].front() != '/') {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(argv[0], ec);
    if (!ec) argv[0] = absolute.string();
  }
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error::from_errno(errno);
  Fd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return Error::from_errno(errno);
  Fd err_read(err[0]), err_write(err[1]);

  FileActions file_actions;
  if (file_actions.init_error != 0) return Error::from_errno(file_actions.init_error);
  posix_spawn_file_actions_t* actions = &file_actions.actions;
  int rc = 0;
  if (what.null_stdin) {
    rc = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, out_write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, err_write.get(), STDERR_FILENO);
  // The handed descriptor goes to 3 from a copy above it: a dup2 onto itself would keep
  // it close-on-exec.
  constexpr int kHandedDescriptor = STDERR_FILENO + 1;
  Fd handed;
  if (what.inherited_descriptor >= 0) {
    handed = Fd(::fcntl(what.inherited_descriptor, F_DUPFD_CLOEXEC, kHandedDescriptor + 1));
    if (!handed.valid()) return Error::from_errno(errno);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(actions, handed.get(), kHandedDescriptor);
  }
  // Sockets and files the launcher's libraries opened without close-on-exec stay ours.
  if (rc == 0) {
    rc = posix_spawn_file_actions_addclosefrom_np(
        actions, handed.valid() ? kHandedDescriptor + 1 : kHandedDescriptor);
  }
  if (rc == 0 && what.working_directory) {
    rc = posix_spawn_file_actions_addchdir_np(actions, what.working_directory->c_str());
  }
  if (rc != 0) return Error::from_errno(rc);

  TRY(const pid_t pid, start(argv, actions));
  return std::make_unique<PipedProcess>(pid, std::move(out_read), std::move(err_read));
}

namespace {

using Clock = std::chrono::steady_clock;

void append_capped(std::string& text, const char* data, std::size_t size) {
  if (text.size() >= kCollectedOutputCap) return;
  text.append(data, std::min(size, kCollectedOutputCap - text.size()));
}

// Reads both pipes until the program has closed them (or a read fails); false when the
// deadline came first.
bool read_until_closed(Fd& out, Fd& err, Clock::time_point deadline, CollectedOutput& got) {
  while (out.valid() || err.valid()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2];
    nfds_t n = 0;
    if (out.valid()) fds[n++] = {out.get(), POLLIN, 0};
    if (err.valid()) fds[n++] = {err.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = fds[i].fd == out.get();
      char buf[4096];
      const ssize_t got_bytes = ::read(fds[i].fd, buf, sizeof buf);
      if (got_bytes < 0 && errno == EINTR) continue;
      if (got_bytes <= 0) {
        (is_out ? out : err).reset();
        continue;
      }
      append_capped(is_out ? got.out : got.err, buf, static_cast<std::size_t>(got_bytes));
    }
  }
  return true;
}

// A program that has closed its output ends right after; one that lingers past the
// deadline is killed.
void wait_for_end(PipedProcess& process, Clock::time_point deadline) {
  for (;;) {
    auto ended = process.try_wait();
    if (!ended || *ended) return;
    if (Clock::now() >= deadline) {
      (void)process.kill();
      (void)process.wait();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

Result<CollectedOutput> run_and_collect(const PipedSpawn& what, std::chrono::milliseconds limit) {
  TRY(auto child, spawn_piped(what));
  PipedProcess& process = *child;
  Fd out = process.take_stdout();
  Fd err = process.take_stderr();
  const auto deadline = Clock::now() + limit;
  CollectedOutput got;
  if (!read_until_closed(out, err, deadline, got)) {
    got.timed_out = true;
    (void)process.kill();
    (void)process.wait();
    return got;
  }
  wait_for_end(process, deadline);
  return got;
}

Status SystemOpener::open_url(const std::string& url) {
  TRY(auto child, spawn({kOpenerProgram, url}));
  // Not waited for; dropping the child reaps it when the opener ends.
  return {};
}

}  // namespace process
}  // namespace platform
