// tarnvel-bridge-host --port N --ready-file FILE [--memory-credentials]
// The real start-up and dispatcher behind an HTTP transport, for browser and black-box tests.

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_context.hpp"
#include "bridge-host/bridge_host.hpp"
#include "lib.hpp"

int main(int argc, char** argv) {
  tools::bridge_host::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--ready-file" && i + 1 < argc) {
      options.ready_file = argv[++i];
    } else if (arg == "--memory-credentials") {
      options.memory_credentials = true;
    } else {
      std::fprintf(
          stderr,
          "usage: tarnvel-bridge-host [--port N] [--ready-file FILE] [--memory-credentials]\n");
      return 2;
    }
  }

  // Stop cleanly on SIGINT/SIGTERM: wait for them on a thread of their own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The shell lives inside run(); the signal thread reaches it through this pointer.
  static std::atomic<tools::bridge_host::BridgeHostShell*> host{nullptr};
  std::thread([signals] {
    int received = 0;
    sigwait(&signals, &received);
    if (auto* h = host.load()) {
      h->stop();
    } else {
      std::_Exit(0);  // not serving yet: nothing to wind down
    }
  }).detach();

  return lib::run(
      [&options]() -> std::unique_ptr<platform::Shell> {
        auto shell = std::make_unique<tools::bridge_host::BridgeHostShell>(options);
        host.store(shell.get());
        return shell;
      },
      build_app_context);
}
