// The sync plan: manifest entries and optional-mod files as items, skip reasons, the
// errors that end an install before any download, dedupe and conflicts.

#include <gtest/gtest.h>

#include <sstream>

#include "helpers/temp_home.hpp"
#include "services/launcher/install/plan.hpp"

namespace {

using namespace services::launcher::install;
namespace fs = std::filesystem;
using nlohmann::json;

// Parses the policy JSON, compiles it and wraps it with the label, root and scope into the source
// context that each append call reads; a policy that fails to compile is reported as a test
// failure through EXPECT_TRUE.
SyncSourceContext source(const std::string& label, SyncScope scope, const char* policy_json,
                         std::optional<std::string> root = std::nullopt) {
  auto compiled =
      compile_manifest_policy(parse_directory_policy(json::parse(policy_json), false, {}));
  EXPECT_TRUE(compiled.ok());
  return SyncSourceContext{label, std::move(root), std::move(*compiled), scope};
}

// Only build_url varies between profiles, so tests can check both how the build URL's path is
// stripped from manifest paths and how the game manifest address is derived from it.
models::ServerProfile profile_with_build(std::optional<std::string> build_url) {
  models::ServerProfile p;
  p.name = "Survival";
  p.build_url = std::move(build_url);
  return p;
}

// The default address is non-empty, so an entry built here gets past the url check, and a test
// that wants a missing url builds its JSON by hand.
json entry(const std::string& path, const std::string& url = "https://cdn.example/f") {
  return json{{"path", path}, {"url", url}};
}

// home_ collects the log, which tests read back as skip and dedupe lines; base_ is the folder that
// target paths are joined onto; plan_ holds items keyed by scope and normalized path; previous_
// stays empty unless a test adds tracked records.
class SyncPlanTest : public ::testing::Test {
 protected:
  test_helpers::TempHome home_;
  const fs::path base_ = "/games/data";
  SyncPlan plan_;
  PreviousStateIndex previous_;
};

// Text fields are trimmed and normalized, and fields of the wrong type fall back: "
// ./libraries//a.jar " becomes "libraries/a.jar", " AB12 " becomes "ab12", and a size of -5, 1.5,
// "12" or null, or a numeric sha256, yields size 0 and an empty digest instead of an error.
TEST_F(SyncPlanTest, EntriesBecomeItemsWithTheirDigestSizeAndTrackedRecord) {
  TrackedProfileFile record;
  record.scope = "assembly";
  record.normalized_path = "libraries/a.jar";
  record.sha256 = "ab12";
  record.size = 12;
  record.modified_unix_ms = 1700000000123;
  record.source = "base-assembly";
  // The record's key matches the planned item's scope and normalized path, so that item copies the
  // tracked digest, size and modification time.
  previous_.emplace(SyncFileKey{SyncScope::Assembly, "libraries/a.jar"}, record);

  // Only "libraries" is listed as managed, so a.jar is managed by policy and the top-level "b" is
  // not, yet every item still gets mode Managed; the item root "root" comes from the context, not
  // from the policy.
  const auto src = source("base-assembly", SyncScope::Assembly,
                          R"({"directory_policy":{"managed":["libraries"]}})", "root");
  struct Case {
    json entry;
    std::string path;
    std::string sha256;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {{{"path", " ./libraries//a.jar "},
        {"url", " https://x/a "},
        {"sha256", " AB12 "},
        {"size", 12}},
       "libraries/a.jar",
       "ab12",
       12},
      {{{"path", "b"}, {"url", "u"}, {"size", -5}, {"sha256", 5}}, "b", "", 0},
      {{{"path", "c"}, {"url", "u"}, {"size", 1.5}}, "c", "", 0},
      {{{"path", "d"}, {"url", "u"}, {"size", "12"}}, "d", "", 0},
      {{{"path", "e"}, {"url", "u"}, {"size", nullptr}}, "e", "", 0},
  };
  std::vector<json> files;
  for (const auto& c : cases) files.push_back(c.entry);
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, files,
                                            std::nullopt, src, previous_, std::nullopt)
                  .ok());
  ASSERT_EQ(plan_.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto& item = plan_.at(SyncFileKey{SyncScope::Assembly, c.path});
    EXPECT_EQ(item.relative_path, c.path);
    EXPECT_EQ(item.target_path, base_ / c.path);
    EXPECT_EQ(item.expected_sha256, c.sha256);
    EXPECT_EQ(item.expected_size, c.size);
    EXPECT_EQ(item.source, "base-assembly");
    EXPECT_EQ(item.root, "root");
    EXPECT_EQ(item.mode, SyncFileMode::Managed);
  }
  // The url is trimmed as well, and the tracked fields are filled only where previous_ has a
  // record for the key.
  const auto& a = plan_.at(SyncFileKey{SyncScope::Assembly, "libraries/a.jar"});
  EXPECT_EQ(a.url, "https://x/a");
  EXPECT_TRUE(a.managed_by_policy);
  EXPECT_TRUE(a.tracked);
  EXPECT_EQ(a.tracked_sha256, "ab12");
  EXPECT_EQ(a.tracked_size, 12u);
  EXPECT_EQ(a.tracked_modified_unix_ms, 1700000000123u);
  const auto& b = plan_.at(SyncFileKey{SyncScope::Assembly, "b"});
  EXPECT_FALSE(b.managed_by_policy);
  EXPECT_FALSE(b.tracked);
  EXPECT_EQ(b.tracked_sha256, std::nullopt);
}

TEST_F(SyncPlanTest, PolicyRulesAndRootPrefixDecideWhatIsSkippedAndWhy) {
  const auto src =
      source("base-game", SyncScope::Game,
             R"({"directory_policy":{"root":"game","whitelist":["config","mods","saves"],
                 "blacklist":["mods/bad.jar"],"preserve":["saves"],"seed":["config/seed.txt",
                 "saves/s.dat"]}})",
             "game");
  const std::vector<json> files = {
      entry("/", "u0"),
      entry("game", "u1"),
      entry("game/config/a.txt"),
      entry("gamedata/a.txt", "u2"),
      entry("game/mods/bad.jar", "u3"),
      entry("game/saves/s.dat", "u4"),
      entry("game/config/seed.txt"),
      // Ignored entries need no address.
      json{{"path", "game/other/x.txt"}},
  };
  // The root prefix argument is the one that decides which leading segment is removed from every
  // entry's path.
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, files,
                                            std::string(" game "), src, previous_, std::nullopt)
                  .ok());
  std::vector<std::string> planned;
  for (const auto& [key, item] : plan_)
    planned.push_back(key.path + ":" + std::string(mode_text(item.mode)));
  EXPECT_EQ(planned, (std::vector<std::string>{"config/a.txt:managed", "config/seed.txt:seed"}));
  EXPECT_EQ(home_.log_lines(),
            (std::vector<std::string>{
                "manifest file skipped reason=empty_relative_path path=/ url=u0",
                "manifest file skipped reason=empty_relative_path path=game url=u1",
                "manifest file skipped reason=policy_excluded path=gamedata/a.txt url=u2",
                "manifest file skipped reason=preserve path=mods/bad.jar url=u3",
                "manifest file skipped reason=preserve path=saves/s.dat url=u4",
                "manifest file skipped reason=policy_excluded path=other/x.txt url=",
            }));
}

// The path of the build URL, "/builds/survival/", is removed from the start of manifest paths, so
// "/builds/survival/versions/v.json" is planned as "versions/v.json". A path that does not start
// with it, like "other/w.json", is kept unchanged.
TEST_F(SyncPlanTest, BuildUrlPathIsStrippedFromManifestPaths) {
  const auto src = source("base-assembly", SyncScope::Assembly, "{}");
  ASSERT_TRUE(append_manifest_files_to_plan(
                  plan_, profile_with_build("https://cdn.example/builds/survival/"), base_,
                  {entry("/builds/survival/versions/v.json"), entry("other/w.json")}, std::nullopt,
                  src, previous_, std::nullopt)
                  .ok());
  EXPECT_TRUE(plan_.contains(SyncFileKey{SyncScope::Assembly, "versions/v.json"}));
  EXPECT_TRUE(plan_.contains(SyncFileKey{SyncScope::Assembly, "other/w.json"}));
}

// Each malformed entry fails the whole call with the message shown. A path that is not a string
// counts as empty. Backslashes become slashes before the '..' check, so the message shows
// "../outside.txt". In "./ /." the dot and blank segments drop out and nothing is left. A NUL byte
// is shown escaped as backslash-zero. A missing or blank url names the path it belongs to.
TEST_F(SyncPlanTest, MalformedAndUnsafeEntriesEndTheCallWithTheirMessage) {
  const auto src = source("base-assembly", SyncScope::Assembly, "{}");
  struct Case {
    json entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {json("text"), "manifest file entry is not an object"},
      {json{{"url", "u"}}, "manifest file path is empty"},
      {json{{"path", "   "}, {"url", "u"}}, "manifest file path is empty"},
      {json{{"path", 5}, {"url", "u"}}, "manifest file path is empty"},
      {entry("a/../b"), "manifest path contains '..': a/../b"},
      {entry("../../etc/passwd"), "manifest path contains '..': ../../etc/passwd"},
      {entry("..\\outside.txt"), "manifest path contains '..': ../outside.txt"},
      {entry("./ /."), "manifest path is empty after normalization: "},
      {entry(std::string("..\0/evil.jar", 12)), "manifest path contains NUL: ..\\0/evil.jar"},
      {json{{"path", "a.txt"}}, "manifest file url is empty for a.txt"},
      {json{{"path", "a.txt"}, {"url", "  "}}, "manifest file url is empty for a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    // Each case gets a fresh plan, so the size check counts only first.txt.
    SyncPlan plan;
    const std::vector<json> files = {entry("first.txt"), c.entry, entry("never.txt")};
    auto r = append_manifest_files_to_plan(plan, profile_with_build(std::nullopt), base_, files,
                                           std::nullopt, src, previous_, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    // Items before the bad entry are in the plan, nothing after it.
    EXPECT_EQ(plan.size(), 1u);
  }
}

// Name matching ignores case and a leading slash. The launcher's state file, natives stamp and
// lock files are reserved only in the assembly scope, and only at their exact place: nested
// elsewhere, as in config/profile-state.json or natives/.tarnvel-assembly.lock, they are planned.
// Temporary names of the form ".<name>.tmp-<random part>" are reserved in both scopes.
TEST_F(SyncPlanTest, TheLaunchersOwnFilesAreSkippedAsReserved) {
  // Each entry with whether it is planned in the assembly scope and in the game scope.
  struct Case {
    std::string path;
    bool assembly;
    bool game;
  };
  const std::vector<Case> cases = {
      {"profile-state.json", false, true},
      {"/Profile-State.JSON", false, true},
      {"natives/.tarnvel-natives-stamp", false, true},
      {"natives/libglfw.dylib", true, true},
      {"config/profile-state.json", true, true},
      {".tarnvel-assembly.lock", false, true},
      {".Tarnvel-Install.LOCK", false, true},
      {"natives/.tarnvel-assembly.lock", true, true},
      {"libraries/.a.jar.tmp-0123abcdef456789", false, false},
      {"mods/.m.jar.TMP-1-2", false, false},
      {".profile-state.json.tmp-ff", false, false},
      // A path through one of those names would put a folder where the file belongs.
      {"profile-state.json/x", false, true},
      {"PROFILE-STATE.json/deep/x", false, true},
      {"natives/.tarnvel-natives-stamp/x", false, true},
      {"Natives/.TARNVEL-natives-stamp/a/b", false, true},
      {".tarnvel-install.lock/x", false, true},
      {"libraries/.a.jar.tmp-0123abcdef456789/x.jar", false, false},
      {".o.txt.TMP-1-2/a/b", false, false},
      {"config/profile-state.json/x", true, true},
      {"profile-state.jsonx/x", true, true},
      {"natives/.tarnvel-natives-stamp.d/x", true, true},
      {"x/natives/.tarnvel-natives-stamp/y", true, true},
      // Not a temporary's name: no target name, no random part, or a dot in it.
      {"mods/.tmp-ff", true, true},
      {"mods/.m.jar.tmp-", true, true},
      {"mods/.m.jar.tmp-1.jar", true, true},
  };
  // Every case runs in both scopes, each with a fresh plan, so one scope's skips cannot affect the
  // other's items.
  for (const auto scope : {SyncScope::Assembly, SyncScope::Game}) {
    SCOPED_TRACE(scope_text(scope));
    SyncPlan plan;
    std::vector<json> files;
    for (const auto& c : cases) files.push_back(entry(c.path, "u"));
    ASSERT_TRUE(
        append_manifest_files_to_plan(
            plan, profile_with_build(std::nullopt), base_, files, std::nullopt,
            source(scope == SyncScope::Assembly ? "base-assembly" : "base-game", scope, "{}"),
            previous_, std::nullopt)
            .ok());
    for (const auto& c : cases) {
      const bool planned = scope == SyncScope::Assembly ? c.assembly : c.game;
      // The expected key goes through the same normalization as the plan, so "/Profile-State.JSON"
      // and similar spellings are looked up under the key the plan would have used.
      const std::string path = normalize_match_path(c.path);
      EXPECT_EQ(plan.contains(SyncFileKey{scope, path}), planned) << c.path;
    }
  }
  // The logged path keeps the entry's own case, so the upper-case variants do not match this
  // prefix and only the two lower-case assembly skips are returned.
  EXPECT_EQ(home_.log_lines("manifest file skipped reason=reserved_path path=profile-state.json"),
            (std::vector<std::string>{
                "manifest file skipped reason=reserved_path path=profile-state.json url=u",
                "manifest file skipped reason=reserved_path path=profile-state.json/x url=u"}));
  // The expected total is 20 skip lines: 15 in the assembly scope (reserved names, temporaries and
  // the paths beneath them) and 5 in the game scope, where only the temporary names are skipped.
  EXPECT_EQ(home_.log_lines("manifest file skipped").size(), 6u + 3u + 6u + 2u + 3u);

  // An optional mod's file is no exception.
  const json mod = {
      {"id", "m"},
      {"title", "M"},
      {"files", json::array({{{"path", ".m.jar.tmp-ab"}, {"url", "https://m/x"}},
                             {{"path", ".m.jar.tmp-cd/m.jar"}, {"url", "https://m/y"}},
                             {{"path", "m.jar"}, {"url", "https://m/m"}}})}};
  SyncPlan plan;
  ASSERT_TRUE(append_optional_mods_to_plan(
                  plan, "/games/game",
                  {support::json::read_value<models::OptionalMod>(mod).value()}, previous_)
                  .ok());
  EXPECT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan.contains(SyncFileKey{SyncScope::Game, "mods/m.jar"}));
  // The log still holds the two "mods/.m.jar.TMP-1-2" lines from the earlier scope loop, one for
  // each scope, ahead of the two mod skips.
  EXPECT_EQ(home_.log_lines("manifest file skipped reason=reserved_path path=mods/"),
            (std::vector<std::string>{
                "manifest file skipped reason=reserved_path path=mods/.m.jar.TMP-1-2 url=u",
                "manifest file skipped reason=reserved_path path=mods/.m.jar.TMP-1-2 url=u",
                "manifest file skipped reason=reserved_path path=mods/.m.jar.tmp-ab "
                "url=https://m/x",
                "manifest file skipped reason=reserved_path path=mods/.m.jar.tmp-cd/m.jar "
                "url=https://m/y"}));
}

// With a signed-in nickname that allowUsers does not list, the entry is skipped as
// user_rule_excluded. With no user at all, the rule is not applied and the same entry is planned
// in the still-empty plan_.
TEST_F(SyncPlanTest, UserRulesApplyOnlyWithASignedInUser) {
  const auto src = source("base-assembly", SyncScope::Assembly, "{}");
  json vip = entry("vip.txt", "uv");
  vip["allowUsers"] = json::array({"Admin"});
  InstallUserContext someone;
  someone.nickname = "player";
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, {vip},
                                            std::nullopt, src, previous_, someone)
                  .ok());
  EXPECT_TRUE(plan_.empty());
  EXPECT_EQ(home_.log_lines(),
            (std::vector<std::string>{
                "manifest file skipped reason=user_rule_excluded path=vip.txt url=uv"}));
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, {vip},
                                            std::nullopt, src, previous_, std::nullopt)
                  .ok());
  EXPECT_EQ(plan_.size(), 1u);
}

// Two equal entries from one source keep the first item and log the duplicate's source. The same
// path in another scope has a different key and is added.
TEST_F(SyncPlanTest, SamePathIsDedupedWhenEqualAndAConflictOtherwise) {
  const auto assembly = source("base-assembly", SyncScope::Assembly, "{}");
  json a = entry("x.txt");
  a["sha256"] = "aa";
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, {a, a},
                                            std::nullopt, assembly, previous_, std::nullopt)
                  .ok());
  EXPECT_EQ(plan_.size(), 1u);
  EXPECT_EQ(home_.log_lines(),
            (std::vector<std::string>{"sync plan deduped scope=assembly path=x.txt mode=managed "
                                      "kept_source=base-assembly duplicate_source=base-assembly"}));

  // The same path in the game scope is another file.
  const auto game = source("base-game", SyncScope::Game, "{}");
  ASSERT_TRUE(append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_, {a},
                                            std::nullopt, game, previous_, std::nullopt)
                  .ok());
  EXPECT_EQ(plan_.size(), 2u);

  // An optional mod that ships the game manifest's file with an equal digest still
  // conflicts: its files are always managed by policy, the game manifest's is not.
  json mod_json = {
      {"id", " shaders "},
      {"title", "S"},
      {"files", json::array({{{"path", "mods/x.jar"}, {"url", "u"}, {"sha256", "aa"}}})}};
  const auto mods = std::vector<models::OptionalMod>{
      support::json::read_value<models::OptionalMod>(mod_json).value()};
  // The game manifest now plans mods/x.jar, which is the exact path the mod file keeps: a mod path
  // that already begins with "mods/" is not prefixed again.
  ASSERT_TRUE(
      append_manifest_files_to_plan(plan_, profile_with_build(std::nullopt), base_,
                                    {json{{"path", "mods/x.jar"}, {"url", "u"}, {"sha256", "aa"}}},
                                    std::nullopt, game, previous_, std::nullopt)
          .ok());
  // The conflict message names the mod by its trimmed id, " shaders " becoming "shaders", and the
  // call fails instead of replacing the game manifest's item.
  auto r = append_optional_mods_to_plan(plan_, "/games/game", mods, previous_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "sync conflict for game:mods/x.jar between base-game and optional-mod:shaders");
}

// A mod-level mode ("seed" for Shaders) applies to its files, but a file's own "managed" wins. A
// file marked ignore with seed set is still planned as seed. Without a path, the name is the url's
// last segment with its query kept, giving d.jar?v=2. A url ending in a slash gives no name, and
// that file is dropped without a log line. A blank url is logged as optional_missing_url. A
// preserved mod, or a file in preserve mode, is skipped with reason preserve. The path "mods"
// alone is not treated as already prefixed, so it becomes mods/mods.
TEST_F(SyncPlanTest, OptionalModFilesLandUnderModsWithTheirMode) {
  const json catalogue = json::parse(R"([
    {"id":" Shaders ","title":"S","files":[
      {"path":"mods/extra/a.jar","url":"https://m/a.jar","sha256":" AA "},
      {"path":"b.jar","url":"https://m/b.jar","size":7},
      {"path":"config/c.cfg","url":"https://m/c.cfg","mode":"ignore","seed":true},
      {"url":"https://m/d.jar?v=2"},
      {"url":"https://m/dir/"},
      {"path":"e.jar","url":" ","mode":" Install-Once "},
      {"path":"f.jar","url":"https://m/f.jar","mode":"managed"}
    ],"mode":"seed"},
    {"id":"kept","title":"K","preserve":true,"files":[{"path":"k.jar","url":"https://m/k.jar","mode":"managed"}]},
    {"id":"plain","title":"P","files":[{"path":"mods","url":"https://m/mods"},
      {"path":"g.jar","url":"https://m/g.jar","mode":"preserve"}]}
  ])");
  std::vector<models::OptionalMod> mods;
  for (const auto& m : catalogue)
    mods.push_back(support::json::read_value<models::OptionalMod>(m).value());
  ASSERT_TRUE(append_optional_mods_to_plan(plan_, "/games/game", mods, previous_).ok());

  std::map<std::string, std::string> planned;
  for (const auto& [key, item] : plan_) {
    EXPECT_EQ(key.scope, SyncScope::Game);
    EXPECT_TRUE(item.managed_by_policy);
    EXPECT_EQ(item.root, "mods");
    EXPECT_EQ(item.target_path, fs::path("/games/game") / item.relative_path);
    // The source label keeps the id's case after trimming, so " Shaders " becomes
    // "optional-mod:Shaders".
    planned[key.path] = std::string(mode_text(item.mode)) + " " + item.source;
  }
  EXPECT_EQ(planned, (std::map<std::string, std::string>{
                         {"mods/extra/a.jar", "seed optional-mod:Shaders"},
                         {"mods/b.jar", "seed optional-mod:Shaders"},
                         {"mods/config/c.cfg", "seed optional-mod:Shaders"},
                         {"mods/d.jar?v=2", "seed optional-mod:Shaders"},
                         {"mods/f.jar", "managed optional-mod:Shaders"},
                         {"mods/mods", "managed optional-mod:plain"},
                     }));
  EXPECT_EQ(plan_.at(SyncFileKey{SyncScope::Game, "mods/extra/a.jar"}).expected_sha256, "aa");
  EXPECT_EQ(plan_.at(SyncFileKey{SyncScope::Game, "mods/b.jar"}).expected_size, 7u);
  EXPECT_EQ(home_.log_lines(),
            (std::vector<std::string>{
                "manifest file skipped reason=optional_missing_url path=mods/e.jar url=<empty>",
                "manifest file skipped reason=preserve path=mods/k.jar url=https://m/k.jar",
                "manifest file skipped reason=preserve path=mods/g.jar url=https://m/g.jar",
            }));

  // A mod file path that climbs out of the folder ends the call.
  const json bad = {{"id", "bad"},
                    {"title", "B"},
                    {"files", json::array({{{"path", "../../escape.jar"}, {"url", "u"}}})}};
  // The '..' check runs after the "mods/" prefix is added, so the message quotes the prefixed
  // path.
  auto r = append_optional_mods_to_plan(
      plan_, "/games/game", {support::json::read_value<models::OptionalMod>(bad).value()},
      previous_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "manifest path contains '..': mods/../../escape.jar");
}

TEST(SyncPlanText, ExplicitModesVersionsAndGameManifestAddress) {
  // Modes are trimmed and case-insensitive. "install once" is accepted with no separator, an
  // underscore or a dash. "preserve" means the same as ignore, and unknown text or an absent value
  // gives nullopt.
  EXPECT_EQ(parse_explicit_mode(" Managed "), ExplicitMode::Managed);
  for (const char* s : {"seed", "INSTALLONCE", "install_once", " install-once"})
    EXPECT_EQ(parse_explicit_mode(std::string(s)), ExplicitMode::Seed) << s;
  for (const char* s : {"ignore", "Preserve"})
    EXPECT_EQ(parse_explicit_mode(std::string(s)), ExplicitMode::Ignore) << s;
  EXPECT_EQ(parse_explicit_mode(std::string("other")), std::nullopt);
  EXPECT_EQ(parse_explicit_mode(std::nullopt), std::nullopt);

  struct Case {
    const char* manifest;
    std::optional<std::string> version;
  };
  // A top-level number, boolean or string becomes trimmed text, for example 2.5 gives "2.5". An
  // empty or null top-level version falls back to payload.version, and an array or a blank payload
  // version gives no version.
  for (const Case& c :
       {Case{R"({"version":7})", "7"}, Case{R"({"version":true})", "true"},
        Case{R"({"version":" 2.1 "})", "2.1"},
        Case{R"({"version":"","payload":{"version":3}})", "3"},
        Case{R"({"version":null,"payload":{"version":"p"}})", "p"},
        Case{R"({"version":[1],"payload":{}})", std::nullopt},
        Case{R"({"payload":{"version":" "}})", std::nullopt}, Case{R"({"version":2.5})", "2.5"}}) {
    EXPECT_EQ(manifest_version_string(json::parse(c.manifest)), c.version) << c.manifest;
  }

  // Surrounding blanks and all trailing slashes are removed before "/game/manifest.tvl" is added,
  // so each spelling yields the same address.
  for (const auto& build :
       {"https://cdn.example/b", "https://cdn.example/b/", " https://cdn.example/b/// "}) {
    EXPECT_EQ(derive_game_manifest_url(profile_with_build(build)),
              "https://cdn.example/b/game/manifest.tvl");
  }
  EXPECT_EQ(derive_game_manifest_url(profile_with_build("  ")), std::nullopt);
  EXPECT_EQ(derive_game_manifest_url(profile_with_build(std::nullopt)), std::nullopt);
  // A build URL made only of slashes leaves an empty base, so the result is the bare suffix.
  EXPECT_EQ(derive_game_manifest_url(profile_with_build("///")), "/game/manifest.tvl");

  // The optional-mod source is a game-scope context rooted at "mods" with cleanup on, and its
  // managed set covers nested paths such as mods/a/b.jar.
  const auto mods = optional_mod_source_context();
  ASSERT_TRUE(mods.ok());
  EXPECT_EQ(mods->label, "optional-mods");
  EXPECT_EQ(mods->root, "mods");
  EXPECT_EQ(mods->scope, SyncScope::Game);
  EXPECT_TRUE(mods->policy.cleanup);
  EXPECT_TRUE(set_matches(mods->policy.managed_set, "mods/a/b.jar"));
}

}  // namespace
