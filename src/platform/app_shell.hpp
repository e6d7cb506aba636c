#pragma once
// The desktop shell as start-up sees it: create it, take its folder dialog and opener for
// the commands, then run it with the application context, the command handler and the
// setup hook. The implementation lives in the platform layer (platform/gtk here).

#include <functional>
#include <memory>

#include "platform/app_context.hpp"
#include "platform/shell.hpp"

namespace platform {

// Runs once on the shell's main thread after the windows of the configuration exist and
// before the first call is handled; an error ends the run with that error.
using SetupHook = std::function<Status(std::shared_ptr<AppHandle>)>;

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::shared_ptr<FolderDialog> folder_dialog() = 0;
  virtual std::shared_ptr<Opener> opener() = 0;
  // Runs the event loop on the calling (main) thread until the application ends.
  virtual Status run(AppContext context, CommandHandler handler, SetupHook setup) = 0;
};

std::unique_ptr<Shell> make_shell();

}  // namespace platform
