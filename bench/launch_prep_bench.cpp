// Launch preparation against the machine's own Java start, in one run.
//
//   launch-prep-bench [JAVA] [ITERATIONS]
//
// Builds an installed assembly in a temporary folder (a version inheriting from its
// parent, 300 libraries, 8 native jars and a natives folder whose stamp is current), then
// times what a launch does before it starts Java: the version search and merge, the
// classpath, the natives stamp check (unchanged, so nothing is unpacked) and the argument
// list. Against it, `JAVA -version` started and waited for. Prints both medians and their
// ratio; the target is at most 0.1x.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "services/launcher/runtime/classpath.hpp"
#include "services/launcher/runtime/command_line.hpp"
#include "services/launcher/runtime/natives.hpp"
#include "services/launcher/runtime/version_json.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace services::launcher::runtime;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Assembly {
  fs::path data;
  models::ServerProfile profile;
};

Assembly build(const fs::path& root) {
  Assembly a;
  a.data = root / "game_data/assembly/Bench";
  a.profile.name = "Bench";
  a.profile.loader = "forge";
  a.profile.minecraft_version = "1.20.1";
  json libraries = json::array();
  for (int i = 0; i < 300; ++i) {
    const std::string path = fmt::format("org/bench/lib{0}/1.{0}/lib{0}-1.{0}.jar", i);
    write(a.data / "libraries" / path, "jar");
    libraries.push_back(
        {{"name", fmt::format("org.bench:lib{0}:1.{0}", i)},
         {"downloads", {{"artifact", {{"path", path}, {"url", "u"}}}}},
         {"rules",
          {{{"action", "allow"}}, {{"action", "disallow"}, {"os", {{"name", "windows"}}}}}}});
  }
  for (int i = 0; i < 8; ++i) {
    write(a.data / fmt::format("libraries/org/lwjgl/n{0}/3.3.1/n{0}-3.3.1-natives-macos.jar", i),
          "jar");
  }
  for (const char* other : {"1.19.4", "1.20.1-fabric", "1.20.1-neoforge-47.1.3", "1.20.1"}) {
    write(a.data / fmt::format("versions/{0}/{0}.json", other), R"({"id":"x","mainClass":"M"})");
  }
  json parent = {
      {"id", "1.20.1"},
      {"mainClass", "net.minecraft.client.main.Main"},
      {"assetIndex", {{"id", "5"}}},
      {"libraries", libraries},
      {"arguments",
       {{"jvm",
         {"-Djava.library.path=${natives_directory}",
          "-cp",
          "${classpath}",
          {{"rules", {{{"action", "allow"}, {"os", {{"name", "osx"}}}}}},
           {"value", {"-XstartOnFirstThread"}}}}},
        {"game",
         {"--username",
          "${auth_player_name}",
          "--version",
          "${version_name}",
          "--gameDir",
          "${game_directory}",
          "--assetsDir",
          "${assets_root}",
          "--assetIndex",
          "${assets_index_name}",
          "--uuid",
          "${auth_uuid}",
          "--accessToken",
          "${auth_access_token}",
          {{"rules", {{{"action", "allow"}, {"features", {{"has_custom_resolution", true}}}}}},
           {"value", {"--width", "${resolution_width}"}}}}}}}};
  write(a.data / "versions/1.20.1/1.20.1.json", parent.dump());
  json child = {{"id", "1.20.1-forge-47.2.0"},
                {"inheritsFrom", "1.20.1"},
                {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
                {"arguments", {{"game", {"--launchTarget", "forgeclient"}}}}};
  write(a.data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json", child.dump());
  write(a.data / "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.jar", "client");

  auto archives = collect_native_archives(a.data / "libraries");
  fs::create_directories(a.data / "natives");
  if (!archives || !write_natives_stamp(a.data / "natives", *archives)) {
    std::fprintf(stderr, "set-up failed\n");
    std::exit(1);
  }
  return a;
}

// One launch's preparation; the argument count keeps the work from being optimised away.
std::size_t prepare(const Assembly& a) {
  const auto file = services::launcher::version::find_version_json_path(a.data, a.profile);
  if (!file) std::abort();
  const auto merged = services::launcher::version::load_merged_version_object(*file, a.data, 0);
  if (!merged) std::abort();
  auto archives = collect_native_archives(a.data / "libraries");
  auto refresh = should_refresh_natives(a.data / "natives", *archives);
  if (!refresh || *refresh) std::abort();
  auto classpath = collect_classpath_entries(a.data, *file, *merged);
  if (!classpath || classpath->size() != 301) std::abort();
  CommandLineInput in;
  in.auth = {"Steve", "uuid", "token", "clientId", "xuid", "Mojang", "release"};
  in.main_class = (*merged)["mainClass"];
  in.version_name = (*merged)["id"];
  in.game_directory = a.data / "../../game/assembly/Bench";
  in.assets_directory = a.data / "assets";
  in.assets_index_name = "5";
  in.natives_directory = a.data / "natives";
  in.classpath = std::move(*classpath);
  in.authlib_injector_jar = "/base/javaagent/authlib-injector-1.2.5-alpha-1.jar";
  in.authlib_endpoint = "https://gml.example/api/v1/integrations/authlib/minecraft";
  in.ram_mb = 4096;
  return build_game_command_line(in, *merged).size();
}

double java_start_ms(const std::string& java) {
  const auto start = Clock::now();
  auto child = platform::process::spawn_piped(
      {.argv = {java, "-version"}, .working_directory = std::nullopt, .null_stdin = true});
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", java.c_str(), child.error().message().c_str());
    std::exit(1);
  }
  // Drain the pipes so the program never blocks on them, then wait.
  auto out = (*child)->take_stdout();
  auto err = (*child)->take_stderr();
  char buf[4096];
  while (::read(err.get(), buf, sizeof buf) > 0) {
  }
  while (::read(out.get(), buf, sizeof buf) > 0) {
  }
  (void)(*child)->wait();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string java = argc > 1 ? argv[1] : "java";
  const int iterations = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

  char tmpl[] = "/tmp/launch-prep-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  const Assembly assembly = build(root);

  // Interleaved, so that a busy moment of the machine weighs on both sides alike.
  prepare(assembly);  // warm the file system caches as a second launch finds them
  java_start_ms(java);
  std::vector<double> prep;
  std::vector<double> jvm;
  std::size_t args = 0;
  const int rounds = std::min(iterations, 10);
  for (int round = 0; round < rounds; ++round) {
    for (int i = round * iterations / rounds; i < (round + 1) * iterations / rounds; ++i) {
      const auto start = Clock::now();
      args += prepare(assembly);
      prep.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    jvm.push_back(java_start_ms(java));
  }
  fs::remove_all(root);

  const double p = median_ms(prep);
  const double j = median_ms(jvm);
  std::printf("launch preparation (300 libraries, %zu arguments): median %.3f ms over %d runs\n",
              args / static_cast<std::size_t>(iterations), p, iterations);
  std::printf("%s -version: median %.3f ms over %zu runs\n", java.c_str(), j, jvm.size());
  std::printf("ratio: %.3fx (target: at most 0.1x) %s\n", p / j, p / j <= 0.1 ? "met" : "NOT MET");
  return 0;
}
