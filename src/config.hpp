#pragma once
// Configuration from the environment: .env files, then the process environment,
// then the table compiled into the program, then the caller's default.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace config {

// The variable naming the project directory whose .env files are also loaded
// (scripts/run sets it to the checkout).
inline constexpr const char* kProjectDirVariable = "TARNVEL_PROJECT_DIR";

// Loads the .env files; a variable that is already set is never overridden. Never fails.
void load_env_files();

// The same with the three base directories given (none skips a base).
void load_env_files_from(const std::optional<std::string>& current_dir,
                         const std::optional<std::string>& executable_dir,
                         const std::optional<std::string>& project_dir);

// Loads one .env file without overriding; false when it cannot be read.
bool load_env_file(const std::string& path);

// The environment's value when usable (valid UTF-8, not blank after trimming), else the
// compiled-in value when not blank, else `fallback` unchanged.
std::string env_string(std::string_view name, std::string_view fallback);
std::optional<std::string> env_optional(std::string_view name);
// The compiled-in value, trimmed; none for an unknown name or a blank entry.
std::optional<std::string> embedded_env(std::string_view name);

struct EndpointConfig {
  std::string login_url;
  std::string register_url;
  std::string me_url;
  std::string hwid_url;
  std::string gml_signin_url;
  std::string news_list_url;
  std::string assemblies_manifest_url;
  std::string optional_mods_url;

  static EndpointConfig from_env();
};

// The origin (scheme and host, in tests also a port) of the network API that answers the
// server status: LAUNCHER_API_BASE_URL, else the compiled-in API origin.
std::string api_base_url();

// The GML backend's authlib endpoint that the game's Java agent talks to: the compiled-in
// GML origin with the fixed path. Not configurable at run time.
std::string gml_authlib_url();

// The network's site name, fixed when the program is built.
std::string site_name();

struct DiscordConfig {
  std::optional<std::string> client_id;
  std::optional<std::string> details;
  std::optional<std::string> state;
  std::optional<std::string> large_image_key;
  std::optional<std::string> large_image_text;
  std::optional<std::string> small_image_key;
  std::optional<std::string> small_image_text;

  static DiscordConfig from_env();
};

namespace detail {
struct EmbeddedEntry {
  const char* name;
  const char* value;
};
extern const EmbeddedEntry kEmbeddedEnv[];
extern const std::size_t kEmbeddedEnvSize;
extern const char* const kApiOrigin;
extern const char* const kGmlOrigin;
extern const char* const kSiteName;
}  // namespace detail

}  // namespace config
