// fake-network --port 0 --ready-file F --data DIR
// Serves until SIGINT or SIGTERM; writes "http://127.0.0.1:PORT" to F once listening.
// Besides DIR under /files/, it serves the fixture assembly below /builds/fixture/
// (manifest_fixture.hpp). POST /__control/load reads DIR/network.json, a data set written
// for this server's address (tools/demo-data/make_demo_data.py).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "fake_network.hpp"

int main(int argc, char** argv) {
  fake_network::Options options;
  std::string ready_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--ready-file" && has_value) {
      ready_file = argv[++i];
    } else if (arg == "--data" && has_value) {
      options.data_dir = argv[++i];
    } else {
      std::cerr << "usage: fake-network [--port N] [--ready-file FILE] [--data DIR]\n";
      return 2;
    }
  }

  // Block the stop signals before any thread starts, then wait for one of them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fake_network::FakeNetwork net(options);
  if (!net.start()) {
    std::cerr << "fake-network: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  std::cout << net.base_url() << std::endl;
  if (!ready_file.empty()) {
    // Written beside the target and renamed, so a reader never sees half a line.
    const std::string tmp = ready_file + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << net.base_url() << "\n";
    }
    if (std::rename(tmp.c_str(), ready_file.c_str()) != 0) {
      std::cerr << "fake-network: cannot write " << ready_file << "\n";
      return 1;
    }
  }
  int sig = 0;
  sigwait(&stop_signals, &sig);
  net.stop();
  return 0;
}
