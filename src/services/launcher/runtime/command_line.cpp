/*
 * Builds the Java argument list for one launch from the merged version JSON.
 * build_game_command_line makes the placeholder values and the all-false feature flags once, then
 * evaluates the version's "arguments" templates in two parts. jvm_part yields the agent, the heap
 * options, the filtered JVM templates and the main class. game_part yields the game arguments,
 * falling back to the legacy "minecraftArguments" text, and then adds any identity pair they lack.
 * The JVM part always comes first and ends with the main class, so everything appended after it is
 * handed to the game.
 */
#include "services/launcher/runtime/command_line.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/text.hpp"

namespace services::launcher::runtime {

using Json = nlohmann::json;

namespace {

std::string path_text(const std::filesystem::path& p) {
  return support::text::to_valid_utf8(p.native());
}

// Gives back a static empty array when the input is not an object, or the key is missing or not an
// array, so callers can loop over the result without checks.
const Json& array_member(const Json& object, const char* key) {
  static const Json kEmpty = Json::array();
  if (!object.is_object()) return kEmpty;
  const auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : kEmpty;
}

}  // namespace

HeapSizes heap_sizes(std::uint32_t ram_mb) {
  // Worked numbers: 512 gives a maximum of 1024 and an initial size of 1024; 4096 gives a maximum
  // of 4096 and an initial size of 2048.
  const std::uint32_t maximum = std::max<std::uint32_t>(ram_mb, 1024);
  return {std::min<std::uint32_t>(maximum, 2048), maximum};
}

Json launch_feature_flags() {
  return Json{{"is_demo_user", false},
              {"has_custom_resolution", false},
              {"has_quick_plays_support", false},
              {"is_quick_play_singleplayer", false},
              {"is_quick_play_multiplayer", false},
              {"is_quick_play_realms", false}};
}

Variables launch_variables(const CommandLineInput& in) {
  std::string classpath;
  // Entries are joined with ':' and get no trailing separator; an empty classpath gives an empty
  // text.
  for (std::size_t i = 0; i < in.classpath.size(); ++i) {
    if (i > 0) classpath += ':';
    classpath += in.classpath[i];
  }
  return {
      {"auth_player_name", in.auth.name},
      {"version_name", in.version_name},
      {"game_directory", path_text(in.game_directory)},
      {"assets_root", path_text(in.assets_directory)},
      {"assets_index_name", in.assets_index_name},
      {"auth_uuid", in.auth.uuid},
      {"auth_access_token", in.auth.access_token},
      {"clientid", in.auth.client_id},
      {"auth_xuid", in.auth.xuid},
      {"version_type", in.auth.version_type},
      {"user_type", in.auth.user_type},
      {"natives_directory", path_text(in.natives_directory)},
      {"launcher_name", kLauncherName},
      {"launcher_version", kLauncherVersion},
      {"classpath", std::move(classpath)},
      {"quickPlayPath", path_text(in.game_directory / "quickPlay")},
      {"quickPlaySingleplayer", ""},
      {"quickPlayMultiplayer", ""},
      {"quickPlayRealms", ""},
      {"resolution_width", "1280"},
      {"resolution_height", "720"},
  };
}

namespace {

// The "arguments" object of the version, or an empty one.
const Json& argument_templates(const Json& version) {
  static const Json kEmpty = Json::object();
  if (!version.is_object()) return kEmpty;
  const auto it = version.find("arguments");
  return it != version.end() && it->is_object() ? *it : kEmpty;
}

// The agent, the heap sizes, the JVM templates (the user's defaults first) and the main
// class.
std::vector<std::string> jvm_part(const CommandLineInput& in, const Json& templates,
                                  const Variables& variables, const Json& features) {
  // The "default-user-jvm" templates are evaluated before "jvm", and filtered_jvm_args then runs
  // over both together, so the user's defaults keep their place at the front.
  std::vector<std::string> jvm =
      evaluate_argument_spec(array_member(templates, "default-user-jvm"), variables, features);
  for (auto& a : evaluate_argument_spec(array_member(templates, "jvm"), variables, features)) {
    jvm.push_back(std::move(a));
  }
  jvm = filtered_jvm_args(jvm);

  const HeapSizes heap = heap_sizes(in.ram_mb);
  std::vector<std::string> out;
  out.reserve(jvm.size() + 24);
  // The agent and the two heap options always come before every template argument.
  out.push_back(
      fmt::format("-javaagent:{}={}", path_text(in.authlib_injector_jar), in.authlib_endpoint));
  out.push_back(fmt::format("-Xms{}M", heap.initial_mb));
  out.push_back(fmt::format("-Xmx{}M", heap.maximum_mb));
  for (auto& a : jvm) out.push_back(std::move(a));
  // The main class closes the JVM part, so any argument appended after it reaches the game rather
  // than Java.
  out.push_back(in.main_class);
  return out;
}

// The old single "minecraftArguments" text, for versions without game templates.
std::vector<std::string> legacy_game_arguments(const Json& version, const Variables& variables) {
  std::vector<std::string> game;
  if (!version.is_object()) return game;
  const auto legacy = version.find("minecraftArguments");
  if (legacy == version.end() || !legacy->is_string()) return game;
  // Split first, then fill each piece: a value with a blank (a folder under
  // "Application Support") stays one argument. A piece left empty is dropped, as the
  // split drops empty pieces.
  for (const auto& piece : support::text::split_whitespace(legacy->get_ref<const std::string&>())) {
    // Worked example: a piece like "${game_directory}" holding "/Users/a/Library/Application
    // Support/x" is filled after the split, so the blank stays inside one argument.
    std::string argument = substitute_vars(piece, variables);
    if (!argument.empty()) game.push_back(std::move(argument));
  }
  return game;
}

// The game's templates (or the legacy text), with the identity pairs it lacks added.
std::vector<std::string> game_part(const CommandLineInput& in, const Json& version,
                                   const Json& templates, const Variables& variables,
                                   const Json& features) {
  std::vector<std::string> game =
      evaluate_argument_spec(array_member(templates, "game"), variables, features);
  // The legacy text is read only when the game templates give nothing, which includes templates
  // that exist but whose rules exclude every entry.
  if (game.empty()) game = legacy_game_arguments(version, variables);
  ensure_arg_pair(game, "--username", in.auth.name);
  ensure_arg_pair(game, "--uuid", in.auth.uuid);
  ensure_arg_pair(game, "--accessToken", in.auth.access_token);
  ensure_arg_pair(game, "--userType", in.auth.user_type);
  ensure_arg_pair(game, "--clientId", in.auth.client_id);
  ensure_arg_pair(game, "--xuid", in.auth.xuid);
  return game;
}

}  // namespace

std::vector<std::string> build_game_command_line(const CommandLineInput& in, const Json& version) {
  // The variables and flags are built once and shared by both parts, so the JVM and game templates
  // see the same values.
  const Variables variables = launch_variables(in);
  const Json features = launch_feature_flags();
  const Json& templates = argument_templates(version);
  std::vector<std::string> out = jvm_part(in, templates, variables, features);
  for (auto& a : game_part(in, version, templates, variables, features)) {
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace services::launcher::runtime
