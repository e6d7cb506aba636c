// Cleanup of tracked files that left the plan, the next tracked state and the quick
// reuse test.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <sstream>

#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/install/reconcile.hpp"
#include "support/clock.hpp"

namespace {

using namespace services::launcher::install;
using support::clock::modified_unix_ms;
using support::clock::rfc3339_utc;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a tracked record with a fixed digest and size. Only scope, path, source and mode vary
// between tests.
TrackedProfileFile record(const std::string& scope, const std::string& path,
                          const std::string& source, SyncFileMode mode = SyncFileMode::Managed) {
  TrackedProfileFile r;
  r.scope = scope;
  r.normalized_path = path;
  r.sha256 = "aa";
  r.size = 1;
  r.source = source;
  r.mode = mode;
  return r;
}

// Builds a source the way a manifest would: its directory_policy is parsed with cleanup defaulting
// to false and no default managed list, then compiled.
SyncSourceContext source(const std::string& label, SyncScope scope, const char* policy_json) {
  auto compiled = compile_manifest_policy(
      parse_directory_policy(nlohmann::json::parse(policy_json), false, {}));
  EXPECT_TRUE(compiled.ok());
  return SyncSourceContext{label, std::nullopt, std::move(*compiled), scope};
}

// data_ holds the assembly scope's files and game_ the game scope's, matching the two roots that
// reconcile_tracked_files takes. home_ collects the log lines the tests check.
class Reconcile : public ::testing::Test {
 protected:
  // Keys the record the way previous_state_index does, by parsed scope and normalised path. When
  // on_disk is set, it also writes the file under that scope's directory using the stored path as
  // it is.
  void add(const TrackedProfileFile& r, bool on_disk = true) {
    const SyncScope scope = *scope_from_text(r.scope);
    index_.emplace(SyncFileKey{scope, normalize_match_path(r.normalized_path)}, r);
    if (on_disk) (scope == SyncScope::Assembly ? data_ : game_).write(r.normalized_path, "x");
  }

  test_helpers::TempHome home_;
  test_helpers::TempDir data_;
  test_helpers::TempDir game_;
  PreviousStateIndex index_;
};

// Every record except still.jar left the plan, so each one meets a different rule. Assembly
// managed files from an active source are deleted. Seed and preserved files are skipped. A file
// absent on disk is only dropped from the state. In game, deletion needs a managed pattern from a
// source with cleanup on, so only the two files under 'mods' go, the optional-mod one included.
TEST_F(Reconcile, DeletesOnlyWhatThePoliciesAndActiveSourcesAllow) {
  add(record("assembly", "libraries/still.jar", "base-assembly"));
  add(record("assembly", "libraries/deep/gone/old.jar", "base-assembly"));
  add(record("assembly", "libraries/deep/keep.txt", "base-assembly", SyncFileMode::Seed));
  add(record("assembly", "saves/world.dat", "base-assembly"));
  add(record("assembly", "missing.jar", "base-assembly"), /*on_disk=*/false);
  add(record("game", "options.txt", "base-game"));
  add(record("game", "mods/managed.jar", "base-game"));
  add(record("game", "mods/opt.jar", "optional-mod:minimap"));
  add(record("game", "config/other.cfg", "user-made"));

  const std::vector<SyncSourceContext> sources = {
      source("base-assembly", SyncScope::Assembly,
             R"({"directory_policy":{"preserve":["saves"]}})"),
      source("base-game", SyncScope::Game,
             R"({"directory_policy":{"managed":["mods"],"cleanup":true}})"),
  };
  const auto policy = build_effective_policy_set(sources);
  ASSERT_TRUE(policy.ok());
  // This is the next plan's set of wanted files; a record outside it is a candidate for cleanup.
  const std::set<SyncFileKey> expected = {{SyncScope::Assembly, "libraries/still.jar"}};

  // The returned set holds every key leaving the state, whether its file was deleted or it was
  // only dropped.
  auto removed = reconcile_tracked_files(index_, expected, *policy, data_.path(), game_.path());
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_EQ(*removed, (std::set<SyncFileKey>{{SyncScope::Assembly, "libraries/deep/gone/old.jar"},
                                             {SyncScope::Assembly, "missing.jar"},
                                             {SyncScope::Game, "mods/managed.jar"},
                                             {SyncScope::Game, "mods/opt.jar"}}));
  EXPECT_TRUE(fs::exists(data_ / "libraries/still.jar"));
  EXPECT_FALSE(fs::exists(data_ / "libraries/deep/gone"));  // emptied and removed
  EXPECT_TRUE(fs::exists(data_ / "libraries/deep/keep.txt"));
  EXPECT_TRUE(fs::exists(data_ / "saves/world.dat"));
  EXPECT_TRUE(fs::exists(game_ / "options.txt"));
  EXPECT_FALSE(fs::exists(game_ / "mods"));  // the last file went, and the folder with it
  EXPECT_TRUE(fs::exists(game_.path()));     // never the root
  EXPECT_TRUE(fs::exists(game_ / "config/other.cfg"));

  const std::string old = (data_ / "libraries/deep/gone/old.jar").string();
  // The lines are sorted so that only their content is compared, not the order in which records
  // were visited.
  auto lines = home_.log_lines("sync cleanup");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "sync cleanup delete reason=tracked_missing_from_manifest scope=assembly "
                "path=libraries/deep/gone/old.jar source=base-assembly mode=managed "
                "cleanup=tracked_assembly target=" +
                    old,
                "sync cleanup delete reason=tracked_missing_from_manifest scope=game "
                "path=mods/managed.jar source=base-game mode=managed cleanup=managed_policy "
                "target=" +
                    (game_ / "mods/managed.jar").string(),
                "sync cleanup delete reason=tracked_missing_from_manifest scope=game "
                "path=mods/opt.jar source=optional-mod:minimap mode=managed cleanup=managed_policy "
                "target=" +
                    (game_ / "mods/opt.jar").string(),
                "sync cleanup drop-state reason=missing_on_disk scope=assembly path=missing.jar "
                "source=base-assembly",
                "sync cleanup skip_delete reason=cleanup_disallowed scope=game "
                "path=config/other.cfg source=user-made mode=managed",
                "sync cleanup skip_delete reason=cleanup_disallowed scope=game path=options.txt "
                "source=base-game mode=managed",
                "sync cleanup skip_delete reason=preserve scope=assembly path=saves/world.dat "
                "source=base-assembly mode=managed",
                "sync cleanup skip_delete reason=seed scope=assembly path=libraries/deep/keep.txt "
                "source=base-assembly mode=seed",
                "sync cleanup skip_delete reason=still_expected scope=assembly "
                "path=libraries/still.jar source=base-assembly mode=managed",
            }));
}

// No assembly source is active, so the assembly record is kept. The game policy has cleanup off,
// so no game path is under a cleanup pattern. Both records therefore stay tracked.
TEST_F(Reconcile, InactiveSourcesKeepTheirFiles) {
  add(record("assembly", "a.jar", "base-assembly"));
  add(record("game", "mods/opt.jar", "optional-mod:minimap"));
  // Only the game manifest took part (cleanup off): nothing may go.
  const auto policy = build_effective_policy_set({source("base-game", SyncScope::Game, "{}")});
  ASSERT_TRUE(policy.ok());
  auto removed = reconcile_tracked_files(index_, {}, *policy, data_.path(), game_.path());
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(removed->empty());
  EXPECT_TRUE(fs::exists(data_ / "a.jar"));
  EXPECT_TRUE(fs::exists(game_ / "mods/opt.jar"));
}

// The six records climb out of a root, name an absolute path, name the root itself or cut off at a
// NUL. The game policy would allow deleting anything, yet each one is only dropped.
TEST_F(Reconcile, StoredPathsThatLeaveTheirRootAreDroppedNeverDeleted) {
  // A damaged state naming files outside the assembly's directories.
  test_helpers::TempDir outside;
  const fs::path victim = outside.write("victim.txt", "keep me");
  const std::string climb = fs::relative(victim, data_.path()).string();
  ASSERT_TRUE(climb.starts_with("../"));
  // These records are added without writing anything to disk; any file they name lies outside both
  // roots or is the root itself.
  add(record("assembly", climb, "base-assembly"), false);
  add(record("assembly", victim.string(), "base-assembly"), false);
  add(record("game", "..\\..\\" + victim.filename().string(), "base-game"), false);
  add(record("game", "mods/../../x", "optional-mod:m"), false);
  // Nothing below the root: the scope's directory itself.
  add(record("assembly", " ./ ", "base-assembly"), false);
  // Read by the system up to the NUL, that is as the root's parent.
  add(record("assembly", std::string("..\0/x", 5), "base-assembly"), false);

  const auto policy = build_effective_policy_set(
      {source("base-assembly", SyncScope::Assembly, "{}"),
       source("base-game", SyncScope::Game,
              R"({"directory_policy":{"managed":["**"],"cleanup":true}})"),
       *optional_mod_source_context()});
  ASSERT_TRUE(policy.ok());
  auto removed = reconcile_tracked_files(index_, {}, *policy, data_.path(), game_.path());
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  // All six records leave the state as removed, so the next state stops tracking them.
  EXPECT_EQ(removed->size(), 6u);
  EXPECT_EQ(test_helpers::read_file(victim), "keep me");
  EXPECT_TRUE(fs::exists(data_.path()));
  const auto lines = home_.log_lines("sync cleanup");
  ASSERT_EQ(lines.size(), 6u);
  for (const auto& line : lines) {
    // Every line reports unsafe_path, including the one naming the existing victim file, so the
    // path check comes before any look at the disk.
    EXPECT_TRUE(line.starts_with("sync cleanup drop-state reason=unsafe_path scope=")) << line;
  }
}

// The tracked path a.jar is now a directory. It is dropped with reason not_a_file, and the
// directory and its contents are left alone. b.jar is still a file and is deleted normally.
TEST_F(Reconcile, ATargetThatBecameADirectoryIsDroppedWithEverythingInItLeft) {
  add(record("assembly", "libraries/a.jar", "base-assembly"), false);
  add(record("assembly", "libraries/b.jar", "base-assembly"));
  data_.write("libraries/a.jar/inner.txt", "x");
  const auto policy =
      build_effective_policy_set({source("base-assembly", SyncScope::Assembly, "{}")});
  auto removed = reconcile_tracked_files(index_, {}, *policy, data_.path(), game_.path());
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_EQ(*removed, (std::set<SyncFileKey>{{SyncScope::Assembly, "libraries/a.jar"},
                                             {SyncScope::Assembly, "libraries/b.jar"}}));
  EXPECT_EQ(test_helpers::read_file(data_ / "libraries/a.jar/inner.txt"), "x");
  EXPECT_FALSE(fs::exists(data_ / "libraries/b.jar"));
  EXPECT_EQ(home_.log_lines("sync cleanup drop-state"),
            (std::vector<std::string>{"sync cleanup drop-state reason=not_a_file scope=assembly "
                                      "path=libraries/a.jar source=base-assembly"}));
}

// Index records not in the removed set are carried over, so gone.jar disappears. Downloaded and
// Unchanged results are recorded. Verified and SeedExists results that have no earlier record add
// nothing. Files come out ordered by scope and then path, and the selected mods come out
// normalised, without blanks, deduplicated and sorted.
TEST_F(Reconcile, NextStateKeepsUnremovedRecordsAndRecordsUnchangedAndDownloadedFiles) {
  add(record("game", "options.txt", "base-game", SyncFileMode::Seed));
  add(record("assembly", "gone.jar", "base-assembly"));
  add(record("assembly", "b.jar", "base-assembly"));
  const fs::path downloaded = data_.write("a/new.jar", "new");
  // Work items differ only in path and scope, and each target lies under that scope's directory.
  const auto item = [&](const std::string& rel, SyncScope scope) {
    ManifestWorkItem i;
    i.scope = scope;
    i.root = "r";
    i.source = "base-assembly";
    i.relative_path = rel;
    i.target_path = (scope == SyncScope::Assembly ? data_.path() : game_.path()) / rel;
    i.expected_sha256 = "cc";
    i.expected_size = 3;
    return i;
  };
  const std::vector<ManifestWorkResult> results = {
      {item("a/new.jar", SyncScope::Assembly), "1.0 KB/s", ManifestWorkOutcome::Downloaded},
      {item("b.jar", SyncScope::Assembly), std::nullopt, ManifestWorkOutcome::Unchanged},
      {item("verified.jar", SyncScope::Assembly), std::nullopt, ManifestWorkOutcome::Verified},
      {item("seed.txt", SyncScope::Game), std::nullopt, ManifestWorkOutcome::SeedExists},
  };
  // Arguments in order: the previous index, the work results, the removed keys, the assembly
  // manifest version, the game manifest version and the raw selected mods.
  const auto state = build_next_profile_state(index_, results, {{SyncScope::Assembly, "gone.jar"}},
                                              "fixture-1", std::nullopt, {"b", " A ", "a", ""});
  EXPECT_EQ(state.schema_version, 3u);
  EXPECT_EQ(state.assembly_manifest_version, "fixture-1");
  EXPECT_EQ(state.game_manifest_version, std::nullopt);
  EXPECT_EQ(state.selected_optional_mods, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(state.applied_at.has_value());
  EXPECT_TRUE(state.applied_at->ends_with("+00:00")) << *state.applied_at;
  std::vector<std::string> files;
  for (const auto& f : state.files) files.push_back(f.scope + ":" + f.normalized_path);
  EXPECT_EQ(files,
            (std::vector<std::string>{"assembly:a/new.jar", "assembly:b.jar", "game:options.txt"}));
  // A downloaded file's record takes its digest, size and root from the work item, and its time
  // from the file now on disk.
  const auto& fresh = state.files[0];
  EXPECT_EQ(fresh.sha256, "cc");
  EXPECT_EQ(fresh.size, 3u);
  EXPECT_EQ(fresh.root, "r");
  EXPECT_EQ(fresh.modified_unix_ms, modified_unix_ms(downloaded));
  ASSERT_TRUE(fresh.modified_unix_ms.has_value());
  EXPECT_EQ(state.files[2].mode, SyncFileMode::Seed);  // kept as it was
}

// rfc3339_utc writes UTC with an explicit '+00:00'. It prints the fraction in whole groups of
// three digits, using as few groups as the value needs. So 95 ms gives '.095', 500 ms keeps
// '.500', 95255 µs needs six digits, and any leftover nanosecond needs nine. A zero fraction
// prints no fraction at all.
TEST(AppliedAt, UtcWithTheOffsetAndTheShortestWholeGroupsOfFractionDigits) {
  using namespace std::chrono;
  // 2026-12-16T18:45:06 UTC.
  const sys_seconds base = sys_days{year{2026} / 12 / 16} + hours{18} + minutes{45} + seconds{6};
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2026-12-16T18:45:06+00:00"},
      {milliseconds{95}, "2026-12-16T18:45:06.095+00:00"},
      {milliseconds{500}, "2026-12-16T18:45:06.500+00:00"},
      {microseconds{95255}, "2026-12-16T18:45:06.095255+00:00"},
      {microseconds{1}, "2026-12-16T18:45:06.000001+00:00"},
      {nanoseconds{95255001}, "2026-12-16T18:45:06.095255001+00:00"},
      {nanoseconds{1}, "2026-12-16T18:45:06.000000001+00:00"},
      {nanoseconds{999999999}, "2026-12-16T18:45:06.999999999+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base + c.fraction)), c.text);
  }
  EXPECT_EQ(rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00+00:00");
}

// Reuse without hashing needs a tracked record with a known time. Its non-empty digest must equal
// the expected one, and its size and time must equal what the disk reports. The expected size must
// match as well, unless it is 0, which skips that check. An empty digest on both sides never
// counts as a match.
TEST(QuickReuse, OnlyAFullyMatchingTrackedRecordSparesTheHash) {
  ManifestWorkItem base;
  base.tracked = true;
  base.tracked_sha256 = "aa";
  base.tracked_size = 10;
  base.tracked_modified_unix_ms = 5000;
  base.expected_sha256 = "aa";
  base.expected_size = 10;
  struct Case {
    const char* name;
    // Each case edits a copy of base; size and time are the values the disk reports for the file.
    void (*change)(ManifestWorkItem&);
    std::uint64_t size;
    std::optional<std::uint64_t> time;
    bool reuse;
  };
  const Case cases[] = {
      {"all match", [](ManifestWorkItem&) {}, 10, 5000, true},
      {"expected size 0", [](ManifestWorkItem& i) { i.expected_size = 0; }, 10, 5000, true},
      {"untracked", [](ManifestWorkItem& i) { i.tracked = false; }, 10, 5000, false},
      {"no tracked time", [](ManifestWorkItem& i) { i.tracked_modified_unix_ms.reset(); }, 10, 5000,
       false},
      {"no digest",
       [](ManifestWorkItem& i) {
         i.expected_sha256.clear();
         i.tracked_sha256 = "";
       },
       10, 5000, false},
      {"other digest", [](ManifestWorkItem& i) { i.expected_sha256 = "bb"; }, 10, 5000, false},
      {"other size", [](ManifestWorkItem&) {}, 11, 5000, false},
      {"expected size differs", [](ManifestWorkItem& i) { i.expected_size = 9; }, 10, 5000, false},
      {"other time", [](ManifestWorkItem&) {}, 10, 5001, false},
      {"time unknown", [](ManifestWorkItem&) {}, 10, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ManifestWorkItem item = base;
    c.change(item);
    EXPECT_EQ(can_reuse_tracked_without_hash(item, c.size, c.time), c.reuse) << c.name;
  }
}

}  // namespace
