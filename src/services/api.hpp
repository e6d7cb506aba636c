#pragma once
// Requests to the network's API and the GML backend, and the rules their answers share.
//
// Every request logs through services::launcher::log_debug; answer bodies are logged
// only through mask_token_values, so no token or password reaches a log line.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "models/account.hpp"
#include "models/content.hpp"
#include "services/server_status.hpp"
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

// ------------------------------------------------------------------ feeds

// GET of a JSON document with "Accept: application/json", logged as "[launcher.api] get
// start" and "get response". Fails with "request failed for {url}", "read response body
// failed", "json parse failed for {url} body={text}" (checked before the status) or
// "request failed with status {}". A blank body of an assemblies-manifest address reads
// as an empty array whatever the status.
Result<Json> fetch_value(const support::http::HttpClient& client, const std::string& url);

// fetch_value decoded into T; a document that does not decode fails with "json
// conversion failed".
template <class T>
Result<T> fetch_json(const support::http::HttpClient& client, const std::string& url) {
  TRY(Json doc, fetch_value(client, url));
  auto decoded = support::json::read_value<T>(doc);
  if (!decoded) return std::move(decoded).error().context("json conversion failed");
  return decoded;
}

Result<std::vector<models::NewsItem>> fetch_news(const support::http::HttpClient& client,
                                                 const config::EndpointConfig& endpoints);

// One status request: GET {api_base_url}/api/v1/minecraft/status?host=..&port=.. .
// Fails with "failed to request status for {host}:{port}", "request to server status
// endpoint failed with status {}" or "failed to parse server status response".
Result<ServerStatus> fetch_server_status(const support::http::HttpClient& client,
                                         const std::string& api_base_url, const std::string& host,
                                         const std::string& port);

// A status from the cache while fresh, else from one request; a failed request is a
// server shown offline (and cached like a success). Never fails.
ServerStatus get_cached_server_status(const support::http::HttpClient& client,
                                      ServerStatusCache& cache, const std::string& api_base_url,
                                      const std::string& host, const std::string& port);

// The server list of the manifest (the document itself, else its "items", else its
// "data", when an array; else empty) with each server's host, port and live status
// filled in, one server after another. Fails with fetch_value's errors or "invalid
// assemblies payload".
Result<std::vector<models::ServerProfile>> fetch_assemblies(const support::http::HttpClient& client,
                                                            const std::string& url,
                                                            ServerStatusCache& cache,
                                                            const std::string& api_base_url);

}  // namespace services::api
