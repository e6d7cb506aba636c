#pragma once
// The authlib-injector jar kept once for all assemblies in <game base>/javaagent.

#include <filesystem>
#include <optional>

#include "support/error.hpp"

namespace services::launcher {

inline constexpr const char* kAuthlibInjectorDirName = "javaagent";
inline constexpr const char* kAuthlibInjectorJarName = "authlib-injector-1.2.5-alpha-1.jar";

// base/javaagent/authlib-injector-1.2.5-alpha-1.jar when anything exists there.
std::optional<std::filesystem::path> find_authlib_injector_jar(
    const std::filesystem::path& game_base_directory);

// Deletes the jars of other authlib-injector versions from the agent folder; a missing
// folder is no failure. Fails with "failed to read {}" or "failed to remove stale {}".
support::Status cleanup_stale_authlib_injectors(const std::filesystem::path& agent_dir);

}  // namespace services::launcher
