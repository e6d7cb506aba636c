/*
 * Tests the settings commands by calling commands::settings directly, without the dispatcher.
 * TempHome gives each test its own app directory, so settings.json is absent unless a test writes
 * it. state_with builds an AppState holding only the settings slot, and held copies its current
 * value out under the lock. In the cases shown, load and save replace that slot only when they
 * succeed, which the tests check alongside the file on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "commands/settings.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_home.hpp"
#include "support/json/codec.hpp"

namespace settings = commands::settings;
using models::LauncherSettings;

namespace {

// Only the settings slot: these commands touch nothing else of the state.
std::shared_ptr<state::AppState> state_with(LauncherSettings s) {
  auto st = std::make_shared<state::AppState>();
  st->settings = std::make_shared<support::runtime::Mutex<LauncherSettings>>(std::move(s));
  return st;
}

LauncherSettings held(const state::AppState& st) {
  return *st.settings->lock();
}

// Overrides six fields of the defaults, including a game directory with a space in it, so a round
// trip has several values it could lose.
LauncherSettings custom() {
  LauncherSettings s = LauncherSettings::defaults();
  s.language = "uk";
  s.game_directory = "/games/tarnvel dir";
  s.ram_mb = 6144;
  s.auto_ram = false;
  s.debug_console_enabled = true;
  s.close_to_tray = true;
  return s;
}

}  // namespace

TEST(LoadSettings, AMissingFileGivesTheDefaultsAndWritesNothing) {
  test_helpers::TempHome home;
  auto st = state_with(custom());
  auto r = settings::load_settings(*st);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, LauncherSettings::defaults());
  EXPECT_EQ(r->ram_mb, 4096u);
  EXPECT_EQ(r->language, "ru");
  EXPECT_TRUE(r->auto_ram);
  // The missing file also resets the state to the defaults, replacing the custom values it held.
  EXPECT_EQ(held(*st), LauncherSettings::defaults());
  EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "settings.json"));
}

TEST(LoadSettings, APartialFileFillsMissingKeysAsTheRecordReaderDoes) {
  test_helpers::TempHome home;
  home.write_app_file("settings.json", R"({"language":"en"})");
  auto st = state_with(LauncherSettings::defaults());
  auto r = settings::load_settings(*st);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  LauncherSettings expected = LauncherSettings::defaults();
  expected.language = "en";
  // A stored file without these keys reads them as off, unlike the defaults.
  expected.auto_ram = false;
  expected.hide_launcher_on_game_start = false;
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(held(*st), expected);
}

TEST(LoadSettings, ABrokenFileFailsAndLeavesTheStateThenASaveRepairsIt) {
  test_helpers::TempHome home;
  home.write_app_file("settings.json", "{not json");
  auto st = state_with(custom());
  auto r = settings::load_settings(*st);
  ASSERT_FALSE(r.ok());
  // The parse error's message carries its position as line and column.
  EXPECT_NE(r.error().message().find("line 1 column"), std::string::npos) << r.error().message();
  // A failed load leaves the state's settings as they were.
  EXPECT_EQ(held(*st), custom());

  // Saving over the broken file replaces it, and the next load reads it cleanly.
  ASSERT_TRUE(settings::save_settings(*st, LauncherSettings::defaults()).ok());
  auto again = settings::load_settings(*st);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_EQ(*again, LauncherSettings::defaults());
}

TEST(SaveSettings, WritesTheFileFirstAndRoundTrips) {
  test_helpers::TempHome home;
  auto st = state_with(LauncherSettings::defaults());
  ASSERT_TRUE(settings::save_settings(*st, custom()).ok());
  EXPECT_EQ(held(*st), custom());
  // The file's text equals the pretty JSON writer's output for the same record.
  EXPECT_EQ(home.read_app_file("settings.json"), support::json::write_pretty(custom()));

  auto fresh = state_with(LauncherSettings::defaults());
  auto loaded = settings::load_settings(*fresh);
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
  EXPECT_EQ(*loaded, custom());

  // A file that cannot be replaced fails the save and keeps the state's copy.
  std::filesystem::remove(home.app_dir() / "settings.json");
  std::filesystem::create_directories(home.app_dir() / "settings.json");
  LauncherSettings other = custom();
  other.language = "en";
  // fresh holds custom from the load above, and that is what must survive the failed save.
  EXPECT_FALSE(settings::save_settings(*fresh, other).ok());
  EXPECT_EQ(held(*fresh), custom());
}

TEST(PickGameDirectory, StartingFolderRuleAndAnswer) {
  auto dialog = std::make_shared<test_helpers::FakeFolderDialog>();
  // A blank current folder, including one of only a tab and an ideographic space, starts the
  // dialog with no folder; any other value is passed untrimmed.
  const struct {
    std::optional<std::string> current;
    std::optional<std::string> start;
  } cases[] = {
      {std::nullopt, std::nullopt},           {"", std::nullopt}, {" \t\u3000", std::nullopt},
      {"/home/me/games ", "/home/me/games "}, {" /x", " /x"},
  };
  dialog->answer = "/chosen";
  for (const auto& c : cases) {
    auto r = settings::pick_game_directory(dialog, c.current);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(*r, "/chosen");
    // starting_folders records every call, so back() is the folder of the call just made.
    EXPECT_EQ(dialog->starting_folders().back(), c.start) << c.current.value_or("<none>");
  }
  // The dialog waits on the blocking pool, never on the calling thread.
  for (const auto& id : dialog->threads()) EXPECT_NE(id, std::this_thread::get_id());

  dialog->answer.reset();
  auto cancelled = settings::pick_game_directory(dialog, std::nullopt);
  ASSERT_TRUE(cancelled.ok());
  // A cancelled dialog is a successful answer of none, not an error.
  EXPECT_EQ(*cancelled, std::nullopt);

  dialog->answer = "/bad\xff";
  // An invalid UTF-8 byte in the chosen path becomes the replacement character U+FFFD.
  EXPECT_EQ(*settings::pick_game_directory(dialog, std::nullopt), "/bad\xEF\xBF\xBD");
}

TEST(SystemMemory, UnitRule) {
  const struct {
    std::uint64_t total, mb;
  } cases[] = {
      {17179869184ull, 16384},   // bytes
      {1073741825ull, 2048},     // bytes: 1024, then the floor
      {1073741824ull, 1048576},  // at 1 GiB the figure is KiB
      {8388608ull, 8192},        // KiB
      {0, 2048},
  };
  // Traced: 17179869184 is above 1 GiB, so bytes, and 17179869184 / 1048576 = 16384; 1073741825
  // bytes gives 1024, raised to the 2048 floor; exactly 1073741824 counts as KiB, 1073741824 /
  // 1024 = 1048576; 8388608 / 1024 = 8192; 0 falls to the floor.
  for (const auto& c : cases)
    EXPECT_EQ(commands::settings::memory_mb_from_total(c.total), c.mb) << c.total;
  EXPECT_GE(commands::settings::get_system_memory_mb(), 2048u);
}

TEST(PickGameDirectory, AFailedDialogTaskAnswersItsText) {
  struct Broken final : platform::FolderDialog {
    std::optional<std::string> pick_folder(const std::optional<std::string>&) override {
      throw std::runtime_error("the dialog could not be shown");
    }
  };
  // An exception thrown by the dialog becomes an error whose message includes its text, instead of
  // escaping.
  auto r = settings::pick_game_directory(std::make_shared<Broken>(), std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("the dialog could not be shown"), std::string::npos)
      << r.error().message();
  // Having no dialog at all is an error too.
  EXPECT_FALSE(settings::pick_game_directory(nullptr, std::nullopt).ok());
}
