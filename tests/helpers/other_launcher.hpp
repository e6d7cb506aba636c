#pragma once
// A second launcher on the same folders: the other-launcher program (helpers/
// other_launcher/main.cpp) running one piece of the launcher's real work in a process of
// its own, started with this process's environment. Only for the integration tests,
// which know where the program is (OTHER_LAUNCHER_BIN).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace test_helpers {

class OtherLauncher {
 public:
  explicit OtherLauncher(std::vector<std::string> args) {
    args.insert(args.begin(), OTHER_LAUNCHER_BIN);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
  }
  ~OtherLauncher() { kill(); }
  OtherLauncher(const OtherLauncher&) = delete;
  OtherLauncher& operator=(const OtherLauncher&) = delete;

  // Its exit status, once it has ended (128 + the signal when one ended it).
  int wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_.value_or(-1);
  }
  // The launcher crashes, wherever it is.
  void kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

}  // namespace test_helpers
