#pragma once
// Requests to the network's API and the GML backend, and the rules their answers share.
//
// Every request logs through services::launcher::log_debug; answer bodies are logged
// only through mask_token_values, so no token or password reaches a log line.

#include <chrono>
#include <string>
#include <string_view>

#include "config.hpp"
#include "models/account.hpp"
#include "support/error.hpp"
#include "support/http.hpp"
#include "support/json/codec.hpp"

namespace services::api {

using support::Result;
using support::Status;
using support::json::Json;

inline constexpr std::chrono::milliseconds kHwidTimeout{8000};
inline constexpr std::chrono::milliseconds kGmlSigninTimeout{20000};

// Written in place of a token or password value in logged bodies.
inline constexpr const char* kMaskText = "***";

// The message of an error answer: detail.message, detail, message, error, then the
// first text in `errors` (keys in sorted order, an array giving its first text), else
// `fallback`. Texts are returned unchanged, empty ones included.
std::string extract_api_error_message(const Json& body, std::string_view fallback);

// True when a refused sign-in asks for a second-factor code.
bool body_contains_totp_requirement(const Json& body);

// A copy of `body` with the values of token and password members masked at any depth
// (accessToken, access_token, refreshToken, refresh_token, password and their spellings
// in other letter case).
Json mask_token_values(const Json& body);

// Sign-in (POST login_url). Fails with "login request failed", "login response parse
// failed", "TOTP_REQUIRED", the API's message or "login failed", "missing access token".
Result<models::AuthSession> login(const support::http::HttpClient& client,
                                  const config::EndpointConfig& endpoints,
                                  const models::AuthPayload& payload);

// The current user (GET me_url with the token as bearer).
Result<models::UserProfile> fetch_me(const support::http::HttpClient& client,
                                     const config::EndpointConfig& endpoints,
                                     const std::string& access_token);

// Sends the hardware id with the trimmed token; skipped when the token or hwid_url is
// blank. Any answer is success; fails only with "submit hwid request failed".
Status submit_hwid(const support::http::HttpClient& client, const config::EndpointConfig& endpoints,
                   const std::string& access_token,
                   std::chrono::milliseconds timeout = kHwidTimeout);

// Registration (POST register_url); `register` is a keyword in C++.
Status register_account(const support::http::HttpClient& client,
                        const config::EndpointConfig& endpoints,
                        const models::RegisterPayload& payload);

// One GML sign-in: the answer body of a successful status. Fails with "gml signin
// request failed", "invalid gml signin payload", the answer's message or "gml signin
// failed". `timeout` covers the whole request; only tests pass another one.
Result<Json> fetch_gml_session(const support::http::HttpClient& client,
                               const config::EndpointConfig& endpoints, const std::string& login,
                               const std::string& password,
                               std::chrono::milliseconds timeout = kGmlSigninTimeout);

}  // namespace services::api
