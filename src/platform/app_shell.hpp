#pragma once
// The desktop shell as start-up drives it: the application context it runs with, the
// setup hook, and the shell itself. These declarations mirror the ones start-up builds
// against in platform/shell.hpp; where that header already declares them, this file
// reduces to including it.

#include <functional>
#include <memory>
#include <string>

#include "platform/credential_store.hpp"
#include "platform/shell.hpp"

namespace platform {

// The application context the shell runs with: the product name and version; a shell
// derives its own context from this one to carry the window configuration and the
// embedded page (platform/app_context.hpp).
struct AppContext {
  virtual ~AppContext() = default;
  std::string product_name;
  std::string version;
};

// Builds the application context; a failure is thrown and is fatal.
using ContextBuilder = std::function<std::unique_ptr<AppContext>()>;

// Runs once, after the shell has created the windows of the configuration and before
// the first command call is delivered.
using SetupHook = std::function<Status(std::shared_ptr<AppHandle>)>;

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::shared_ptr<FolderDialog> folder_dialog() = 0;
  virtual std::shared_ptr<Opener> opener() = 0;
  virtual std::shared_ptr<CredentialStore> credential_store() { return nullptr; }
  // Runs the event loop with the context until the application ends: creates the
  // windows, calls `setup`, then hands every command call to `handler`.
  virtual Status run(std::unique_ptr<AppContext> context, CommandHandler handler,
                     SetupHook setup) = 0;
};

}  // namespace platform
