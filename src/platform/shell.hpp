#pragma once
// What the core needs of the desktop shell. The shell of this build is GTK + WebKitGTK
// (platform/gtk); tests use recording doubles (tests/support). A port to another system
// replaces only the implementations of these interfaces.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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
  // Sends an event to the listeners of this window's page.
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
// waits for it, so it must be called from a worker thread. None when cancelled.
class FolderDialog {
 public:
  virtual ~FolderDialog() = default;
  virtual std::optional<std::string> pick_folder() = 0;
};

// Opens an address in the user's browser with the system's opener program; the address
// is handed over as one argument, never through a shell. Does not wait for the program.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace platform
