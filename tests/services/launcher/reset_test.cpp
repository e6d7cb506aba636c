// reset_assembly_files through the dispatcher: argument decoding, the log lines the page
// receives, what is removed, and the answer.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "lib.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "state.hpp"
#include "storage.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::CallResult;
using test_helpers::RecordingApp;

namespace {

// Creates any missing parent folders first; the binary stream keeps the text byte for byte.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class ResetCommand : public ::testing::Test {
 protected:
  // Each test starts from a reset emitter and a shell with a "main" window, which setup_app must
  // accept.
  void SetUp() override {
    services::launcher::testing::reset_log_emitter();
    shell_ = std::make_shared<RecordingApp>();
    shell_->add_window("main");
    state::App app;
    app.shell = shell_;
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    auto dispatcher = lib::command_dispatcher(app);
    // With the recording shell on the dispatcher, what the command sends to the page ends up in
    // shell_'s recorder, which page_log reads.
    dispatcher->set_shell(shell_);
    ASSERT_TRUE(lib::setup_app(shell_).ok());
    handler_ = commands::registry::command_handler(dispatcher);
    // Selection files are written under storage::app_dir so they sit where the command looks for
    // them.
    auto dir = storage::app_dir();
    ASSERT_TRUE(dir.ok());
    app_dir_ = *dir;
  }
  void TearDown() override { services::launcher::testing::reset_log_emitter(); }

  CallResult reset(const json& args) {
    return call_and_wait(handler_, "reset_assembly_files", args);
  }

  // The command's lines the page received as "launcher://log", in order, once each.
  std::vector<std::string> page_log() const {
    std::vector<std::string> out;
    for (const auto& op : shell_->recorder().events("launcher://log")) {
      // Only events addressed to "*" count, and of those only lines naming the command, so
      // unrelated lines cannot change the expected list.
      if (op.target != "*") continue;
      // The Discord worker of the state may log beside the command.
      auto line = op.payload.get<std::string>();
      if (line.find("reset_assembly_files") != std::string::npos) out.push_back(std::move(line));
    }
    return out;
  }

  std::shared_ptr<RecordingApp> shell_;
  platform::CommandHandler handler_;
  fs::path app_dir_;
  test_helpers::TempDir games_;
};

// The data folder holds a file and a link to a file outside, and the game folder holds a mod and a
// link to a folder outside. Reset must remove the links without following them.
TEST_F(ResetCommand, RemovesTheAssemblyAndTheSelectionButNoLinkTarget) {
  // serverName names the selection file; name names the directories.
  const json profile = {{"name", "Cobblemon 1.20.1"}, {"serverName", "Cobble"}};
  models::ServerProfile typed;
  typed.name = "Cobblemon 1.20.1";
  typed.server_name = "Cobble";
  const fs::path data = services::launcher::version::assembly_data_directory(games_.path(), typed);
  const fs::path game = services::launcher::version::assembly_game_directory(games_.path(), typed);
  // The name gives the folder: the space becomes "_" and the dots stay, so "Cobblemon 1.20.1"
  // becomes Cobblemon_1.20.1.
  ASSERT_EQ(data, games_.path() / "game_data" / "assembly" / "Cobblemon_1.20.1");

  write(data / "profile-state.json", "{}");
  write(game / "mods" / "a.jar", "a");
  const fs::path outside = games_.path() / "outside";
  write(outside / "screenshots" / "shot.png", "keep me");
  fs::create_directory_symlink(outside / "screenshots", game / "screenshots");
  fs::create_symlink(outside / "screenshots" / "shot.png", data / "linked.png");
  const std::string selection = services::optional_mods::selection_file_name(typed);
  // The selection file is named from serverName, lower-cased: "Cobble" gives
  // optional_mods_cobble.json.
  ASSERT_EQ(selection, "optional_mods_cobble.json");
  write(app_dir_ / selection, R"(["x"])");
  // A selection under the name's key, which reset must leave alone because serverName is set.
  write(app_dir_ / "optional_mods_cobblemon_1_20_1.json", R"(["y"])");

  const CallResult r = reset({{"profile", profile}, {"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(r.handled);
  ASSERT_EQ(r.answers, 1);
  ASSERT_TRUE(r.answer->ok()) << r.answer->error().message();
  EXPECT_EQ(r.answer->value(), "null");
  // The reset answers on the calling thread rather than on a worker.
  EXPECT_TRUE(r.answered_on_calling_thread);

  // symlink_status is used so that a link left dangling would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_EQ(test_helpers::read_file(outside / "screenshots" / "shot.png"), "keep me");
  EXPECT_FALSE(fs::exists(app_dir_ / selection));
  EXPECT_TRUE(fs::exists(app_dir_ / "optional_mods_cobblemon_1_20_1.json"));
  // Exactly two lines: the command's start with its arguments, and the service's line naming both
  // folders.
  EXPECT_EQ(page_log(),
            (std::vector<std::string>{
                "[launcher.command] reset_assembly_files start profile=Cobblemon 1.20.1 "
                "game_directory=" +
                    games_.path().string(),
                "[launcher.service] reset_assembly_files profile=Cobblemon 1.20.1 data_dir=" +
                    data.string() + " game_dir=" + game.string(),
            }));

  // Again, with nothing left: still null. The array form of the profile is accepted.
  json array_profile = json::array({"Cobblemon 1.20.1", "Cobble"});
  while (array_profile.size() < 15) array_profile.push_back(nullptr);
  // The positional profile gives the name then serverName, padded with nulls to 15 elements. With
  // nothing left to remove the answer is still null, so absence is not an error.
  const CallResult again =
      reset({{"profile", array_profile}, {"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(again.answer && again.answer->ok()) << again.answer->error().message();
  EXPECT_EQ(again.answer->value(), "null");
}

TEST_F(ResetCommand, AnswersTheOutermostMessageOfTheFirstFailure) {
  models::ServerProfile typed;
  typed.name = "S";
  const fs::path data = services::launcher::version::assembly_data_directory(games_.path(), typed);
  // A plain file where the data folder belongs makes the first removal fail. The answer carries
  // only the outermost message: "failed to remove" and the path.
  write(data, "a plain file where the directory belongs");
  const CallResult r =
      reset({{"profile", {{"name", "S"}}}, {"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(r.answer && !r.answer->ok());
  EXPECT_EQ(r.answer->error().message(), "failed to remove " + data.string());

  // With that step passing, a non-empty directory in place of the selection file makes the
  // selection step fail; "S" lower-cases to optional_mods_s.json.
  fs::remove(data);
  fs::create_directories(app_dir_ / "optional_mods_s.json" / "busy");
  const CallResult s =
      reset({{"profile", {{"name", "S"}}}, {"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(s.answer && !s.answer->ok());
  EXPECT_EQ(s.answer->error().message(), "failed to delete optional mods selection");
  // Cleans the app folder so other tests do not meet this directory.
  fs::remove_all(app_dir_ / "optional_mods_s.json");
}

TEST_F(ResetCommand, RefusesMissingArguments) {
  const CallResult r = reset({{"profile", {{"name", "S"}}}});
  ASSERT_TRUE(r.answer && !r.answer->ok());
  // For a missing gameDirectory the whole message is fixed, naming both the key and the command.
  EXPECT_EQ(r.answer->error().message(),
            "invalid args `gameDirectory` for command `reset_assembly_files`: command "
            "reset_assembly_files missing required key gameDirectory");
  const CallResult s = reset({{"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(s.answer && !s.answer->ok());
  // For a missing profile only the message's start is fixed.
  EXPECT_TRUE(s.answer->error().message().starts_with("invalid args `profile`"));
}

}  // namespace
