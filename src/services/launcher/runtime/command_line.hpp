#pragma once
// The argument list Java is started with: the authlib-injector agent and the heap
// options, the version's JVM templates, the main class and the game arguments with the
// player's identity forced in.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/launcher/runtime/identity.hpp"
#include "services/launcher/runtime/rules.hpp"

namespace services::launcher::runtime {

inline constexpr const char* kLauncherName = "Tarnvel Launcher";
inline constexpr const char* kLauncherVersion = TARNVEL_VERSION;

struct HeapSizes {
  std::uint32_t initial_mb = 0;
  std::uint32_t maximum_mb = 0;
};

// Maximum: ramMb, at least 1024; initial: the maximum, at most 2048.
HeapSizes heap_sizes(std::uint32_t ram_mb);

// The six feature flags of a launch, all false.
nlohmann::json launch_feature_flags();

struct CommandLineInput {
  GameAuth auth;
  std::string main_class;
  std::string version_name;
  std::filesystem::path game_directory;
  std::filesystem::path assets_directory;
  std::string assets_index_name;
  std::filesystem::path natives_directory;
  std::vector<std::string> classpath;
  std::filesystem::path authlib_injector_jar;
  std::string authlib_endpoint;
  std::uint32_t ram_mb = 0;
};

// The 21 placeholder values of the templates.
Variables launch_variables(const CommandLineInput& input);

// The whole list, without the program, from the merged version JSON's templates. It
// carries the access token: it is handed to the process start and never logged.
std::vector<std::string> build_game_command_line(const CommandLineInput& input,
                                                 const nlohmann::json& version);

}  // namespace services::launcher::runtime
