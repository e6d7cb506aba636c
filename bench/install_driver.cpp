// install-driver --manifest URL --game-dir DIR --name NAME --mods-url URL [--repeat N]
//
// Runs one assembly install in a process of its own, so the benchmark can measure its
// time and memory, and prints one JSON line: {"ok", "error", "seconds", "idleRssKib",
// "peakRssKib", "detail", "heapInUseKib"}. With --repeat the same install runs N times
// in this process, as repeated Plays do in the launcher; the figures are the first
// install's, except "heapInUseKib": the bytes still allocated after each install, which
// stay flat unless something accumulates. The log goes to standard error and
// $HOME/.tarnvel_launcher.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "services/launcher/install/install.hpp"
#include "state.hpp"
#include "support/http.hpp"
#include "support/memory.hpp"

namespace {

// A "VmRSS:" or "VmHWM:" figure of this process, in KiB.
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string manifest, game_dir, name = "Bench Assembly", mods_url;
  int repeat = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--manifest")
      manifest = argv[i + 1];
    else if (arg == "--game-dir")
      game_dir = argv[i + 1];
    else if (arg == "--name")
      name = argv[i + 1];
    else if (arg == "--mods-url")
      mods_url = argv[i + 1];
    else if (arg == "--repeat")
      repeat = std::max(1, std::stoi(argv[i + 1]));
  }
  if (manifest.empty() || game_dir.empty()) {
    std::fprintf(stderr,
                 "usage: install-driver --manifest URL --game-dir DIR [--name N] "
                 "[--mods-url URL] [--repeat N]\n");
    return 2;
  }

  state::App app;
  app.state = std::make_shared<state::AppState>();
  app.state->client = std::make_shared<support::http::HttpClient>(
      support::http::ClientOptions{.user_agent = state::kUserAgent});
  app.state->launcher_progress = std::make_shared<state::ProgressSlot>();
  app.state->endpoints.optional_mods_url = mods_url;
  models::ServerProfile profile;
  profile.name = name;
  profile.manifest_url = manifest;

  const long idle = status_kib("VmRSS:");
  const auto install = [&] {
    return services::launcher::install::install_assembly(
        services::launcher::install::progress_to_app(app), *app.state->client, app.state->endpoints,
        profile, game_dir, std::nullopt);
  };
  const auto start = std::chrono::steady_clock::now();
  auto result = install();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  nlohmann::json out = {{"ok", result.ok()},
                        {"seconds", seconds},
                        {"idleRssKib", idle},
                        {"peakRssKib", status_kib("VmHWM:")}};
  nlohmann::json in_use = nlohmann::json::array();
  const auto record_in_use = [&] {
    if (const auto bytes = support::memory::heap_in_use()) in_use.push_back(*bytes / 1024);
  };
  record_in_use();
  for (int i = 1; i < repeat && result.ok(); ++i) {
    result = install();
    record_in_use();
  }
  out["heapInUseKib"] = in_use;
  if (result.ok()) {
    out["detail"] = result->detail.value_or("");
  } else {
    out["error"] = result.error().chain();
  }
  std::cout << out.dump() << std::endl;
  return result.ok() ? 0 : 1;
}
