#pragma once
// The authlib-injector jar kept once for all assemblies in <game base>/javaagent.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/download.hpp"
#include "support/error.hpp"

namespace services::launcher {

inline constexpr const char* kAuthlibInjectorDirName = "javaagent";
inline constexpr const char* kAuthlibInjectorJarName = "authlib-injector-1.2.5-alpha-1.jar";
// The release asset's path on the download origin.
inline constexpr const char* kAuthlibInjectorReleasePath =
    "/Gml-Launcher/Gml.Authlib.Injector/releases/download/authlib-injector-1.2.5-alpha-1/"
    "authlib-injector-1.2.5-alpha-1.jar";

// The jar is a few hundred KiB: a server that sends more than this, falls silent for the
// stall limit or sends slower than the low-speed rule is not sending it. A slow link that
// keeps moving has no total time.
inline constexpr support::download::Limits kAuthlibInjectorDownloadLimits{
    .stall_limit = std::chrono::seconds(20), .ceiling = 16ULL << 20};

// AUTHLIB_INJECTOR_BASE_URL, else the compiled-in origin; no trailing "/".
std::string authlib_injector_base_url();

// AUTHLIB_INJECTOR_SHA256 (else the compiled-in value), lower-cased; none when unset or
// not 64 hexadecimal digits.
std::optional<std::string> authlib_injector_sha256();

// The addresses tried in order: the release path on the configured origin.
std::vector<std::string> authlib_injector_download_urls();

// The jar's path, fetched first when nothing lies at it: the folder is created
// ("failed to create javaagent directory"), older jars are removed, and each address is
// tried in turn, streaming into a temporary file beside the jar while the SHA-256 is
// computed. Only a body with the configured digest is renamed into place, so a partial
// or wrong download never stands at the jar's path. Fails with "failed to read
// authlib-injector response body: {}", "failed to write authlib-injector.jar" or, when no
// address delivered the jar (or no digest is configured), "failed to download
// authlib-injector.jar: {}", each with the reason (the last address's, for the latter).
support::Result<std::filesystem::path> ensure_authlib_injector(
    const support::http::HttpClient& client, const std::filesystem::path& game_base_directory,
    const support::download::Limits& limits = kAuthlibInjectorDownloadLimits);

// base/javaagent/authlib-injector-1.2.5-alpha-1.jar when anything exists there.
std::optional<std::filesystem::path> find_authlib_injector_jar(
    const std::filesystem::path& game_base_directory);

// Deletes the jars of other authlib-injector versions from the agent folder; a missing
// folder is no failure. Fails with "failed to read {}" or "failed to remove stale {}".
support::Status cleanup_stale_authlib_injectors(const std::filesystem::path& agent_dir);

}  // namespace services::launcher
