/*
 * Tests the manifest helpers without a network. They cover library coordinate paths, platform
 * filtering, appending file entries with trimming and de-duplication, picking the version metadata
 * URL, deriving the asset object base and entries, install-relative paths, file digests, and
 * expanding version metadata with an injected JsonFetcher. server() and list() build inputs, and
 * fixture() reads JSON from the assembly fixtures directory. Tests touching asset URLs first unset
 * ASSET_OBJECTS_BASE_URL, because that variable overrides the base derived from the index URL.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "helpers/assembly_test_util.hpp"
#include "services/launcher/manifest.hpp"
#include "support/sha256.hpp"

namespace {

using namespace services::launcher::manifest;
using test_helpers::assembly::fixtures_dir;
using test_helpers::assembly::read_file;
using test_helpers::assembly::TempDir;
using test_helpers::assembly::write_file;

// Only the name is always set; each omitted argument leaves that profile field empty.
models::ServerProfile server(std::optional<std::string> loader = std::nullopt,
                             std::optional<std::string> version = std::nullopt,
                             std::optional<std::string> build_url = std::nullopt) {
  models::ServerProfile p;
  p.name = "Test";
  p.loader = std::move(loader);
  p.minecraft_version = std::move(version);
  p.build_url = std::move(build_url);
  return p;
}

// The text must be valid JSON, because parsing throws otherwise.
FileList list(const char* text) {
  return Json::parse(text).get<FileList>();
}

// A coordinate is group, artifact, version, then an optional classifier and extension. Dots in the
// group become slashes, a non-empty classifier follows a dash, the extension defaults to jar, and
// parts after the fifth are ignored. Fewer than three parts gives nullopt, and spaces are kept as
// they are. For example, "::" has three empty parts, giving "" "/" "" "/" "" "/" "" "-" "" ".jar",
// which is "///-.jar".
TEST(MavenPath, Coordinates) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  for (const Case& c : {
           Case{"org.lwjgl:lwjgl:3.3.1:natives-macos",
                "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar"},
           Case{"g:a:1.0:natives:zip", "g/a/1.0/a-1.0-natives.zip"},
           Case{"g:a:1.0:", "g/a/1.0/a-1.0.jar"},
           Case{"g:a:1.0::pom", "g/a/1.0/a-1.0.pom"},
           Case{"g:a:1.0:c:e:ignored:more", "g/a/1.0/a-1.0-c.e"},
           Case{"net.fabricmc:fabric-loader:0.14.21",
                "net/fabricmc/fabric-loader/0.14.21/fabric-loader-0.14.21.jar"},
           Case{"::", "///-.jar"},
           Case{" g :a:1", " g /a/1/a-1.jar"},
           Case{"a:b", std::nullopt},
           Case{"", std::nullopt},
       }) {
    EXPECT_EQ(maven_library_relative_path(c.in), c.out) << c.in;
  }
}

// The expectations fit a host that needs macOS x86-64 natives. Tokens compare without regard to
// case ("OSX", "DARWIN-AMD64") and only as whole tokens: "arm.jar" and "armv.jar" are dropped
// while "armor.jar" and "arm_v7.jar" are kept. A path naming no platform, even an empty one, is
// kept.
TEST(PlatformFilter, Tokens) {
  struct Case {
    const char* path;
    bool needed;
  };
  for (const Case& c : {
           Case{"libraries/lwjgl-3.3.1-natives-macos.jar", true},
           Case{"libraries/lwjgl-3.3.1-natives-macos-arm64.jar", false},
           Case{"libraries/lwjgl-3.3.1-natives-windows.jar", false},
           Case{"libraries/lwjgl-3.3.1-natives-linux.jar", false},
           Case{"foo-x86-64.jar", true},
           Case{"foo-x86.jar", false},
           Case{"foo-armv7.jar", false},
           Case{"foo-arm-64.jar", false},
           Case{"foo-aarch_64.jar", false},
           Case{"foo-windows-x64.jar", false},
           Case{"linux_x64/lib.so", true},
           Case{"natives/OSX/Win32/x.dylib", true},
           Case{"natives-osx-x86_64-arm64.jar", true},
           Case{"DARWIN-AMD64.zip", true},
           Case{"mods/winged.jar", true},
           Case{"mods/arm.jar", false},
           Case{"mods/armor.jar", true},
           Case{"mods/armv.jar", false},
           Case{"mods/arm_v7.jar", true},
           Case{"config/i686.txt", false},
           Case{"plain/file.txt", true},
           Case{"", true},
       }) {
    EXPECT_EQ(is_platform_specific_file_needed(c.path), c.needed) << c.path;
  }
}

// Only non-objects and entries whose text path names another platform are removed. Entries with no
// path, a numeric path or a blank path pass through. The kept path with spaces is returned
// untrimmed, and order is preserved.
TEST(PlatformFilter, KeepsEntriesMeantForThisPlatform) {
  const FileList in = list(R"([
      {"path":"a-natives-windows.jar","url":"u1"},
      {"path":" a-natives-macos.jar ","url":"u2"},
      "not an object",
      {"url":"no path"},
      {"path":7},
      {"path":"  "},
      {"path":"b-linux.so"}
  ])");
  EXPECT_EQ(filter_files_for_current_platform(in),
            list(R"([{"path":" a-natives-macos.jar ","url":"u2"},{"url":"no path"},{"path":7},
                     {"path":"  "}])"));
}

// Path, URL and digest are trimmed, and the digest is lowercased. A blank path or URL, or a path
// already seen, is skipped, so the first "a.jar" wins over the second. A blank digest is omitted,
// and a size is kept only when positive, so 0 and -4 disappear. seen records accepted paths only,
// which is why "b.jar" is absent.
TEST(FileEntries, AppendFileTrimsAndDeduplicates) {
  FileList files;
  SeenPaths seen;
  append_file(files, seen, " a.jar ", " https://x/a ", " AB12 ", 5);
  append_file(files, seen, "a.jar", "https://y/a", std::nullopt, 7);
  append_file(files, seen, "b.jar", "   ", std::nullopt, 7);
  append_file(files, seen, "  ", "https://x/c", std::nullopt, 7);
  append_file(files, seen, "c.jar", "https://x/c", "  ", 0);
  append_file(files, seen, "d.jar", "https://x/d", std::nullopt, -4);
  EXPECT_EQ(files, list(R"([{"path":"a.jar","url":"https://x/a","sha256":"ab12","size":5},
                           {"path":"c.jar","url":"https://x/c"},
                           {"path":"d.jar","url":"https://x/d"}])"));
  EXPECT_EQ(seen, (SeenPaths{"a.jar", "c.jar", "d.jar"}));
}

// A loader-prefixed entry wins when the trimmed, case-insensitive loader matches and the version
// matches or is unset. Otherwise the plain version entry is used, even when its version differs,
// as with "1.19". The URL comes back trimmed.
TEST(VersionMetadataUrl, PrefersLoaderAndVersion) {
  const FileList files = list(R"([
      {"path":"b/versions/1.20.1/1.20.1.json","url":" https://x/vanilla.json "},
      {"path":"b/versions/forge-1.20.1/forge-1.20.1.json","url":"https://x/forge.json"}])");
  EXPECT_EQ(version_metadata_url(files, server(" Forge ", "1.20.1")), "https://x/forge.json");
  EXPECT_EQ(version_metadata_url(files, server("fabric", "1.20.1")), "https://x/vanilla.json");
  EXPECT_EQ(version_metadata_url(files, server("forge")), "https://x/forge.json");
  EXPECT_EQ(version_metadata_url(files, server()), "https://x/vanilla.json");
  EXPECT_EQ(version_metadata_url(files, server("forge", "1.19")), "https://x/vanilla.json");

  // No "/" before "versions": no candidate.
  EXPECT_EQ(
      version_metadata_url(list(R"([{"path":"versions/1.20.1/1.20.1.json","url":"u"}])"), server()),
      std::nullopt);
  // An element without a text path ends the walk, even after a candidate.
  EXPECT_EQ(version_metadata_url(list(R"([{"url":"u"},{"path":"b/versions/a.json","url":"u"}])"),
                                 server()),
            std::nullopt);
  // A non-text path after a candidate still ends the walk with nullopt rather than returning that
  // candidate.
  EXPECT_EQ(version_metadata_url(list(R"([{"path":"b/versions/a.json","url":"u"},{"path":5}])"),
                                 server()),
            std::nullopt);
  // A candidate without a text URL ends it; a blank URL is passed over.
  EXPECT_EQ(version_metadata_url(list(R"([{"path":"b/versions/a.json","url":7},
                                         {"path":"b/versions/b.json","url":"v"}])"),
                                 server()),
            std::nullopt);
  // The blank-URL candidate is passed over, the mods entry is ignored, and "/versions/" matches
  // after trimming and without regard to case, so "v" is chosen.
  EXPECT_EQ(version_metadata_url(list(R"([{"path":"b/versions/a.json","url":"  "},
                                         {"path":"x/mods/m.jar"},
                                         {"path":" B/VERSIONS/B.JSON ","url":"v"}])"),
                                 server()),
            "v");
}

// The base is the index URL cut at the first "/indexes/" with "objects" appended. Userinfo and a
// non-default port are kept, while the query, the fragment and https's port 443 are dropped.
// "Indexes" in another case, no "/indexes/" at all, or a URL without a scheme falls back to the
// default origin.
TEST(AssetObjects, BaseUrl) {
  ::unsetenv("ASSET_OBJECTS_BASE_URL");
  struct Case {
    const char* index;
    const char* base;
  };
  for (const Case& c : {
           Case{"https://h.test/mirror/assets/indexes/17.json",
                "https://h.test/mirror/assets/objects"},
           Case{"https://user:pw@h.test:8443/a/indexes/b/indexes/17.json?x=1#frag",
                "https://user:pw@h.test:8443/a/objects"},
           Case{"http://127.0.0.1:9/indexes/5.json", "http://127.0.0.1:9/objects"},
           Case{"https://h.test:443/m/indexes/5.json", "https://h.test/m/objects"},
           Case{"https://h.test/mirror/Indexes/17.json", kDefaultAssetObjectsOrigin},
           Case{"https://h.test/17.json", kDefaultAssetObjectsOrigin},
           Case{"not a url", kDefaultAssetObjectsOrigin},
           Case{"/indexes/5.json", kDefaultAssetObjectsOrigin},
       }) {
    EXPECT_EQ(asset_objects_base_url(c.index), c.base) << c.index;
  }
  ::setenv("ASSET_OBJECTS_BASE_URL", " http://127.0.0.1:8080/objects// ", 1);
  EXPECT_EQ(asset_objects_base_url("https://h.test/17.json"), "http://127.0.0.1:8080/objects");
  ::unsetenv("ASSET_OBJECTS_BASE_URL");
}

// Objects are walked in key order, a to z. "a" therefore claims hash ccdd with size 9 after
// trimming, and "b" is a duplicate. aabb was already listed, so "z" adds nothing. "xé" is absent,
// while "éx" gets the two-byte prefix "é". Sizes of 2^63, which exceed int64, and missing sizes
// are both omitted.
TEST(AssetObjects, OneEntryPerHash) {
  FileList files = list(R"([{"path":"assets/objects/aa/aabb","url":"pre"}])");
  append_asset_objects_from_index(files, "https://h.test/assets/indexes/1.json", Json::parse(R"({
      "objects": {
        "z": {"hash":"aabb","size":1},
        "b": {"hash":"ccdd","size":4},
        "a": {"hash":" ccdd ","size":9},
        "c": {"hash":"\u00e9x","size":1},
        "d": {"hash":"x\u00e9","size":1},
        "e": {"hash":"eeff","size":9223372036854775808},
        "f": {"hash":"0011"}
      }})"));
  EXPECT_EQ(files, list(R"([
      {"path":"assets/objects/aa/aabb","url":"pre"},
      {"path":"assets/objects/cc/ccdd","url":"https://h.test/assets/objects/cc/ccdd","size":9},
      {"path":"assets/objects/\u00e9/\u00e9x","url":"https://h.test/assets/objects/\u00e9/\u00e9x","size":1},
      {"path":"assets/objects/ee/eeff","url":"https://h.test/assets/objects/ee/eeff"},
      {"path":"assets/objects/00/0011","url":"https://h.test/assets/objects/00/0011"}])"));

  FileList none;
  // When "objects" is not an object, nothing is appended.
  append_asset_objects_from_index(none, "u", Json::parse(R"({"objects":[1]})"));
  EXPECT_TRUE(none.empty());
}

// After trimming spaces and leading slashes, the build URL's path is stripped only at a segment
// boundary. "builds/s10/x" and a path equal to the prefix stay whole, the percent-encoded prefix
// matches as written, and a build URL with no scheme or host strips nothing.
TEST(InstallPath, RelativeToBuildUrl) {
  struct Case {
    std::optional<std::string> build;
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           Case{"https://h.test/builds/s1/", "/builds/s1/mods/a.jar", "mods/a.jar"},
           Case{"https://h.test/builds/s1/", "mods/a.jar", "mods/a.jar"},
           Case{"https://h.test/builds/s1", " //builds/s1/x ", "x"},
           Case{"https://h.test/builds/s1", "builds/s1", "builds/s1"},
           Case{"https://h.test/builds/s1", "builds/s10/x", "builds/s10/x"},
           Case{"https://h.test/b%20s/", "b%20s/x", "x"},
           Case{"https://h.test/", "/a", "a"},
           Case{"builds/s1", "builds/s1/x", "builds/s1/x"},
           Case{std::nullopt, " /// ", ""},
       }) {
    EXPECT_EQ(relative_install_path(server(std::nullopt, std::nullopt, c.build), c.in), c.out)
        << c.in;
  }
}

// The digest must not depend on how a file is read in pieces. Open and read failures carry the OS
// error text and code.
TEST(FileDigest, HashesInPiecesAndCounts) {
  TempDir dir;
  write_file(dir.path() / "empty", "");
  auto empty = sha256_file_hex_and_size(dir.path() / "empty");
  ASSERT_TRUE(empty.ok());
  // This is the same zero-byte digest that the integration test's stability check fixes.
  EXPECT_EQ(empty->sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty->size, 0u);

  // Larger than one 64 KiB piece and not a multiple of it.
  std::string big(200000, '\0');
  // A varying byte pattern makes a skipped or reordered piece change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  write_file(dir.path() / "big", big);
  auto digest = sha256_file_hex_and_size(dir.path() / "big");
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(digest->sha256, support::sha256_hex(big));
  EXPECT_EQ(digest->size, big.size());

  // Splitting at byte 3 shows that update calls concatenate, matching both the whole-string hash
  // and the file hash.
  support::Sha256 pieces;
  pieces.update(std::string_view(big).substr(0, 3));
  pieces.update(std::string_view(big).substr(3));
  EXPECT_EQ(pieces.finish_hex(), digest->sha256);
  EXPECT_EQ(support::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  auto missing = sha256_file_hex_and_size(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().chain(), "failed to open " + (dir.path() / "missing").string() +
                                         ": No such file or directory (os error 2)");
  auto directory = sha256_file_hex_and_size(dir.path());
  ASSERT_FALSE(directory.ok());
  // For a directory, the expected chain has no "failed to open" prefix.
  EXPECT_EQ(directory.error().chain(), "Is a directory (os error 21)");
}

Json fixture(const char* name) {
  return Json::parse(read_file(fixtures_dir() / "assembly" / name));
}

// Expansion appends the client jar, the logging config, the asset objects and then the libraries,
// after the existing entries. The asset index is fetched once, from the URL in the metadata rather
// than the pinned list URL, and is not re-added because it is already listed. The objects base
// comes from the fetched URL with its query removed. Asset object sizes of 0 and -3 are kept,
// unlike in append_file.
TEST(VersionExpansion, ReleaseShapedMetadataGivesTheExpectedFiles) {
  ::unsetenv("ASSET_OBJECTS_BASE_URL");
  FileList files = list(R"([
      {"path":"versions/1.20.1/1.20.1.json","url":"https://files.example.test/versions/1.20.1/1.20.1.json"},
      {"path":"assets/indexes/5.json","url":"https://files.example.test/pinned/5.json"}])");
  int fetches = 0;
  const JsonFetcher fetch = [&](const std::string& url) -> support::Result<Json> {
    ++fetches;
    EXPECT_EQ(url, "https://files.example.test/mirror/assets/indexes/5.json?token=abc");
    return fixture("asset-index-5.json");
  };
  ASSERT_TRUE(append_version_metadata_files(files, fixture("version-1.20.1.json"), fetch).ok());
  EXPECT_EQ(fetches, 1);

  const std::string objects = "https://files.example.test/mirror/assets/objects";
  const FileList expected = list(R"([
      {"path":"versions/1.20.1/1.20.1.json","url":"https://files.example.test/versions/1.20.1/1.20.1.json"},
      {"path":"assets/indexes/5.json","url":"https://files.example.test/pinned/5.json"},
      {"path":"versions/1.20.1/client.jar","url":"https://files.example.test/versions/1.20.1/client.jar",
       "sha256":"6d3b9e2a0f4c8e1b7a5d9c3e2f1a0b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a","size":23028853},
      {"path":"assets/log_configs/client-1.12.xml","url":"https://files.example.test/log_configs/client-1.12.xml","size":888},
      {"path":"assets/objects/ff/ff00112233445566778899aabbccddeeff001122",
       "url":"https://files.example.test/mirror/assets/objects/ff/ff00112233445566778899aabbccddeeff001122","size":0},
      {"path":"assets/objects/ee/ee00112233445566778899aabbccddeeff001122",
       "url":"https://files.example.test/mirror/assets/objects/ee/ee00112233445566778899aabbccddeeff001122","size":-3},
      {"path":"assets/objects/0a/0ab1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d",
       "url":"https://files.example.test/mirror/assets/objects/0a/0ab1c2d3e4f5061728394a5b6c7d8e9f0a1b2c3d","size":10},
      {"path":"assets/objects/dd/dd00112233445566778899aabbccddeeff001122",
       "url":"https://files.example.test/mirror/assets/objects/dd/dd00112233445566778899aabbccddeeff001122"},
      {"path":"libraries/com/mojang/logging/1.1.1/logging-1.1.1.jar",
       "url":"https://libraries.example.test/com/mojang/logging/1.1.1/logging-1.1.1.jar",
       "sha256":"aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11aa11","size":15343},
      {"path":"libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
       "url":"https://libraries.example.test/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
       "sha256":"bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22bb22","size":41264},
      {"path":"libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
       "url":"https://libraries.example.test/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar","size":724243},
      {"path":"libraries/net/fabricmc/sponge-mixin/0.12.5+mixin.0.8.5/sponge-mixin-0.12.5+mixin.0.8.5.jar",
       "url":"https://maven.example.test/net/fabricmc/sponge-mixin/0.12.5+mixin.0.8.5/sponge-mixin-0.12.5+mixin.0.8.5.jar",
       "sha256":"cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33cc33","size":1451874},
      {"path":"libraries/org/ow2/asm/asm/9.5/asm-9.5.jar",
       "url":"https://maven.example.test/repo/org/ow2/asm/asm/9.5/asm-9.5.jar"}])");
  ASSERT_EQ(files.size(), expected.size()) << Json(files).dump(2);
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i], expected[i]) << i;
}

// Non-object metadata is rejected. Without "id" no client jar is added, and the log id is trimmed
// while its non-text digest is dropped. A blank asset index URL triggers no fetch, and non-array
// libraries are ignored.
TEST(VersionExpansion, ShapesAndErrors) {
  const JsonFetcher unused = [](const std::string&) -> support::Result<Json> {
    ADD_FAILURE() << "no asset index expected";
    return Json();
  };
  FileList files;
  auto st = append_version_metadata_files(files, Json::array(), unused);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "version metadata is not an object");

  // Without "id" there is no client jar; the rest still comes.
  ASSERT_TRUE(append_version_metadata_files(files, Json::parse(R"({
      "downloads":{"client":{"url":"https://x/c.jar"}},
      "logging":{"client":{"file":{"id":" log.xml ","url":"https://x/log.xml","sha256":7}}},
      "assetIndex":{"id":"1","url":"  "},
      "libraries":{"not":"an array"}})"),
                                            unused)
                  .ok());
  EXPECT_EQ(files, list(R"([{"path":"assets/log_configs/log.xml","url":"https://x/log.xml"}])"));

  // An asset index failure ends the expansion with that error; earlier entries stay.
  FileList partial;
  const JsonFetcher failing = [](const std::string& url) -> support::Result<Json> {
    return support::Error("request failed for " + url + " with status 500 Internal Server Error");
  };
  // The client jar and index entries are appended before the fetch. The fetcher's error is
  // returned unchanged, and the libraries are never reached.
  st = append_version_metadata_files(partial, Json::parse(R"({
      "id":"1","downloads":{"client":{"url":"https://x/c.jar"}},
      "assetIndex":{"id":"1","url":"https://x/indexes/1.json"},
      "libraries":[{"name":"g:a:1","url":"https://m/"}]})"),
                                     failing);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "request failed for https://x/indexes/1.json with status 500 Internal Server Error");
  EXPECT_EQ(partial, list(R"([{"path":"versions/1/client.jar","url":"https://x/c.jar"},
                              {"path":"assets/indexes/1.json","url":"https://x/indexes/1.json"}])"));
}

}  // namespace
