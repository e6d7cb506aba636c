/*
 * Prepares a launch's GML sign-in: sign_in_for_launch resolves which login and password to use,
 * submits the hardware id and then runs fetch_gml_session_with_retries. Credentials come from the
 * request when both are non-blank, else from the credential store, and every failure there becomes
 * a plain message for the user. Attempts are separated by a growing pause that a stop request cuts
 * short, and progress of stage "auth" is sent to the app around each of them.
 */
#include "services/launcher/gml_signin.hpp"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "services/account_store.hpp"
#include "services/api.hpp"
#include "services/launcher/log.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace services::launcher {

using support::Error;
using support::Result;
using support::text::trim;

namespace {

bool both_given(const std::string& login, const std::string& password) {
  // Whitespace-only counts as missing, so "  " as a password sends the pair to the store instead.
  return !trim(login).empty() && !trim(password).empty();
}

// Sleeps for `d`, waking at once when a stop is requested; false when stopped.
bool pause_unless_stopped(std::chrono::milliseconds d, const std::stop_token& stop) {
  // The predicate never holds, so the wait ends only on the timeout or a stop request; the local
  // mutex and variable exist just to host that wait.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

Result<models::GmlCredentials> stored_gml_credentials(platform::CredentialStore& store) {
  // Read failures keep only their outermost message; a missing file and an unusable pair get
  // distinct messages so the user is told to sign in again either way.
  auto stored = services::account_store::read_gml_credentials(store);
  // The page shows the outermost message only.
  if (!stored) return Error(stored.error().message());
  if (!*stored) {
    log_debug("[launcher.command] no stored gml_auth.json found");
    return Error("Для запуска игры нужно заново войти в аккаунт");
  }
  models::GmlCredentials creds = std::move(**stored);
  if (!both_given(creds.login, creds.password)) {
    log_debug("[launcher.command] stored gml_auth.json is invalid");
    return Error("Сохранённые данные аккаунта повреждены, войдите заново");
  }
  // Only the login is logged, never the password.
  log_debug(fmt::format("[launcher.command] using stored credentials login={}", creds.login));
  return creds;
}

// The hardware id goes ahead of the sign-in; the launch never stops for it.
void submit_hwid_before_signin(const state::AppState& state, const models::LaunchRequest& request) {
  // A failed submission is logged and the launch carries on to the sign-in regardless.
  if (auto submitted =
          services::api::submit_hwid(*state.client, state.endpoints, request.session.access_token);
      !submitted) {
    log_debug(fmt::format("[launcher.command] submit_hwid before gml failed: {}",
                          submitted.error().chain()));
  }
}

}  // namespace

Result<models::GmlCredentials> resolve_gml_credentials(const models::LaunchRequest& request,
                                                       platform::CredentialStore* store) {
  // The typed pair wins only when both parts are non-blank; with one part blank the stored pair is
  // used whole, the typed half ignored.
  if (both_given(request.login, request.password)) {
    log_debug("[launcher.command] using in-memory credentials");
    return models::GmlCredentials{request.login, request.password};
  }
  // A missing store fails only here, after the typed pair has already proved incomplete.
  if (store == nullptr) return Error("the system's credential store is not available");
  return stored_gml_credentials(*store);
}

Result<nlohmann::json> fetch_gml_session_with_retries(const support::http::HttpClient& client,
                                                      const state::App& app,
                                                      const config::EndpointConfig& endpoints,
                                                      const std::string& login,
                                                      const std::string& password,
                                                      const GmlRetry& retry) {
  std::string reason;
  for (int attempt = 1; attempt <= kGmlSigninAttempts; ++attempt) {
    if (attempt > 1) {
      emit_progress(app, progress("auth", 6,
                                  fmt::format("Повторная попытка соединения ({} из {}): {}",
                                              attempt, kGmlSigninAttempts, reason)));
      log_debug(fmt::format("[launcher.command] gml signin retry attempt={}/{} reason={}", attempt,
                            kGmlSigninAttempts, reason));
      // The pause grows with the attempt number: with the default 900 ms unit it is 1800 ms before
      // attempt 2 and 2700 ms before attempt 3.
      if (!pause_unless_stopped(attempt * retry.pause_unit, retry.stop)) {
        // A stop during the pause returns the previous attempt's reason as a Cancelled error
        // without making another request.
        return Error(support::ErrorKind::Cancelled, reason);
      }
    }
    auto answer = services::api::fetch_gml_session(client, endpoints, login, password);
    if (answer) {
      emit_progress(app, progress("auth", 14, "gml signin ok"));
      return std::move(answer).value();
    }
    reason = answer.error().message();
    // The failure record at 8 is sent only when another attempt follows; after the last one the
    // error is returned instead.
    if (attempt < kGmlSigninAttempts) {
      emit_progress(app, progress("auth", 8,
                                  fmt::format("Ошибка авторизации на попытке {}/{}: {}", attempt,
                                              kGmlSigninAttempts, reason)));
    }
  }
  // The error holds the last attempt's message alone, not its chain.
  return Error(reason);
}

Result<GameSignin> sign_in_for_launch(const state::App& app, const models::LaunchRequest& request,
                                      platform::CredentialStore* store, const GmlRetry& retry) {
  const state::AppState& state = *app.state;
  auto creds = resolve_gml_credentials(request, store);
  // Only the message is kept, so the page shows it without the inner context.
  if (!creds) return Error(creds.error().message());
  // The password is reported only as present or absent.
  log_debug(fmt::format("[launcher.command] resolved credentials login={} password_present={}",
                        creds->login, creds->password.empty() ? "false" : "true"));
  emit_progress(app, progress("auth", 6, "Проверка логина и пароля"));

  // The hardware id is submitted before the sign-in request, whatever its outcome.
  submit_hwid_before_signin(state, request);

  TRY(nlohmann::json answer, fetch_gml_session_with_retries(*state.client, app, state.endpoints,
                                                            creds->login, creds->password, retry));
  return GameSignin{std::move(creds).value(), std::move(answer)};
}

}  // namespace services::launcher
