#pragma once
// What the core needs of the desktop shell. The shell of this build is GTK + WebKitGTK
// (platform/gtk); tests use recording doubles (tests/helpers). A port to another system
// replaces only the implementations of these interfaces.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "support/error.hpp"

namespace platform {

using support::Result;
using support::Status;

// One window of the shell. Every method may be called from any thread; the shell
// forwards the request to its event loop and does not wait for it to take effect.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Sends an event to every listener of its name, in every window's page, as the
  // application's handle does; while the window exists a caller that sends through both
  // reaches each listener twice.
  virtual Status emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  // Starts moving the window with the pointer, as a drag on a system title bar would.
  virtual Status start_dragging() = 0;
  virtual Status close() = 0;
};

// The running application: its windows and the events to every page.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every listener of every window.
  virtual Status emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  // The window with this label, or nullptr.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
};

// The answer to one command call: a JSON text, or an error text for the page.
// Called exactly once per call, from any thread.
using Reply = std::function<void(Result<std::string>)>;

// Handles one command call from the page of `window`; false when the name is not a
// command (the shell then rejects the call with "Command {} not found").
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args,
                                          const std::string& window, Reply reply)>;

// Asks the user for a folder. Blocking: runs the dialog on the shell's main thread and
// waits for it, so it must be called from a worker thread. The dialog has the platform's
// defaults (no title, no filters) and opens in `starting_folder` when one is given.
// None when cancelled.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual std::optional<std::string> pick_folder(
      const std::optional<std::string>& starting_folder) = 0;
};

// Opens an address in the user's browser with the system's opener program; the address
// is handed over as one argument, never through a shell. Does not wait for the program.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

// A program started by the core (the debug terminal, the opener). Owned by whoever
// started it; dropping it while the program still runs leaves the program running and
// reaps it in the background when it ends.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int id() const = 0;
  // Without waiting: true when the program has ended (it is reaped then), false while it
  // runs; an error when the question cannot be answered.
  virtual Result<bool> try_wait() = 0;
  // Ends the program if it is still running; an error when it has already ended. A
  // signal only ever goes to a process that is still this child.
  virtual Status kill() = 0;
};

// Starts programs with an argument vector (never through a shell); argv[0] is looked up
// on PATH. The program's standard streams are the launcher's.
class TerminalLauncher {
 public:
  virtual ~TerminalLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv) = 0;
};

// The application context the shell runs with: the product name and version; a shell
// derives its own context from this one to carry the window configuration and the
// embedded page.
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

// The desktop shell that `run` drives.
class Shell {
 public:
  virtual ~Shell() = default;
  // The shell's native folder dialog.
  virtual std::shared_ptr<FolderDialog> folder_dialog() = 0;
  // The opener of web addresses; by default the system's opener program
  // (platform/process.hpp).
  virtual std::shared_ptr<Opener> opener();
  // The system's credential store; none where the shell has no access to one.
  virtual std::shared_ptr<CredentialStore> credential_store() { return nullptr; }
  // Runs the event loop with the context until the application ends: creates the
  // windows, calls `setup`, then hands every command call to `handler`.
  virtual Status run(std::unique_ptr<AppContext> context, CommandHandler handler,
                     SetupHook setup) = 0;
};

}  // namespace platform
