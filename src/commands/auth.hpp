#pragma once
// The account commands of the page: login, register, restore_session, logout.
// Each takes what it uses explicitly; the dispatcher passes AppState's members.

#include <functional>
#include <optional>

#include "config.hpp"
#include "models/account.hpp"
#include "platform/credential_store.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/json/codec.hpp"

namespace commands::auth {

// Replace AppState's `session` and `profile`; each setter locks its own slot only while
// it swaps the value (never across a request or a file operation).
struct AccountSlots {
  std::function<void(std::optional<models::AuthSession>)> set_session;
  std::function<void(std::optional<models::UserProfile>)> set_profile;
};

// What restore_session answers; to_json() is the page's object (members sorted by key).
struct RestoredAccount {
  std::optional<models::AuthSession> session;
  std::optional<models::UserProfile> profile;

  support::json::Json to_json() const;
};

support::Result<models::AuthResult> login(const support::http::HttpClient& client,
                                          const config::EndpointConfig& endpoints,
                                          platform::CredentialStore& store,
                                          const AccountSlots& slots,
                                          const models::AuthPayload& payload);

// The `register` command (a keyword in C++).
support::Status register_account(const support::http::HttpClient& client,
                                 const config::EndpointConfig& endpoints,
                                 const models::RegisterPayload& payload);

support::Result<RestoredAccount> restore_session(platform::CredentialStore& store,
                                                 const AccountSlots& slots);

support::Status logout(platform::CredentialStore& store, const AccountSlots& slots);

}  // namespace commands::auth
