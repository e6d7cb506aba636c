/*
 * Runs one launch from a GML sign-in answer to a running game. It takes the identity and the
 * assembly's folders, reads and merges the version JSON, then provides Java, the game and mods
 * folders, the authlib-injector jar and the natives, and finally builds the classpath and the
 * command line. Each step goes through TRY, so the first failure returns its error and no later
 * step runs. Progress goes out under stage "launch" at fixed percentages between the steps. The
 * last step hands the spawned process and a claim on the assembly to the supervisors, and the
 * launch returns without waiting for the game.
 */
#include "services/launcher/runtime/launch.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "config.hpp"
#include "platform/process.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/runtime/classpath.hpp"
#include "services/launcher/runtime/command_line.hpp"
#include "services/launcher/runtime/identity.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/launcher/runtime/natives.hpp"
#include "services/launcher/runtime/supervision.hpp"
#include "services/launcher/runtime/version_json.hpp"
#include "services/launcher/version.hpp"
#include "support/debug_format.hpp"
#include "support/page_error_texts.hpp"
#include "support/text.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using support::Error;
using support::Result;
using support::Status;
using support::page_error_texts::kClasspathEmpty;
using support::page_error_texts::kMainClassMissing;
using support::page_error_texts::kVersionJsonNotFound;
using version::trimmed_string;

namespace {

// Stage name carried by every progress report sent from this file.
constexpr const char* kStage = "launch";

// Wraps progress() and emit_progress(), so each step passes only its percent and a detail text.
void report(const state::App& app, std::uint8_t percent, const char* detail) {
  emit_progress(app, progress(kStage, percent, detail));
}

// Creates `dir` with any missing parents. An existing folder gives no error code, so it passes. A
// failure becomes an errno error with `failure` as its context.
Status create_directory(const fs::path& dir, const char* failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value()).context(failure);
  return {};
}

// Seconds since the Unix epoch, held at 0 when the clock reads earlier than that; used as the
// game's start time for the Discord activity.
std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// The folders of one assembly that the launch reads and prepares.
struct AssemblyFolders {
  fs::path base;  // the settings' game directory
  // From version::assembly_data_directory; assets, natives and libraries are fixed subfolders of
  // it, while the game folder comes from its own helper.
  fs::path data;
  fs::path game;
  fs::path assets;
  fs::path natives;
  fs::path libraries;
};

// Computes the data folder once and derives three subfolders from it. For example, data folder D
// gives D/assets, D/natives and D/libraries.
AssemblyFolders assembly_folders(const fs::path& base, const models::ServerProfile& profile) {
  const fs::path data = version::assembly_data_directory(base, profile);
  return {.base = base,
          .data = data,
          .game = version::assembly_game_directory(base, profile),
          .assets = data / "assets",
          .natives = data / "natives",
          .libraries = data / "libraries"};
}

// The version JSON merged with its parents, and what the launch takes from it.
struct GameVersion {
  // The version JSON that was found; it is passed again to the classpath collection.
  fs::path file;
  // The version object with its parents merged in; it is also given whole to
  // build_game_command_line.
  Json merged;
  std::string main_class;
  std::string name;
  std::string assets_index_name;
};

Result<fs::path> locate_version_json(const fs::path& data_dir,
                                     const models::ServerProfile& profile) {
  // When no file is found, the error joins kVersionJsonNotFound with the folder that was searched.
  auto file = version::find_version_json_path(data_dir, profile);
  if (!file) return Error(fmt::format("{} in {}", kVersionJsonNotFound, data_dir.string()));
  log_debug(fmt::format("version_json_path={}", file->string()));
  return std::move(*file);
}

// The merged "id", else the profile's game version, else the profile's name.
std::string game_version_name(const Json& merged, const models::ServerProfile& profile) {
  if (auto id = trimmed_string(merged, "id")) return std::move(*id);
  // The profile's version is used exactly as stored, while the id is trimmed.
  if (profile.minecraft_version) return *profile.minecraft_version;
  return profile.name;
}

// The asset index's "id", else the legacy "assets" member, else the version's name.
std::string assets_index_name(const Json& merged, const std::string& version_name) {
  std::optional<std::string> id;
  // Only an object can hold assetIndex, so find is skipped otherwise. For example,
  // {"assetIndex":{"id":"5"},"assets":"legacy"} gives "5", {"assets":"legacy"} gives "legacy", and
  // neither member gives the version name.
  if (const auto it = merged.is_object() ? merged.find("assetIndex") : merged.end();
      merged.is_object() && it != merged.end()) {
    id = trimmed_string(*it, "id");
  }
  if (!id) id = trimmed_string(merged, "assets");
  return id.value_or(version_name);
}

Result<GameVersion> read_game_version(fs::path file, const fs::path& data_dir,
                                      const models::ServerProfile& profile) {
  auto merged = version::read_merged_version_object(file, data_dir, 0);
  // A parse or merge failure keeps its own error and gains the file's path as context.
  if (!merged) {
    return std::move(merged).error().context(
        fmt::format("failed to parse version json {}", file.string()));
  }
  // mainClass is the only member checked before the name and the asset index are derived; without
  // it there is nothing to start.
  auto main_class = trimmed_string(*merged, "mainClass");
  if (!main_class) return Error(fmt::format("{} in {}", kMainClassMissing, file.string()));
  std::string name = game_version_name(*merged, profile);
  std::string index = assets_index_name(*merged, name);
  return GameVersion{.file = std::move(file),
                     .merged = std::move(merged).value(),
                     .main_class = std::move(*main_class),
                     .name = std::move(name),
                     .assets_index_name = std::move(index)};
}

Result<std::string> provide_java(const support::http::HttpClient& client, const fs::path& base,
                                 const std::string& version_name,
                                 const std::string& configured_java_path) {
  // The version name decides between the Java 8 and Java 21 runtimes. The runtime lives under the
  // base game directory, so every assembly shares it, and the default download limits apply.
  TRY(std::string java,
      resolve_java_binary_for_version(client, base, version_name, configured_java_path));
  // The argument is evaluated on every launch, so Java is run with -version for up to the probe
  // limit. Its result is only logged and never stops the launch.
  log_debug(fmt::format("java_binary={} java_version={}", java,
                        support::debug::option(detect_java_version(java))));
  return java;
}

Status prepare_game_directory(const fs::path& game_dir) {
  TRY_VOID(create_directory(game_dir, "failed to create game directory"));
  // create_directories would also make the game folder here; the call before this one only gives
  // that folder its own error text.
  return create_directory(game_dir / "mods", "failed to create mods directory");
}

Result<ClasspathEntries> game_classpath(const fs::path& data_dir, const GameVersion& version) {
  TRY(ClasspathEntries classpath,
      collect_classpath_entries(data_dir, version.file, version.merged));
  log_debug(fmt::format("classpath entries={}", classpath.size()));
  // An empty classpath fails here with the version name, so Java is never started without one.
  if (classpath.empty()) return Error(fmt::format("{} for {}", kClasspathEmpty, version.name));
  return classpath;
}

// The game's arguments after the Java program itself.
std::vector<std::string> game_arguments(const GameAuth& auth, const GameVersion& version,
                                        const AssemblyFolders& dirs, ClasspathEntries classpath,
                                        const fs::path& authlib_jar, std::uint32_t ram_mb) {
  // The classpath is moved in. The authlib endpoint comes from config, not from the request.
  return build_game_command_line(
      {
          .auth = auth,
          .main_class = version.main_class,
          .version_name = version.name,
          .game_directory = dirs.game,
          .assets_directory = dirs.assets,
          .assets_index_name = version.assets_index_name,
          .natives_directory = dirs.natives,
          .classpath = std::move(classpath),
          .authlib_injector_jar = authlib_jar,
          .authlib_endpoint = config::gml_authlib_url(),
          .ram_mb = ram_mb,
      },
      version.merged);
}

// Starts Java in the game directory and hands the running game to its supervisors: the
// Discord activity, the game-state event, the output readers and the waiter, which keeps
// the assembly claimed for the game until it ends.
Status start_game(const state::App& app, const models::LaunchRequest& request, const GameAuth& auth,
                  std::string java, std::vector<std::string> args, const AssemblyFolders& dirs,
                  const std::string& main_class) {
  const fs::path& game_dir = dirs.game;
  log_debug(fmt::format("spawning java current_dir={} main_class={} args_count={}",
                        game_dir.string(), main_class, args.size()));
  // Taken while the caller's claim of the launch still holds, so no reset slips in
  // between the two.
  TRY(auto playing, AssemblyClaim::acquire(dirs.data, AssemblyWork::Game));
  // The Java program becomes argv[0], ahead of the game's arguments. When the claim yields
  // nothing, the child inherits no descriptor (-1).
  std::vector<std::string> argv = std::move(args);
  argv.insert(argv.begin(), std::move(java));
  // The game keeps the claim's lock for as long as it runs: a launcher opened after this
  // one has ended must still find the assembly in use.
  auto process = platform::process::spawn_piped(
      {.argv = std::move(argv),
       .working_directory = game_dir,
       .null_stdin = false,
       .inherited_descriptor = playing ? playing->lock_descriptor() : -1});
  // Discord, the game-state event and the hide only follow a started process, so a failed spawn
  // changes none of them.
  if (!process) {
    return Error(fmt::format("failed to start java process: {}", process.error().message()));
  }
  // Taken after the spawn, so the activity shows when the process actually started.
  const std::int64_t started = unix_seconds_now();

  // Read once: the window is hidden now, and the waiter is given the same choice.
  const bool hide = request.settings.hide_launcher_on_game_start;
  update_discord_game_activity(app, auth.name, support::text::trim(request.profile.name), started);
  emit_minecraft_runtime_state(app, true);
  if (hide) hide_main_window(app);
  // Both pipes are taken out of the process before it moves into the waiter together with the
  // claim.
  spawn_log_reader((*process)->take_stdout(), kStdoutLabel);
  spawn_log_reader((*process)->take_stderr(), kStderrLabel);
  spawn_minecraft_waiter(app, std::move(process).value(), auth.name, hide, std::move(playing));
  return {};
}

}  // namespace

Status launch_minecraft(const state::App& app, const support::http::HttpClient& client,
                        const models::LaunchRequest& request, const Json& gml_answer) {
  const auto& profile = request.profile;
  const auto& settings = request.settings;
  log_debug(fmt::format("launch_minecraft enter profile={} game_dir={}", profile.name,
                        settings.game_directory));
  // The reports rise 22, 34, 48, 60, 76, 92, 100. The 60 comes from the natives step's callback.
  report(app, 22, "Подготавливаем параметры игры");

  // The identity comes first, so a bad sign-in answer fails before any folder is touched.
  TRY(const GameAuth auth, extract_game_auth(gml_answer, request));
  const AssemblyFolders dirs = assembly_folders(settings.game_directory, profile);

  TRY(fs::path version_file, locate_version_json(dirs.data, profile));
  report(app, 34, "Собираем версию Minecraft");
  TRY(const GameVersion version, read_game_version(std::move(version_file), dirs.data, profile));
  // Java is provided before any folder is created for the game.
  TRY(std::string java, provide_java(client, dirs.base, version.name, settings.java_path));
  TRY_VOID(prepare_game_directory(dirs.game));
  report(app, 48, "Проверяем Java и authlib");

  // Also kept under the base game directory rather than the assembly's.
  TRY(const fs::path authlib_jar, ensure_authlib_injector(client, dirs.base));
  TRY_VOID(prepare_natives_directory(dirs.data, dirs.natives, dirs.libraries, [&app] {
    report(app, 60, "Распаковываем native-библиотеки");
  }));
  report(app, 76, "Собираем classpath и аргументы");

  // Built after the natives step, from the same data folder and merged version.
  TRY(ClasspathEntries classpath, game_classpath(dirs.data, version));
  std::vector<std::string> args =
      game_arguments(auth, version, dirs, std::move(classpath), authlib_jar, settings.ram_mb);
  report(app, 92, "Запускаем Minecraft");

  // Runs last, so every file the command line names is in place before Java is spawned.
  TRY_VOID(
      start_game(app, request, auth, std::move(java), std::move(args), dirs, version.main_class));
  report(app, 100, "Minecraft запускается");
  return {};
}

}  // namespace services::launcher::runtime
