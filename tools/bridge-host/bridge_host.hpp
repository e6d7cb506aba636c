#pragma once
// The test bridge host: the embedded page and the command handler behind a small HTTP
// server on 127.0.0.1, so the page runs in a browser against the real back end and tests
// can call commands and watch events. Built with the tests, never shipped.
//
//   GET  /         the page (the embedded files)
//   POST /invoke   {"cmd": NAME, "args": {...}, "window": LABEL}
//                  -> {"ok": true, "value": V} | {"ok": false, "error": TEXT}
//   GET  /events   server-sent events, each {"event": NAME, "window": LABEL|null, "payload": P}
//
// Window operations act on a recorded list of windows, started from the configuration.

#include <memory>
#include <string>

#include "platform/app_context.hpp"

namespace tools::bridge_host {

struct Options {
  int port = 0;            // 0: any free port
  std::string ready_file;  // receives "http://127.0.0.1:PORT" once listening
};

class BridgeHost {
 public:
  BridgeHost(platform::DesktopContext context, platform::CommandHandler handler);
  ~BridgeHost();

  // Runs the setup hook, then serves until stop(). Blocking.
  platform::Status serve(const Options& options, const platform::SetupHook& setup);
  void stop();

  struct State;  // the server, the windows and the event log

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tools::bridge_host
