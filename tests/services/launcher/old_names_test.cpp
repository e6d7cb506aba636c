// The folders and the selection file a non-ASCII server name had under the old naming rule:
// renamed to today's names only when the fetched server list says whose they were.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/old_names.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"

namespace fs = std::filesystem;
namespace version = services::launcher::version;
namespace om = services::optional_mods;
using test_helpers::read_file;

namespace {

models::ServerProfile server(const std::string& name) {
  models::ServerProfile p;
  p.name = name;
  return p;
}

// What a player of the server left under the old names, and where it goes.
struct Layout {
  fs::path old_data, new_data, old_game, new_game;
  std::string old_selection, new_selection;

  Layout(const fs::path& games, const models::ServerProfile& p)
      : old_data(games / "game_data" / "assembly" / version::plain_assembly_name(p.name)),
        new_data(version::assembly_data_directory(games, p)),
        old_game(games / "game" / "assembly" / version::plain_assembly_name(p.name)),
        new_game(version::assembly_game_directory(games, p)),
        old_selection(om::plain_selection_file_name(p)),
        new_selection(om::selection_file_name(p)) {}
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(OldNames, FoldersAndSelectionMoveOnlyWhenTheListSaysWhoseTheyWere) {
  struct Case {
    const char* label;
    const char* servers;  // the list's names, "|" between; null: no list fetched yet
    std::string used;
    bool new_names_taken;
    bool folders_move;
    bool selection_moves;
    std::string folder_log;  // the end of the line about the old game folder ({new}: its new path)
  };
  const std::vector<Case> cases = {
      {"sole owner", "Survival|Выживание 1.20", "Выживание 1.20", false, true, true, "to={new}"},
      {"new names taken", "Выживание 1.20", "Выживание 1.20", true, false, false,
       "reason=target_exists target={new}"},
      {"ASCII server has the old folder", "Выживание 1.20|_1.20", "Выживание 1.20", false, false,
       true, "reason=shared_name server=_1.20"},
      {"ASCII server with another name has it", "# 1.20|Выживание 1.20", "Выживание 1.20", false,
       false, true, "reason=shared_name server=# 1.20"},
      // Their selection keys differ in length, so only the folders were shared.
      {"two non-ASCII servers shared it", "Выживание 1.20|Творчество 1.20", "Выживание 1.20", false,
       false, true, "reason=shared_name server=Творчество 1.20"},
      // The target volume ignores letter case: `TechnoMagic_1.12.2` is the old folder
      // `Technomagic_1.12.2` there.
      {"ASCII server has the old folder in other letter case",
       "TechnoMagic 1.12.2|Technomagic ⚡ 1.12.2", "Technomagic ⚡ 1.12.2", false, false, true,
       "reason=shared_name server=TechnoMagic 1.12.2"},
      // Selection keys are lower-cased, so this selection was shared as well.
      {"two non-ASCII servers shared it in other letter case",
       "Technomagic ⚡ 1.12.2|TECHNOMAGIC ✦ 1.12.2", "Technomagic ⚡ 1.12.2", false, false, false,
       "reason=shared_name server=TECHNOMAGIC ✦ 1.12.2"},
      {"no list yet", nullptr, "Выживание 1.20", false, false, false, ""},
      {"server not in the list", "Survival", "Выживание 1.20", false, false, false, ""},
      {"ASCII name", "Survival 1.20", "Survival 1.20", false, false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test_helpers::TempHome home;
    test_helpers::TempDir games;
    const auto profile = server(c.used);
    const Layout at(games.path(), profile);
    write(at.old_data / "profile-state.json", "old state");
    write(at.old_game / "saves" / "World" / "level.dat", "old world");
    write(at.old_game / "options.txt", "old options");
    home.write_app_file(at.old_selection, R"(["old"])");
    if (c.new_names_taken) {
      write(at.new_data / "profile-state.json", "new state");
      write(at.new_game / "options.txt", "new options");
      home.write_app_file(at.new_selection, R"(["new"])");
    }

    services::launcher::OldNames names;
    if (c.servers) {
      std::vector<models::ServerProfile> list;
      std::istringstream names_in(c.servers);
      for (std::string n; std::getline(names_in, n, '|');) list.push_back(server(n));
      names.know_servers(list);
    }
    names.adopt(profile, games.path());
    names.adopt(profile, games.path());  // settled: nothing more happens, nothing is logged

    if (at.old_game == at.new_game) {
      EXPECT_EQ(read_file(at.new_game / "options.txt"), "old options");
      EXPECT_TRUE(home.log_lines("old ").empty());
      continue;
    }
    if (c.folders_move) {
      EXPECT_FALSE(fs::exists(at.old_data));
      EXPECT_FALSE(fs::exists(at.old_game));
      EXPECT_EQ(read_file(at.new_data / "profile-state.json"), "old state");
      EXPECT_EQ(read_file(at.new_game / "saves" / "World" / "level.dat"), "old world");
      EXPECT_EQ(read_file(at.new_game / "options.txt"), "old options");
    } else {
      EXPECT_EQ(read_file(at.old_data / "profile-state.json"), "old state");
      EXPECT_EQ(read_file(at.old_game / "saves" / "World" / "level.dat"), "old world");
      EXPECT_EQ(read_file(at.old_game / "options.txt"), "old options");
      EXPECT_EQ(read_file(at.new_game / "options.txt"), c.new_names_taken ? "new options" : "");
    }
    EXPECT_EQ(home.read_app_file(at.old_selection), c.selection_moves ? "" : R"(["old"])");
    EXPECT_EQ(home.read_app_file(at.new_selection), c.selection_moves   ? R"(["old"])"
                                                    : c.new_names_taken ? R"(["new"])"
                                                                        : "");

    const auto lines = home.log_lines("old ");
    if (c.folder_log.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    // Data folder, game folder, selection: one line each.
    ASSERT_EQ(lines.size(), 3u);
    std::string tail = c.folder_log;
    if (const auto at_new = tail.find("{new}"); at_new != std::string::npos)
      tail.replace(at_new, 5, at.new_game.string());
    EXPECT_EQ(lines[1], std::string("old folder ") + (c.folders_move ? "renamed" : "kept") +
                            " profile=" + c.used + (c.folders_move ? " from=" : " path=") +
                            at.old_game.string() + " " + tail);
  }
}

// On the target volume two names that differ in letter case are one folder; here a link
// stands for such a second name. Whoever's name leads to the old folder shares it.
TEST(OldNames, AnOldFolderThatIsAnotherServersFolderUnderAnotherNameStays) {
  test_helpers::TempHome home;
  test_helpers::TempDir games;
  const auto profile = server("Выживание 1.20");
  const auto other = server("Survival 1.20");
  const Layout at(games.path(), profile);
  const Layout theirs(games.path(), other);
  write(at.old_data / "profile-state.json", "shared state");
  write(at.old_game / "options.txt", "shared options");
  fs::create_directory_symlink(at.old_data.filename(), theirs.new_data);
  fs::create_directory_symlink(at.old_game.filename(), theirs.new_game);

  services::launcher::OldNames names;
  names.know_servers({other, profile});
  names.adopt(profile, games.path());

  EXPECT_EQ(read_file(theirs.new_data / "profile-state.json"), "shared state");
  EXPECT_EQ(read_file(theirs.new_game / "options.txt"), "shared options");
  EXPECT_FALSE(fs::exists(at.new_game));
  const auto lines = home.log_lines("old folder");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "old folder kept profile=Выживание 1.20 path=" + at.old_game.string() +
                          " reason=shared_name server=Survival 1.20");
}

TEST(OldNames, ASelectionAloneMovesWithoutTouchingTheFolders) {
  test_helpers::TempHome home;
  test_helpers::TempDir games;
  models::ServerProfile profile = server("Выживание 1.20");
  profile.server_name = "Мир";
  const Layout at(games.path(), profile);
  write(at.old_game / "options.txt", "old options");
  home.write_app_file(at.old_selection, R"(["old"])");

  services::launcher::OldNames names;
  names.know_servers({profile});
  names.adopt_selection(profile);
  EXPECT_EQ(home.read_app_file(at.new_selection), R"(["old"])");
  EXPECT_FALSE(fs::exists(home.app_dir() / at.old_selection));
  EXPECT_TRUE(fs::exists(at.old_game / "options.txt"));
  // The folders are still settled on their first use.
  names.adopt(profile, games.path());
  EXPECT_EQ(read_file(at.new_game / "options.txt"), "old options");
}

}  // namespace
