// The account commands as the page calls them: through the dispatcher, with the state's
// slots, the fake network and a credential store. The page's events are recorded so the
// secrets can be looked for in everything the launcher sends or writes.

#include <gtest/gtest.h>

#include "helpers/account_fixture.hpp"
#include "helpers/memory_credential_store.hpp"
#include "helpers/shell_doubles.hpp"
#include "lib.hpp"
#include "services/launcher/log.hpp"
#include "state.hpp"

using nlohmann::json;
using test_helpers::call_and_wait;
using test_helpers::CallResult;

namespace {

// Builds the app as the page reaches it: a recording shell with one "main" window, lib::setup_app,
// an AppState aimed at the fake network, and the in-memory credential store, with the command
// handler wrapped around the dispatcher.
class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake network must be listening before endpoints_for reads its addresses below.
    ASSERT_TRUE(net_.start());
    // The log emitter is reset here and again in TearDown, so each test starts from the same
    // emitter state.
    services::launcher::testing::reset_log_emitter();
    shell_ = std::make_shared<test_helpers::RecordingApp>();
    shell_->add_window("main");
    ASSERT_TRUE(lib::setup_app(shell_).ok());

    state::App app;
    app.shell = shell_;
    app.state = state::AppState::create(models::LauncherSettings::defaults());
    app.state->endpoints = test_helpers::endpoints_for(net_);
    app.credentials = store_;
    // Kept so the tests can read the session and profile slots the commands fill.
    state_ = app.state;
    auto dispatcher = lib::command_dispatcher(app);
    handler_ = commands::registry::command_handler(dispatcher);
  }
  void TearDown() override {
    services::launcher::testing::reset_log_emitter();
    net_.stop();
  }

  // Expects exactly one successful answer and parses its text as JSON. A null return means either
  // a failed call, already reported, or a JSON null answer such as the one logout gives.
  json call_ok(const std::string& name, const json& args = json::object()) {
    const CallResult r = call_and_wait(handler_, name, args);
    EXPECT_TRUE(r.handled);
    EXPECT_EQ(r.answers, 1);
    if (!r.answer || !r.answer->ok()) {
      ADD_FAILURE() << name << ": " << (r.answer ? r.answer->error().message() : "no answer");
      return nullptr;
    }
    return json::parse(r.answer->value());
  }
  // Gives the text of the single error answer, or "<no error>" when the call succeeded or gave no
  // answer, so an unexpected success shows up as a mismatched string.
  std::string call_error(const std::string& name, const json& args) {
    const CallResult r = call_and_wait(handler_, name, args);
    EXPECT_EQ(r.answers, 1);
    if (!r.answer || r.answer->ok()) return "<no error>";
    return r.answer->error().message();
  }

  // The log and the application files that read_app_file and files_containing inspect live under
  // this temporary home.
  test_helpers::TempHome home_;
  fake_network::FakeNetwork net_;
  std::shared_ptr<test_helpers::MemoryCredentialStore> store_ =
      std::make_shared<test_helpers::MemoryCredentialStore>();
  std::shared_ptr<test_helpers::RecordingApp> shell_;
  std::shared_ptr<state::AppState> state_;
  platform::CommandHandler handler_;
};

TEST_F(AccountCommandsTest, SignInRestoreLogoutKeepSecretsOutOfLogsEventsAndFiles) {
  const std::string password = "S3cret-Pa55word!";
  net_.add_account({"secretive", "s@example.test", password, std::nullopt,
                    json{{"nickname", "secretive"}, {"uuid", "u-1"}}});

  // Without remember, argument decoding refuses the payload, and the message names the missing
  // field.
  EXPECT_EQ(call_error("login", {{"payload", {{"login", "secretive"}, {"password", password}}}}),
            "invalid args `payload` for command `login`: missing field `remember`");

  const json result = call_ok(
      "login", {{"payload", {{"login", "secretive"}, {"password", password}, {"remember", true}}}});
  ASSERT_TRUE(result.is_object());
  const std::string access = result["session"]["accessToken"];
  const std::string refresh = result["session"]["refreshToken"];
  EXPECT_EQ(result["profile"]["nickname"], "secretive");
  // Besides answering, the command fills the shared session and profile slots.
  EXPECT_EQ(state_->session->lock()->value().access_token, access);
  EXPECT_EQ(state_->profile->lock()->value().nickname, "secretive");

  // The restore answer lists the members sorted, as a dynamic value does.
  const json restored = call_ok("restore_session");
  ASSERT_TRUE(restored.is_object());
  EXPECT_EQ(restored["session"]["accessToken"], access);
  const std::string text = restored.dump();
  EXPECT_LT(text.find("\"accessToken\""), text.find("\"expiresAtUnix\""));

  // Everything the page received, the log file and the application directory.
  std::string events;
  // Each recorded event becomes "name payload" on its own line, so one search covers names and
  // payloads.
  for (const auto& op : shell_->recorder().all()) events += op.event + " " + op.payload.dump() + "\n";
  // Requiring a known log line first means the secret search below cannot pass on an empty event
  // list.
  ASSERT_NE(events.find("[launcher.api] login start"), std::string::npos) << "log lines reach the page";
  const std::string log = home_.read_app_file("launcher.log");
  // Each secret is looked for in three places: the page events, the launcher log and every file
  // under the temporary home.
  for (const std::string& secret : {password, access, refresh}) {
    EXPECT_EQ(events.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(test_helpers::files_containing(home_.path(), secret).empty()) << secret;
  }

  // logout answers with JSON null and empties both slots.
  EXPECT_EQ(call_ok("logout"), nullptr);
  EXPECT_FALSE(state_->session->lock()->has_value());
  EXPECT_FALSE(state_->profile->lock()->has_value());
  // Once logged out, restore reports null for both the session and the profile.
  const json after = call_ok("restore_session");
  EXPECT_EQ(after["session"], nullptr);
  EXPECT_EQ(after["profile"], nullptr);
}

TEST_F(AccountCommandsTest, SecondFactorAndRegistrationErrorsReachThePageAsText) {
  // The guardian account needs a second factor: without totpCode the page gets the bare
  // TOTP_REQUIRED text, and with the default code the sign-in succeeds.
  EXPECT_EQ(call_error("login", {{"payload",
                                  {{"login", "guardian"},
                                   {"password", fake_network::kDefaultPassword},
                                   {"remember", false}}}}),
            "TOTP_REQUIRED");
  const json ok = call_ok("login", {{"payload",
                                     {{"login", "guardian"},
                                      {"password", fake_network::kDefaultPassword},
                                      {"remember", false},
                                      {"totpCode", fake_network::kDefaultTotp}}}});
  EXPECT_TRUE(ok.contains("session"));

  // The register command hands the text of its error straight to the page.
  const std::string reg = call_error(
      "register", {{"payload",
                    {{"login", "player"}, {"email", "p@example.test"}, {"password", "x"}, {"confirmPassword", "y"}}}});
  EXPECT_EQ(reg, "Passwords do not match");
}

}  // namespace
