/*
 * Account commands. login signs in through the API, fetches the user profile, saves the
 * credentials, the session (only when the payload asks to be remembered) and the profile, and only
 * then fills the in-memory slots. restore_session reads the saved session and profile back into
 * the slots, and logout empties them before clearing the store. Each TRY returns on the first
 * failure.
 */
#include "commands/auth.hpp"

#include <fmt/format.h>

#include "services/account_store.hpp"
#include "services/api.hpp"
#include "services/launcher/log.hpp"

namespace commands::auth {

namespace account_store = services::account_store;
namespace json = support::json;

json::Json RestoredAccount::to_json() const {
  json::Json out = json::Json::object();
  // A missing session or profile is written as JSON null rather than left out, so both keys are
  // always present.
  out["session"] = session ? json::write_value(*session) : json::Json(nullptr);
  out["profile"] = profile ? json::write_value(*profile) : json::Json(nullptr);
  return out;
}

support::Result<models::AuthResult> login(const support::http::HttpClient& client,
                                          const config::EndpointConfig& endpoints,
                                          platform::CredentialStore& store,
                                          const AccountSlots& slots,
                                          const models::AuthPayload& payload) {
  TRY(models::AuthSession session, services::api::login(client, endpoints, payload));
  TRY(models::UserProfile profile,
      services::api::fetch_me(client, endpoints, session.access_token));

  // All writes come before the slots change, so a failed write makes login return an error and
  // leaves the slots as they were.
  TRY_VOID(account_store::write_gml_credentials(store, {payload.login, payload.password}));
  if (payload.remember) TRY_VOID(account_store::write_session(store, session));
  TRY_VOID(account_store::write_profile(profile));

  slots.set_session(session);
  slots.set_profile(profile);

  // A failed hardware-ID submission is only logged; the login still succeeds.
  auto hwid = services::api::submit_hwid(client, endpoints, session.access_token);
  if (!hwid.ok()) {
    services::launcher::log_debug(
        fmt::format("[auth.command] submit_hwid after login failed: {}", hwid.error().chain()));
  }
  return models::AuthResult{std::move(session), std::move(profile)};
}

support::Status register_account(const support::http::HttpClient& client,
                                 const config::EndpointConfig& endpoints,
                                 const models::RegisterPayload& payload) {
  return services::api::register_account(client, endpoints, payload);
}

support::Result<RestoredAccount> restore_session(platform::CredentialStore& store,
                                                 const AccountSlots& slots) {
  RestoredAccount out;
  TRY(out.session, account_store::read_session(store));
  TRY(out.profile, account_store::read_profile());
  // Only values that were found are set, so restoring nothing leaves the slots' current contents
  // in place.
  if (out.session) slots.set_session(out.session);
  if (out.profile) slots.set_profile(out.profile);
  return out;
}

support::Status logout(platform::CredentialStore& store, const AccountSlots& slots) {
  // The slots are cleared first, so this process drops the session even if clearing the store
  // fails.
  slots.set_session(std::nullopt);
  slots.set_profile(std::nullopt);
  return account_store::clear(store);
}

}  // namespace commands::auth
