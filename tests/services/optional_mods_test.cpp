// Which mods belong to a server, and the selection file per server.
#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/temp_home.hpp"
#include "services/optional_mods.hpp"

namespace om = services::optional_mods;

namespace {

// A ServerProfile with only name and, optionally, server_name set.
models::ServerProfile profile(std::string name, std::optional<std::string> server_name = {}) {
  models::ServerProfile p;
  p.name = std::move(name);
  p.server_name = std::move(server_name);
  return p;
}

// A catalogue mod whose title copies its id; a nullopt profiles means the mod lists no servers.
models::OptionalMod mod(std::string id, std::optional<std::vector<std::string>> profiles) {
  models::OptionalMod m;
  m.id = std::move(id);
  m.title = m.id;
  m.profiles = std::move(profiles);
  return m;
}

std::vector<std::string> ids(const std::vector<models::OptionalMod>& mods) {
  std::vector<std::string> out;
  for (const auto& m : mods) out.push_back(m.id);
  return out;
}

}  // namespace

// A mod is kept when it lists no servers, or when an entry equals the profile's name or its
// server_name, both trimmed (U+00A0 included) and compared without letter case; "Survival One"
// with server "lobby" still keeps "spaced" through its name, an empty server_name matches the
// blank entry, and space and underscore are never treated as equal.
TEST(FilterModsForProfile, Table) {
  using V = std::vector<std::string>;
  const std::vector<models::OptionalMod> catalogue = {
      mod("none", std::nullopt),
      mod("empty", V{}),
      mod("spaced", V{"SURVIVAL ONE "}),
      mod("underscored", V{"survival_one"}),
      mod("blank", V{" "}),
      mod("ultra", V{"x", "\u00a0Ultra-PvP"}),
      mod("cyrillic", V{"МИР"}),
  };
  const struct {
    models::ServerProfile profile;
    V kept;
  } cases[] = {
      {profile("Survival One"), {"none", "empty", "spaced"}},
      {profile("Main", " ultra-pvp "), {"none", "empty", "ultra"}},
      {profile("Main", ""), {"none", "empty", "blank"}},
      {profile("Survival One", "lobby"), {"none", "empty", "spaced"}},
      {profile(" мир "), {"none", "empty", "cyrillic"}},
      {profile("survival_one"), {"none", "empty", "underscored"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(om::filter_mods_for_profile(catalogue, c.profile)), c.kept)
        << c.profile.name << " / " << c.profile.server_name.value_or("<none>");
  }
}

// The file name is "optional_mods_" plus the key: the trimmed server_name whenever one is set,
// even if blank, otherwise the name, lower-cased, with each character outside a-z and 0-9 turned
// into one "_".
TEST(SelectionFileName, Table) {
  const struct {
    models::ServerProfile profile;
    std::string file;
  } cases[] = {
      {profile("Survival One"), "optional_mods_survival_one.json"},
      {profile("Survival 1.20"), "optional_mods_survival_1_20.json"},
      {profile("Main", " Ultra-PvP "), "optional_mods_ultra_pvp.json"},
      {profile("Main", "  "), "optional_mods_.json"},
      {profile("Main", ""), "optional_mods_.json"},
      {profile("Мир"), "optional_mods____-63fb1ae7.json"},
      {profile("a--b"), "optional_mods_a__b.json"},
      {profile("Survival-1"), "optional_mods_survival_1.json"},
      {profile("survival 1"), "optional_mods_survival_1.json"},
      {profile("../../x"), "optional_mods_______x.json"},
      {profile("A😀B"), "optional_mods_a_b-6fba5b2e.json"},
      // Letter case plays no part in the key, so none in its digest either.
      {profile("МИР"), "optional_mods____-63fb1ae7.json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(om::selection_file_name(c.profile), c.file) << c.profile.name;
}

// With no file the selection is empty; a write stores the ids as a JSON array indented by two
// spaces, in the given order, duplicates and spaces included.
TEST(Selection, IdsAreKeptExactlyAsGiven) {
  test_helpers::TempHome home;
  const auto p = profile("Survival One");
  EXPECT_TRUE(om::read_selection(p).empty());

  const std::vector<std::string> picked = {"b", "a", "b", " Spaced ", "UPPER", "мод"};
  ASSERT_TRUE(om::write_selection(p, picked).ok());
  EXPECT_EQ(om::read_selection(p), picked);
  EXPECT_EQ(home.read_app_file("optional_mods_survival_one.json"),
            "[\n  \"b\",\n  \"a\",\n  \"b\",\n  \" Spaced \",\n  \"UPPER\",\n  \"мод\"\n]");
  // Servers whose keys come out equal share the file.
  EXPECT_EQ(om::read_selection(profile("SURVIVAL-ONE")), picked);

  // An empty selection is written as "[]" rather than removing the file.
  ASSERT_TRUE(om::write_selection(p, {}).ok());
  EXPECT_EQ(home.read_app_file("optional_mods_survival_one.json"), "[]");
  EXPECT_TRUE(om::read_selection(p).empty());
  // Replaced through a temporary file: nothing else is left in the directory.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(home.app_dir())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(Selection, ADamagedFileReadsAsEmptyAndIsLeftAlone) {
  test_helpers::TempHome home;
  const auto p = profile("S");
  // Anything other than one JSON array of strings reads as empty, and the file keeps its bytes.
  for (const std::string text : {"{\"a\":1}", "[\"a\", 1]", "[\"a\"", "not json", "", "null",
                                 "[\"a\"] [\"b\"]", "\"a\"", "[\"\xff\"]", "[[\"a\"]]"}) {
    home.write_app_file("optional_mods_s.json", text);
    EXPECT_TRUE(om::read_selection(p).empty()) << text;
    EXPECT_EQ(home.read_app_file("optional_mods_s.json"), text);
  }
  // Whitespace around a valid array is accepted.
  home.write_app_file("optional_mods_s.json", " \n[\"x\"]\n ");
  EXPECT_EQ(om::read_selection(p), std::vector<std::string>{"x"});
}

TEST(Selection, AFailedWriteHasItsMessageAndCause) {
  test_helpers::TempHome home;
  // A directory where the file should be cannot be replaced.
  std::filesystem::create_directories(home.app_dir() / "optional_mods_s.json");
  // The chain holds the underlying cause beyond the top message, and reading afterwards gives an
  // empty selection because the path is a directory.
  auto r = om::write_selection(profile("S"), {"a"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to save optional mods selection");
  EXPECT_GT(r.error().chain().size(), r.error().message().size());
  EXPECT_TRUE(om::read_selection(profile("S")).empty());
}
