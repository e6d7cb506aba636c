#pragma once
// The GML sign-in a launch starts with: which login and password to use, the hardware id
// sent ahead of it, and up to three attempts with a growing pause between them, reported
// as progress of stage "auth".

#include <chrono>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "models/account.hpp"
#include "models/content.hpp"
#include "platform/credential_store.hpp"
#include "state.hpp"
#include "support/error.hpp"

namespace support::http {
class HttpClient;
}

namespace services::launcher {

inline constexpr int kGmlSigninAttempts = 3;
// The pause before attempt n (from 2) is n times this.
inline constexpr std::chrono::milliseconds kGmlRetryPauseUnit{900};

// The login and password for the GML sign-in: the typed pair when both are non-blank,
// else the pair kept by the last sign-in. `store` may be null when the platform has none;
// then only typed credentials can be used. The error's message is meant for the user.
support::Result<models::GmlCredentials> resolve_gml_credentials(
    const models::LaunchRequest& request, platform::CredentialStore* store);

struct GmlRetry {
  std::chrono::milliseconds pause_unit = kGmlRetryPauseUnit;
  // Ends a pause between attempts at once; no further attempt is made then.
  std::stop_token stop{};
};

// Up to three GML sign-ins with progress of stage "auth" (6 before, 8 after a failed
// attempt, 14 when signed in). The error's message is the last attempt's own; it is of
// kind Cancelled when a stop ended the attempts early.
support::Result<nlohmann::json> fetch_gml_session_with_retries(
    const support::http::HttpClient& client, const state::App& app,
    const config::EndpointConfig& endpoints, const std::string& login, const std::string& password,
    const GmlRetry& retry = {});

struct GameSignin {
  models::GmlCredentials credentials;
  nlohmann::json answer;  // the GML backend's, as the launch pipeline reads it
};

// What a launch needs before its pipeline: the credentials resolved, the hardware id
// submitted (its failure is only logged) and the GML sign-in done. A credentials failure
// carries its outermost message alone.
support::Result<GameSignin> sign_in_for_launch(const state::App& app,
                                               const models::LaunchRequest& request,
                                               platform::CredentialStore* store,
                                               const GmlRetry& retry = {});

}  // namespace services::launcher
