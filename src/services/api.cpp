/*
 * Talks to the account API and the GML backend over support::http. Each call builds a JSON request
 * with json_request or post_json, sends it, parses the answer body, logs it masked through
 * log_debug, and turns a failed status into an error text. login turns a successful answer into an
 * AuthSession with an absolute expiry, and fetch_me decodes the profile. submit_hwid and
 * register_account only report the outcome, while fetch_gml_session returns the parsed answer
 * unchanged. The hardware id from current_hwid is added only when it is non-empty.
 */
#include "services/api.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "services/hwid.hpp"
#include "services/launcher/log.hpp"
#include "support/json/access.hpp"
#include "support/page_error_texts.hpp"
#include "support/text.hpp"

namespace services::api {

namespace http = support::http;
namespace page_error_texts = support::page_error_texts;
using services::launcher::log_debug;
using support::Error;
using support::json::member;

namespace {

// An account answer is a few hundred bytes.
constexpr std::uint64_t kAccountAnswerMaxBytes = 1ULL << 20;

// nullptr when the member is missing or is not a string, so callers can try one key after another.
const std::string* text_member(const Json& body, const char* key) {
  const Json* m = member(body, key);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// Lower-case ASCII with "_" and "-" dropped, so every spelling of a key compares equal.
std::string key_shape(std::string_view key) {
  std::string out;
  // Example: "Refresh-Token" and "refresh_token" both become "refreshtoken".
  for (const char c : key) {
    if (c == '_' || c == '-') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

bool is_secret_key(std::string_view key) {
  // Compared after key_shape, so any letter case and separators match; "password_confirm" and
  // "Password-Confirm" both reduce to "passwordconfirm".
  static constexpr std::array<std::string_view, 5> kSecret = {
      "accesstoken", "refreshtoken", "password", "passwordconfirm", "confirmpassword"};
  const std::string shape = key_shape(key);
  for (const auto s : kSecret) {
    if (shape == s) return true;
  }
  return false;
}

const char* yes_no(bool b) {
  return b ? "true" : "false";
}

std::string masked(const Json& body) {
  return support::json::dump_compact(mask_token_values(body));
}

http::Request json_request(std::string method, const std::string& url) {
  http::Request r;
  r.method = std::move(method);
  r.url = url;
  r.header("Accept", "application/json");
  // A failure while reading the body is reported by each caller in its own words.
  r.allow_partial_body = true;
  // Every request built here carries a password, a token or the hardware id: none of them
  // may be re-sent to a host the user did not sign in to, nor over plain http.
  r.redirects = http::Redirects::SameOrigin;
  // Caps the answer at 1 MiB (1 << 20 bytes).
  r.max_body_bytes = kAccountAnswerMaxBytes;
  return r;
}

http::Request post_json(const std::string& url, const Json& body) {
  http::Request r = json_request("POST", url);
  r.header("Content-Type", "application/json");
  r.body = support::json::dump_compact(body);
  return r;
}

// The body of an answer as JSON; an error when it did not arrive whole or is not JSON.
Result<Json> body_json(const http::Response& res) {
  // A body that arrived only in part (possible because allow_partial_body is set) is an error
  // before any parse is tried.
  if (res.body_error) return *res.body_error;
  return support::json::parse(res.body);
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The lifetime in seconds: an integer that fits i64, else 3600.
std::int64_t lifetime_seconds(const Json& body) {
  // expiresIn is preferred to expires_in; when both are absent, or the value is not an integer
  // that fits i64, the lifetime is 3600.
  const Json* v = member(body, "expiresIn");
  if (v == nullptr) v = member(body, "expires_in");
  if (v == nullptr) return 3600;
  return support::json::as_i64(*v).value_or(3600);
}

// Clamps instead of overflowing: now + INT64_MAX gives INT64_MAX. Overflow needs both operands to
// share a sign, so the sign of b alone picks the bound.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

std::string extract_api_error_message(const Json& body, std::string_view fallback) {
  if (!body.is_object()) return std::string(fallback);
  // An object detail never comes back whole: only its text message is used, otherwise the search
  // moves on.
  if (const Json* detail = member(body, "detail"); detail != nullptr && detail->is_object()) {
    if (const std::string* m = text_member(*detail, "message")) return *m;
  }
  if (const std::string* d = text_member(body, "detail")) return *d;
  if (const std::string* m = text_member(body, "message")) return *m;
  if (const std::string* e = text_member(body, "error")) return *e;
  // The keys of `errors` are walked in sorted order: {"errors":{"login":"too
  // short","email":["taken"]}} gives "taken", because "email" sorts first. An array with no text
  // moves on to the next key.
  if (const Json* errors = member(body, "errors"); errors != nullptr && errors->is_object()) {
    for (const auto& [key, value] : errors->items()) {
      if (value.is_string()) return value.get<std::string>();
      if (value.is_array()) {
        for (const auto& e : value) {
          if (e.is_string()) return e.get<std::string>();
        }
      }
    }
  }
  return std::string(fallback);
}

// Two tests: detail.code equal to totp_required in any letter case, or any of the words found
// anywhere in the lower-cased compact text, keys included.
bool body_contains_totp_requirement(const Json& body) {
  if (const Json* detail = member(body, "detail"); detail != nullptr && detail->is_object()) {
    if (const std::string* code = text_member(*detail, "code")) {
      constexpr std::string_view kCode = "totp_required";
      // The length check comes first, so "TOTP_Required" matches here while "totp_required " does
      // not (the word scan below may still match it).
      if (code->size() == kCode.size()) {
        bool same = true;
        for (std::size_t i = 0; i < kCode.size(); ++i) {
          if (std::tolower(static_cast<unsigned char>((*code)[i])) != kCode[i]) same = false;
        }
        if (same) return true;
      }
    }
  }
  // Deliberately broad: {"message":"Enter your 2FA code"} matches through "2fa".
  const std::string text = support::text::to_lower(support::json::dump_compact(body));
  for (const char* word : {"totp", "2fa", "two-factor", "authenticator"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

Json mask_token_values(const Json& body) {
  if (body.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : body.items()) {
      // A secret key replaces its whole value, even an object or array; other values are masked
      // recursively. Scalars outside objects come back unchanged.
      out[key] = is_secret_key(key) ? Json(kMaskText) : mask_token_values(value);
    }
    return out;
  }
  if (body.is_array()) {
    Json out = Json::array();
    for (const auto& e : body) out.push_back(mask_token_values(e));
    return out;
  }
  return body;
}

Result<models::AuthSession> login(const http::HttpClient& client,
                                  const config::EndpointConfig& endpoints,
                                  const models::AuthPayload& payload) {
  const std::string hwid = services::hwid::current_hwid();
  // An empty code counts as no code, so it is not sent and does not stop the TOTP check below.
  const bool totp_present = payload.totp_code && !payload.totp_code->empty();
  Json body = {{"login", payload.login}, {"password", payload.password}};
  if (totp_present) {
    // Sent under both spellings, snake_case and camelCase.
    body["totp_code"] = *payload.totp_code;
    body["totpCode"] = *payload.totp_code;
  }
  if (!hwid.empty()) body["hwid"] = hwid;

  log_debug(
      fmt::format("[launcher.api] login start url={} login={} hwid_present={} totp_present={}",
                  endpoints.login_url, payload.login, yes_no(!hwid.empty()), yes_no(totp_present)));
  auto sent = client.send(post_json(endpoints.login_url, body));
  if (!sent) return std::move(sent).error().context(page_error_texts::kLoginRequestFailed);
  const http::Response& res = *sent;
  auto parsed = body_json(res);
  // A body that is cut short or is not JSON fails here, before the status is looked at.
  if (!parsed)
    return http::context_with_size_limit(std::move(parsed).error(), "login response parse failed");
  const Json& answer = *parsed;
  log_debug(fmt::format("[launcher.api] login response status={} body={}",
                        http::status_text(res.status), masked(answer)));

  if (!res.success()) {
    // TOTP_REQUIRED is given only when no code was sent. With a code the API's own message is
    // returned, so a wrong code is not reported as a missing one.
    if (!totp_present && body_contains_totp_requirement(answer))
      return Error(page_error_texts::kTotpRequired);
    return Error(extract_api_error_message(answer, page_error_texts::kLoginFailed));
  }

  // A token that is missing or not a string fails, while a refresh token that is not a string is
  // just dropped.
  const Json* token = member(answer, "accessToken");
  if (token == nullptr) token = member(answer, "access_token");
  if (token == nullptr || !token->is_string()) return Error("missing access token");

  const Json* refresh = member(answer, "refreshToken");
  if (refresh == nullptr) refresh = member(answer, "refresh_token");

  models::AuthSession session;
  session.access_token = token->get<std::string>();
  if (refresh != nullptr && refresh->is_string())
    session.refresh_token = refresh->get<std::string>();
  // Example: with now = 1000 and expiresIn = 900, expires_at_unix is 1900; with no expiresIn it is
  // 4600.
  session.expires_at_unix = saturating_add(now_unix(), lifetime_seconds(answer));
  session.login = payload.login;
  return session;
}

Result<models::UserProfile> fetch_me(const http::HttpClient& client,
                                     const config::EndpointConfig& endpoints,
                                     const std::string& access_token) {
  log_debug(fmt::format("[launcher.api] me start url={} token_present={}", endpoints.me_url,
                        yes_no(!support::text::trim(access_token).empty())));
  http::Request req = json_request("GET", endpoints.me_url);
  req.bearer = access_token;
  auto sent = client.send(req);
  if (!sent) return std::move(sent).error().context("me request failed");
  auto parsed = body_json(*sent);
  // The parse is checked before the status, so an error answer that is not JSON fails with "me
  // parse failed".
  if (!parsed) return http::context_with_size_limit(std::move(parsed).error(), "me parse failed");
  const Json& answer = *parsed;
  log_debug(fmt::format("[launcher.api] me response status={} body={}",
                        http::status_text(sent->status), masked(answer)));
  // A fixed text; the answer's own message is not used here.
  if (!sent->success()) return Error("failed to fetch current user");

  const Json* user = member(answer, "user");
  // The profile is read from the "user" member when there is one, else from the whole body.
  auto profile = support::json::read_value<models::UserProfile>(user != nullptr ? *user : answer);
  if (!profile) return std::move(profile).error().context("invalid user profile payload");
  return std::move(*profile);
}

Status submit_hwid(const http::HttpClient& client, const config::EndpointConfig& endpoints,
                   const std::string& access_token, std::chrono::milliseconds timeout) {
  const std::string token = support::text::trim(access_token);
  // A blank token or address skips the request and counts as success; the token is sent trimmed.
  if (token.empty() || support::text::trim(endpoints.hwid_url).empty()) return {};
  const std::string hwid = services::hwid::current_hwid();
  if (hwid.empty()) return {};

  log_debug(
      fmt::format("[launcher.api] submit_hwid start url={} hwid={}", endpoints.hwid_url, hwid));
  http::Request req = post_json(endpoints.hwid_url, Json{{"hwid", hwid}});
  req.bearer = token;
  req.timeout = timeout;
  auto sent = client.send(req);
  if (!sent) return std::move(sent).error().context("submit hwid request failed");
  auto parsed = body_json(*sent);
  // A body that fails to parse is only logged as null; once the request was sent, any status
  // counts as success.
  const Json answer = parsed ? std::move(*parsed) : Json(nullptr);
  log_debug(fmt::format("[launcher.api] submit_hwid response status={} body={}",
                        http::status_text(sent->status), masked(answer)));
  return {};
}

Status register_account(const http::HttpClient& client, const config::EndpointConfig& endpoints,
                        const models::RegisterPayload& payload) {
  // The fields are renamed on the wire: the login goes out as nickname and confirm_password as
  // password_confirm.
  const Json body = {{"nickname", payload.login},
                     {"email", payload.email},
                     {"password", payload.password},
                     {"password_confirm", payload.confirm_password}};
  auto sent = client.send(post_json(endpoints.register_url, body));
  if (!sent) return std::move(sent).error().context(page_error_texts::kRegisterRequestFailed);
  // A success status returns without reading the body. On failure a body that does not parse
  // becomes null, so "registration failed" is used.
  if (sent->success()) return {};
  auto parsed = body_json(*sent);
  const Json answer = parsed ? std::move(*parsed) : Json(nullptr);
  return Error(extract_api_error_message(answer, "registration failed"));
}

Result<Json> fetch_gml_session(const http::HttpClient& client,
                               const config::EndpointConfig& endpoints, const std::string& login,
                               const std::string& password, std::chrono::milliseconds timeout) {
  const std::string hwid = services::hwid::current_hwid();
  log_debug(fmt::format("[launcher.api] gml signin request start url={} login={} hwid_present={}",
                        endpoints.gml_signin_url, login, yes_no(!hwid.empty())));
  http::Request req =
      post_json(endpoints.gml_signin_url, Json{{"login", login}, {"password", password}});
  // Here the hardware id travels in the X-HWID header, not in the body as in login.
  if (!hwid.empty()) req.header("X-HWID", hwid);
  req.timeout = timeout;
  auto sent = client.send(req);
  if (!sent) return std::move(sent).error().context(page_error_texts::kGmlSigninRequestFailed);
  auto parsed = body_json(*sent);
  if (!parsed) {
    return http::context_with_size_limit(std::move(parsed).error(),
                                         page_error_texts::kInvalidGmlSigninPayload);
  }
  log_debug(fmt::format("[launcher.api] gml signin response status={} body={}",
                        http::status_text(sent->status), masked(*parsed)));
  if (!sent->success())
    return Error(extract_api_error_message(*parsed, page_error_texts::kGmlSigninFailed));
  // The shape of a successful answer is not checked; the caller gets the parsed JSON as it is.
  return std::move(*parsed);
}

}  // namespace services::api
