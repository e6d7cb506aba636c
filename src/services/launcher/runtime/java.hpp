#pragma once
// The Java program that starts the game: the user's own Java when ALLOW_EXTERNAL_JAVA=1
// and a Java path is set, otherwise a managed runtime under <game base>/runtime (Java 8
// up to game version 1.16.5, Java 21 after it), downloaded and unpacked when missing or
// damaged. Everything here is fixed to the target, macOS on x86-64: the download
// addresses, the bundle layout and the Mach-O check, so on any other system the managed
// runtime never passes the check.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/download.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace services::launcher::runtime {

inline constexpr const char* kAdoptiumApiOrigin = "https://api.adoptium.net";
// A download that moves no byte for this long fails.
inline constexpr std::chrono::seconds kJavaDownloadStallLimit{60};

// The bounds of the runtime download. A JDK archive is about 200 MiB, so a server that
// sends more is not sending a JDK, and one that falls silent or only trickles must not
// hold the launch (and its place) for ever. A slow link that keeps moving has no total
// time: 200 MiB at 100 KB/s takes more than half an hour, and that player needs Java too.
struct JavaDownloadLimits {
  std::uint64_t ceiling = 512ULL << 20;
  // Also how long another launcher providing the same runtime may show no sign of life
  // before a launch that waits for it gives up.
  std::chrono::milliseconds stall_limit{kJavaDownloadStallLimit};
  support::http::Request::LowSpeed low_speed = support::download::kDefaultLowSpeed;
};
// A Java that does not answer "-version" within this time is stopped and counts as
// giving no version, so it cannot hold up the launch.
inline constexpr std::chrono::seconds kJavaVersionProbeLimit{15};

// The program text: the user's Java (trimmed) when allowed, else the managed runtime's
// executable after making sure it is there. One launcher at a time provides a runtime
// folder (a lock file beside it, "<folder>.lock"): another launch waits for it, logging
// "waiting for another launcher to prepare the java runtime in {}", and then uses what it
// left when that is whole. Fails with the texts of ensure_java_runtime, "java runtime was
// downloaded but executable is missing in {}", or "the java runtime in {} is being
// prepared by another launcher that shows no progress" when the other launcher's lock
// file stays untouched for the stall limit.
support::Result<std::string> resolve_java_binary_for_version(
    const support::http::HttpClient& client, const std::filesystem::path& game_base_directory,
    const std::string& game_version, const std::string& configured_java_path,
    const JavaDownloadLimits& limits = {});

// Empties and recreates the runtime directory (the caller holds the folder, see above), downloads
// the archive (streamed to disk, its SHA-256 taken on the way) and unpacks it without its top
// folder into a folder beside ("jdk21.unpacking"), which takes the runtime directory's place
// only once the unpack is whole: the runtime directory never holds a part of a runtime, so a
// runtime that passes the check is whole. A failed unpack leaves the directory empty, and what
// a killed one left beside it goes at the next call. The address must be https (plain http only on
// loopback), and when JDK8_SHA256_MACOS_X64 or JDK21_SHA256_MACOS_X64 is set the archive must have
// that digest; both are checked before anything is unpacked. A failed download says why: "failed to
// download {}: {}" with the reason (stalled, too slow, too large, the connection's error), "failed
// to download {} status={}", or "failed to read {}: {}" when the body broke off.
support::Status ensure_java_runtime(const support::http::HttpClient& client,
                                    const std::filesystem::path& runtime_directory, bool modern,
                                    const JavaDownloadLimits& limits = {});

// JDK21_URL_MACOS_X64 / JDK8_URL_MACOS_X64 exactly as set, else Adoptium's macOS x64 JDK.
std::string resolve_java_runtime_url(bool modern);

// Trimmed; "java" when nothing remains.
std::string resolve_java_binary(std::string_view configured_java_path);

// True when the game version needs Java 21 (newer than 1.16.5, or not a version number).
bool is_modern_minecraft(std::string_view game_version);

// Contents/Home/bin/java when it exists, else bin/java when that exists, else the first.
std::filesystem::path resolve_runtime_java_binary_path(
    const std::filesystem::path& runtime_directory);

// True when the executable starts with a Mach-O signature (thin or universal).
bool runtime_installation_looks_valid(const std::filesystem::path& runtime_directory,
                                      const std::filesystem::path& java_executable);

// Runs "<program> -version" (at most `limit`) and reads the major version from what it
// prints; none when it cannot be started or tells none.
std::optional<std::string> detect_java_version(
    const std::string& program, std::chrono::milliseconds limit = kJavaVersionProbeLimit);

// The version in a "-version" text (standard error first, then standard output): the
// first quoted token's part before its first "." ("21.0.5" -> "21", "1.8.0_392" -> "1"),
// else the first token of ASCII digits.
std::optional<std::string> parse_java_version_output(std::string_view text);

}  // namespace services::launcher::runtime
