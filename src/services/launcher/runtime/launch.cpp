#include "services/launcher/runtime/launch.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "config.hpp"
#include "platform/process.hpp"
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
using support::Status;
using support::page_error_texts::kClasspathEmpty;
using support::page_error_texts::kMainClassMissing;
using support::page_error_texts::kVersionJsonNotFound;
using version::trimmed_string;

namespace {

constexpr const char* kStage = "launch";

void report(const state::App& app, std::uint8_t percent, const char* detail) {
  emit_progress(app, progress(kStage, percent, detail));
}

Status create_directory(const fs::path& dir, const char* failure) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error::from_errno(ec.value()).context(failure);
  return {};
}

std::int64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace

Status launch_minecraft(const state::App& app, const support::http::HttpClient& client,
                        const models::LaunchRequest& request, const Json& gml_answer) {
  const auto& profile = request.profile;
  const auto& settings = request.settings;
  log_debug(fmt::format("launch_minecraft enter profile={} game_dir={}", profile.name,
                        settings.game_directory));
  report(app, 22, "Подготавливаем параметры игры");

  TRY(GameAuth auth, extract_game_auth(gml_answer, request));

  const fs::path base = settings.game_directory;
  const fs::path data_dir = version::assembly_data_directory(base, profile);
  const fs::path game_dir = version::assembly_game_directory(base, profile);

  const auto version_file = version::find_version_json_path(data_dir, profile);
  if (!version_file) return Error(fmt::format("{} in {}", kVersionJsonNotFound, data_dir.string()));
  log_debug(fmt::format("version_json_path={}", version_file->string()));
  report(app, 34, "Собираем версию Minecraft");

  auto merged = version::read_merged_version_object(*version_file, data_dir, 0);
  if (!merged) {
    return std::move(merged).error().context(
        fmt::format("failed to parse version json {}", version_file->string()));
  }
  const auto main_class = trimmed_string(*merged, "mainClass");
  if (!main_class) return Error(fmt::format("{} in {}", kMainClassMissing, version_file->string()));

  std::string version_name;
  if (auto id = trimmed_string(*merged, "id")) {
    version_name = std::move(*id);
  } else if (profile.minecraft_version) {
    version_name = *profile.minecraft_version;
  } else {
    version_name = profile.name;
  }

  TRY(std::string java,
      resolve_java_binary_for_version(client, base, version_name, settings.java_path));
  log_debug(fmt::format("java_binary={} java_version={}", java,
                        support::debug::option(detect_java_version(java))));

  const fs::path assets_dir = data_dir / "assets";
  std::optional<std::string> asset_index_id;
  if (const auto it = merged->is_object() ? merged->find("assetIndex") : merged->end();
      merged->is_object() && it != merged->end()) {
    asset_index_id = trimmed_string(*it, "id");
  }
  if (!asset_index_id) asset_index_id = trimmed_string(*merged, "assets");
  const std::string assets_index_name = asset_index_id.value_or(version_name);

  TRY_VOID(create_directory(game_dir, "failed to create game directory"));
  TRY_VOID(create_directory(game_dir / "mods", "failed to create mods directory"));
  report(app, 48, "Проверяем Java и authlib");

  TRY(fs::path authlib_jar, ensure_authlib_injector(client, base));

  const fs::path natives_dir = data_dir / "natives";
  const fs::path libraries_dir = data_dir / "libraries";
  TRY(NativeArchives native_archives, collect_native_archives(libraries_dir));
  // Taken before anything is unpacked, so the stamp describes the jars as they were read.
  TRY(const std::string stamp, native_archive_stamp(native_archives));
  const bool refresh = !natives_stamp_is_current(natives_dir, stamp);
  InstalledNatives installed;
  if (refresh) {
    installed = installed_natives(data_dir);
    TRY_VOID(clear_natives_directory(natives_dir, installed));
    TRY_VOID(create_directory(natives_dir, "failed to create natives directory"));
  } else {
    log_debug(fmt::format("reusing natives directory {}", natives_dir.string()));
  }
  report(app, 60, "Распаковываем native-библиотеки");
  if (refresh) TRY_VOID(unpack_natives(natives_dir, native_archives, stamp, installed));
  report(app, 76, "Собираем classpath и аргументы");

  TRY(ClasspathEntries classpath, collect_classpath_entries(data_dir, *version_file, *merged));
  log_debug(fmt::format("classpath entries={}", classpath.size()));
  if (classpath.empty()) return Error(fmt::format("{} for {}", kClasspathEmpty, version_name));

  CommandLineInput input{
      .auth = auth,
      .main_class = *main_class,
      .version_name = version_name,
      .game_directory = game_dir,
      .assets_directory = assets_dir,
      .assets_index_name = assets_index_name,
      .natives_directory = natives_dir,
      .classpath = std::move(classpath),
      .authlib_injector_jar = authlib_jar,
      .authlib_endpoint = config::gml_authlib_url(),
      .ram_mb = settings.ram_mb,
  };
  std::vector<std::string> argv = build_game_command_line(input, *merged);
  report(app, 92, "Запускаем Minecraft");

  log_debug(fmt::format("spawning java current_dir={} main_class={} args_count={}",
                        game_dir.string(), *main_class, argv.size()));
  argv.insert(argv.begin(), java);
  auto process = platform::process::spawn_piped(
      {.argv = std::move(argv), .working_directory = game_dir, .null_stdin = false});
  if (!process) {
    return Error(fmt::format("failed to start java process: {}", process.error().message()));
  }
  const std::int64_t started = unix_seconds_now();

  update_discord_game_activity(app, auth.name, support::text::trim(profile.name), started);
  emit_minecraft_runtime_state(app, true);
  if (settings.hide_launcher_on_game_start) hide_main_window(app);
  spawn_log_reader((*process)->take_stdout(), kStdoutLabel);
  spawn_log_reader((*process)->take_stderr(), kStderrLabel);
  spawn_minecraft_waiter(app, std::move(process).value(), auth.name,
                         settings.hide_launcher_on_game_start);
  report(app, 100, "Minecraft запускается");
  return {};
}

}  // namespace services::launcher::runtime
