#pragma once
// Starting programs with posix_spawnp and an argument vector: the terminal launcher of
// the debug terminal and the opener of web addresses.

#include <memory>
#include <string>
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

// The system's program that opens an address in the default browser ("xdg-open" on this
// platform's stand-in; the target's is "open").
inline constexpr const char* kOpenerProgram = "xdg-open";

// Starts the opener program with the address as its one argument and does not wait.
class SystemOpener final : public Opener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace platform::process
