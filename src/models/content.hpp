/*
 * Records exchanged with the page as JSON, each paired with a json_schema function whose unnamed
 * pointer parameter only selects the overload for that record type. Each schema maps JSON keys to
 * members and marks every key required, optional or trailing; most records also get a defaulted
 * operator== that compares member by member. LaunchRequest nests a ServerProfile together with
 * AuthSession and LauncherSettings from models/account.hpp, and OptionalMod nests a list of
 * OptionalModFile, so those records depend on the schemas of the types they contain.
 */
#pragma once
// Servers, news, optional mods, launch and Discord requests, progress reports.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/account.hpp"
#include "support/json/codec.hpp"

namespace models {

// One server of the network. The only record that also accepts snake_case keys;
// it is always written with the camelCase ones.
struct ServerProfile {
  // The only key the schema requires; every other member may be absent and then stays empty.
  std::string name;
  std::optional<std::string> server_name;
  std::optional<std::string> description;
  std::optional<std::string> loader;
  std::optional<std::string> minecraft_version;
  std::optional<std::string> version;
  std::optional<std::string> image_url;
  std::optional<std::int64_t> required_role_id;
  std::optional<std::string> manifest_url;
  std::optional<std::string> build_url;
  std::optional<std::string> online_host;
  // Held as text, not a number; the schema maps it to an optional string.
  std::optional<std::string> online_port;
  std::optional<bool> online;
  std::optional<std::uint32_t> players_online;
  std::optional<std::uint32_t> players_max;

  bool operator==(const ServerProfile&) const = default;
};

// Every two-word key also gets its snake_case spelling through with_alt, while the single-word
// keys (name, description, loader, version, online) have one spelling; the two player counts are
// marked trailing rather than optional.
constexpr auto json_schema(const ServerProfile*) {
  using namespace support::json;
  using S = ServerProfile;
  return record<S>("ServerProfile", required("name", &S::name),
                   optional("serverName", &S::server_name).with_alt("server_name"),
                   optional("description", &S::description), optional("loader", &S::loader),
                   optional("minecraftVersion", &S::minecraft_version).with_alt("minecraft_version"),
                   optional("version", &S::version),
                   optional("imageUrl", &S::image_url).with_alt("image_url"),
                   optional("requiredRoleId", &S::required_role_id).with_alt("required_role_id"),
                   optional("manifestUrl", &S::manifest_url).with_alt("manifest_url"),
                   optional("buildUrl", &S::build_url).with_alt("build_url"),
                   optional("onlineHost", &S::online_host).with_alt("online_host"),
                   optional("onlinePort", &S::online_port).with_alt("online_port"),
                   optional("online", &S::online),
                   trailing("playersOnline", &S::players_online).with_alt("players_online"),
                   trailing("playersMax", &S::players_max).with_alt("players_max"));
}

struct NewsItem {
  // Defaults to 0 so a value-initialised item has a defined id; the schema still requires the key
  // when decoding.
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::string> content;
  // An optional list keeps an absent "images" key apart from an empty list.
  std::optional<std::vector<std::string>> images;
  // Kept as the text found under "createdAt"; no date parsing happens here.
  std::optional<std::string> created_at;

  bool operator==(const NewsItem&) const = default;
};

constexpr auto json_schema(const NewsItem*) {
  using namespace support::json;
  using S = NewsItem;
  return record<S>("NewsItem", required("id", &S::id), required("title", &S::title),
                   optional("summary", &S::summary), optional("content", &S::content),
                   optional("images", &S::images), optional("createdAt", &S::created_at));
}

// Only "url" is required; mode, seed, installOnce and preserve repeat, per file, the members of
// the same names on OptionalMod.
struct OptionalModFile {
  std::optional<std::string> path;
  std::string url;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  std::optional<std::string> mode;
  std::optional<bool> seed;
  std::optional<bool> install_once;
  std::optional<bool> preserve;

  bool operator==(const OptionalModFile&) const = default;
};

constexpr auto json_schema(const OptionalModFile*) {
  using namespace support::json;
  using S = OptionalModFile;
  // The four per-file flags are marked trailing rather than optional.
  return record<S>("OptionalModFile", optional("path", &S::path), required("url", &S::url),
                   optional("sha256", &S::sha256), optional("size", &S::size),
                   trailing("mode", &S::mode), trailing("seed", &S::seed),
                   trailing("installOnce", &S::install_once), trailing("preserve", &S::preserve));
}

struct OptionalMod {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> category;
  std::optional<std::string> image_url;
  // As with NewsItem images, an absent "profiles" key is kept apart from an empty list.
  std::optional<std::vector<std::string>> profiles;
  // A required key, unlike most members here, so a mod without a "files" key does not decode.
  std::vector<OptionalModFile> files;
  std::optional<std::string> mode;
  std::optional<bool> seed;
  std::optional<bool> install_once;
  std::optional<bool> preserve;

  bool operator==(const OptionalMod&) const = default;
};

constexpr auto json_schema(const OptionalMod*) {
  using namespace support::json;
  using S = OptionalMod;
  return record<S>("OptionalMod", required("id", &S::id), required("title", &S::title),
                   optional("description", &S::description), optional("category", &S::category),
                   optional("imageUrl", &S::image_url), optional("profiles", &S::profiles),
                   required("files", &S::files), trailing("mode", &S::mode),
                   trailing("seed", &S::seed), trailing("installOnce", &S::install_once),
                   trailing("preserve", &S::preserve));
}

// The answer of get_optional_mods; only written.
struct OptionalModResponse {
  std::vector<OptionalMod> mods;
  std::vector<std::string> selected;
};

// Both keys are required, so each list is written even when empty.
constexpr auto json_schema(const OptionalModResponse*) {
  using namespace support::json;
  using S = OptionalModResponse;
  return record<S>("OptionalModResponse", required("mods", &S::mods),
                   required("selected", &S::selected));
}

// What the page sends to start the game; only read.
struct LaunchRequest {
  // All five keys are required by the schema below, so a request missing any one of them, settings
  // included, does not decode.
  ServerProfile profile;
  AuthSession session;
  std::string login;
  std::string password;
  LauncherSettings settings;
};

constexpr auto json_schema(const LaunchRequest*) {
  using namespace support::json;
  using S = LaunchRequest;
  return record<S>("LaunchRequest", required("profile", &S::profile),
                   required("session", &S::session), required("login", &S::login),
                   required("password", &S::password), required("settings", &S::settings));
}

// A Discord activity request; every present member replaces the configured value.
struct DiscordActivityPayload {
  std::optional<std::string> details;
  std::optional<std::string> state;
  // A signed 64-bit number read from "startTimestamp"; no unit conversion happens in this record.
  std::optional<std::int64_t> start_timestamp;
  std::optional<std::string> large_image_key;
  std::optional<std::string> large_image_text;
  std::optional<std::string> small_image_key;
  std::optional<std::string> small_image_text;

  bool operator==(const DiscordActivityPayload&) const = default;
};

constexpr auto json_schema(const DiscordActivityPayload*) {
  using namespace support::json;
  using S = DiscordActivityPayload;
  return record<S>("DiscordActivityPayload", optional("details", &S::details),
                   optional("state", &S::state), optional("startTimestamp", &S::start_timestamp),
                   optional("largeImageKey", &S::large_image_key),
                   optional("largeImageText", &S::large_image_text),
                   optional("smallImageKey", &S::small_image_key),
                   optional("smallImageText", &S::small_image_text));
}

// One progress report: stage "install", "ready", "launch" or "auth"; percent 0 to 100.
struct DownloadProgress {
  std::string stage;
  // The type allows values up to 255; nothing in this record or its schema keeps percent within 0
  // to 100.
  std::uint8_t percent = 0;
  std::optional<std::string> detail;
  // Carried as preformatted text, not a number.
  std::optional<std::string> speed;
  // Given where the record is sent (services::launcher::emit_progress), rising: the page
  // shows a record only when it is newer than the one on screen.
  std::optional<std::uint64_t> seq;

  bool operator==(const DownloadProgress&) const = default;
};

constexpr auto json_schema(const DownloadProgress*) {
  using namespace support::json;
  using S = DownloadProgress;
  // Only stage and percent are required, so a record without "seq" still decodes and leaves seq
  // empty.
  return record<S>("DownloadProgress", required("stage", &S::stage),
                   required("percent", &S::percent), optional("detail", &S::detail),
                   optional("speed", &S::speed), optional("seq", &S::seq));
}

}  // namespace models
