#pragma once
// The signed-in account kept across runs: session.json, gml_auth.json and profile.json
// in the application directory, with the tokens and the GML password in the system's
// credential store. Files that still hold their secrets as plain text are read as they are.

#include <optional>

#include "models/account.hpp"
#include "platform/credential_store.hpp"
#include "support/error.hpp"

namespace services::account_store {

using support::Result;
using support::Status;

inline constexpr const char* kSessionFile = "session.json";
inline constexpr const char* kProfileFile = "profile.json";
inline constexpr const char* kGmlAuthFile = "gml_auth.json";

// Names of the credential-store entries.
inline constexpr const char* kAccessTokenEntry = "access-token";
inline constexpr const char* kRefreshTokenEntry = "refresh-token";
inline constexpr const char* kGmlPasswordEntry = "gml-password";

// None when session.json is missing, or when it keeps its tokens in the store and the
// store has no access token.
Result<std::optional<models::AuthSession>> read_session(platform::CredentialStore& store);
// The tokens into the store (the refresh entry removed when there is none), then
// session.json without them.
Status write_session(platform::CredentialStore& store, const models::AuthSession& session);

// None when gml_auth.json is missing; a password missing from both file and store is "".
Result<std::optional<models::GmlCredentials>> read_gml_credentials(
    platform::CredentialStore& store);
// The password into the store, then gml_auth.json with the login only.
Status write_gml_credentials(platform::CredentialStore& store, const models::GmlCredentials& creds);

Result<std::optional<models::UserProfile>> read_profile();
Status write_profile(const models::UserProfile& profile);

// Removes, in this order: session.json, the access and refresh tokens, profile.json,
// gml_auth.json, the GML password. The first failure stops it.
Status clear(platform::CredentialStore& store);

}  // namespace services::account_store
