/*
 * Builds one fixed set of downloadable files from seeded generated bytes and renders the JSON
 * documents that describe them for a given base URL. The constructor fills group maps keyed by
 * install path (this platform's assembly files, other-platform files, client, libraries, assets,
 * game files), then indexes every blob by its route in blobs_. The document methods read those
 * groups on each call, and body_for serves either a freshly built document or a stored blob body.
 * manifest_fixture hands out one shared, lazily built instance.
 */
#include "manifest_fixture.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <utility>

namespace fake_network::fixture {

namespace {

// Each byte becomes two lower-case digits, high nibble first, so 0xa5 yields "a5" and the result
// is twice size long.
std::string hex(const unsigned char* data, unsigned size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
  return out;
}

// size receives the digest length (32 for SHA-256, 20 for SHA-1), so only those bytes of the
// oversized buffer are encoded.
std::string digest_hex(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr);
  return hex(out.data(), size);
}

// rest must not start with a slash; "config/x" becomes "/builds/fixture/config/x".
std::string route(std::string_view rest) {
  return std::string(kBuildPath) + "/" + std::string(rest);
}

// The hash is taken from b.body after the move, not from the moved-from parameter.
Blob blob(std::string route_path, std::string body) {
  Blob b{std::move(route_path), std::move(body), {}};
  b.sha256 = sha256_hex(b.body);
  return b;
}

// The install path and the served route may differ, as for the maven loader installed under
// libraries/.
PlacedFile placed(std::string relative_path, std::string route_path, std::string body) {
  return PlacedFile{std::move(relative_path), blob(std::move(route_path), std::move(body))};
}

// A file entry of a manifest or of the version metadata: "url", "sha256", "size".
Json download(const std::string& base_url, const Blob& b) {
  // Routes start with '/', so base_url must have no trailing slash.
  return Json{{"url", base_url + b.route}, {"sha256", b.sha256}, {"size", b.size()}};
}

Json os_rule(const char* name) {
  return Json::array({Json{{"action", "allow"}, {"os", Json{{"name", name}}}}});
}

constexpr const char* kLogConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Configuration status=\"WARN\">\n"
    "  <Appenders><Console name=\"SysOut\" target=\"SYSTEM_OUT\"/></Appenders>\n"
    "  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root></Loggers>\n"
    "</Configuration>\n";

constexpr const char* kOptions = "lang:en_us\nrenderDistance:8\nguiScale:2\n";

// Library artifacts: coordinate, artifact path, size, OS rule (none: every system).
struct Library {
  const char* name;
  const char* path;
  std::size_t size;
  const char* os;
};
// Order matters: version_metadata lists libraries in this order, and its duplicate record reuses
// kLibraries[0].path.
constexpr Library kLibraries[] = {
    {"com.mojang:logging:1.1.1", "com/mojang/logging/1.1.1/logging-1.1.1.jar", 5000, nullptr},
    {"org.lwjgl:lwjgl:3.3.1", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", 6000, nullptr},
    {"org.lwjgl:lwjgl:3.3.1:natives-macos", "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
     2500, "osx"},
    {"org.lwjgl:lwjgl:3.3.1:natives-macos-arm64",
     "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos-arm64.jar", 2600, "osx"},
    {"org.lwjgl:lwjgl:3.3.1:natives-windows",
     "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-windows.jar", 2700, "windows"},
};
// Also the label for the loader's generated bytes.
constexpr const char* kMavenName = "net.minecraftforge:fmlloader:1.20.1-47.2.0";
constexpr const char* kMavenPath =
    "net/minecraftforge/fmlloader/1.20.1-47.2.0/fmlloader-1.20.1-47.2.0.jar";

// Asset names and their content labels; two names share one object.
constexpr std::pair<const char*, const char*> kAssets[] = {
    {"icons/icon_16x16.png", "icon"},
    {"minecraft/lang/en_us.json", "lang"},
    {"minecraft/sounds/ambient/cave/cave1.ogg", "cave"},
    {"minecraft/sounds/ambient/cave/cave1_alias.ogg", "cave"},
};

}  // namespace

std::string sha256_hex(std::string_view data) {
  return digest_hex(EVP_sha256(), data);
}

// Each 32-byte block is SHA-256 of the label, then kSeed and the block index as 8 bytes each.
// Blocks are appended until the length reaches size, so the same label and size always give the
// same bytes. Size 0 returns empty without hashing.
std::string generated_bytes(std::string_view label, std::size_t size) {
  std::string out;
  out.reserve(size + 32);
  for (std::uint64_t block = 0; out.size() < size; ++block) {
    std::string key(label);
    for (const std::uint64_t n : {kSeed, block}) {
      // Bytes go lowest first, so the key does not depend on host byte order.
      for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> d{};
    unsigned n = 0;
    EVP_Digest(key.data(), key.size(), d.data(), &n, EVP_sha256(), nullptr);
    out.append(reinterpret_cast<const char*>(d.data()), n);
  }
  // Trims the last block's overshoot: 1500 bytes needs 47 blocks (1504), cut to 1500.
  out.resize(size);
  return out;
}

ManifestFixture::ManifestFixture() {
  // emplace keeps the first file when two share a relative path.
  auto add = [](std::map<std::string, PlacedFile>& to, PlacedFile f) {
    to.emplace(f.relative_path, std::move(f));
  };
  add(assembly_files_, placed("config/fixture-launcher.cfg", route("config/fixture-launcher.cfg"),
                              generated_bytes("config", 512)));
  add(assembly_files_, placed("natives/macos/libfixture-natives-macos.dylib",
                              route("natives/macos/libfixture-natives-macos.dylib"),
                              generated_bytes("dylib", 1500)));
  add(other_platform_,
      placed("natives/windows/fixture-natives-windows.dll",
             route("natives/windows/fixture-natives-windows.dll"), generated_bytes("dll", 1400)));

  add(client_, placed("versions/1.20.1/client.jar", route("versions/1.20.1/client.jar"),
                      generated_bytes("client", 40000)));
  add(client_, placed("assets/log_configs/client-1.12.xml",
                      route("assets/log_configs/client-1.12.xml"), kLogConfig));

  for (const auto& lib : kLibraries) {
    const std::string installed = std::string("libraries/") + lib.path;
    PlacedFile f = placed(installed, route(installed), generated_bytes(lib.name, lib.size));
    const std::string_view path(lib.path);
    // Paths naming arm64 or windows go to other_platform_; the plain macos natives and
    // platform-neutral jars are installed here. For example, natives-macos-arm64 lands in
    // other_platform_.
    const bool needed = path.find("arm64") == std::string_view::npos &&
                        path.find("windows") == std::string_view::npos;
    add(needed ? libraries_ : other_platform_, std::move(f));
  }
  // Installed under libraries/ but served under maven/, matching the url base version_metadata
  // gives the loader.
  add(libraries_,
      placed(std::string("libraries/") + kMavenPath, route(std::string("maven/") + kMavenPath),
             generated_bytes(kMavenName, 3500)));

  for (const auto& [name, label] : kAssets) {
    // Every label here is 4 characters, so each asset body is 300 + 2800 = 3100 bytes.
    const std::string body = generated_bytes(label, 300 + 700 * std::string_view(label).size());
    const std::string hash = digest_hex(EVP_sha1(), body);
    // Objects are stored by SHA-1: the first two hex digits name the directory.
    const std::string installed = "assets/objects/" + hash.substr(0, 2) + "/" + hash;
    asset_names_.emplace(name, installed);
    // Both cave names produce identical bytes and the same installed path, so asset_names_ gets
    // two names but assets_ holds one file.
    if (assets_.count(installed) == 0) add(assets_, placed(installed, route(installed), body));
  }

  add(game_files_, placed("mods/fixture-mod-1.0.jar", route("game/mods/fixture-mod-1.0.jar"),
                          generated_bytes("mod", 7000)));
  add(game_files_, placed("config/fixture-common.toml", route("game/config/fixture-common.toml"),
                          generated_bytes("toml", 400)));
  add(game_files_, placed("options.txt", route("game/options.txt"), kOptions));

  // Built last, after every group is filled. Documents are not stored here; body_for builds them
  // per request.
  for (const auto* group :
       {&assembly_files_, &other_platform_, &client_, &libraries_, &assets_, &game_files_}) {
    for (const auto& [rel, f] : *group) blobs_.emplace(f.blob.route, f.blob);
  }
}

Json ManifestFixture::asset_index() const {
  Json objects = Json::object();
  for (const auto& [name, installed] : asset_names_) {
    const Blob& b = assets_.at(installed).blob;
    // The hash is the last path segment of the installed object path.
    const std::string hash = installed.substr(installed.rfind('/') + 1);
    objects[name] = Json{{"hash", hash}, {"size", b.size()}};
  }
  return Json{{"objects", objects}};
}

Json ManifestFixture::version_metadata(const std::string& base_url) const {
  // Dumped the same way body_for serves kAssetIndexPath, so the sha256 and size below match the
  // served bytes.
  const std::string index_body = asset_index().dump();
  Json libraries = Json::array();
  for (const auto& lib : kLibraries) {
    const std::string installed = std::string("libraries/") + lib.path;
    // The constructor puts each kLibraries entry into exactly one of these two maps, so the
    // iterator is never end.
    const auto it =
        libraries_.count(installed) ? libraries_.find(installed) : other_platform_.find(installed);
    Json artifact = download(base_url, it->second.blob);
    artifact["path"] = lib.path;
    Json entry{{"name", lib.name}, {"downloads", Json{{"artifact", artifact}}}};
    if (lib.os != nullptr) entry["rules"] = os_rule(lib.os);
    libraries.push_back(std::move(entry));
  }
  const Blob& loader = libraries_.at(std::string("libraries/") + kMavenPath).blob;
  // The loader entry carries a repository base url ending in "/" instead of a downloads block.
  libraries.push_back(Json{{"name", kMavenName},
                           {"url", base_url + route("maven/")},
                           {"sha256", loader.sha256},
                           {"size", loader.size()}});
  // A second record of a path already listed: the first one wins.
  libraries.push_back(Json{
      {"name", "com.mojang:logging:1.1.1"},
      {"downloads", Json{{"artifact", Json{{"path", kLibraries[0].path},
                                           {"url", base_url + route("duplicate/logging-1.1.1.jar")},
                                           {"size", 1}}}}}});

  Json client = download(base_url, client_.at("versions/1.20.1/client.jar").blob);
  // The client entry also carries a SHA-1 of the same body, alongside the sha256 from download.
  client["sha1"] = digest_hex(EVP_sha1(), client_.at("versions/1.20.1/client.jar").blob.body);
  Json log_file = download(base_url, client_.at("assets/log_configs/client-1.12.xml").blob);
  log_file["id"] = "client-1.12.xml";
  return Json{
      {"id", kVersionId},
      {"type", "release"},
      {"mainClass", "cpw.mods.bootstraplauncher.BootstrapLauncher"},
      {"minimumLauncherVersion", 21},
      {"releaseTime", "2023-06-12T13:25:51+00:00"},
      {"javaVersion", Json{{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
      {"arguments",
       Json{{"game", Json::array({"--username", "${auth_player_name}", "--version",
                                  "${version_name}", "--gameDir", "${game_directory}"})},
            {"jvm",
             Json::array(
                 {Json{{"rules", os_rule("osx")}, {"value", Json::array({"-XstartOnFirstThread"})}},
                  "-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})}}},
      {"downloads", Json{{"client", client}}},
      {"logging", Json{{"client", Json{{"argument", "-Dlog4j.configurationFile=${path}"},
                                       {"file", log_file},
                                       {"type", "log4j2-xml"}}}}},
      {"assetIndex", Json{{"id", kAssetIndexId},
                          {"url", base_url + kAssetIndexPath},
                          {"sha256", sha256_hex(index_body)},
                          {"size", index_body.size()},
                          {"totalSize", 0}}},
      {"assets", kAssetIndexId},
      {"libraries", libraries},
  };
}

Json ManifestFixture::assembly_manifest(const std::string& base_url) const {
  // kBuildPath without its leading slash, so entries read
  // "builds/fixture/config/fixture-launcher.cfg".
  const std::string prefix = std::string(kBuildPath).substr(1) + "/";
  Json files = Json::array();
  // The metadata entry's hash and size come from the same dump body_for serves for
  // kVersionMetadataPath.
  const std::string metadata = version_metadata(base_url).dump();
  files.push_back(Json{{"path", std::string(kVersionMetadataPath).substr(1)},
                       {"url", base_url + kVersionMetadataPath},
                       {"sha256", sha256_hex(metadata)},
                       {"size", metadata.size()}});
  for (const auto* group : {&assembly_files_, &other_platform_}) {
    for (const auto& [rel, f] : *group) {
      // Only routes under natives/ or config/ are listed. Other-platform files, such as the
      // Windows dll, are listed too.
      if (!f.blob.route.starts_with(route("natives/")) &&
          !f.blob.route.starts_with(route("config/")))
        continue;
      Json entry = download(base_url, f.blob);
      entry["path"] = prefix + rel;
      files.push_back(std::move(entry));
    }
  }
  return Json{{"version", "fixture-1"},
              {"payload", Json{{"files", files},
                               {"directory_policy",
                                Json{{"managed", Json::array({"libraries", "assets", "versions"})},
                                     {"cleanup", true}}}}}};
}

Json ManifestFixture::game_manifest(const std::string& base_url) const {
  Json files = Json::array();
  for (const auto& [rel, f] : game_files_) {
    Json entry = download(base_url, f.blob);
    // Paths get a "game/" prefix, matching the policy root "game".
    entry["path"] = "game/" + rel;
    files.push_back(std::move(entry));
  }
  return Json{{"version", 3},
              {"payload", Json{{"files", files},
                               {"directory_policy", Json{{"root", "game"},
                                                         {"managed", Json::array({"mods"})},
                                                         {"seed", Json::array({"options.txt"})},
                                                         {"cleanup", true}}}}}};
}

std::optional<std::string> ManifestFixture::body_for(std::string_view route_path,
                                                     const std::string& base_url) const {
  // Fixed document paths are checked before the blob map and rebuilt from base_url on every call.
  // An unknown route gives nullopt.
  if (route_path == kAssemblyManifestPath) return assembly_manifest(base_url).dump();
  if (route_path == kGameManifestPath) return game_manifest(base_url).dump();
  if (route_path == kVersionMetadataPath) return version_metadata(base_url).dump();
  if (route_path == kAssetIndexPath) return asset_index().dump();
  const auto it = blobs_.find(std::string(route_path));
  if (it == blobs_.end()) return std::nullopt;
  return it->second.body;
}

std::map<std::string, PlacedFile> ManifestFixture::data_directory_files(
    const std::string& base_url) const {
  std::map<std::string, PlacedFile> out;
  // other_platform_ is left out. insert keeps the first entry when groups share a key.
  for (const auto* group : {&assembly_files_, &client_, &libraries_, &assets_}) {
    out.insert(group->begin(), group->end());
  }
  // Drops kBuildPath and its slash, giving "versions/forge-1.20.1/forge-1.20.1.json".
  const std::string metadata_rel =
      std::string(kVersionMetadataPath).substr(std::string(kBuildPath).size() + 1);
  out.emplace(metadata_rel,
              placed(metadata_rel, kVersionMetadataPath, version_metadata(base_url).dump()));
  // Gives "assets/indexes/5.json", the served index route without kBuildPath.
  const std::string index_rel = std::string("assets/indexes/") + kAssetIndexId + ".json";
  out.emplace(index_rel, placed(index_rel, kAssetIndexPath, asset_index().dump()));
  return out;
}

std::map<std::string, PlacedFile> ManifestFixture::game_directory_files() const {
  // Returns a copy of the map.
  return game_files_;
}

const ManifestFixture& manifest_fixture() {
  // A function-local static is built once on the first call; C++11 makes that initialization
  // thread-safe. All callers then share it read-only.
  static const ManifestFixture fixture;
  return fixture;
}

}  // namespace fake_network::fixture
