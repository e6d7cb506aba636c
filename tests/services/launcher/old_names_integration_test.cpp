// A player of "Выживание 1.20" from before non-ASCII names had their digest suffix: the
// server list is fetched, then the page's first command for the server finds the worlds,
// the options and the mod choice under the new names, through the dispatcher as the page
// calls it, against the fake network.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "lib.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "state.hpp"
#include "support/sha256.hpp"

namespace fs = std::filesystem;
using fake_network::FakeNetwork;
using nlohmann::json;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;

namespace {

// The server's name has non-ASCII letters, so its names under the old rule differ from those that
// version::assembly_*_directory and selection_file_name give it today.
constexpr const char* kServer = "Выживание 1.20";
constexpr const char* kLibrary = "libraries/lib.jar";
// The manifest lists these same bytes with their digest and size, and each case puts a copy at
// libraries/lib.jar in the old data folder. A command that settles the folders therefore finds the
// library already whole, and the check after the command confirms it is never requested.
const std::string kLibraryBytes(64, 'l');
// The old rule's names: every non-ASCII character "_", in the folders runs merged.
constexpr const char* kOldFolder = "_1.20";
// Worked from kServer: in the selection name, each of the nine letters and the space gives its own
// "_", and the dot of "1.20" also becomes "_". The folder name kOldFolder instead merges that run
// of ten into one "_" and keeps the dot.
const std::string kOldSelection = "optional_mods_" + std::string(10, '_') + "1_20.json";

// One row per command the page may send first for the server, with what each must leave behind.
struct Case {
  const char* command;
  std::function<json(const json& server, const std::string& games)> args;
  std::string answer;  // a part of the answer's text, or of the error's message
  // True only for the two selection commands. They adopt the old selection file but leave the
  // folders where they are.
  bool old_folders_stay;
  std::string new_options;    // options.txt in the new game folder, "" when missing
  std::string new_selection;  // the new selection file, "" when missing
};

TEST(OldNamesThroughTheCommands, TheFirstCommandForTheServerRenamesWhatTheOldNamesHeld) {
  const std::string agent_jar(4096, 'j');
  TempDir files;
  files.write(std::string("agent") + services::launcher::kAuthlibInjectorReleasePath, agent_jar);
  files.write("optional-mods/minimap.jar", "minimap bytes");
  files.write("vyzh/blobs/lib.jar", kLibraryBytes);
  FakeNetwork net(fake_network::Options{.data_dir = files.path()});
  ASSERT_TRUE(net.start());
  // The manifest and the list hold net.url addresses, which exist only once start has run, so both
  // are written after it; the test relies on files written after start still being served.
  files.write("vyzh/manifest.json",
              json{{"version", "1"},
                   {"payload",
                    {{"files", json::array({{{"path", kLibrary},
                                             {"url", net.url("/files/vyzh/blobs/lib.jar")},
                                             {"sha256", support::sha256_hex(kLibraryBytes)},
                                             {"size", kLibraryBytes.size()}}})}}}}
                  .dump());
  // Two servers: the ASCII "Survival" could not have had "_1.20" as its old folder. This leaves
  // kServer the only owner of the old names, so they may be renamed.
  net.set_document(FakeNetwork::kAssembliesPath,
                   {{"items", json::array({{{"name", "Survival"}},
                                           {{"name", kServer},
                                            {"manifestUrl", net.url("/files/vyzh/manifest.json")},
                                            {"buildUrl", net.url("/files/vyzh")}}})}});
  // The authlib agent is fetched from the fake network instead, and is checked against the digest
  // of the 4096 'j' bytes served from the files folder.
  ScopedEnv agent_base("AUTHLIB_INJECTOR_BASE_URL", net.url("/files/agent"));
  ScopedEnv agent_digest("AUTHLIB_INJECTOR_SHA256", support::sha256_hex(agent_jar));

  // A pretty-printed JSON array with two-space indent, the form the selection files are compared
  // in. A command that does not change the selection must leave exactly this text under the new
  // name.
  const std::string selected_minimap = "[\n  \"minimap\"\n]";
  const std::vector<Case> cases = {
      {"get_optional_mods",
       [](const json& s, const std::string&) {
         return json{{"profile", s}};
       },
       R"("selected":["minimap"])", true, "", selected_minimap},
      {"save_optional_mods",
       [](const json& s, const std::string&) {
         return json{{"profile", s}, {"selected", json::array({"b"})}};
       },
       "null", true, "", "[\n  \"b\"\n]"},
      {"install_assembly",
       [](const json& s, const std::string& games) {
         return json{{"profile", s}, {"gameDirectory", games}};
       },
       R"("stage":"ready")", false, "old options", selected_minimap},
      {"launch_minecraft",
       [](const json& s, const std::string& games) {
         // The launch is expected to fail at the credential store, with an empty login and
         // password and a session expiry of 0. Its row still expects the folders renamed, so the
         // adoption happens before that failure.
         return json{{"request",
                      {{"profile", s},
                       {"session", {{"accessToken", "t"}, {"expiresAtUnix", 0}}},
                       {"login", ""},
                       {"password", ""},
                       {"settings", {{"gameDirectory", games}}}}}};
       },
       "the system's credential store is not available", false, "old options", selected_minimap},
      {"reset_assembly_files",
       [](const json& s, const std::string& games) {
         // Reset after adoption: the renamed folders and the renamed selection are removed, so the
         // new options and the new selection read as "" and the old ones are gone too.
         return json{{"profile", s}, {"gameDirectory", games}};
       },
       "null", false, "", ""},
  };

  // Each case gets a fresh home, games folder, log emitter and app, so what one command renamed
  // never meets the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    test_helpers::TempHome home;
    TempDir games;
    services::launcher::testing::reset_log_emitter();
    const fs::path old_data = games.path() / "game_data" / "assembly" / kOldFolder;
    const fs::path old_game = games.path() / "game" / "assembly" / kOldFolder;
    // games.write takes a path relative to its own root, hence fs::relative. The library, the
    // world and the options give the adoption something to carry.
    games.write(fs::relative(old_data / kLibrary, games.path()).string(), kLibraryBytes);
    games.write(fs::relative(old_game / "saves/World/level.dat", games.path()).string(),
                "old world");
    games.write(fs::relative(old_game / "options.txt", games.path()).string(), "old options");
    home.write_app_file(kOldSelection, selected_minimap);

    state::App app;
    app.shell = std::make_shared<test_helpers::RecordingApp>();
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    app.state->endpoints = test_helpers::endpoints_for(net);
    app.state->api_base_url = net.base_url();
    auto dispatcher = lib::command_dispatcher(app);
    auto handler = commands::registry::command_handler(dispatcher);

    // The rename needs the fetched list to say whose the old names were. Without this call first,
    // no command would move anything.
    const auto listed = test_helpers::call_and_wait(handler, "fetch_assemblies", json::object());
    ASSERT_TRUE(listed.answer && listed.answer->ok());
    // Element 1 is kServer. Its JSON is handed back untouched as the profile, as the page would
    // do.
    const json server = json::parse(listed.answer->value())[1];
    ASSERT_EQ(server["name"], kServer);
    models::ServerProfile typed;
    typed.name = kServer;
    // The new names come from the same functions the launcher uses, so the test never spells them
    // out.
    const fs::path new_data =
        services::launcher::version::assembly_data_directory(games.path(), typed);
    const fs::path new_game =
        services::launcher::version::assembly_game_directory(games.path(), typed);
    // Drops the requests of fetch_assemblies, so the library check below judges only the command's
    // own requests.
    net.clear_journal();

    const auto r =
        test_helpers::call_and_wait(handler, c.command, c.args(server, games.path().string()));
    ASSERT_TRUE(r.answer.has_value());
    // Success and failure are folded into one text, so the launch row's error is matched the same
    // way as the other rows' answers.
    const std::string answer = r.answer->ok() ? r.answer->value() : r.answer->error().message();
    EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;

    EXPECT_EQ(fs::exists(old_data), c.old_folders_stay);
    EXPECT_EQ(fs::exists(old_game), c.old_folders_stay);
    // read_file gives "" for a missing file, which the rows with new_options "" rely on.
    EXPECT_EQ(read_file(new_game / "options.txt"), c.new_options);
    // Only where the options moved must the world and the library also be at their new places.
    if (!c.new_options.empty()) {
      EXPECT_EQ(read_file(new_game / "saves/World/level.dat"), "old world");
      EXPECT_TRUE(read_file(new_data / kLibrary) == kLibraryBytes);
    }
    // The library the old folder held is never fetched again.
    EXPECT_TRUE(net.requests_to("/files/vyzh/blobs/lib.jar").empty());
    // In every row the old selection file is gone, whether it was moved, or moved and then deleted
    // by reset.
    EXPECT_FALSE(fs::exists(home.app_dir() / kOldSelection));
    EXPECT_EQ(home.read_app_file(services::optional_mods::selection_file_name(typed)),
              c.new_selection);
  }
  // Leaves the emitter reset for whatever test runs next.
  services::launcher::testing::reset_log_emitter();
  net.stop();
}

}  // namespace
