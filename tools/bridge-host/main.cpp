// tarnvel-bridge-host --port N --ready-file FILE
// Until the command dispatcher is wired in, the host answers only the version.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app_context.hpp"
#include "bridge-host/bridge_host.hpp"
#include "common/test_handler.hpp"

int main(int argc, char** argv) {
  tools::bridge_host::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--ready-file" && i + 1 < argc) {
      options.ready_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: tarnvel-bridge-host [--port N] [--ready-file FILE]\n");
      return 2;
    }
  }

  // Stop cleanly on SIGINT/SIGTERM: wait for them on a thread of their own.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  tools::bridge_host::BridgeHostShell host(options);
  std::thread([&host, signals] {
    int received = 0;
    sigwait(&signals, &received);
    host.stop();
  }).detach();

  auto status = host.run(build_app_context(), tools::version_only_handler(), nullptr);
  if (!status) {
    std::fprintf(stderr, "tarnvel-bridge-host: %s\n", status.error().chain().c_str());
    return 1;
  }
  return 0;
}
