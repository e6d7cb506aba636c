#pragma once
// A deterministic assembly for install tests: an assembly manifest, a game manifest, a
// release-shaped version metadata, an asset index and every file they name, all
// generated from one seed. The file bytes never change, so tests know every SHA-256 and
// size in advance; the JSON documents carry the server's address in their URLs and are
// built per base URL ("http://127.0.0.1:PORT").
//
// A profile that installs it: name kAssemblyName, manifestUrl base + kAssemblyManifestPath,
// buildUrl base + kBuildPath, loader kLoader, minecraftVersion kVersionId.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fake_network::fixture {

using Json = nlohmann::json;

inline constexpr std::uint64_t kSeed = 0x7461726e76656c01ULL;
inline constexpr const char* kAssemblyName = "Fixture Assembly";
inline constexpr const char* kLoader = "forge";
inline constexpr const char* kVersionId = "1.20.1";
inline constexpr const char* kAssetIndexId = "5";

// Every route of the fixture lies below kBuildPath.
inline constexpr const char* kBuildPath = "/builds/fixture";
inline constexpr const char* kAssemblyManifestPath = "/builds/fixture/assembly/manifest.json";
inline constexpr const char* kGameManifestPath = "/builds/fixture/game/manifest.tvl";
inline constexpr const char* kVersionMetadataPath =
    "/builds/fixture/versions/forge-1.20.1/forge-1.20.1.json";
inline constexpr const char* kAssetIndexPath = "/builds/fixture/assets/indexes/5.json";

// `size` bytes of a SHA-256 counter stream keyed by the seed and the label.
std::string generated_bytes(std::string_view label, std::size_t size);
std::string sha256_hex(std::string_view data);

// One downloadable file.
struct Blob {
  std::string route;  // the path it is served under
  std::string body;
  std::string sha256;  // lower-case hex of body
  std::uint64_t size() const { return body.size(); }
};

// Where an install puts a file, and the file.
struct PlacedFile {
  std::string relative_path;  // under the data or the game directory
  Blob blob;
};

class ManifestFixture {
 public:
  ManifestFixture();

  // The body served for a route below kBuildPath, or none (a 404).
  std::optional<std::string> body_for(std::string_view route, const std::string& base_url) const;

  Json assembly_manifest(const std::string& base_url) const;
  Json game_manifest(const std::string& base_url) const;
  Json version_metadata(const std::string& base_url) const;
  Json asset_index() const;

  // The files a full install puts into the assembly data directory (the assembly
  // manifest's files for this platform, then everything the version metadata names) and
  // into the game directory (the game manifest's files), keyed by relative path. The
  // version metadata and the asset index are included with their served bytes.
  std::map<std::string, PlacedFile> data_directory_files(const std::string& base_url) const;
  std::map<std::string, PlacedFile> game_directory_files() const;

  // Files listed by the manifests or the metadata but meant for another platform.
  const std::map<std::string, PlacedFile>& other_platform_files() const { return other_platform_; }

 private:
  std::map<std::string, PlacedFile> assembly_files_;  // this platform's, fixed bytes
  std::map<std::string, PlacedFile> other_platform_;
  std::map<std::string, PlacedFile> client_;        // client jar and logging config
  std::map<std::string, PlacedFile> libraries_;     // by installed path
  std::map<std::string, PlacedFile> assets_;        // asset objects by installed path
  std::map<std::string, std::string> asset_names_;  // asset name -> installed path
  std::map<std::string, PlacedFile> game_files_;
  std::map<std::string, Blob> blobs_;  // by route
};

const ManifestFixture& manifest_fixture();

}  // namespace fake_network::fixture
