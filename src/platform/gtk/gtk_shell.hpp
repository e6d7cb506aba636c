#pragma once
// The desktop shell on GTK 3 and WebKitGTK: the windows of the configuration, the page
// served from the program through the "app" scheme, the command bridge and events.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell.hpp"

namespace platform::gtk {

class ShellCore;

class GtkShell : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  std::shared_ptr<FolderDialog> folder_dialog() override;
  std::shared_ptr<CredentialStore> credential_store() override;
  // `context` must be a DesktopContext (platform/app_context.hpp).
  Status run(std::unique_ptr<AppContext> context, CommandHandler handler, SetupHook setup) override;

  // For tests: runs `body` as the body of an async function in the page of `label`
  // (main thread only) and hands back its awaited result as JSON text.
  void run_in_page(const std::string& label, const std::string& body,
                   std::function<void(Result<std::string>)> done);

  // For tests (main thread only): events sent but not yet sorted to the pages, events
  // waiting in the pages' outboxes, and the batches handed to pages so far.
  struct EventStats {
    std::size_t queued = 0;
    std::size_t waiting = 0;
    std::size_t batches = 0;
    std::size_t waiting_bytes = 0;
  };
  EventStats event_stats();

 private:
  std::shared_ptr<ShellCore> core_;
};

// The shell of this build, for start-up's shell factory.
std::unique_ptr<Shell> make_shell();

}  // namespace platform::gtk
