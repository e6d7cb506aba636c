// The launch pieces that read an installed assembly: the version file search and merge,
// the classpath candidates, the natives stamp, the managed runtime's executable, and
// the first-component rule of runtime archives.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "helpers/archive_builder.hpp"
#include "helpers/other_process_lock.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/runtime/archive.hpp"
#include "services/launcher/runtime/classpath.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/launcher/runtime/natives.hpp"
#include "services/launcher/runtime/version_json.hpp"
#include "support/http.hpp"

namespace {

namespace fs = std::filesystem;
using namespace services::launcher::runtime;
using namespace services::launcher::version;
using nlohmann::json;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;

// Builds a profile with a fixed name and the given loader and game version; every other field
// keeps its default, so each search case turns on those two values alone.
models::ServerProfile server(std::optional<std::string> loader, std::optional<std::string> mc) {
  models::ServerProfile p;
  p.name = "Test";
  p.loader = std::move(loader);
  p.minecraft_version = std::move(mc);
  return p;
}

// Writes versions/<name>/<name>.json for each name (an empty name list makes folders only).
void add_versions(const TempDir& dir, std::initializer_list<const char*> with_json,
                  std::initializer_list<const char*> folders_only = {}) {
  // Each listed name gets versions/<name>/<name>.json holding an empty JSON object, which is all
  // the search cases need.
  for (const char* name : with_json) {
    dir.write(fmt::format("versions/{0}/{0}.json", name), "{}");
  }
  // These names get a folder with no JSON in it, to show that a folder on its own is not chosen.
  for (const char* name : folders_only) fs::create_directories(dir / "versions" / name);
}

std::string found(const TempDir& dir, const models::ServerProfile& p) {
  auto path = find_version_json_path(dir.path(), p);
  return path ? fs::relative(*path, dir.path()).string() : "<none>";
}

TEST(VersionSearch, Table) {
  test_helpers::TempHome home;
  {
    TempDir d;
    add_versions(d, {"1.20.1", "1.20-aaa"});
    // With no loader, the folder named exactly after the game version wins over one that merely
    // starts with it; the spaces around " 1.20.1 " are trimmed first, and an empty loader string
    // counts as no loader.
    EXPECT_EQ(found(d, server(std::nullopt, "1.20.1")), "versions/1.20.1/1.20.1.json");
    EXPECT_EQ(found(d, server(std::nullopt, " 1.20.1 ")), "versions/1.20.1/1.20.1.json");
    EXPECT_EQ(found(d, server("", "1.20.1")), "versions/1.20.1/1.20.1.json");
  }
  {
    TempDir d;
    add_versions(d, {"1.20.1-custom"}, {"1.20.1"});
    // The exact folder "1.20.1" has no JSON, so the search moves on to "1.20.1-custom", whose name
    // also carries the game version.
    EXPECT_EQ(found(d, server(std::nullopt, "1.20.1")),
              "versions/1.20.1-custom/1.20.1-custom.json");
  }
  {
    TempDir d;
    add_versions(d, {"1.20.1", "1.20.1-forge-47.2.0", "1.20.1-neoforge-47.1.3"});
    // Of two folders whose names contain the loader, the one with it as a separate part is
    // returned; a loader that no folder names falls back to the exact game-version folder.
    EXPECT_EQ(found(d, server("forge", "1.20.1")),
              "versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json");
    EXPECT_EQ(found(d, server("vanilla", "1.20.1")), "versions/1.20.1/1.20.1.json");
  }
  {
    TempDir d;
    add_versions(d, {"1.20.1", "1.20.1-neoforge-47.1.3"});
    // The loader is trimmed and compared without regard to case, and a folder matches when its
    // name merely contains it: the only loader folder here holds the loader inside a longer word
    // and is still preferred over the plain version folder.
    EXPECT_EQ(found(d, server("Forge ", "1.20.1")),
              "versions/1.20.1-neoforge-47.1.3/1.20.1-neoforge-47.1.3.json");
  }
  {
    TempDir d;
    add_versions(d, {"Fabric-Loader-1.20.1", "a-other"});
    // The loader matches in any case and anywhere in the name, even with the game version at the
    // end rather than the start.
    EXPECT_EQ(found(d, server("fabric", "1.20.1")),
              "versions/Fabric-Loader-1.20.1/Fabric-Loader-1.20.1.json");
    // Upper-case sorts first; without a match the first folder with its JSON wins.
    EXPECT_EQ(found(d, server("quilt", std::nullopt)),
              "versions/Fabric-Loader-1.20.1/Fabric-Loader-1.20.1.json");
  }
  {
    TempDir d;
    // With no versions folder at all the search gives nothing rather than an error.
    EXPECT_EQ(found(d, server(std::nullopt, "1.20.1")), "<none>");
    add_versions(d, {}, {"empty"});
    // A folder without its JSON is not used as a fallback either.
    EXPECT_EQ(found(d, server(std::nullopt, "1.20.1")), "<none>");
  }
  {
    // A game version from the server list is downloaded data: it cannot name a file
    // outside the versions folder.
    TempDir d;
    d.write("outside/outside.json", "{}");
    d.write("versions/x/x.json", "{}");
    // The escaping name is ignored rather than failing the whole search, so the fallback still
    // returns the only folder with a JSON.
    EXPECT_EQ(found(d, server(std::nullopt, "../outside")), "versions/x/x.json");
  }
}

// The first document acts as the base and the second as the overlay: scalars such as mainClass
// take the overlay's value, objects merge key by key so assetIndex keeps the base's url, keys on
// one side only survive, and arrays inside objects are joined base first with duplicates kept, as
// the doubled "b" shows.
TEST(VersionMerge, MergeRules) {
  const json merged = merge_json_values(
      json::parse(R"({"libraries":["a","b"],"mainClass":"A","arguments":{"game":["x"],"jvm":["y"]},
                      "assetIndex":{"id":"1","url":"u"},"keep":1})"),
      json::parse(R"({"libraries":["b","c"],"mainClass":"B","arguments":{"game":["z"]},
                      "assetIndex":{"id":"2"},"inheritsFrom":"p"})"));
  EXPECT_EQ(merged, json::parse(R"({"libraries":["a","b","b","c"],"mainClass":"B",
                                    "arguments":{"game":["x","z"],"jvm":["y"]},
                                    "assetIndex":{"id":"2","url":"u"},"keep":1,"inheritsFrom":"p"})"));
  // When the two sides differ in type, the overlay replaces the base outright instead of merging.
  EXPECT_EQ(merge_json_values(json::parse(R"({"arguments":{"game":[]}})"),
                              json::parse(R"({"arguments":"text"})")),
            json::parse(R"({"arguments":"text"})"));
  // Two bare arrays at the top level are not joined: the second replaces the first, unlike the
  // library and argument arrays above.
  EXPECT_EQ(merge_json_values(json::parse("[1]"), json::parse("[2]")), json::parse("[2]"));
}

TEST(VersionMerge, InheritanceChain) {
  test_helpers::TempHome home;
  TempDir d;
  const auto load = [&](const std::string& id) {
    // Each load starts at depth 0 from the given version file, with the temporary folder as the
    // data directory in which parent ids are looked up.
    return load_merged_version_object(d / fmt::format("versions/{0}/{0}.json", id), d.path(), 0);
  };
  // child -> p1 -> ... -> p8 loads; p9 one step further does not.
  for (int i = 0; i <= 9; ++i) {
    const std::string id = i == 0 ? "child" : fmt::format("p{}", i);
    json v = {{"id", id}, {"libraries", {id}}};
    // Parent ids carry spaces around them, so they are trimmed before the parent's file is looked
    // for; the raw value stays in the merged result.
    if (i < 9) v["inheritsFrom"] = fmt::format(" p{} ", i + 1);
    d.write(fmt::format("versions/{0}/{0}.json", id), v.dump());
  }
  // From child the chain spans ten documents and is refused; from p1 it spans nine and loads, so
  // nine documents is the longest chain accepted from depth 0.
  EXPECT_FALSE(load("child").has_value());
  EXPECT_TRUE(load("p1").has_value());
  const auto p1 = load("p1");
  ASSERT_TRUE(p1);
  // Each parent serves as the base for its child, so the deepest ancestor's libraries come first
  // and p1's last.
  EXPECT_EQ((*p1)["libraries"], json::parse(R"(["p9","p8","p7","p6","p5","p4","p3","p2","p1"])"));
  // Scalars come from the loaded document itself, including its own inheritsFrom with the spaces
  // left in.
  EXPECT_EQ((*p1)["id"], "p1");
  EXPECT_EQ((*p1)["inheritsFrom"], " p2 ");

  d.write("versions/loop/loop.json", R"({"inheritsFrom":"loop"})");
  // A file that names itself as parent gives no result.
  EXPECT_FALSE(load("loop").has_value());
  d.write("versions/orphan/orphan.json", R"({"inheritsFrom":"missing","mainClass":"M"})");
  // A missing parent gives no result at all, rather than the child on its own.
  EXPECT_FALSE(load("orphan").has_value());
  d.write("versions/broken/broken.json", R"({"mainClass":)");
  // A file that does not parse gives no result, and neither does any child that inherits from it.
  EXPECT_FALSE(load("broken").has_value());
  d.write("versions/badparent/badparent.json", R"({"inheritsFrom":"broken"})");
  EXPECT_FALSE(load("badparent").has_value());
  // An empty, blank or non-string inheritsFrom, or a document that is not an object, ends the
  // chain: the document comes back exactly as written, the inheritsFrom key included.
  for (const char* own : {R"({"inheritsFrom":"","id":"a"})", R"({"inheritsFrom":"  "})",
                          R"({"inheritsFrom":5})", R"([1,2])"}) {
    d.write("versions/own/own.json", own);
    EXPECT_EQ(load("own"), json::parse(own)) << own;
  }
  // A parent id that leads out of the data directory gives no result.
  d.write("evil/evil.json", R"({"mainClass":"Evil"})");
  d.write("versions/escape/escape.json", R"({"inheritsFrom":"../../evil"})");
  EXPECT_FALSE(load("escape").has_value());
  d.write("versions/absolute/absolute.json", json{{"inheritsFrom", (d / "evil").string()}}.dump());
  EXPECT_FALSE(load("absolute").has_value());
  // Skipped parents are written to launcher.log under the temporary home, which is why this test
  // sets one up.
  EXPECT_NE(home.read_app_file("launcher.log").find("version json parent skipped"),
            std::string::npos);
}

// An object nested `levels` deep around 0: {"x":{"x":...0...}}.
std::string nested_object(int levels) {
  // Example: 2 levels gives {"x":{"x":0}}, two openings, the 0, then two closing braces.
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"x":)";
  text += '0';
  text.append(static_cast<std::size_t>(levels), '}');
  return text;
}

TEST(VersionMerge, DocumentsNestedTooDeepAreRefusedWithTheirPath) {
  test_helpers::TempHome home;
  TempDir d;
  const auto file = [&](const std::string& id) {
    return d / fmt::format("versions/{0}/{0}.json", id);
  };
  const auto write = [&](const std::string& id, const std::string& parent, int levels) {
    // Each file is an object holding id, mainClass and the nested value under "deep", so the
    // document is one level deeper than levels; a parent link is added only when a parent id is
    // given.
    std::string text = R"({"id":")" + id + R"(","mainClass":"M","deep":)" + nested_object(levels);
    if (!parent.empty()) text += R"(,"inheritsFrom":")" + parent + '"';
    d.write(fmt::format("versions/{0}/{0}.json", id), text + "}");
  };
  struct Case {
    int child_levels;
    int parent_levels;
    std::string refused;  // the file named in the error, or empty for a merged result
  };
  // The cases show that the child is checked before its parent when both are too deep, that 200
  // levels are refused while 100 and 120 merge, and that the error names whichever file failed.
  for (const Case& c : {
           // A few hundred kilobytes each: far deeper than any real version file.
           Case{30000, 30000, "child"},
           Case{10, 30000, "parent"},
           Case{30000, 10, "child"},
           Case{200, 10, "child"},
           Case{100, 120, ""},
       }) {
    write("child", "parent", c.child_levels);
    write("parent", "", c.parent_levels);
    // read_merged_version_object returns a result carrying an error chain, while
    // load_merged_version_object gives only the merged object or nothing; the two must agree in
    // every case.
    const auto merged = read_merged_version_object(file("child"), d.path(), 0);
    const auto loaded = load_merged_version_object(file("child"), d.path(), 0);
    if (c.refused.empty()) {
      ASSERT_TRUE(merged.ok()) << merged.error().chain();
      EXPECT_EQ((*merged)["id"], "child");
      EXPECT_EQ(loaded, *merged);
      continue;
    }
    ASSERT_FALSE(merged.ok()) << c.child_levels << "/" << c.parent_levels;
    EXPECT_FALSE(loaded.has_value());
    const std::string chain = merged.error().chain();
    // The error chain opens with the refused file's full path, then the parser's recursion-limit
    // message with its position.
    EXPECT_TRUE(chain.starts_with("failed to parse " + file(c.refused).string() +
                                  ": recursion limit exceeded at line 1 column "))
        << chain;
  }
}

TEST(Classpath, Candidates) {
  test_helpers::TempHome home;
  TempDir d;
  for (const char* lib :
       {"libraries/org/a/a/1/a-1.jar", "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
        "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar", "libraries/by-path.jar",
        "libraries/windows.jar", "libraries/feature.jar", "outside.jar",
        "versions/1.20.1-custom/client.jar", "versions/1.20.1-custom/1.20.1-custom.jar",
        "versions/1.20.1/1.20.1.jar", "versions/other/other.jar"}) {
    d.write(lib, "jar");
  }
  // Entries are read in order: a trimmed artifact path is taken under libraries; an artifact
  // without a path, empty downloads or a classifiers block falls back to the path built from the
  // name, where group dots become slashes, so org.a:a:1 gives org/a/a/1/a-1.jar, and a fourth name
  // part adds a suffix such as -natives-macos.
  const json version = json::parse(R"({
    "id": "1.20.1-custom",
    "jar": "other",
    "libraries": [
      {"name":"org.a:a:1","downloads":{"artifact":{"path":" by-path.jar ","url":"u"}}},
      {"name":"org.a:a:1","downloads":{"artifact":{}}},
      {"name":"org.a:a:1","downloads":{"artifact":{"url":"u"}}},
      {"name":"org.a:a:1","downloads":{"classifiers":{}}},
      {"name":"org.lwjgl:lwjgl:3.3.1:natives-macos"},
      {"name":"org.lwjgl:lwjgl:3.3.1","downloads":{}},
      {"downloads":{"artifact":{"path":"windows.jar"}},"rules":[{"action":"allow","os":{"name":"windows"}}]},
      {"downloads":{"artifact":{"path":"feature.jar"}},"rules":[{"action":"allow","features":{"is_demo_user":false}}]},
      {"downloads":{"artifact":{"path":"../outside.jar"}}},
      {"downloads":{"artifact":{"path":"/etc/passwd"}}},
      {"name":"..:..:1"},
      {"name":"org:..:..", "downloads":{"artifact":7}},
      {"name":"missing:missing:1"},
      {"name":7},
      "not an object"
    ]
  })");
  // Rules filter entries: the one allowed only on windows is left out in this run and the
  // demo-user feature set to false keeps the other; paths leaving libraries are logged and
  // dropped, names whose jar is absent drop out, and entries with a non-string name or that are
  // not objects are skipped.
  auto entries =
      collect_classpath_entries(d.path(), d / "versions/1.20.1-custom/1.20.1-custom.json", version);
  ASSERT_TRUE(entries.ok()) << entries.error().chain();
  std::vector<std::string> rel;
  for (const auto& e : *entries) rel.push_back(fs::relative(e, d.path()).string());
  // Three org.a:a:1 entries resolve to the same jar, yet it is listed once; after the libraries
  // come versions/<id>/client.jar, versions/<id>/<id>.jar and the jar named by "jar", while
  // versions/1.20.1/1.20.1.jar exists but is not picked up.
  EXPECT_EQ(rel, (std::vector<std::string>{
                     "libraries/by-path.jar", "libraries/org/a/a/1/a-1.jar",
                     "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos.jar",
                     "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", "libraries/feature.jar",
                     "versions/1.20.1-custom/client.jar",
                     "versions/1.20.1-custom/1.20.1-custom.jar", "versions/other/other.jar"}));
  const std::string log = home.read_app_file("launcher.log");
  EXPECT_NE(log.find("classpath library skipped: path \"../outside.jar\""), std::string::npos);
  EXPECT_NE(log.find("classpath library skipped: path \"/etc/passwd\""), std::string::npos);
  // The group ".." becomes "//" once its dots turn into slashes, giving ///../1/..-1.jar, which is
  // logged as skipped.
  EXPECT_NE(log.find("classpath library skipped: path \"///../1/..-1.jar\""), std::string::npos);
  // With a non-object artifact the name is used again, and artifact and version ".." yield
  // org/../../..-...jar, skipped as well.
  EXPECT_NE(log.find("classpath library skipped: path \"org/../../..-...jar\""), std::string::npos);

  // "jar" equal to "id" is listed once; a child without "jar" does not get its parent's jar.
  auto same = collect_classpath_entries(d.path(), d / "versions/1.20.1/1.20.1.json",
                                        json{{"id", "1.20.1"},
                                             {"jar", "1.20.1"},
                                             {"inheritsFrom", "x"},
                                             {"libraries", json::array()}});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(std::count_if(same->begin(), same->end(),
                          [](const std::string& s) { return s.ends_with("1.20.1/1.20.1.jar"); }),
            1);
}

TEST(Classpath, FallbackScan) {
  TempDir d;
  for (const char* f : {"libraries/a/x.jar", "libraries/a/y-natives-macos.jar", "libraries/a/z.JAR",
                        "libraries/b/readme.txt", "libraries/b/c/deep.jar"}) {
    d.write(f, "jar");
  }
  fs::create_directory_symlink(d / "libraries/b", d / "libraries/link-to-b");
  const json ten_missing = [] {
    json libs = json::array();
    for (int i = 0; i < 10; ++i) libs.push_back({{"name", fmt::format("g:missing{}:1", i)}});
    return json{{"libraries", libs}};
  }();
  // Both an empty version and one whose ten listed jars are all absent fall back to scanning
  // libraries: .jar files at any depth are taken, natives jars, the upper-case .JAR and other
  // files are not, and deep.jar appears once though the link offers a second route to it.
  for (const json& version : {json::object(), ten_missing}) {
    auto entries = collect_classpath_entries(d.path(), d / "versions/v/v.json", version);
    ASSERT_TRUE(entries.ok());
    std::vector<std::string> rel;
    for (const auto& e : *entries) rel.push_back(fs::relative(e, d / "libraries").string());
    // Sorted first, as the scan's order is not part of the expectation.
    std::sort(rel.begin(), rel.end());
    EXPECT_EQ(rel, (std::vector<std::string>{"a/x.jar", "b/c/deep.jar"}));
  }

  TempDir empty;
  // With no libraries folder the result is an empty list, not an error.
  auto none = collect_classpath_entries(empty.path(), empty / "versions/v/v.json", json::object());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  // Root can read a folder without permissions, so the failure case runs only for other users.
  if (::geteuid() != 0) {
    fs::permissions(d / "libraries/b/c", fs::perms::none);
    auto failed = collect_classpath_entries(d.path(), d / "versions/v/v.json", json::object());
    // One unreadable subfolder fails the whole collection, and the message names that folder.
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "failed to read " + (d / "libraries/b/c").string());
    // Permissions are restored so the temporary folder can be removed afterwards.
    fs::permissions(d / "libraries/b/c", fs::perms::owner_all);
  }
}

TEST(Archive, StripFirstComponent) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // The part before the first slash is dropped even when it is "." or empty, which is why
  // "./jdk-21/bin" keeps jdk-21; later empty and "." parts vanish, ".." passes through unchanged,
  // a trailing slash is ignored, and nothing left after the first part gives no result.
  for (const Case& c : {Case{"jdk-21/bin/java", "bin/java"}, Case{"jdk-21/", std::nullopt},
                        Case{"java", std::nullopt}, Case{"./jdk-21/bin", "jdk-21/bin"},
                        Case{"/jdk-21/bin", "jdk-21/bin"}, Case{"jdk//bin/./java", "bin/java"},
                        Case{"jdk/../evil", "../evil"}, Case{"", std::nullopt},
                        Case{"./", std::nullopt}, Case{"a/b/", "b"}}) {
    EXPECT_EQ(strip_first_component(c.in), c.out) << c.in;
  }
}

TEST(Natives, StampAndRefresh) {
  TempDir d;
  const fs::path libs = d / "libraries";
  const fs::path natives = d / "natives";
  // No libraries folder: an empty list, whose stamp is the digest of nothing.
  auto none = collect_native_archives(libs);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(*native_archive_stamp(*none),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Refresh is wanted while the natives folder is missing and while it has no stamp; once the
  // stamp is written it is not.
  EXPECT_TRUE(*should_refresh_natives(natives, *none));
  fs::create_directories(natives);
  EXPECT_TRUE(*should_refresh_natives(natives, *none));
  ASSERT_TRUE(write_natives_stamp(natives, *none).ok());
  EXPECT_FALSE(*should_refresh_natives(natives, *none));

  // Only names with -natives- and a lower-case .jar are collected, whatever platform they name;
  // the plain lwjgl jar and the .JAR one are not.
  for (const char* f :
       {"org/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
        "org/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar", "org/lwjgl/3.3.3/lwjgl-3.3.3.jar",
        "org/x/x-natives-macos.JAR", "a/b-natives-linux.jar"}) {
    d.write("libraries/" + std::string(f), "jar");
  }
  d.write("elsewhere/linked-natives-x.jar", "a longer jar");
  fs::create_symlink(d / "elsewhere/linked-natives-x.jar", libs / "z-natives-link.jar");
  fs::create_directory_symlink(d / "elsewhere", libs / "dir-link");
  auto archives = collect_native_archives(libs);
  ASSERT_TRUE(archives.ok());
  std::vector<std::string> rel;
  for (const auto& a : *archives) rel.push_back(a.lexically_relative(libs).string());
  // The list is sorted by path; a linked file is collected under the link's name, while the linked
  // directory is not entered, so its jar is not found a second time through it.
  EXPECT_EQ(rel, (std::vector<std::string>{
                     "a/b-natives-linux.jar", "org/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar",
                     "org/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", "z-natives-link.jar"}));
  EXPECT_TRUE(*should_refresh_natives(natives, *archives));
  ASSERT_TRUE(write_natives_stamp(natives, *archives).ok());
  const std::string stamp = read_file(natives / kNativesStampName);
  // The stamp file holds the 64-character digest and nothing else, the same value
  // native_archive_stamp gives.
  EXPECT_EQ(stamp.size(), 64u);
  EXPECT_EQ(stamp, *native_archive_stamp(*archives));
  EXPECT_FALSE(*should_refresh_natives(natives, *archives));

  // A line end after the stamp still matches; upper case does not.
  d.write("natives/.tarnvel-natives-stamp", stamp + "\n");
  EXPECT_FALSE(*should_refresh_natives(natives, *archives));
  std::string upper = stamp;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // The comparison ignores a trailing line end but not case.
  d.write("natives/.tarnvel-natives-stamp", upper);
  EXPECT_TRUE(*should_refresh_natives(natives, *archives));
  // The correct stamp is restored so the next check turns on the link target alone.
  d.write("natives/.tarnvel-natives-stamp", stamp);

  // The link's target decides size and time: touching it changes the stamp.
  const auto target = d / "elsewhere/linked-natives-x.jar";
  // Moving the target's time, not the link's, is enough to make the stamp differ.
  fs::last_write_time(target, fs::last_write_time(target) + std::chrono::seconds(5));
  EXPECT_TRUE(*should_refresh_natives(natives, *archives));

  // A vanished archive cannot be stamped.
  fs::remove(libs / "a/b-natives-linux.jar");
  // The stamp is computed from each archive's metadata, so one that vanished fails the call with
  // that file's path.
  auto gone = native_archive_stamp(*archives);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(),
            "failed to read metadata for " + (libs / "a/b-natives-linux.jar").string());
}

TEST(Natives, Extraction) {
  using namespace test_helpers;
  TempDir d;
  const fs::path natives = d / "natives";
  fs::create_directories(natives);
  const fs::path jar = d / "lwjgl-natives-macos.jar";
  // The archive mixes a manifest, a META-INF entry with a leading "./", a directory entry, an
  // xz-compressed and a stored file, entries reaching out by ".." and by an absolute path, one
  // that walks back in through "..", and a symlink entry.
  write_bytes(
      jar, build_zip({zip_file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"),
                      zip_file("./META-INF/x", "kept"), zip_dir("macos/"),
                      zip_file("macos/x64/org/lwjgl/liblwjgl.dylib", "nested", ZipMethod::Xz),
                      zip_file("liblwjgl.dylib", "top", ZipMethod::Store), zip_file("../evil", "x"),
                      zip_file((d / "abs").string(), "x"), zip_file("a/../b.txt", "b"),
                      zip_symlink("link", "liblwjgl.dylib")}));
  const fs::path later = d / "z-natives-macos.jar";
  write_bytes(later, build_zip({zip_file("liblwjgl.dylib", "later wins")}));
  ASSERT_TRUE(extract_native_archive(jar, natives).ok());
  // The second archive is unpacked into the same folder afterwards, and its liblwjgl.dylib
  // overwrites the first one's.
  ASSERT_TRUE(extract_native_archive(later, natives).ok());
  // The manifest is skipped while other META-INF files are kept; "a/../b.txt" lands at b.txt; the
  // symlink entry becomes a regular file holding its target's name; nothing is written outside the
  // target folder.
  EXPECT_FALSE(fs::exists(natives / "META-INF/MANIFEST.MF"));
  EXPECT_EQ(read_file(natives / "META-INF/x"), "kept");
  EXPECT_EQ(read_file(natives / "macos/x64/org/lwjgl/liblwjgl.dylib"), "nested");
  EXPECT_EQ(read_file(natives / "liblwjgl.dylib"), "later wins");
  EXPECT_EQ(read_file(natives / "b.txt"), "b");
  EXPECT_EQ(read_file(natives / "link"), "liblwjgl.dylib");
  EXPECT_FALSE(fs::is_symlink(natives / "link"));
  EXPECT_FALSE(fs::exists(d / "evil"));
  EXPECT_FALSE(fs::exists(d / "abs"));

  const auto missing = extract_native_archive(d / "none.jar", natives);
  ASSERT_FALSE(missing.ok());
  // A missing file and a file that is not a zip fail with different messages, each naming the
  // archive.
  EXPECT_EQ(missing.error().message(), "failed to open " + (d / "none.jar").string());
  write_bytes(d / "bad.jar", "not a zip");
  const auto bad = extract_native_archive(d / "bad.jar", natives);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "failed to open zip archive " + (d / "bad.jar").string());

  // An entry that needs a password ends the unpacking before anything of it is written.
  write_bytes(d / "locked.jar",
              build_zip({zip_file("before.dylib", "kept"), zip_encrypted("secret.dylib", "xxxx"),
                         zip_file("after.dylib", "never")}));
  // Entries are written in order, so before.dylib stays while neither the locked entry nor
  // anything after it exists.
  EXPECT_FALSE(extract_native_archive(d / "locked.jar", natives).ok());
  EXPECT_EQ(read_file(natives / "before.dylib"), "kept");
  EXPECT_FALSE(fs::exists(natives / "secret.dylib"));
  EXPECT_FALSE(fs::exists(natives / "after.dylib"));
}

// profile-state.json tracking each (scope, path) with made-up digests.
std::string profile_state(std::initializer_list<std::pair<const char*, const char*>> files) {
  json list = json::array();
  for (const auto& [scope, path] : files) {
    // Every entry carries the same digest, size and source, so only scope and path differ between
    // entries.
    list.push_back({{"scope", scope},
                    {"normalizedPath", path},
                    {"sha256", std::string(64, 'a')},
                    {"size", 9},
                    {"source", "base-assembly"}});
  }
  return json{{"schemaVersion", 3}, {"files", list}}.dump(2);
}

TEST(Natives, RefreshKeepsInstalledFilesAndReplacesWhatWasUnpacked) {
  using namespace test_helpers;
  test_helpers::TempHome home;
  TempDir d;
  const fs::path natives = d / "natives";
  write_bytes(d / "libraries/org/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar",
              build_zip({zip_file("liblwjgl.dylib", "new lwjgl"),
                         zip_file("libglfw.dylib", "glfw from the jar"),
                         zip_file("macos/x64/libglfw.dylib", "nested glfw from the jar"),
                         zip_file("sub/libx.dylib", "new x")}));
  // What an earlier unpack and an install left behind.
  for (const char* f :
       {".tarnvel-natives-stamp", "liblwjgl.dylib", "stale.dylib", "macos/arm64/stale.dylib",
        "macos/x64/stale.dylib", "sub/libx.dylib", "game-scope.dylib"}) {
    d.write("natives/" + std::string(f), "old");
  }
  d.write("natives/libglfw.dylib", "installed glfw");
  d.write("natives/macos/x64/libglfw.dylib", "installed nested glfw");
  d.write("outside/keep.txt", "outside");
  // A directory link inside natives points at a folder outside it, whose file the clearing must
  // leave alone.
  fs::create_directory_symlink(d / "outside", natives / "macos/link");
  d.write("profile-state.json", profile_state({{"assembly", "natives/libglfw.dylib"},
                                               {"assembly", "natives//macos/x64/libglfw.dylib"},
                                               {"game", "natives/game-scope.dylib"},
                                               {"assembly", "natives/macos/link/keep.txt"},
                                               {"assembly", "natives/../outside/keep.txt"},
                                               {"assembly", "natives/.tarnvel-natives-stamp"},
                                               {"assembly", "natives/missing.dylib"},
                                               {"assembly", "libraries/natives/x.dylib"}}));

  // Only "assembly" entries under "natives/" count, with the prefix removed and doubled slashes
  // collapsed; the game-scope entry, the one climbing out through "..", the stamp file and the
  // path that merely contains natives are left out, while a file that does not exist and one
  // reached through the link are kept.
  const InstalledNatives installed = installed_natives(d.path());
  EXPECT_EQ(installed, (InstalledNatives{"libglfw.dylib", "macos/link/keep.txt",
                                         "macos/x64/libglfw.dylib", "missing.dylib"}));
  auto archives = collect_native_archives(d / "libraries");
  ASSERT_TRUE(archives.ok());
  const auto stamp = native_archive_stamp(*archives);
  ASSERT_TRUE(stamp.ok());
  ASSERT_TRUE(clear_natives_directory(natives, installed).ok());
  // The unpack does not overwrite files listed as installed, so both glfw copies keep their
  // installed contents while the jar's other files replace the old ones.
  ASSERT_TRUE(unpack_natives(natives, *archives, *stamp, installed).ok());

  std::vector<std::string> left;
  for (auto it = fs::recursive_directory_iterator(natives); it != fs::end(it); ++it) {
    if (!it->is_directory()) left.push_back(fs::relative(it->path(), natives).string());
  }
  std::sort(left.begin(), left.end());
  // Stale files and the game-scope file are gone; left skips directories, so the link itself is
  // not listed either way.
  EXPECT_EQ(left,
            (std::vector<std::string>{".tarnvel-natives-stamp", "libglfw.dylib", "liblwjgl.dylib",
                                      "macos/x64/libglfw.dylib", "sub/libx.dylib"}));
  EXPECT_EQ(read_file(natives / "libglfw.dylib"), "installed glfw");
  EXPECT_EQ(read_file(natives / "macos/x64/libglfw.dylib"), "installed nested glfw");
  EXPECT_EQ(read_file(natives / "liblwjgl.dylib"), "new lwjgl");
  EXPECT_EQ(read_file(natives / "sub/libx.dylib"), "new x");
  EXPECT_EQ(read_file(d / "outside/keep.txt"), "outside");
  // The folder now holds the stamp that was passed to the unpack.
  EXPECT_TRUE(natives_stamp_is_current(natives, *stamp));

  // Nothing installed: the whole folder goes, as does a link standing in its place.
  ASSERT_TRUE(clear_natives_directory(natives, {}).ok());
  EXPECT_FALSE(fs::exists(natives));
  EXPECT_TRUE(clear_natives_directory(natives, installed).ok());
  // A directory link put where the folder was is removed as a link, and the folder it points at
  // keeps its file.
  fs::create_directory_symlink(d / "outside", natives);
  ASSERT_TRUE(clear_natives_directory(natives, installed).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(natives)));
  EXPECT_EQ(read_file(d / "outside/keep.txt"), "outside");

  // No state file, or one that cannot be read: nothing is installed.
  fs::remove(d / "profile-state.json");
  EXPECT_TRUE(installed_natives(d.path()).empty());
  // A truncated state file counts as no state, not as an error.
  d.write("profile-state.json", "{\"files\": [");
  EXPECT_TRUE(installed_natives(d.path()).empty());
}

// A second launcher refreshing the same folder may be writing its stamp: the clearing
// leaves that temporary to it, while one that nobody holds is a leftover and goes.
TEST(Natives, ClearingLeavesTheStampTemporaryAnotherLauncherIsWriting) {
  // The two temporary names differ only in their suffix; which one survives is decided by the lock
  // held on it, not by its name.
  const std::string held = ".tarnvel-natives-stamp.tmp-0123456789abcdef";
  const std::string leftover = ".tarnvel-natives-stamp.tmp-fedcba9876543210";
  for (const InstalledNatives& installed : {InstalledNatives{}, InstalledNatives{"lib.dylib"}}) {
    // Two passes, with nothing installed and with lib.dylib installed; the trace tells them apart.
    SCOPED_TRACE(installed.size());
    TempDir d;
    const fs::path natives = d / "natives";
    for (const char* f : {"liblwjgl.dylib", "sub/libx.dylib", ".tarnvel-natives-stamp"}) {
      d.write("natives/" + std::string(f), "old");
    }
    d.write("natives/lib.dylib", "installed");
    d.write("natives/" + held, "a stamp being written");
    d.write("natives/" + leftover, "a stamp of a crashed run");
    test_helpers::OtherProcessLock writer(natives / held);

    ASSERT_TRUE(clear_natives_directory(natives, installed).ok());
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(natives)) {
      left.insert(e.path().lexically_relative(natives).string());
    }
    // Even with nothing installed the folder survives because of the held file, and only the
    // installed file may remain beside it.
    std::set<std::string> expected{held};
    if (!installed.empty()) expected.insert("lib.dylib");
    EXPECT_EQ(left, expected);
    EXPECT_EQ(read_file(natives / held), "a stamp being written");

    // Once its writer is gone, it is a leftover like any other.
    writer.release();
    ASSERT_TRUE(clear_natives_directory(natives, installed).ok());
    // With nothing installed the folder now goes entirely; with lib.dylib installed it stays for
    // that file.
    EXPECT_EQ(fs::exists(natives), !installed.empty());
    EXPECT_FALSE(fs::exists(natives / held));
  }
}

TEST(Natives, AJarReplacedDuringTheUnpackIsUnpackedAgainNextTime) {
  using namespace test_helpers;
  TempDir d;
  const fs::path natives = d / "natives";
  const fs::path jar = d / "libraries/lwjgl-natives-macos.jar";
  write_bytes(jar, build_zip({zip_file("liblwjgl.dylib", "old")}));
  auto archives = collect_native_archives(d / "libraries");
  ASSERT_TRUE(archives.ok());

  // The stamp of the jars as the refresh found them, before a concurrent install swaps
  // one in while the unpack runs.
  const auto before = native_archive_stamp(*archives);
  ASSERT_TRUE(before.ok());
  // The jar is rewritten with new contents after the stamp was taken.
  write_bytes(jar, build_zip({zip_file("liblwjgl.dylib", "the newer library")}));
  // Moving its time forward makes the new stamp differ by time as well as by size.
  fs::last_write_time(jar, fs::last_write_time(jar) + std::chrono::seconds(5));
  fs::create_directories(natives);
  // The unpack writes the stamp it was given rather than computing one, so the folder records the
  // jar as it was before the swap.
  ASSERT_TRUE(unpack_natives(natives, *archives, *before, {}).ok());

  EXPECT_EQ(read_file(natives / kNativesStampName), *before);
  // So the next check sees a mismatch and asks for a refresh.
  EXPECT_TRUE(*should_refresh_natives(natives, *archives));
  const auto now = native_archive_stamp(*archives);
  ASSERT_TRUE(now.ok());
  EXPECT_FALSE(natives_stamp_is_current(natives, *now));
  // Once unpacked from an unchanged jar, the folder is current.
  ASSERT_TRUE(unpack_natives(natives, *archives, *now, {}).ok());
  EXPECT_FALSE(*should_refresh_natives(natives, *archives));
}

TEST(JavaRuntime, ExecutableAndMachOCheck) {
  TempDir d;
  const fs::path rt = d / "runtime/jdk21";
  // With neither executable present the Contents/Home layout is the answer; a plain bin/java is
  // chosen once it exists, but Contents/Home/bin/java wins when both do.
  EXPECT_EQ(resolve_runtime_java_binary_path(rt), rt / "Contents/Home/bin/java");
  d.write("runtime/jdk21/bin/java", "x");
  EXPECT_EQ(resolve_runtime_java_binary_path(rt), rt / "bin/java");
  d.write("runtime/jdk21/Contents/Home/bin/java", "x");
  EXPECT_EQ(resolve_runtime_java_binary_path(rt), rt / "Contents/Home/bin/java");

  struct Case {
    std::string bytes;
    bool valid;
  };
  // The first four headers pass; a header cut to three bytes, an empty file, a shell script and
  // the last header do not.
  for (const Case& c :
       {Case{"\xCF\xFA\xED\xFE rest", true}, Case{"\xCA\xFE\xBA\xBE", true},
        Case{"\xBF\xBA\xFE\xCA", true}, Case{"\xFE\xED\xFA\xCE", true}, Case{"\xCF\xFA\xED", false},
        Case{"", false}, Case{"#!/bin/sh\nexec java \"$@\"\n", false},
        Case{"\x7F"
             "ELF\x02\x01\x01",
             false}}) {
    const auto exe = d.write("runtime/jdk21/bin/java", c.bytes);
    EXPECT_EQ(runtime_installation_looks_valid(rt, exe), c.valid) << c.bytes.size() << " bytes";
  }
  // A missing path and a directory are rejected too.
  EXPECT_FALSE(runtime_installation_looks_valid(rt, d / "missing"));
  EXPECT_FALSE(runtime_installation_looks_valid(rt, rt));
}

TEST(JavaRuntime, ExternalJavaOnlyWithTheExactSwitch) {
  TempDir base;
  support::http::HttpClient client({});
  // Unreachable download addresses: a managed runtime would fail fast, never use the network.
  ScopedEnv jdk21("JDK21_URL_MACOS_X64", "http://127.0.0.1:9/jdk.tar.gz");
  {
    ScopedEnv allow("ALLOW_EXTERNAL_JAVA", "1");
    // With the switch set to exactly "1", the given path is trimmed and used as is, a bare "java"
    // included, and no managed runtime folder is made.
    EXPECT_EQ(
        *resolve_java_binary_for_version(client, base.path(), "1.20.1", "  /opt/jdk/bin/java "),
        "/opt/jdk/bin/java");
    EXPECT_EQ(*resolve_java_binary_for_version(client, base.path(), "1.20.1", "java"), "java");
    EXPECT_FALSE(fs::exists(base / "runtime"));
  }
  test_helpers::TempHome home;
  // Anything else, including "1" with spaces, leaves the switch off: the managed runtime is
  // fetched and the call fails with a download error.
  for (const char* value : {"true", "yes", " 1", "1 ", "0", ""}) {
    ScopedEnv allow("ALLOW_EXTERNAL_JAVA", value);
    auto r = resolve_java_binary_for_version(client, base.path(), "1.20.1", "/opt/jdk/bin/java");
    ASSERT_FALSE(r.ok()) << value;
    // With the connection's own words on why.
    EXPECT_TRUE(
        r.error().message().starts_with("failed to download http://127.0.0.1:9/jdk.tar.gz: "))
        << value << ": " << r.error().message();
  }
  {
    ScopedEnv allow("ALLOW_EXTERNAL_JAVA", "1");
    // A blank path with the switch on also goes to the managed runtime, whose folder is created
    // before the download fails.
    auto r = resolve_java_binary_for_version(client, base.path(), "1.20.1", " \t");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_directory(base / "runtime/jdk21"));
  }
}

TEST(JavaRuntime, DownloadAddresses) {
  {
    ScopedEnv a("JDK21_URL_MACOS_X64", std::nullopt);
    ScopedEnv b("JDK8_URL_MACOS_X64", std::nullopt);
    // With no override set, each of the two major versions has a default address.
    EXPECT_EQ(resolve_java_runtime_url(true),
              "https://api.adoptium.net/v3/binary/latest/21/ga/mac/x64/jdk/hotspot/normal/"
              "eclipse?project=jdk");
    EXPECT_EQ(resolve_java_runtime_url(false),
              "https://api.adoptium.net/v3/binary/latest/8/ga/mac/x64/jdk/hotspot/normal/"
              "eclipse?project=jdk");
  }
  ScopedEnv a("JDK21_URL_MACOS_X64", " https://mirror.example/jdk21.zip ");
  ScopedEnv b("JDK8_URL_MACOS_X64", "");
  // An override is returned exactly as set, spaces kept, and an empty one is not replaced by the
  // default.
  EXPECT_EQ(resolve_java_runtime_url(true), " https://mirror.example/jdk21.zip ");
  EXPECT_EQ(resolve_java_runtime_url(false), "");
}

}  // namespace
