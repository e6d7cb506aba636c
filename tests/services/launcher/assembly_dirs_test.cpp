/*
 * Checks how per-server assembly folders are named and torn down. A server name becomes a folder
 * name and a selection file name. remove_directory_if_exists deletes trees without following
 * links, even when descriptors run short. reset_assembly_files removes one assembly while
 * AssemblyClaim locks keep it from running beside other work on that folder. Stale
 * authlib-injector jars are cleaned out. Reset tests redirect the app folder through ScopedHome,
 * where selection files and launcher.log are written.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <utility>

#include "helpers/assembly_test_util.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"

namespace {

namespace fs = std::filesystem;
using namespace services::launcher;
using test_helpers::assembly::read_file;
using test_helpers::assembly::ScopedHome;
using test_helpers::assembly::TempDir;
using test_helpers::assembly::write_file;

// When server_name is set it names the selection file instead of name, even if it is only spaces
// (see SelectionFile).
models::ServerProfile server(std::string name, std::optional<std::string> server_name = {}) {
  models::ServerProfile p;
  p.name = std::move(name);
  p.server_name = std::move(server_name);
  return p;
}

// Runs of characters other than letters, digits, '.', '-' and '_' collapse to one '_', as do runs
// of '_', and case is kept. A trimmed name that is empty, "." or ".." becomes "default". Any
// non-ASCII input also gets '-' and eight hex digits appended.
TEST(AssemblyLayout, SafeNames) {
  struct Case {
    const char* name;
    const char* safe;
  };
  for (const Case& c : {
           Case{"Cobblemon 1.20.1", "Cobblemon_1.20.1"},
           Case{"My Server!", "My_Server_"},
           Case{"a//b", "a_b"},
           Case{"a___b", "a_b"},
           Case{"__x__", "_x_"},
           Case{"\xD0\xA1\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80-1", "_-1-20655a8f"},
           Case{"\xD0\x9C\xD0\xBE\xD0\xB9 \xD1\x81\xD0\xB5\xD1\x80\xD0\xB2\xD0\xB5\xD1\x80",
                "_-c06e37f8"},
           Case{"", "default"},
           Case{" \t\xE3\x80\x80 ", "default"},
           Case{".", "default"},
           Case{" .. ", "default"},
           Case{"...", "..."},
           Case{"a\\b:c", "a_b_c"},
           Case{"MyServer", "MyServer"},
           Case{"myserver", "myserver"},
           Case{"x\xF0\x9F\x98\x80y", "x_y-d506f8eb"},
       }) {
    EXPECT_EQ(version::sanitize_assembly_name(c.name), c.safe) << c.name;
  }
}

// Two Cyrillic names of one length used to share "_1.20" (folders) and one selection file,
// and the second install removed the first one's files; no ASCII name may move.
TEST(AssemblyLayout, NonAsciiNamesGetADigestSuffixAsciiNamesKeepTheirFolders) {
  // Folders keep case, '-' and '.'. The selection key is trimmed and lower-cased, and each ASCII
  // character other than a letter or digit becomes its own '_' with no collapsing. " My Server! "
  // gives "my_server_", and "a--b..c" gives "a__b__c".
  struct Case {
    std::string name;
    std::string folder;
    std::string selection;
  };
  const std::vector<Case> cases = {
      // "Выживание 1.20" and "Творчество 1.20"; the selection's digest is of the key,
      // lower-cased ("выживание 1.20").
      {"\xD0\x92\xD1\x8B\xD0\xB6\xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5 1.20",
       "_1.20-7ca5299c", "optional_mods___________1_20-0422dde1.json"},
      {" \xD0\xA2\xD0\xB2\xD0\xBE\xD1\x80\xD1\x87\xD0\xB5\xD1\x81\xD1\x82\xD0\xB2\xD0\xBE "
       "1.20\t",
       "_1.20-de3b6651", "optional_mods____________1_20-20e1031b.json"},
      {"Survival 1.20", "Survival_1.20", "optional_mods_survival_1_20.json"},
      {"Creative 1.20", "Creative_1.20", "optional_mods_creative_1_20.json"},
      {" My Server! ", "My_Server_", "optional_mods_my_server_.json"},
      {"a--b..c", "a--b..c", "optional_mods_a__b__c.json"},
      {"", "default", "optional_mods_.json"},
  };
  std::set<std::string> folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = server(c.name);
    EXPECT_EQ(version::assembly_data_directory("/g", p),
              fs::path("/g/game_data/assembly") / c.folder);
    EXPECT_EQ(version::assembly_game_directory("/g", p), fs::path("/g/game/assembly") / c.folder);
    EXPECT_EQ(services::optional_mods::selection_file_name(p), c.selection);
    folders.insert(c.folder);
  }
  // All seven folder names must differ; the digest suffix is what keeps the two non-ASCII names
  // apart.
  EXPECT_EQ(folders.size(), cases.size());
}

// A relative base stays relative, and a name of ".." cannot climb out of the assembly folder: it
// becomes "default".
TEST(AssemblyLayout, DirectoriesUnderTheBase) {
  const auto p = server(" My Server! ");
  EXPECT_EQ(version::assembly_data_directory("/games/.tarnvel", p),
            fs::path("/games/.tarnvel/game_data/assembly/My_Server_"));
  EXPECT_EQ(version::assembly_game_directory("/games/.tarnvel", p),
            fs::path("/games/.tarnvel/game/assembly/My_Server_"));
  EXPECT_EQ(version::assembly_game_directory("rel", server("..")),
            fs::path("rel/game/assembly/default"));
}

// Links to a folder, to a file and to nowhere are removed as links, and their targets stay. A
// missing path counts as success.
TEST(RemoveDirectory, RemovesTreesAndNeverFollowsLinks) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  const fs::path tree = dir.path() / "tree";
  write_file(tree / "a" / "b" / "c.txt", "c");
  write_file(tree / "d.txt", "d");
  fs::create_directory_symlink(outside, tree / "a" / "link-dir");
  fs::create_symlink(outside / "keep.txt", tree / "link-file");
  fs::create_symlink(dir.path() / "nowhere", tree / "dangling");

  ASSERT_TRUE(version::remove_directory_if_exists(tree).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // Twice in a row, and a path that never existed, succeed.
  EXPECT_TRUE(version::remove_directory_if_exists(tree).ok());
  EXPECT_TRUE(version::remove_directory_if_exists(dir.path() / "never").ok());
}

// Lowers the soft limit on open descriptors for its lifetime.
class DescriptorLimit {
 public:
  // The current limits are saved so the destructor can restore them; ok() tells whether lowering
  // the soft limit took effect.
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  bool ok_ = false;
};

// 64 descriptors is far fewer than the 300 levels, so removal cannot keep one open descriptor per
// level. It must still succeed and leave the targets of the bottom links alone.
TEST(RemoveDirectory, ATreeDeeperThanTheDescriptorLimitIsRemovedWithoutFollowingLinks) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_file(outside / "keep.txt", "keep");
  const fs::path tree = dir.path() / "tree";
  // 300 folders deep, with a side branch every 40 levels so the walk climbs back through
  // folders whose descriptors it had to give up, and links at the bottom.
  fs::path deepest = tree;
  for (int level = 0; level < 300; ++level) {
    deepest /= "d";
    // Levels 0, 40, …, 280 each get a side branch two folders deep holding a file, eight branches
    // in all.
    if (level % 40 == 0) write_file(deepest / "side" / "deeper" / "f.txt", "f");
  }
  write_file(deepest / "bottom.txt", "b");
  fs::create_directory_symlink(outside, deepest / "link-dir");
  fs::create_symlink(outside / "keep.txt", deepest / "link-file");

  support::Status removed;
  {
    // The limit is lowered only around the call and restored before the assertions run.
    const DescriptorLimit limit(64);
    ASSERT_TRUE(limit.ok());
    removed = version::remove_directory_if_exists(tree);
  }
  ASSERT_TRUE(removed.ok()) << removed.error().chain();
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
}

// When the path itself is a link to a folder, only the link is removed; the target folder and its
// file stay.
TEST(RemoveDirectory, LinkAtThePathIsRemovedItself) {
  TempDir dir;
  write_file(dir.path() / "target" / "x.txt", "x");
  fs::create_directory_symlink(dir.path() / "target", dir.path() / "link");
  ASSERT_TRUE(version::remove_directory_if_exists(dir.path() / "link").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
  EXPECT_EQ(read_file(dir.path() / "target" / "x.txt"), "x");
}

// A regular file at the path is an error, not deleted. The message carries the path and the
// system's "Not a directory" text with its number.
TEST(RemoveDirectory, PlainFileIsRefused) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  auto st = version::remove_directory_if_exists(dir.path() / "file");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain(), "failed to remove " + (dir.path() / "file").string() +
                                    ": Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(dir.path() / "file"));
}

// server_name is used when set, even when it is blank and the key comes out empty; otherwise name
// is used. '.' also becomes '_'.
TEST(SelectionFile, NamedAfterTheServerKey) {
  struct Case {
    models::ServerProfile profile;
    const char* file;
  };
  for (const Case& c : {
           Case{server("Survival One"), "optional_mods_survival_one.json"},
           Case{server("Main", " Ultra-PvP "), "optional_mods_ultra_pvp.json"},
           Case{server("Main", "  "), "optional_mods_.json"},
           Case{server("\xD0\x9C\xD0\xB8\xD1\x80 1"), "optional_mods_____1-1d9d1985.json"},
           Case{server("A.B"), "optional_mods_a_b.json"},
       }) {
    EXPECT_EQ(services::optional_mods::selection_file_name(c.profile), c.file) << c.profile.name;
  }
}

// home_ redirects the app folder where selection files and launcher.log go; games_ is the game
// base folder passed to each reset.
class Reset : public ::testing::Test {
 protected:
  ScopedHome home_;
  TempDir games_;
};

// The profile's data and game folders go, along with the selection file of its key (server_name
// "Survival"). The selection file of its name, another assembly's folder and the targets of links
// inside the game folder all stay.
TEST_F(Reset, RemovesBothDirectoriesAndTheSelectionButNotLinkTargets) {
  const auto profile = server("My Server", "Survival");
  const fs::path data = version::assembly_data_directory(games_.path(), profile);
  const fs::path game = version::assembly_game_directory(games_.path(), profile);
  write_file(data / "profile-state.json", "{}");
  write_file(data / "libraries" / "a.jar", "a");
  write_file(game / "mods" / "m.jar", "m");
  const fs::path outside = games_.path() / "my-worlds";
  write_file(outside / "world" / "level.dat", "precious");
  fs::create_directory_symlink(outside, game / "saves");
  fs::create_symlink(outside / "world" / "level.dat", game / "level-link.dat");
  write_file(home_.app_dir() / "optional_mods_survival.json", "[\"a\"]");
  write_file(home_.app_dir() / "optional_mods_my_server.json", "[\"b\"]");
  write_file(games_.path() / "game" / "assembly" / "Other" / "keep.txt", "other");

  ASSERT_TRUE(reset_assembly_files(profile, games_.path()).ok());
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_EQ(read_file(outside / "world" / "level.dat"), "precious");
  EXPECT_FALSE(fs::exists(home_.app_dir() / "optional_mods_survival.json"));
  EXPECT_TRUE(fs::exists(home_.app_dir() / "optional_mods_my_server.json"));
  EXPECT_TRUE(fs::exists(games_.path() / "game" / "assembly" / "Other" / "keep.txt"));

  // Exactly two log lines are written: the command's start line, then the service's line with both
  // resolved folders.
  const std::string log = read_file(home_.app_dir() / "launcher.log");
  EXPECT_EQ(log, "[launcher.command] reset_assembly_files start profile=My Server game_directory=" +
                     games_.path().string() +
                     "\n[launcher.service] reset_assembly_files profile=My Server data_dir=" +
                     data.string() + " game_dir=" + game.string() + "\n");

  // Nothing left to remove is no failure.
  EXPECT_TRUE(reset_assembly_files(profile, games_.path()).ok());
}

// Resetting an assembly with no folders leaves the base empty, with no lock or lock folder made,
// on the second run as well.
TEST_F(Reset, OfAnAssemblyNeverInstalledCreatesNothing) {
  const auto profile = server("Never");
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(reset_assembly_files(profile, games_.path()).ok());
    EXPECT_TRUE(fs::is_empty(games_.path())) << run;
  }
}

// Without its lock a reset would run unguarded against another launcher's work.
TEST_F(Reset, ALockThatCannotBeTakenRefusesTheResetAndEveryClaim) {
  // A directory where the lock file belongs makes the lock impossible to take. The reset and every
  // claim kind then fail with the same message, and no file is removed.
  const auto profile = server("Locked");
  const fs::path data = version::assembly_data_directory(games_.path(), profile);
  write_file(data / "libraries" / "a.jar", "a");
  const fs::path lock = assembly_lock_path(data);
  fs::create_directories(lock);
  const auto st = reset_assembly_files(profile, games_.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to lock " + lock.string());
  EXPECT_EQ(read_file(data / "libraries" / "a.jar"), "a");
  for (const auto work : {AssemblyWork::Install, AssemblyWork::Launch, AssemblyWork::Game}) {
    const auto claim = AssemblyClaim::acquire(data, work);
    ASSERT_FALSE(claim.ok());
    EXPECT_EQ(claim.error().message(), "failed to lock " + lock.string());
  }
}

// The steps run in order: data folder, then game folder, then selection file, stopping at the
// first failure. A file in place of the data folder stops the reset before the game folder is
// touched. Once that is gone, a non-empty folder named like the selection file stops it after the
// game folder has been removed.
TEST_F(Reset, FirstFailureEndsIt) {
  const auto profile = server("S");
  write_file(version::assembly_data_directory(games_.path(), profile), "a file, not a directory");
  write_file(version::assembly_game_directory(games_.path(), profile) / "x", "x");
  auto st = reset_assembly_files(profile, games_.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(
      st.error().message(),
      "failed to remove " + version::assembly_data_directory(games_.path(), profile).string());
  EXPECT_TRUE(fs::exists(version::assembly_game_directory(games_.path(), profile) / "x"));

  fs::remove(version::assembly_data_directory(games_.path(), profile));
  fs::create_directories(home_.app_dir() / "optional_mods_s.json" / "busy");
  st = reset_assembly_files(profile, games_.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to delete optional mods selection");
  EXPECT_FALSE(fs::exists(version::assembly_game_directory(games_.path(), profile)));
}

// Claims held by this same process block a reset too. Install and Launch claims refuse it with the
// install message, and a Game claim with the game message.
TEST_F(Reset, RefusedWhileAnInstallALaunchPreparationOrTheGameOfTheAssemblyRuns) {
  const auto profile = server("Busy Server");
  const fs::path data = version::assembly_data_directory(games_.path(), profile);
  write_file(data / "libraries" / "a.jar", "a");
  const std::pair<AssemblyWork, const char*> cases[] = {
      {AssemblyWork::Install, "an install of assembly Busy Server is running"},
      {AssemblyWork::Launch, "an install of assembly Busy Server is running"},
      {AssemblyWork::Game, "the game of assembly Busy Server is running"},
  };
  for (const auto& [work, refusal] : cases) {
    // Another spelling of the same folder is the same assembly.
    const auto claim =
        AssemblyClaim::acquire(data.parent_path() / "x" / ".." / data.filename(), work);
    ASSERT_TRUE(claim.ok() && claim->has_value());
    auto st = reset_assembly_files(profile, games_.path());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), refusal);
    EXPECT_EQ(read_file(data / "libraries" / "a.jar"), "a");
    // Another assembly is free to go.
    EXPECT_TRUE(reset_assembly_files(server("Other"), games_.path()).ok());
  }
  // Each claim was released at the end of its loop pass, so the reset now goes through.
  EXPECT_TRUE(reset_assembly_files(profile, games_.path()).ok());
  EXPECT_FALSE(fs::exists(data));
}

// In these cases a Reset is refused beside any held claim, and an Install beside another Install.
// Launch and Game run beside anything but a Reset. The same wanted claim on folder B is granted
// every time.
TEST(AssemblyClaims, WhatMayRunBesideWhat) {
  using W = AssemblyWork;
  // An install and a reset make the folder they lock.
  TempDir games;
  const fs::path a = games.path() / "game_data/assembly/A";
  const fs::path b = games.path() / "game_data/assembly/B";
  struct Case {
    W held;
    W wanted;
    bool granted;
  };
  for (const Case& c : {
           Case{W::Install, W::Install, false},
           Case{W::Install, W::Reset, false},
           Case{W::Launch, W::Reset, false},
           Case{W::Reset, W::Reset, false},
           Case{W::Install, W::Launch, true},
           Case{W::Launch, W::Install, true},
           Case{W::Launch, W::Launch, true},
           Case{W::Game, W::Reset, false},
           Case{W::Game, W::Game, true},
           Case{W::Game, W::Launch, true},
           Case{W::Game, W::Install, true},
           Case{W::Launch, W::Game, true},
       }) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.held) << " then " << static_cast<int>(c.wanted));
    auto held = AssemblyClaim::acquire(a, c.held);
    ASSERT_TRUE(held.ok() && held->has_value());
    // A refusal is an ok result holding no claim, not an error; errors are kept for a lock that
    // cannot be taken.
    EXPECT_EQ(AssemblyClaim::acquire(a, c.wanted)->has_value(), c.granted);
    EXPECT_TRUE(AssemblyClaim::acquire(b, c.wanted)->has_value());
  }
  // Every claim above was released with its object.
  EXPECT_TRUE(AssemblyClaim::acquire(a, W::Reset)->has_value());
}

// Unlike the refusals above, an Install that arrives during a Reset blocks inside acquire. It gets
// its claim once the Reset claim is dropped.
TEST(AssemblyClaims, AnInstallThatArrivesDuringAResetWaitsForItsEnd) {
  TempDir games;
  const fs::path a = games.path() / "game_data/assembly/A";
  auto resetting = AssemblyClaim::acquire(a, AssemblyWork::Reset);
  ASSERT_TRUE(resetting.ok() && resetting->has_value());
  auto install = std::async(std::launch::async, [&] {
    return AssemblyClaim::acquire(a, AssemblyWork::Install)->has_value();
  });
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // Clearing the optional releases the Reset claim, which unblocks the waiting Install.
  resetting->reset();
  EXPECT_TRUE(install.get());
}

// Returns the path of the one expected jar name under javaagent when an entry of that name exists,
// and nullopt otherwise.
TEST(AuthlibInjector, FindsTheExpectedJar) {
  TempDir dir;
  EXPECT_EQ(find_authlib_injector_jar(dir.path()), std::nullopt);
  const fs::path jar = dir.path() / "javaagent" / "authlib-injector-1.2.5-alpha-1.jar";
  fs::create_directories(jar);  // any kind of entry counts
  EXPECT_EQ(find_authlib_injector_jar(dir.path()), jar);
}

// Lower-case authlib-injector names ending in .jar are removed, except the expected version. A
// link is removed without touching its target. Other names, other case and other endings stay, and
// a missing folder is no error.
TEST(AuthlibInjector, CleanupRemovesOnlyStaleJars) {
  TempDir dir;
  const fs::path agent = dir.path() / "javaagent";
  EXPECT_TRUE(cleanup_stale_authlib_injectors(agent).ok());
  for (const char* name :
       {"authlib-injector-1.2.4.jar", "authlib-injector.jar", "authlib-injector-1.2.5-alpha-1.jar",
        "notes.txt", "Authlib-Injector-1.0.jar", "authlib-injector-1.0.jar.part"}) {
    write_file(agent / name, "x");
  }
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_symlink(dir.path() / "elsewhere", agent / "authlib-injector-link.jar");
  ASSERT_TRUE(cleanup_stale_authlib_injectors(agent).ok());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(agent)) left.insert(e.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"authlib-injector-1.2.5-alpha-1.jar", "notes.txt",
                                   "Authlib-Injector-1.0.jar", "authlib-injector-1.0.jar.part"}));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere"));

  // A folder with a stale jar name cannot be removed this way, so cleanup fails with its path.
  fs::create_directories(agent / "authlib-injector-old.jar");
  auto st = cleanup_stale_authlib_injectors(agent);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "failed to remove stale " + (agent / "authlib-injector-old.jar").string());
}

}  // namespace
