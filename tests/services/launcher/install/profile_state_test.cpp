/*
 * Checks how ProfileSyncState, the record of the last applied sync, is written to and read from
 * JSON. write_profile_state creates the parent directory, writes fixed pretty-printed output with
 * every field present, and replaces the file so that no other file is left beside it.
 * load_profile_state reads the file back; when the file exists but cannot be read or parsed, it
 * returns an empty state and writes one log line. The parameterised cases pin the reader's rules
 * for defaults, unknown and duplicate fields, array-shaped records and the two spellings of mode.
 * The last tests cover previous_state_index and normalized_selected_mods.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers/assembly_test_util.hpp"
#include "helpers/sync_recorder.hpp"
#include "services/launcher/install/profile_state.hpp"

namespace {

using namespace services::launcher::install;
using test_helpers::assembly::read_file;
using test_helpers::assembly::ScopedHome;
using test_helpers::assembly::TempDir;
using test_helpers::assembly::write_file;
namespace json = support::json;

// Builds a tracked entry with a fixed digest and a size of 4, so entries differ only in scope,
// path, mode, time and source.
TrackedProfileFile tracked(std::string scope, std::string path, SyncFileMode mode,
                           std::optional<std::uint64_t> mtime, std::string source) {
  TrackedProfileFile f;
  f.scope = std::move(scope);
  f.normalized_path = std::move(path);
  f.mode = mode;
  f.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  f.size = 4;
  f.modified_unix_ms = mtime;
  f.source = std::move(source);
  return f;
}

// A default state writes schemaVersion 3, null for each unset optional text and empty arrays,
// which comes to eight lines with the braces.
TEST(ProfileState, EmptyStateIsEightLines) {
  ProfileSyncState s;
  s.applied_at = "2026-12-16T12:00:00.5+00:00";
  EXPECT_EQ(json::write_pretty(s),
            "{\n"
            "  \"schemaVersion\": 3,\n"
            "  \"appliedAt\": \"2026-12-16T12:00:00.5+00:00\",\n"
            "  \"assemblyManifestVersion\": null,\n"
            "  \"gameManifestVersion\": null,\n"
            "  \"selectedOptionalMods\": [],\n"
            "  \"files\": []\n"
            "}");
}

// The expected text pins both the key order and the formatting. Each record lists scope, root,
// mode, normalizedPath, sha256, size, modifiedUnixMs and source, with unset options written as
// null. Non-ASCII bytes are written as they are, and embedded quotes are escaped.
TEST(ProfileState, WriteThenLoadRoundTripsWithExactBytes) {
  TempDir dir;
  ProfileSyncState s;
  s.applied_at = "2026-12-16T12:00:00.123+00:00";
  s.assembly_manifest_version = "7";
  s.selected_optional_mods = {"foo", "\xD0\xBC\xD0\xBE\xD0\xB4 \"x\""};
  TrackedProfileFile a =
      tracked("assembly", "libraries/a.jar", SyncFileMode::Managed, 1765886400123, "base-assembly");
  TrackedProfileFile b =
      tracked("game", "options.txt", SyncFileMode::Seed, std::nullopt, "base-game");
  b.root = "game";
  s.files = {a, b};

  // The data directory does not exist yet: it is created first.
  const auto path = dir.path() / "game_data" / "assembly" / "s1" / kProfileStateFileName;
  ASSERT_TRUE(write_profile_state(path, s).ok());
  EXPECT_EQ(
      read_file(path),
      "{\n"
      "  \"schemaVersion\": 3,\n"
      "  \"appliedAt\": \"2026-12-16T12:00:00.123+00:00\",\n"
      "  \"assemblyManifestVersion\": \"7\",\n"
      "  \"gameManifestVersion\": null,\n"
      "  \"selectedOptionalMods\": [\n"
      "    \"foo\",\n"
      "    \"\xD0\xBC\xD0\xBE\xD0\xB4 \\\"x\\\"\"\n"
      "  ],\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"scope\": \"assembly\",\n"
      "      \"root\": null,\n"
      "      \"mode\": \"managed\",\n"
      "      \"normalizedPath\": \"libraries/a.jar\",\n"
      "      \"sha256\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\n"
      "      \"size\": 4,\n"
      "      \"modifiedUnixMs\": 1765886400123,\n"
      "      \"source\": \"base-assembly\"\n"
      "    },\n"
      "    {\n"
      "      \"scope\": \"game\",\n"
      "      \"root\": \"game\",\n"
      "      \"mode\": \"seed\",\n"
      "      \"normalizedPath\": \"options.txt\",\n"
      "      \"sha256\": \"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\n"
      "      \"size\": 4,\n"
      "      \"modifiedUnixMs\": null,\n"
      "      \"source\": \"base-game\"\n"
      "    }\n"
      "  ]\n"
      "}");
  // Loading must give back a state equal to the one written, field for field.
  EXPECT_EQ(load_profile_state(path), s);

  // Rewriting replaces the whole file durably and leaves no temporary file beside it.
  s.files.pop_back();
  // The recorder is expected to yield exactly one entry: the parent directory, paired with the
  // file's text as the callback read it. That text must already be the complete new output.
  test_helpers::SyncRecorder synced([&] { return read_file(path); });
  ASSERT_TRUE(write_profile_state(path, s).ok());
  EXPECT_EQ(synced.take(), (std::vector<test_helpers::SyncRecorder::Entry>{
                               {path.parent_path(), json::write_pretty(s)}}));
  EXPECT_EQ(load_profile_state(path), s);
  // A single directory entry means the replacement left nothing else beside the state file.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

// A regular file standing where a directory is needed makes creation fail. The error names the
// directory that could not be created, not the state file.
TEST(ProfileState, WriteFailsWhenTheParentCannotBeCreated) {
  TempDir dir;
  write_file(dir.path() / "blocker", "x");
  auto st = write_profile_state(dir.path() / "blocker" / "sub" / kProfileStateFileName, {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to create " + (dir.path() / "blocker" / "sub").string());
}

// One reader case: the input text and, for a failure, the exact message expected.
struct ReadCase {
  const char* text;
  const char* error;  // nullptr: reads; otherwise the reader's message
};

class ProfileStateReading : public ::testing::TestWithParam<ReadCase> {};

// The text goes straight to json::read_text, so the record rules are tested without any file. A
// failing case must reproduce the message exactly, including its line and column.
TEST_P(ProfileStateReading, FollowsTheRecordRules) {
  const auto& c = GetParam();
  auto r = json::read_text<ProfileSyncState>(c.text);
  if (c.error == nullptr) {
    EXPECT_TRUE(r.ok()) << c.text << ": " << r.error().message();
  } else {
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

// Opens a record holding four of the five required fields (scope, normalizedPath, sha256 and size)
// and appends the case's extra text. The error columns therefore land inside that extra text.
#define ENTRY(extra)                                                                            \
  "{\"files\":[{\"scope\":\"game\",\"normalizedPath\":\"a\",\"sha256\":\"x\",\"size\":1," extra \
  "}]}"

// At the top level, unknown keys are ignored and an array is read as well as an object. A record
// written as an array needs exactly eight elements. Mode is accepted as the string 'managed' or
// 'seed', or as an object whose single such key holds null; any other shape fails with 'expected
// value'. Duplicate keys, trailing text and nulls in non-optional fields are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStateReading,
    ::testing::Values(
        ReadCase{"{}", nullptr}, ReadCase{"[]", nullptr}, ReadCase{" [3, null] ", nullptr},
        ReadCase{R"({"schemaVersion":7,"other":{"x":[1]}})", nullptr},
        ReadCase{R"({"schemaVersion":-1})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        ReadCase{R"({"schemaVersion":2.5})",
                 "invalid type: floating point `2.5`, expected u32 at line 1 column 20"},
        ReadCase{R"({"schemaVersion":null})",
                 "invalid type: null, expected u32 at line 1 column 21"},
        ReadCase{R"({"files":null})",
                 "invalid type: null, expected a sequence at line 1 column 13"},
        ReadCase{R"({"appliedAt":null,"gameManifestVersion":null})", nullptr},
        ReadCase{R"({"files":[],"files":[]})", "duplicate field `files` at line 1 column 20"},
        ReadCase{"{} {}", "trailing characters at line 1 column 4"},
        ReadCase{"5",
                 "invalid type: integer `5`, expected struct ProfileSyncState at line 1 column 1"},
        ReadCase{ENTRY("\"source\":\"s\""), nullptr},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":\"seed\",\"extra\":null"), nullptr},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":{\"seed\":null}"), nullptr},
        ReadCase{ENTRY("\"source\":\"s\",\"root\":null,\"modifiedUnixMs\":null"), nullptr},
        ReadCase{ENTRY("\"x\":1"), "missing field `source` at line 1 column 75"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":\"Seed\""),
                 "unknown variant `Seed`, expected `managed` or `seed` at line 1 column 95"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":{\"Seed\":null}"),
                 "unknown variant `Seed`, expected `managed` or `seed` at line 1 column 97"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":{\"seed\":1}"),
                 "invalid type: integer `1`, expected unit at line 1 column 98"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":{\"seed\":null,\"managed\":null}"),
                 "expected value at line 1 column 112"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":{}"), "expected value at line 1 column 91"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":1"), "expected value at line 1 column 89"},
        ReadCase{ENTRY("\"source\":\"s\",\"mode\":null"), "expected value at line 1 column 89"},
        ReadCase{ENTRY("\"source\":\"s\",\"size\":2"),
                 "duplicate field `size` at line 1 column 89"},
        ReadCase{ENTRY("\"source\":\"s\",\"modifiedUnixMs\":\"5\""),
                 "invalid type: string \"5\", expected u64 at line 1 column 102"},
        ReadCase{
            R"({"files":[{"scope":"game","normalizedPath":"a","sha256":"x","size":null,"source":"s"}]})",
            "invalid type: null, expected u64 at line 1 column 71"},
        ReadCase{R"({"files":[{"scope":"game","normalizedPath":"a","size":1,"source":"s"}]})",
                 "missing field `sha256` at line 1 column 69"},
        ReadCase{R"({"files":[["game",null,"seed","a","x",1,null,"s"]]})", nullptr},
        ReadCase{R"({"files":[["game"]]})",
                 "invalid length 3, expected struct TrackedProfileFile with 8 elements at line 1 "
                 "column 18"},
        ReadCase{R"({"files":[["game",null,"seed","a","x",1]]})",
                 "invalid length 7, expected struct TrackedProfileFile with 8 elements at line 1 "
                 "column 40"},
        ReadCase{R"({"files":[[]]})",
                 "invalid length 0, expected struct TrackedProfileFile with 8 elements at line 1 "
                 "column 12"},
        ReadCase{
            R"({"files":[7]})",
            "invalid type: integer `7`, expected struct TrackedProfileFile at line 1 column 11"}));

#undef ENTRY

// An empty array reads as the default state, which has schemaVersion 3.
TEST(ProfileState, ReadValuesAndDefaults) {
  auto empty = json::read_text<ProfileSyncState>("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, ProfileSyncState{});
  EXPECT_EQ(empty->schema_version, 3u);

  // The first record omits mode, root and modifiedUnixMs, so it shows their defaults. The second
  // gives mode in its object form.
  auto r = json::read_text<ProfileSyncState>(
      R"({"schemaVersion":1,"files":[{"scope":" game ","normalizedPath":"a","sha256":"x","size":1,"source":"s"},
          {"scope":"game","normalizedPath":"b","sha256":"y","size":2,"source":"s","mode":{"seed":null}}]})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->schema_version, 1u);
  ASSERT_EQ(r->files.size(), 2u);
  EXPECT_EQ(r->files[0].scope, " game ");  // texts are kept exactly as stored
  EXPECT_EQ(r->files[0].mode, SyncFileMode::Managed);
  EXPECT_EQ(r->files[0].root, std::nullopt);
  EXPECT_EQ(r->files[0].modified_unix_ms, std::nullopt);
  EXPECT_EQ(r->files[1].mode, SyncFileMode::Seed);
}

// log_text reads launcher.log under the ScopedHome's application directory, where the fallback
// lines are expected.
class ProfileStateLoading : public ::testing::Test {
 protected:
  std::string log_text() const { return read_file(home_.app_dir() / "launcher.log"); }
  ScopedHome home_;
  TempDir dir_;
};

// A missing file gives the empty state with no log line.
TEST_F(ProfileStateLoading, MissingFileGivesEmptyStateWithoutLogLine) {
  EXPECT_EQ(load_profile_state(dir_.path() / kProfileStateFileName), ProfileSyncState{});
  EXPECT_EQ(log_text(), "");
}

// A parse failure logs the path and a reason that puts 'failed to parse <path>: ' in front of the
// reader's own message.
TEST_F(ProfileStateLoading, UnparsableFileFallsBackWithOneLogLine) {
  const auto path = dir_.path() / kProfileStateFileName;
  write_file(path, R"({"files":[{"scope":"game","normalizedPath":"a","size":1,"source":"s"}]})");
  EXPECT_EQ(load_profile_state(path), ProfileSyncState{});
  EXPECT_EQ(log_text(), "[launcher.service] profile state fallback to empty path=" + path.string() +
                            " reason=failed to parse " + path.string() +
                            ": missing field `sha256` at line 1 column 69\n");
}

// Text that is not valid UTF-8, and a path that names a directory, both count as read failures.
// Each call adds its own line, in call order.
TEST_F(ProfileStateLoading, UnreadableFileFallsBackWithOneLogLine) {
  const auto path = dir_.path() / kProfileStateFileName;
  write_file(path, "{\"appliedAt\":\"\xFF\"}");
  EXPECT_EQ(load_profile_state(path), ProfileSyncState{});
  const auto dir_path = dir_.path() / "as-dir";
  std::filesystem::create_directories(dir_path);
  EXPECT_EQ(load_profile_state(dir_path), ProfileSyncState{});
  EXPECT_EQ(log_text(), "[launcher.service] profile state fallback to empty path=" + path.string() +
                            " reason=failed to read " + path.string() +
                            ": stream did not contain valid UTF-8\n"
                            "[launcher.service] profile state fallback to empty path=" +
                            dir_path.string() + " reason=failed to read " + dir_path.string() +
                            ": Is a directory (os error 21)\n");
}

// Entries are keyed by trimmed scope and normalised path. A scope that does not match in its exact
// lower case, such as 'Game' or 'other', is skipped. When two entries share a key the later one
// wins, which is why 'second' replaces 'first'. So five entries give two keys.
TEST(ProfileState, PreviousStateIndex) {
  ProfileSyncState s;
  s.files = {
      tracked(" game ", "mods/a.jar", SyncFileMode::Managed, 1, "first"),
      tracked("game", "mods//a.jar", SyncFileMode::Managed, 2, "second"),
      tracked("Game", "mods/b.jar", SyncFileMode::Managed, 3, "case"),
      tracked("other", "mods/c.jar", SyncFileMode::Managed, 4, "other"),
      tracked("assembly", " mods\\a.jar ", SyncFileMode::Seed, 5, "assembly"),
  };
  const auto index = previous_state_index(s);
  ASSERT_EQ(index.size(), 2u);
  const auto& game = index.at(SyncFileKey{SyncScope::Game, "mods/a.jar"});
  EXPECT_EQ(game.source, "second");
  EXPECT_EQ(game.normalized_path, "mods//a.jar");  // the entry is copied unchanged
  EXPECT_EQ(index.at(SyncFileKey{SyncScope::Assembly, "mods/a.jar"}).source, "assembly");

  // Converting back gives one tracked file per key.
  const auto files = tracked_files_from_index(index);
  ASSERT_EQ(files.size(), 2u);
}

// Each name is trimmed and lowercased, and blank names are dropped. Duplicates and the order are
// kept.
TEST(ProfileState, NormalizedSelectedMods) {
  EXPECT_EQ(normalized_selected_mods({"Foo", " ", "foo", " B\xC3\x84R "}),
            (std::vector<std::string>{"foo", "foo", "b\xC3\xA4r"}));
}

}  // namespace
