// Sign-in, registration, the stored account and the GML sign-in against the fake network.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "commands/auth.hpp"
#include "commands/launcher.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/eventually.hpp"
#include "helpers/memory_credential_store.hpp"
#include "services/account_store.hpp"
#include "services/api.hpp"
#include "services/hwid.hpp"
#include "services/launcher/gml_signin.hpp"
#include "state.hpp"

namespace auth = commands::auth;
namespace api = services::api;
namespace store_names = services::account_store;
using fake_network::FakeNetwork;
using fake_network::Fault;
using support::json::Json;
using namespace std::chrono_literals;

namespace {

// Calls the auth commands and API functions directly, with a real HTTP client against the fake
// network, an in-memory credential store, and recording slots that count writes in place of the
// app state.
class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to be started before endpoints_for takes its addresses.
    ASSERT_TRUE(net_.start());
    endpoints_ = test_helpers::endpoints_for(net_);
  }
  void TearDown() override { net_.stop(); }

  // Always uses the fake network's default password. remember defaults to true, so most sign-ins
  // store the session.
  models::AuthPayload payload(std::string login, std::optional<std::string> totp = std::nullopt,
                              bool remember = true) const {
    return {std::move(login), fake_network::kDefaultPassword, remember, std::move(totp)};
  }

  // The full command path: API sign-in, then slots, store and files.
  support::Result<models::AuthResult> login(const models::AuthPayload& p) {
    return auth::login(client_, endpoints_, store_, slots_, p);
  }

  // Parses the body of the latest request to path. When there was none, it records a failure and
  // returns an empty Json.
  Json last_body(const char* path) const {
    const auto seen = net_.requests_to(path);
    EXPECT_FALSE(seen.empty());
    return seen.empty() ? Json() : Json::parse(seen.back().body);
  }

  test_helpers::TempHome home_;
  FakeNetwork net_;
  config::EndpointConfig endpoints_;
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
  test_helpers::MemoryCredentialStore store_;
  test_helpers::RecordingSlots recording_;
  // recording_ is declared before this member, so it is built first, and writes through slots_
  // land in its session, profile and counters.
  auth::AccountSlots slots_ = recording_.slots();
};

TEST_F(AccountTest, SecondFactorIsAskedForThenTheCodeSignsIn) {
  // An absent code and an empty code both count as no code: the request carries neither spelling
  // of the field, and the answer is TOTP_REQUIRED.
  for (const std::optional<std::string>& code :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto first = login(payload("guardian", code));
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().message(), "TOTP_REQUIRED");
    const Json sent = last_body(FakeNetwork::kLoginPath);
    EXPECT_FALSE(sent.contains("totp_code"));
    EXPECT_FALSE(sent.contains("totpCode"));
  }
  // The log records only whether a code was present, never the code itself.
  EXPECT_NE(home_.read_app_file("launcher.log").find("totp_present=false"), std::string::npos);
  // A refused sign-in leaves the slots, the store and profile.json untouched.
  EXPECT_EQ(recording_.session_writes, 0);
  EXPECT_TRUE(store_.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(home_.app_dir() / "profile.json"));

  // A wrong code is the API's message, never TOTP_REQUIRED.
  auto wrong = login(payload("guardian", "000000"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "Wrong code");

  auto ok = login(payload("guardian", fake_network::kDefaultTotp));
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  const Json sent = last_body(FakeNetwork::kLoginPath);
  // The code goes out under both the snake_case and the camelCase name, next to the hardware id
  // and the login.
  EXPECT_EQ(sent["totp_code"], fake_network::kDefaultTotp);
  EXPECT_EQ(sent["totpCode"], fake_network::kDefaultTotp);
  EXPECT_EQ(sent["hwid"], services::hwid::current_hwid());
  EXPECT_EQ(sent["login"], "guardian");

  EXPECT_EQ(ok->profile.nickname, "guardian");
  EXPECT_EQ(ok->session.login, "guardian");
  EXPECT_TRUE(ok->session.refresh_token.has_value());
  EXPECT_EQ(recording_.session, ok->session);
  EXPECT_EQ(recording_.profile, ok->profile);

  // Tokens and password in the store, the files without them.
  const auto entries = store_.entries();
  EXPECT_EQ(entries.at(store_names::kAccessTokenEntry), ok->session.access_token);
  EXPECT_EQ(entries.at(store_names::kRefreshTokenEntry), *ok->session.refresh_token);
  EXPECT_EQ(entries.at(store_names::kGmlPasswordEntry), fake_network::kDefaultPassword);
  EXPECT_EQ(home_.read_app_file("gml_auth.json"), "{\n  \"login\": \"guardian\"\n}");
  const Json session_file = Json::parse(home_.read_app_file("session.json"));
  EXPECT_EQ(session_file,
            (Json{{"expiresAtUnix", ok->session.expires_at_unix}, {"login", "guardian"}}));
  EXPECT_EQ(Json::parse(home_.read_app_file("profile.json"))["nickname"], "guardian");

  // The hardware id went out with the new token.
  EXPECT_EQ(net_.submitted_hwids(), std::vector<std::string>{services::hwid::current_hwid()});
  EXPECT_EQ(net_.requests_to(FakeNetwork::kHwidPath).back().header("Authorization"),
            "Bearer " + ok->session.access_token);
}

TEST_F(AccountTest, SignInErrorTextsFollowTheBodyShape) {
  struct Case {
    Fault fault;
    const char* expected;
  };
  // Message lookup as these cases show: detail.message beats the outer message, then detail as
  // text, message, error, and the first text inside errors. Numbers are skipped, and "Too long"
  // wins, so login is read before password here. A JSON body with no text gives "login failed" and
  // a non-JSON body the parse text. A null accessToken is not rescued by access_token, and a reset
  // connection gives the request text.
  const Case cases[] = {
      {Fault::with_status(401, R"({"detail":{"message":"Bad password"},"message":"outer"})"),
       "Bad password"},
      {Fault::with_status(403, R"({"detail":"Account banned"})"), "Account banned"},
      {Fault::with_status(400, R"({"message":"Check the form"})"), "Check the form"},
      {Fault::with_status(429, R"({"error":"Slow down"})"), "Slow down"},
      {Fault::with_status(422, R"({"errors":{"password":[5,"Too short"],"login":["Too long"]}})"),
       "Too long"},
      {Fault::with_status(500, R"({"detail":null})"), "login failed"},
      {Fault::with_status(500, "<html>Internal error</html>", "text/html"),
       "login response parse failed"},
      {Fault::with_status(200, R"({"accessToken":null,"access_token":"x"})"),
       "missing access token"},
      {Fault::reset(), "login request failed"},
  };
  for (const auto& c : cases) {
    net_.set_fault(FakeNetwork::kLoginPath, c.fault);
    auto r = login(payload("player"));
    ASSERT_FALSE(r.ok()) << c.expected;
    EXPECT_EQ(r.error().message(), c.expected);
  }
  // None of the failures wrote a session or stored anything.
  EXPECT_EQ(recording_.session_writes, 0);
  EXPECT_TRUE(store_.entries().empty());
}

TEST_F(AccountTest, SignInAnswerReadingRules) {
  // The expiry is now plus the lifetime. The checks allow 60 seconds of slack for the request
  // itself.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  struct Case {
    const char* body;
    std::int64_t lifetime;
    std::optional<std::string> refresh;
  };
  // Only a whole-number expiresIn is used: a fraction, a string or no field gives 3600, and a
  // negative value such as -5 is kept. A refreshToken that is not text leaves no refresh token,
  // even when refresh_token holds "r".
  const Case cases[] = {
      {R"({"access_token":"t","expires_in":60,"refresh_token":"r"})", 60, "r"},
      {R"({"accessToken":"t","expiresIn":1.5})", 3600, std::nullopt},
      {R"({"accessToken":"t","expiresIn":"7200"})", 3600, std::nullopt},
      {R"({"accessToken":"t"})", 3600, std::nullopt},
      {R"({"accessToken":"t","expiresIn":-5,"refreshToken":5,"refresh_token":"r"})", -5,
       std::nullopt},
  };
  for (const auto& c : cases) {
    net_.set_fault(FakeNetwork::kLoginPath, Fault::wrong_body(c.body));
    // api::login alone, so nothing is stored. Each case's body comes from the wrong_body fault.
    auto s = api::login(client_, endpoints_, payload("player"));
    ASSERT_TRUE(s.ok()) << c.body << ": " << s.error().chain();
    EXPECT_EQ(s->access_token, "t");
    EXPECT_EQ(s->refresh_token, c.refresh) << c.body;
    EXPECT_GE(s->expires_at_unix, now + c.lifetime) << c.body;
    EXPECT_LE(s->expires_at_unix, now + c.lifetime + 60) << c.body;
  }
}

TEST_F(AccountTest, CurrentUserFailuresAndHwidFailuresThatAreOnlyLogged) {
  // A failing current-user request fails the whole sign-in with a fixed message, not the API's
  // text.
  net_.set_fault(FakeNetwork::kMePath, Fault::with_status(401, R"({"message":"token expired"})"));
  auto r = login(payload("player"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to fetch current user");

  // A null user wrapper is refused, and after both failures nothing has reached the store.
  net_.set_fault(FakeNetwork::kMePath, Fault::wrong_body(R"({"user":null})"));
  r = login(payload("player"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid user profile payload");
  EXPECT_TRUE(store_.entries().empty());

  // A profile without the "user" wrapper is the profile itself.
  net_.set_fault(FakeNetwork::kMePath, Fault::wrong_body(R"({"nickname":"bare","money":1})"));
  // A failed hardware-id submission does not fail the sign-in.
  net_.set_fault(FakeNetwork::kHwidPath, Fault::with_status(500, ""));
  r = login(payload("player"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->profile.nickname, "bare");

  // A reset on the hwid path is only logged, with the command's prefix followed by the request
  // error.
  net_.set_fault(FakeNetwork::kHwidPath, Fault::reset());
  r = login(payload("player"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  const std::string log = home_.read_app_file("launcher.log");
  EXPECT_NE(log.find("[auth.command] submit_hwid after login failed: submit hwid request failed: "),
            std::string::npos);
}

TEST_F(AccountTest, SignInWithoutRememberKeepsAnEarlierSessionUntouched) {
  // An older session file and access token are in place before a sign-in with remember false.
  home_.write_app_file("session.json", R"({"expiresAtUnix":1,"login":"old"})");
  ASSERT_TRUE(store_.store(store_names::kAccessTokenEntry, "old-token").ok());
  auto r = login(payload("player", std::nullopt, /*remember=*/false));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  // remember=false leaves session.json and the access token as they were, yet the GML password
  // entry and profile.json are still written.
  EXPECT_EQ(home_.read_app_file("session.json"), R"({"expiresAtUnix":1,"login":"old"})");
  EXPECT_EQ(store_.entries().at(store_names::kAccessTokenEntry), "old-token");
  EXPECT_EQ(store_.entries().count(store_names::kGmlPasswordEntry), 1u);
  EXPECT_TRUE(std::filesystem::exists(home_.app_dir() / "profile.json"));
}

TEST_F(AccountTest, RegistrationSucceedsOrReportsTheApiMessage) {
  // Returns the error text of a registration that is expected to fail.
  auto reg = [&](models::RegisterPayload p) {
    return auth::register_account(client_, endpoints_, p).error().message();
  };
  EXPECT_TRUE(
      auth::register_account(client_, endpoints_, {"newbie", "newbie@example.test", "pw-1", "pw-1"})
          .ok());
  const Json sent = last_body(FakeNetwork::kRegisterPath);
  // The body sends nickname and password_confirm, not the payload's own field names.
  EXPECT_EQ(sent, (Json{{"nickname", "newbie"},
                        {"email", "newbie@example.test"},
                        {"password", "pw-1"},
                        {"password_confirm", "pw-1"}}));
  // The fake network accepts the new account at once.
  EXPECT_TRUE(api::login(client_, endpoints_, {"newbie", "pw-1", false, std::nullopt}).ok());

  // API refusals reach the caller as their message text.
  EXPECT_EQ(reg({"x", "x@example.test", "a", "b"}), "Passwords do not match");
  EXPECT_EQ(reg({"player", "p2@example.test", "a", "a"}), "Nickname is already taken");
  EXPECT_EQ(reg({"y", "not-an-email", "a", "a"}), "Enter a valid email address");
  net_.set_fault(FakeNetwork::kRegisterPath,
                 Fault::with_status(400, "<html>bad</html>", "text/html"));
  EXPECT_EQ(reg({"z", "z@example.test", "a", "a"}), "registration failed");
  net_.set_fault(FakeNetwork::kRegisterPath, Fault::with_status(201, ""));
  EXPECT_TRUE(auth::register_account(client_, endpoints_, {"w", "w@example.test", "a", "a"}).ok());
  net_.set_fault(FakeNetwork::kRegisterPath, Fault::reset());
  EXPECT_EQ(reg({"v", "v@example.test", "a", "a"}), "register request failed");
  // Registration logs nothing and stores nothing.
  EXPECT_EQ(home_.read_app_file("launcher.log").find("register"), std::string::npos);
  EXPECT_TRUE(store_.entries().empty());
}

TEST_F(AccountTest, RestoreReadsTheStoreOrLegacyPlainTextFiles) {
  // Nothing stored: two nulls, nothing set.
  auto none = auth::restore_session(store_, slots_);
  ASSERT_TRUE(none.ok()) << none.error().chain();
  EXPECT_EQ(support::json::dump_compact(none->to_json()), R"({"profile":null,"session":null})");
  EXPECT_EQ(recording_.session_writes + recording_.profile_writes, 0);

  // Only profile.json: a null session, and the session slot is left alone.
  home_.write_app_file("profile.json", R"({"nickname":"solo"})");
  auto only_profile = auth::restore_session(store_, slots_);
  ASSERT_TRUE(only_profile.ok()) << only_profile.error().chain();
  EXPECT_FALSE(only_profile->session.has_value());
  EXPECT_EQ(only_profile->profile->nickname, "solo");
  EXPECT_EQ(recording_.session_writes, 0);
  EXPECT_EQ(recording_.profile_writes, 1);

  auto signed_in = login(payload("player"));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().chain();
  // The recorded slots are cleared, so restore below must fill them again.
  recording_.session.reset();
  recording_.profile.reset();

  auto restored = auth::restore_session(store_, slots_);
  ASSERT_TRUE(restored.ok()) << restored.error().chain();
  EXPECT_EQ(restored->session, signed_in->session);
  EXPECT_EQ(restored->profile, signed_in->profile);
  EXPECT_EQ(recording_.session, signed_in->session);
  EXPECT_EQ(recording_.profile, signed_in->profile);
  const std::string answer = support::json::dump_compact(restored->to_json());
  // The answer's keys come out sorted: profile before session, and donateRoles first inside the
  // profile, present as an empty list.
  EXPECT_EQ(answer.rfind(R"({"profile":{"donateRoles":[],"email":)", 0), 0u) << answer;

  // Legacy files holding their tokens win over the store.
  home_.write_app_file(
      "session.json",
      R"({"accessToken":"legacy-at","refreshToken":"legacy-rt","expiresAtUnix":9,"login":"old"})");
  // Tokens in session.json are used in place of the store's entries, and expiresAtUnix comes from
  // the file as well.
  restored = auth::restore_session(store_, slots_);
  ASSERT_TRUE(restored.ok()) << restored.error().chain();
  EXPECT_EQ(restored->session->access_token, "legacy-at");
  EXPECT_EQ(restored->session->refresh_token, "legacy-rt");
  EXPECT_EQ(restored->session->expires_at_unix, 9);

  // Without the access-token entry a token-less file is no session.
  ASSERT_TRUE(store_.remove(store_names::kAccessTokenEntry).ok());
  home_.write_app_file("session.json", R"({"expiresAtUnix":9,"login":"old"})");
  restored = auth::restore_session(store_, slots_);
  ASSERT_TRUE(restored.ok());
  EXPECT_FALSE(restored->session.has_value());
  EXPECT_TRUE(restored->profile.has_value());

  // A broken file fails with the reader's text and changes nothing.
  home_.write_app_file("session.json", R"({"accessToken":"a"})");
  const int writes = recording_.session_writes;
  auto broken = auth::restore_session(store_, slots_);
  ASSERT_FALSE(broken.ok());
  // The reader names the missing field and its place: column 19 is the closing brace of the
  // 19-byte text.
  EXPECT_EQ(broken.error().message(), "missing field `expiresAtUnix` at line 1 column 19");
  EXPECT_EQ(recording_.session_writes, writes);

  // A good session file next to a profile.json the reader refuses still fails the whole restore,
  // and the session slot is not written.
  home_.write_app_file("session.json", R"({"accessToken":"a","expiresAtUnix":1})");
  home_.write_app_file("profile.json", R"({"id":"12"})");
  broken = auth::restore_session(store_, slots_);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(recording_.session_writes, writes);
}

TEST_F(AccountTest, LogoutClearsStateFilesAndStore) {
  ASSERT_TRUE(auth::logout(store_, slots_).ok());  // nothing stored: still fine

  ASSERT_TRUE(login(payload("player")).ok());
  // Logout clears both slots, every store entry and all three files.
  ASSERT_TRUE(auth::logout(store_, slots_).ok());
  EXPECT_FALSE(recording_.session.has_value());
  EXPECT_FALSE(recording_.profile.has_value());
  EXPECT_TRUE(store_.entries().empty());
  for (const char* f : {"session.json", "profile.json", "gml_auth.json"}) {
    EXPECT_FALSE(std::filesystem::exists(home_.app_dir() / f)) << f;
  }
  auto restored = auth::restore_session(store_, slots_);
  ASSERT_TRUE(restored.ok());
  EXPECT_FALSE(restored->session || restored->profile);

  // A store that fails stops logout after session.json; the slots are already empty.
  ASSERT_TRUE(login(payload("player")).ok());
  // profile.json is still present after the store fails, so it is removed only after the store
  // step.
  store_.set_failing(true);
  EXPECT_FALSE(auth::logout(store_, slots_).ok());
  EXPECT_FALSE(recording_.session.has_value());
  EXPECT_FALSE(std::filesystem::exists(home_.app_dir() / "session.json"));
  EXPECT_TRUE(std::filesystem::exists(home_.app_dir() / "profile.json"));
}

TEST_F(AccountTest, GmlCredentialsComeTypedOrFromTheLastSignIn) {
  // When the password is not blank, typed credentials are used exactly as given, surrounding
  // spaces included.
  models::LaunchRequest req;
  req.login = " typed ";
  req.password = " pw ";
  auto typed = commands::launcher::resolve_gml_credentials(req, store_);
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->login, " typed ");
  EXPECT_EQ(typed->password, " pw ");

  // A password of only spaces counts as none. With nothing stored, the result is the message
  // asking to sign in again.
  req.password = "   ";
  auto missing = commands::launcher::resolve_gml_credentials(req, store_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Для запуска игры нужно заново войти в аккаунт");

  // After a sign-in, the stored login and password replace the typed login as well, and their use
  // is logged.
  ASSERT_TRUE(login(payload("player")).ok());
  auto stored = commands::launcher::resolve_gml_credentials(req, store_);
  ASSERT_TRUE(stored.ok()) << stored.error().chain();
  EXPECT_EQ(stored->login, "player");
  EXPECT_EQ(stored->password, fake_network::kDefaultPassword);
  EXPECT_NE(home_.read_app_file("launcher.log")
                .find("[launcher.command] using stored credentials login=player"),
            std::string::npos);

  // A missing password entry and a gml_auth.json with an empty login both count as corrupted saved
  // data.
  const char* corrupted = "Сохранённые данные аккаунта повреждены, войдите заново";
  ASSERT_TRUE(store_.remove(store_names::kGmlPasswordEntry).ok());
  EXPECT_EQ(commands::launcher::resolve_gml_credentials(req, store_).error().message(), corrupted);
  home_.write_app_file("gml_auth.json", R"({"login":"","password":"x"})");
  EXPECT_EQ(commands::launcher::resolve_gml_credentials(req, store_).error().message(), corrupted);
  // A gml_auth.json that holds its own password is still read when the store entry is gone.
  home_.write_app_file("gml_auth.json", R"({"login":"legacy","password":"legacy-pw"})");
  EXPECT_EQ(commands::launcher::resolve_gml_credentials(req, store_)->password, "legacy-pw");
  // Unparseable JSON reports the parser's position rather than the corrupted-data text.
  home_.write_app_file("gml_auth.json", "{not json");
  const auto bad = commands::launcher::resolve_gml_credentials(req, store_);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("line 1 column"), std::string::npos)
      << bad.error().message();
}

TEST_F(AccountTest, GmlSignInAnswersAndFailures) {
  // The GML sign-in sends the login and password as JSON, with the hardware id in X-HWID and no
  // Authorization header.
  auto ok = api::fetch_gml_session(client_, endpoints_, "player", fake_network::kDefaultPassword);
  ASSERT_TRUE(ok.ok()) << ok.error().chain();
  EXPECT_EQ((*ok)["name"], "player");
  const auto first = net_.requests_to(FakeNetwork::kGmlSigninPath).back();
  EXPECT_EQ(first.header("X-HWID"), services::hwid::current_hwid());
  EXPECT_FALSE(first.header("Authorization").has_value());
  EXPECT_EQ(Json::parse(first.body),
            (Json{{"login", "player"}, {"password", fake_network::kDefaultPassword}}));

  // Gives "ok" or the error text, with a time limit that defaults to kGmlSigninTimeout.
  auto message = [&](std::chrono::milliseconds limit = api::kGmlSigninTimeout) {
    auto r = api::fetch_gml_session(client_, endpoints_, "player", fake_network::kDefaultPassword,
                                    limit);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  EXPECT_EQ(api::fetch_gml_session(client_, endpoints_, "player", "wrong").error().message(),
            "Invalid login or password");
  net_.set_fault(FakeNetwork::kGmlSigninPath,
                 Fault::with_status(401, R"({"message":"Account locked"})"));
  EXPECT_EQ(message(), "Account locked");
  // A JSON error body without a message gives the generic failure. A non-JSON body, even with
  // status 200, gives the payload error, while any JSON on 200, an array included, is returned as
  // it is.
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::with_status(500, "{}"));
  EXPECT_EQ(message(), "gml signin failed");
  net_.set_fault(FakeNetwork::kGmlSigninPath,
                 Fault::with_status(502, "<html>Bad gateway</html>", "text/html"));
  EXPECT_EQ(message(), "invalid gml signin payload");
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::with_status(200, "not json"));
  EXPECT_EQ(message(), "invalid gml signin payload");
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::with_status(200, "[1,2]"));
  auto array = api::fetch_gml_session(client_, endpoints_, "player", "x");
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, Json::parse("[1,2]"));
  // The time limit, shortened for the test: no answer, then an answer whose body never comes.
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::hang());
  // No response head within the limit is a request failure, while a head followed by a stalled
  // body fails as a payload error.
  EXPECT_EQ(message(300ms), "gml signin request failed");
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::stall_after_head());
  EXPECT_EQ(message(300ms), "invalid gml signin payload");
  net_.set_fault(FakeNetwork::kGmlSigninPath, Fault::reset());
  EXPECT_EQ(message(), "gml signin request failed");

  // Every attempt carries the same hardware id.
  const auto seen = net_.requests_to(FakeNetwork::kGmlSigninPath);
  for (const auto& r : seen) EXPECT_EQ(r.header("X-HWID"), first.header("X-HWID"));
}

TEST_F(AccountTest, AStopEndsTheGmlRetryPauseAndNoFurtherAttemptIsMade) {
  // Every attempt gets a 401, so the retry loop pauses and tries again.
  net_.set_fault(FakeNetwork::kGmlSigninPath,
                 Fault::with_status(401, R"({"message":"Invalid login"})"));
  state::App app;
  app.state = state::AppState::create(models::LauncherSettings::defaults());
  std::stop_source stop;
  // Far longer than the wait below: only the stop can end the pause in time.
  const services::launcher::GmlRetry retry{.pause_unit = 30s, .stop = stop.get_token()};
  std::promise<support::Result<Json>> result;
  auto finished = result.get_future();
  // The sign-in runs on its own thread, and the jthread joins when the test body ends.
  std::jthread signin([&] {
    result.set_value(services::launcher::fetch_gml_session_with_retries(client_, app, endpoints_,
                                                                        "player", "pw", retry));
  });
  // The retry's progress goes out right before its pause.
  ASSERT_TRUE(test_helpers::eventually([&] {
    auto slot = app.state->launcher_progress->lock();
    return slot->has_value() &&
           (*slot)->detail == "Повторная попытка соединения (2 из 3): Invalid login";
  }));
  // The result keeps the last API message but is marked Cancelled, and only the first request was
  // ever sent.
  stop.request_stop();

  ASSERT_EQ(finished.wait_for(45s), std::future_status::ready);
  const auto answer = finished.get();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "Invalid login");
  EXPECT_EQ(answer.error().kind(), support::ErrorKind::Cancelled);
  EXPECT_EQ(net_.requests_to(FakeNetwork::kGmlSigninPath).size(), 1u);
}

TEST_F(AccountTest, HwidSubmissionIsSkippedForABlankTokenAndRefusesControlCharacters) {
  // A token of white space only is treated as no token: success, with no request and no log line.
  EXPECT_TRUE(api::submit_hwid(client_, endpoints_, "  \t").ok());
  EXPECT_TRUE(net_.requests_to(FakeNetwork::kHwidPath).empty());
  EXPECT_EQ(home_.read_app_file("launcher.log").find("submit_hwid"), std::string::npos);

  // A token holding CR or LF is refused with the request-failure text before anything reaches the
  // server, so control characters never become header lines.
  auto injected = api::submit_hwid(client_, endpoints_, "tok\r\nX-Evil: 1");
  ASSERT_FALSE(injected.ok());
  EXPECT_EQ(injected.error().message(), "submit hwid request failed");
  EXPECT_TRUE(net_.requests_to(FakeNetwork::kHwidPath).empty());
}

TEST_F(AccountTest, NoPasswordOrTokenReachesTheLogOrTheApplicationDirectory) {
  // Runs the whole account flow with one distinctive password: sign-in, restore, stored-credential
  // lookup and GML sign-in.
  const std::string password = "S3cret-Pa55word!";
  net_.add_account(
      {"secretive", "s@example.test", password, std::nullopt, Json{{"nickname", "secretive"}}});
  auto r =
      auth::login(client_, endpoints_, store_, slots_, {"secretive", password, true, std::nullopt});
  ASSERT_TRUE(r.ok()) << r.error().chain();
  ASSERT_TRUE(auth::restore_session(store_, slots_).ok());
  models::LaunchRequest req;
  auto creds = commands::launcher::resolve_gml_credentials(req, store_);
  ASSERT_TRUE(creds.ok()) << creds.error().chain();
  auto gml = api::fetch_gml_session(client_, endpoints_, creds->login, creds->password);
  ASSERT_TRUE(gml.ok()) << gml.error().chain();
  // An answer that echoes secrets in odd places is masked as well.
  net_.set_fault(
      FakeNetwork::kGmlSigninPath,
      Fault::with_status(
          401, R"({"data":{"accessToken":"game-secret-2"},"password":"S3cret-Pa55word!"})"));
  (void)api::fetch_gml_session(client_, endpoints_, creds->login, creds->password);

  // These lines prove the log was written, so the absence checks below cannot pass on an empty
  // file, and kMaskText shows that masking took place.
  const std::string log = home_.read_app_file("launcher.log");
  ASSERT_NE(log.find("[launcher.api] login start"), std::string::npos);
  ASSERT_NE(log.find("[launcher.api] gml signin response status=200 OK"), std::string::npos);
  ASSERT_NE(log.find(api::kMaskText), std::string::npos);
  // The GML access token and the echoed game secret join the password and both account tokens in
  // the search.
  const std::string secrets[] = {password, r->session.access_token, *r->session.refresh_token,
                                 (*gml)["accessToken"].get<std::string>(), "game-secret-2"};
  for (const auto& secret : secrets) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_TRUE(test_helpers::files_containing(home_.path(), secret).empty()) << secret;
  }
}

}  // namespace
