/*
 * Builds the manifest's file list, a list of JSON objects with a trimmed "path" and "url" and an
 * optional lower-cased "sha256" and positive "size", from a game version's metadata, and filters
 * it by the tokens in each path. append_version_metadata_files adds the client jar, the logging
 * configuration, the asset index with every object it lists (read through the caller's fetcher),
 * and then the libraries. Paths are kept unique by a SeenPaths set rebuilt from the list, so the
 * first entry for a path wins. libcurl's URL parser derives the asset objects' base URL and strips
 * a build URL's path from install paths. sha256_file_hex_and_size hashes a local file.
 */
#include "services/launcher/manifest.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "config.hpp"
#include "support/json/access.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace services::launcher::manifest {

using support::Error;
using support::Result;
using support::Status;
using support::json::i64_member;
using support::json::member;
using support::json::string_member;

namespace {

// ------------------------------------------------------------------ JSON access

const Json* object_member(const Json& object, const char* key) {
  // Null both when the key is absent and when its value is not an object, so callers can chain
  // lookups without checking types.
  const Json* v = member(object, key);
  return v != nullptr && v->is_object() ? v : nullptr;
}

std::string trimmed_string(const Json& object, const char* key) {
  auto s = string_member(object, key);
  return s ? support::text::trim(*s) : std::string();
}

SeenPaths seen_paths_of(const FileList& files) {
  SeenPaths seen;
  for (const auto& e : files) {
    // Paths are trimmed the same way append_file trims them, so the set matches the keys it would
    // compare; blank paths are not recorded.
    std::string p = trimmed_string(e, "path");
    if (!p.empty()) seen.insert(std::move(p));
  }
  return seen;
}

// ------------------------------------------------------------------ URLs

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// An absolute URL of any scheme, or none.
Url parse_url(std::string_view text) {
  Url url(curl_url());
  if (!url) return nullptr;
  const std::string s(text);
  // CURLU_NON_SUPPORT_SCHEME lets schemes that curl itself cannot fetch parse too; a relative URL
  // fails here and gives none.
  if (curl_url_set(url.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

std::optional<std::string> url_part(const Url& url, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  // Strings from curl_url_get belong to curl and are copied before curl_free releases them.
  if (curl_url_get(url.get(), part, &out, flags) != CURLUE_OK || out == nullptr) {
    return std::nullopt;
  }
  std::string s(out);
  curl_free(out);
  return s;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// ------------------------------------------------------------------ platform tokens

std::vector<std::string> platform_tokens(std::string_view path) {
  const std::string lower = support::text::to_lower(path);
  std::vector<std::string> tokens;
  std::string current;
  // Any byte that is not an ASCII letter, digit or underscore splits tokens, non-ASCII bytes
  // included. "lwjgl-natives-macos.jar" gives lwjgl, natives, macos, jar, while "x86_64" stays one
  // token.
  for (const char ch : lower) {
    const auto c = static_cast<unsigned char>(ch);
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      current.push_back(ch);
    } else if (!current.empty()) {
      tokens.push_back(std::move(current));
      current.clear();
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace

void append_file(FileList& files, SeenPaths& seen, std::string_view path, std::string_view url,
                 const std::optional<std::string>& sha256, std::optional<std::int64_t> size) {
  std::string p = support::text::trim(path);
  std::string u = support::text::trim(url);
  // A duplicate path keeps the entry appended first; the new URL, digest and size are dropped.
  if (p.empty() || u.empty() || seen.count(p) > 0) return;
  Json entry = Json::object();
  entry["path"] = p;
  entry["url"] = u;
  if (sha256) {
    std::string digest = support::text::trim(*sha256);
    if (!digest.empty()) entry["sha256"] = support::text::to_lower(digest);
  }
  // A zero, negative or absent size leaves out "size" altogether.
  if (size && *size > 0) entry["size"] = *size;
  seen.insert(std::move(p));
  files.push_back(std::move(entry));
}

std::optional<std::string> version_metadata_url(const FileList& files,
                                                const models::ServerProfile& profile) {
  const std::string loader = support::text::trim_lower(profile.loader.value_or(""));
  const std::string version = support::text::trim_lower(profile.minecraft_version.value_or(""));
  std::optional<std::string> fallback;
  for (const auto& e : files) {
    // Any entry that is not an object with a string "path" ends the search with none, even after
    // an earlier candidate was found.
    const auto path = e.is_object() ? string_member(e, "path") : std::nullopt;
    if (!path) return std::nullopt;
    const std::string lower = support::text::trim_lower(*path);
    // Only a path containing "/versions/" with a leading slash and ending in ".json" is a
    // candidate, so "versions/x.json" at the very start does not qualify.
    if (lower.find("/versions/") == std::string::npos || !lower.ends_with(".json")) continue;
    const auto url = string_member(e, "url");
    // A candidate with no string "url" also ends the search with none, while a blank URL only
    // skips that entry.
    if (!url) return std::nullopt;
    std::string trimmed_url = support::text::trim(*url);
    if (trimmed_url.empty()) continue;
    // The first candidate whose lower-cased path contains the loader, and also the version when
    // one is set, wins outright; with loader "fabric" and version "1.20.1",
    // ".../versions/fabric-loader-1.20.1/x.json" matches. Otherwise the first candidate with a URL
    // is answered.
    if (!loader.empty() && lower.find(loader) != std::string::npos &&
        (version.empty() || lower.find(version) != std::string::npos)) {
      return trimmed_url;
    }
    if (!fallback) fallback = std::move(trimmed_url);
  }
  return fallback;
}

namespace {

// "downloads"."client": the game's own jar under versions/{id}.
void append_client_jar(FileList& files, SeenPaths& seen, const Json& metadata,
                       const std::string& id) {
  const Json* downloads = object_member(metadata, "downloads");
  if (downloads == nullptr) return;
  // Without a trimmed metadata "id" the jar's path cannot be formed, so no entry is added.
  if (const Json* client = object_member(*downloads, "client"); client && !id.empty()) {
    append_file(files, seen, fmt::format("versions/{}/client.jar", id),
                string_member(*client, "url").value_or(""), string_member(*client, "sha256"),
                i64_member(*client, "size"));
  }
}

// "logging"."client"."file": the logging configuration under assets/log_configs.
void append_logging_config(FileList& files, SeenPaths& seen, const Json& metadata) {
  const Json* logging = object_member(metadata, "logging");
  const Json* client = logging ? object_member(*logging, "client") : nullptr;
  const Json* file = client ? object_member(*client, "file") : nullptr;
  if (file == nullptr) return;
  const std::string log_id = trimmed_string(*file, "id");
  // The file's "id" names the file under assets/log_configs; a blank one adds nothing.
  if (log_id.empty()) return;
  append_file(files, seen, fmt::format("assets/log_configs/{}", log_id),
              string_member(*file, "url").value_or(""), string_member(*file, "sha256"),
              i64_member(*file, "size"));
}

// "assetIndex": the index itself, then every object it lists (fetched).
Status append_asset_index(FileList& files, SeenPaths& seen, const Json& metadata,
                          const JsonFetcher& fetch_asset_index) {
  const Json* index = object_member(metadata, "assetIndex");
  if (index == nullptr) return {};
  const std::string index_id = trimmed_string(*index, "id");
  const std::string index_url = trimmed_string(*index, "url");
  if (index_id.empty() || index_url.empty()) return {};
  // The index entry is appended before the fetch, so when the fetch fails the error returns with
  // the index already in the list and no libraries appended.
  append_file(files, seen, fmt::format("assets/indexes/{}.json", index_id), index_url,
              string_member(*index, "sha256"), i64_member(*index, "size"));
  TRY_VOID(append_asset_object_files(files, index_url, fetch_asset_index));
  // Keep the libraries from repeating a path the asset objects took.
  seen = seen_paths_of(files);
  return {};
}

struct LibraryFile {
  std::string path;
  std::string url;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> size;
};

// A library's file: its "downloads"."artifact" when it has one, else the Maven path of
// its "name" below its "url"; none when neither gives a path.
std::optional<LibraryFile> library_file(const Json& library) {
  const Json* downloads = object_member(library, "downloads");
  if (const Json* artifact = downloads ? object_member(*downloads, "artifact") : nullptr) {
    const std::string artifact_path = trimmed_string(*artifact, "path");
    // An artifact without a path yields none, even when "name" and "url" could give a Maven path.
    if (artifact_path.empty()) return std::nullopt;
    return LibraryFile{"libraries/" + artifact_path, trimmed_string(*artifact, "url"),
                       string_member(*artifact, "sha256"), i64_member(*artifact, "size")};
  }
  const auto name = string_member(library, "name");
  const auto base = string_member(library, "url");
  if (!name || !base) return std::nullopt;
  const auto relative = maven_library_relative_path(support::text::trim(*name));
  if (!relative) return std::nullopt;
  const std::string trimmed_base = support::text::trim(*base);
  return LibraryFile{
      "libraries/" + *relative,
      fmt::format("{}{}{}", trimmed_base, trimmed_base.ends_with('/') ? "" : "/", *relative),
      string_member(library, "sha256"), i64_member(library, "size")};
}

void append_libraries(FileList& files, SeenPaths& seen, const Json& metadata) {
  const Json* libraries = member(metadata, "libraries");
  if (libraries == nullptr || !libraries->is_array()) return;
  for (const auto& library : *libraries) {
    if (!library.is_object()) continue;
    const auto file = library_file(library);
    // Libraries whose path names another platform or architecture are skipped, by the same rule
    // that filter_files_for_current_platform applies.
    if (!file || !is_platform_specific_file_needed(file->path)) continue;
    append_file(files, seen, file->path, file->url, file->sha256, file->size);
  }
}

}  // namespace

Status append_version_metadata_files(FileList& files, const Json& metadata,
                                     const JsonFetcher& fetch_asset_index) {
  // The check comes first, so a bad metadata value leaves the list untouched.
  if (!metadata.is_object()) return Error("version metadata is not an object");
  // The append order sets which entry wins a shared path: client jar, logging configuration, index
  // and objects, then libraries.
  SeenPaths seen = seen_paths_of(files);
  append_client_jar(files, seen, metadata, trimmed_string(metadata, "id"));
  append_logging_config(files, seen, metadata);
  TRY_VOID(append_asset_index(files, seen, metadata, fetch_asset_index));
  append_libraries(files, seen, metadata);
  return {};
}

void append_asset_objects_from_index(FileList& files, const std::string& index_url,
                                     const Json& index) {
  // The base is worked out once for the whole index; each object URL is base/prefix/hash.
  const std::string base = asset_objects_base_url(index_url);
  SeenPaths seen = seen_paths_of(files);
  const Json* objects = object_member(index, "objects");
  if (objects == nullptr) return;
  // A sorted JSON object walks its members in ascending key order.
  for (const auto& [name, value] : objects->items()) {
    (void)name;
    if (!value.is_object()) continue;
    const auto raw = string_member(value, "hash");
    if (!raw) continue;
    const std::string hash = support::text::trim(*raw);
    // Objects are filed under the first two bytes of their trimmed hash: "abcdef" goes to
    // assets/objects/ab/abcdef.
    if (hash.size() < 2) continue;
    // A third byte that is a UTF-8 continuation byte means the first two bytes would split a
    // character, so that object is skipped.
    if (hash.size() > 2 && (static_cast<unsigned char>(hash[2]) & 0xC0) == 0x80) continue;
    const std::string prefix = hash.substr(0, 2);
    std::string path = fmt::format("assets/objects/{}/{}", prefix, hash);
    if (seen.count(path) > 0) continue;
    Json entry = Json::object();
    entry["path"] = path;
    entry["url"] = fmt::format("{}/{}/{}", base, prefix, hash);
    // Unlike append_file, the size is copied as given, zero or negative included, and no "sha256"
    // is set from the hash.
    if (auto size = i64_member(value, "size")) entry["size"] = *size;
    seen.insert(std::move(path));
    files.push_back(std::move(entry));
  }
}

Status append_asset_object_files(FileList& files, const std::string& index_url,
                                 const JsonFetcher& fetch_asset_index) {
  // Any fetch error returns unchanged and nothing is appended.
  TRY(Json index, fetch_asset_index(index_url));
  append_asset_objects_from_index(files, index_url, index);
  return {};
}

namespace {

bool meant_for_current_platform(const Json& e) {
  // Non-object entries are dropped; an object whose path is absent or blank is kept.
  if (!e.is_object()) return false;
  if (const auto path = string_member(e, "path")) {
    const std::string trimmed = support::text::trim(*path);
    if (!trimmed.empty() && !is_platform_specific_file_needed(trimmed)) return false;
  }
  return true;
}

}  // namespace

FileList filter_files_for_current_platform(const FileList& files) {
  FileList out;
  for (const auto& e : files) {
    if (meant_for_current_platform(e)) out.push_back(e);
  }
  return out;
}

FileList filter_files_for_current_platform(FileList&& files) {
  FileList out;
  out.reserve(files.size());
  for (auto& e : files) {
    if (meant_for_current_platform(e)) out.push_back(std::move(e));
  }
  // The source is left empty rather than holding the moved-from entries.
  files = FileList();
  return out;
}

bool is_platform_specific_file_needed(std::string_view path) {
  const auto tokens = platform_tokens(path);
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (const auto& t : tokens) {
      for (const auto n : names) {
        if (t == n) return true;
      }
    }
    return false;
  };
  auto pair = [&](std::string_view first, std::string_view second) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i] == first && tokens[i + 1] == second) return true;
    }
    return false;
  };

  const bool windows = any({"win", "win32", "win64", "windows"});
  const bool macos = any({"osx", "darwin", "macos"});
  const bool linux_named = any({"linux"});
  // A path naming any OS is rejected unless one of its OS tokens is macOS: "natives-windows"
  // fails, while "natives-macos" and a path naming no OS pass.
  if ((windows || macos || linux_named) && !macos) return false;

  // "x86-64" splits into x86 and 64, so the adjacent pair is checked as well as whole tokens.
  const bool x86_64 = any({"x64", "amd64", "x86_64"}) || pair("x86", "64");
  const bool arm64 = any({"aarch_64", "aarch64", "arm64"}) || pair("arm", "64");
  const bool x86 = any({"i386", "i686", "x86"});
  bool arm32 = any({"arm"});
  for (const auto& t : tokens) {
    // Tokens such as "armv7" count as 32-bit ARM alongside the bare "arm".
    if (t.size() >= 4 && t.starts_with("armv")) arm32 = true;
  }
  // A path naming an architecture passes only when x86_64 is among them: "macos-arm64" fails,
  // "macos-x86_64" passes.
  if ((x86_64 || arm64 || x86 || arm32) && !x86_64) return false;
  return true;
}

std::optional<std::string> maven_library_relative_path(std::string_view coordinate) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = coordinate.find(':', start);
    if (colon == std::string_view::npos) {
      parts.push_back(coordinate.substr(start));
      break;
    }
    parts.push_back(coordinate.substr(start, colon - start));
    start = colon + 1;
  }
  // Needs group, artifact and version; parts after the fifth are ignored.
  if (parts.size() < 3) return std::nullopt;
  std::string group(parts[0]);
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  const std::string_view artifact = parts[1];
  const std::string_view version = parts[2];
  const std::string_view classifier = parts.size() > 3 ? parts[3] : std::string_view();
  const std::string_view extension = parts.size() > 4 ? parts[4] : std::string_view("jar");
  // "org.ow2.asm:asm:9.6" gives "org/ow2/asm/asm/9.6/asm-9.6.jar"; a fourth part adds
  // "-classifier" before the extension, and a fifth replaces "jar".
  std::string out = fmt::format("{}/{}/{}/{}-{}", group, artifact, version, artifact, version);
  if (!classifier.empty()) {
    out += '-';
    out += classifier;
  }
  out += '.';
  out += extension;
  return out;
}

std::string default_asset_objects_origin() {
  // The ASSET_OBJECTS_BASE_URL environment value overrides kDefaultAssetObjectsOrigin; trailing
  // slashes are removed either way so callers can append "/prefix/hash".
  return strip_trailing_slashes(
      config::env_string("ASSET_OBJECTS_BASE_URL", kDefaultAssetObjectsOrigin));
}

std::string asset_objects_base_url(std::string_view index_url) {
  Url url = parse_url(index_url);
  if (!url) return default_asset_objects_origin();
  const auto path = url_part(url, CURLUPART_PATH);
  if (!path || path->empty() || path->front() != '/') return default_asset_objects_origin();

  // The path's leading slash is dropped before splitting; empty segments from doubled slashes stay
  // in place.
  std::vector<std::string_view> segments;
  std::string_view rest = std::string_view(*path).substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::string prefix;
  bool found = false;
  for (const auto& segment : segments) {
    // Everything before the first "indexes" segment becomes the prefix and the rest of the path is
    // dropped: "/v1/indexes/17.json" gives "/v1/objects".
    if (segment == "indexes") {
      found = true;
      break;
    }
    if (!prefix.empty()) prefix += '/';
    prefix += segment;
  }
  // An index URL without an "indexes" segment falls back to the default origin.
  if (!found) return default_asset_objects_origin();

  // An index directly under the root puts the objects at "/objects", not "//objects".
  const std::string objects_path = prefix.empty() ? "/objects" : fmt::format("/{}/objects", prefix);
  // Query and fragment are cleared so that none of the index URL's parameters carry over to the
  // objects.
  if (curl_url_set(url.get(), CURLUPART_PATH, objects_path.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) {
    return default_asset_objects_origin();
  }
  // CURLU_NO_DEFAULT_PORT drops a port that equals the scheme's default.
  auto whole = url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!whole) return default_asset_objects_origin();
  return strip_trailing_slashes(std::move(*whole));
}

std::string relative_install_path(const models::ServerProfile& profile, std::string_view path) {
  std::string out = support::text::trim(path);
  const auto first = out.find_first_not_of('/');
  // A path made only of slashes becomes empty.
  out.erase(0, first == std::string::npos ? out.size() : first);
  if (!profile.build_url) return out;
  Url url = parse_url(*profile.build_url);
  if (!url) return out;
  auto build_path = url_part(url, CURLUPART_PATH);
  if (!build_path) return out;
  std::string_view prefix = *build_path;
  while (!prefix.empty() && prefix.front() == '/') prefix.remove_prefix(1);
  while (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  // The prefix is stripped only when a '/' follows it: "packs/main/mods/a.jar" becomes
  // "mods/a.jar", while "packs/mainx/a" and "packs/main" itself stay as they are.
  if (!prefix.empty() && out.size() > prefix.size() && out.starts_with(prefix) &&
      out[prefix.size()] == '/') {
    out.erase(0, prefix.size() + 1);
  }
  return out;
}

Result<FileDigest> sha256_file_hex_and_size(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return Error::from_errno(errno).context(fmt::format("failed to open {}", path.string()));
  }
  support::Sha256 hash;
  std::uint64_t total = 0;
  // The 64 KiB read buffer lives on the heap rather than on the blocking pool thread's stack.
  auto buffer = std::make_unique<std::array<char, 65536>>();
  for (;;) {
    const ssize_t n = ::read(fd, buffer->data(), buffer->size());
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      // A read error is returned as its errno, without the path that the open error carries.
      return Error::from_errno(err);
    }
    if (n == 0) break;
    hash.update(buffer->data(), static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  // The size counts the bytes actually read, which callers compare against the expected size and
  // tracked records.
  return FileDigest{hash.finish_hex(), total};
}

}  // namespace services::launcher::manifest
