// A version JSON and its "inheritsFrom" parent as an assembly folder holds them: found,
// loaded, merged, turned into a classpath and a command line. The classpath may only
// name files inside the assembly's data folder.
//
// Input: child version JSON ==== parent version JSON ("inheritsFrom": "parent")

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "quiet_log.hpp"
#include "services/launcher/runtime/classpath.hpp"
#include "services/launcher/runtime/command_line.hpp"
#include "services/launcher/runtime/rules.hpp"
#include "services/launcher/runtime/version_json.hpp"
#include "support/json/codec.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = support::json;
namespace runtime = services::launcher::runtime;
namespace version = services::launcher::version;

// Truncates first, so each fuzz input fully replaces the JSON left by the previous run. A failed
// stream after the write fails the run through fuzz::check.
void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  fuzz::check(static_cast<bool>(out), "cannot write " + path.string());
}

// data/versions/{child,parent}, a library inside and a jar beside the data folder that
// no classpath may reach.
struct Layout {
  // Must stay the first member: data, child and parent are initialized from scratch.path() in
  // declaration order.
  fuzz::ScratchDir scratch;
  fs::path data = scratch.path() / "data";
  fs::path child = data / "versions" / "child" / "child.json";
  fs::path parent = data / "versions" / "parent" / "parent.json";
  // The library and child.jar lie inside data, while outside.jar sits beside it. An escaping
  // classpath entry can therefore name a file that really exists.
  Layout() {
    fs::create_directories(child.parent_path());
    fs::create_directories(parent.parent_path());
    fs::create_directories(data / "libraries" / "org" / "lib");
    write_file(data / "libraries" / "org" / "lib" / "lib-1.jar", "jar");
    write_file(data / "versions" / "child" / "child.jar", "jar");
    write_file(scratch.path() / "outside.jar", "jar");
  }
};

void check_classpath_inside(const runtime::ClasspathEntries& entries, const fs::path& data) {
  for (const auto& entry : entries) {
    // Normalizing first folds ".." segments. For example, data/libraries/../../outside.jar becomes
    // scratch/outside.jar, whose path relative to data is "../outside.jar" and fails below.
    const fs::path relative = fs::path(entry).lexically_normal().lexically_relative(data);
    // An empty result means the entry could not be expressed relative to data, for example a
    // relative entry against an absolute data path. Such an entry counts as outside.
    bool inside = !relative.empty() && !relative.is_absolute();
    // Any ".." component still present after normalization means the entry climbs above data.
    for (const auto& part : relative) inside = inside && part != "..";
    fuzz::check(inside, "classpath entry outside the data folder: " + entry);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_launcher_log();
  // Static, so the scratch tree is built once per process and reused by every input. Each run
  // rewrites only the two JSON files.
  static Layout layout;
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 2);
  write_file(layout.child, parts[0]);
  write_file(layout.parent, parts[1]);

  // In memory: the merge of the two documents as parsed.
  const auto child = json::parse(parts[0]);
  const auto parent = json::parse(parts[1]);
  if (child.ok() && parent.ok()) {
    (void)version::merge_json_values(*parent, *child);
    (void)version::trimmed_string(*child, "inheritsFrom");
    // stays_inside is exercised only when the child has an "id" string.
    if (const auto id = version::trimmed_string(*child, "id")) (void)version::stays_inside(*id);
  }

  // A fixed profile, used only to drive the version lookup; its result is discarded.
  models::ServerProfile profile;
  profile.name = "Alpha";
  profile.loader = "fabric";
  profile.minecraft_version = "1.20.1";
  (void)version::find_version_json_path(layout.data, profile);

  // Reads both documents back from disk through the parent link. If loading fails, there is
  // nothing to build a classpath or command line from, so the input ends here.
  const auto merged = version::load_merged_version_object(layout.child, layout.data, 0);
  if (!merged) return 0;
  const auto classpath = runtime::collect_classpath_entries(layout.data, layout.child, *merged);
  if (classpath.ok()) check_classpath_inside(*classpath, layout.data);

  runtime::CommandLineInput input;
  input.auth = {"Steve", "uuid-1", "token-1", "client-1", "xuid-1", "msa", "release"};
  // Falls back to a fixed class name so command-line building still runs when the JSON has no
  // "mainClass".
  input.main_class = version::trimmed_string(*merged, "mainClass").value_or("net.example.Main");
  input.version_name = "child";
  input.game_directory = layout.scratch.path() / "game";
  input.assets_directory = layout.data / "assets";
  input.assets_index_name = "5";
  input.natives_directory = layout.data / "natives";
  // When classpath collection failed, the command line is still built with the classpath field
  // left at its default.
  if (classpath.ok()) input.classpath = *classpath;
  input.authlib_injector_jar = layout.data / "authlib-injector.jar";
  input.authlib_endpoint = "https://gml.example/authlib";
  input.ram_mb = 2048;
  (void)runtime::build_game_command_line(input, *merged);
  return 0;
}
