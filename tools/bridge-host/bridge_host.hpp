#pragma once
// The test bridge host: the embedded page and the command handler behind a small HTTP
// server on 127.0.0.1, so the page runs in a browser against the real back end and tests
// can call commands and watch events. Built with the tests, never shipped.
//
//   GET  /         the page (the embedded files)
//   POST /invoke   {"cmd": NAME, "args": {...}, "window": LABEL}
//                  -> {"ok": true, "value": V} | {"ok": false, "error": TEXT}
//   GET  /events   server-sent events, each {"event": NAME, "window": LABEL|null, "payload": P};
//                  "/events?window=LABEL" streams only what the page of window LABEL gets
//                  (events for every window and those sent to LABEL)
//   GET  /__test/opened         every address handed to open_external, in order
//   POST /__test/folder-dialog  {"answer": PATH|null}: what the folder dialog answers next
//
// Window operations act on a recorded list of windows, started from the configuration.

#include <memory>
#include <string>

#include "platform/app_context.hpp"
#include "platform/shell.hpp"

namespace tools::bridge_host {

struct Options {
  int port = 0;            // 0: any free port
  std::string ready_file;  // receives "http://127.0.0.1:PORT" once listening
  // The launcher's store (the Secret Service) unless asked for one that lives in memory.
  bool memory_credentials = false;
};

// A shell without windows: run() serves the page and the bridge over HTTP until stop().
// Its folder dialog answers what a test set (cancelled until then) and its opener only
// records the address, so tests never open anything on the machine.
class BridgeHostShell : public platform::Shell {
 public:
  explicit BridgeHostShell(Options options);
  ~BridgeHostShell() override;

  std::shared_ptr<platform::FolderDialog> folder_dialog() override;
  std::shared_ptr<platform::Opener> opener() override;
  // The Secret Service, as the launcher uses it, so a host restarted with the same HOME
  // restores a remembered account; in memory with Options::memory_credentials.
  std::shared_ptr<platform::CredentialStore> credential_store() override;
  // `context` must be a DesktopContext (platform/app_context.hpp).
  platform::Status run(std::unique_ptr<platform::AppContext> context,
                       platform::CommandHandler handler, platform::SetupHook setup) override;
  // Ends run(); from any thread.
  void stop();

  struct State;  // the server, the windows and the event log

 private:
  Options options_;
  std::shared_ptr<State> state_;
};

}  // namespace tools::bridge_host
