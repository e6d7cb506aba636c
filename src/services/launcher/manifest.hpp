#pragma once
// Manifest helpers: the file-entry builder, the choice of the version metadata, its
// expansion into client jar, logging configuration, asset index, asset objects and
// libraries, the platform filter (fixed to macOS on x86-64), Maven paths, install
// paths and the file digest.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/content.hpp"
#include "support/error.hpp"

namespace support::http {
class HttpClient;
}

namespace services::launcher::manifest {

using Json = nlohmann::json;
// File entries: objects with "path", "url" and, when known, "sha256" and "size".
using FileList = std::vector<Json>;
// Trimmed paths already in a list; the first entry for a path wins.
using SeenPaths = std::unordered_set<std::string>;
// Fetches one JSON document (the asset index) by its URL.
using JsonFetcher = std::function<support::Result<Json>(const std::string& url)>;

// The public origin of the game's asset objects, used unless ASSET_OBJECTS_BASE_URL is set.
inline constexpr const char* kDefaultAssetObjectsOrigin =
    "https://resources.download.minecraft.net";

// ------------------------------------------------------------------ fetch

inline constexpr int kFetchAttempts = 3;

// The limits of the retrying fetch. Tests shorten the attempt limit and record the
// pauses instead of waiting them out.
struct FetchOptions {
  // Covers one whole attempt: request, status, body and parsing.
  std::chrono::milliseconds attempt_timeout{18000};
  // The pause after attempt n is first_pause * 2^(n-1).
  std::chrono::milliseconds first_pause{400};
  // The largest document read: real asset indexes and manifests stay far below it.
  std::uint64_t max_body_bytes = 64ULL << 20;
  // Waits out a pause; none: the calling thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep{};
};

// GETs a JSON document without any cached copy, in up to three attempts with doubling
// pauses. With `optional`, a 404 answers "absent" at once. The caller sees only the
// last attempt's error.
support::Result<std::optional<Json>> fetch_json_with_retry(const support::http::HttpClient& client,
                                                           const std::string& url, bool optional,
                                                           const FetchOptions& options = {});

// The document, where a 404 is an error like any other status.
support::Result<Json> fetch_json_value(const support::http::HttpClient& client,
                                       const std::string& url, const FetchOptions& options = {});

// The document, or none when the server answers 404.
support::Result<std::optional<Json>> fetch_optional_json_value(
    const support::http::HttpClient& client, const std::string& url,
    const FetchOptions& options = {});

// A fetcher of the asset index through fetch_json_value.
JsonFetcher http_json_fetcher(const support::http::HttpClient& client, FetchOptions options = {});

// ------------------------------------------------------------------ file entries

// Appends at most one entry: nothing for a blank path or URL or a path already seen.
void append_file(FileList& files, SeenPaths& seen, std::string_view path, std::string_view url,
                 const std::optional<std::string>& sha256, std::optional<std::int64_t> size);

// The URL of the version metadata among the manifest's files, preferring the one whose
// path names the profile's loader and game version.
std::optional<std::string> version_metadata_url(const FileList& files,
                                                const models::ServerProfile& profile);

// Adds the files the version metadata names; `fetch_asset_index` gets the asset index.
support::Status append_version_metadata_files(FileList& files, const Json& metadata,
                                              const JsonFetcher& fetch_asset_index);

// The expansion with the asset index fetched over HTTP.
support::Status append_version_metadata_files(const support::http::HttpClient& client,
                                              FileList& files, const Json& metadata,
                                              const FetchOptions& options = {});

// Adds one entry per distinct object of an already fetched asset index.
void append_asset_objects_from_index(FileList& files, const std::string& index_url,
                                     const Json& index);

// Fetches the asset index and adds its objects.
support::Status append_asset_object_files(FileList& files, const std::string& index_url,
                                          const JsonFetcher& fetch_asset_index);

// Fetches the asset index over HTTP and adds its objects.
support::Status append_asset_object_files(const support::http::HttpClient& client, FileList& files,
                                          const std::string& index_url,
                                          const FetchOptions& options = {});

// The entries meant for this platform (macOS on x86-64), order kept; non-objects dropped.
FileList filter_files_for_current_platform(const FileList& files);
// The same, taking the kept entries over instead of copying them.
FileList filter_files_for_current_platform(FileList&& files);

// False when the path names another operating system without macOS, or another
// architecture without x86-64.
bool is_platform_specific_file_needed(std::string_view path);

// group:artifact:version[:classifier[:extension]] as a repository path.
std::optional<std::string> maven_library_relative_path(std::string_view coordinate);

// The objects base next to an index URL's "indexes" segment, else the default origin.
std::string asset_objects_base_url(std::string_view index_url);

// ASSET_OBJECTS_BASE_URL, else the public origin; no trailing "/".
std::string default_asset_objects_origin();

// The manifest path without leading "/" and without the path of the profile's build URL.
std::string relative_install_path(const models::ServerProfile& profile, std::string_view path);

struct FileDigest {
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
};

// Reads the file in 64 KiB pieces. Blocking. Fails with "failed to open {}" or the
// read error.
support::Result<FileDigest> sha256_file_hex_and_size(const std::filesystem::path& path);

}  // namespace services::launcher::manifest
