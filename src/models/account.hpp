/*
 * Data records for the settings and the signed-in account. Each is paired with a constexpr
 * json_schema overload, chosen by a pointer to the record type. The schema names the record's
 * camelCase JSON keys and marks each field as required, optional, or defaulted when missing.
 * Settings decode with per-key defaults, sessions and profiles mix required and optional fields,
 * and the payload records carry what the page sends for sign-in and registration.
 */
#pragma once
// The user's settings and the signed-in account.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/codec.hpp"

namespace models {

using support::json::Json;

// The game base directory: the home directory joined with ".tarnvel", or ".tarnvel".
std::string default_game_directory();
std::string default_theme();
std::string default_java_path();

struct LauncherSettings {
  std::string language;
  std::string game_directory;
  std::string java_path;
  // These in-class values apply only to a record built in code; defaults() and the schema's
  // per-key defaults set their own.
  std::uint32_t ram_mb = 0;
  bool auto_ram = false;
  std::string theme;
  bool hide_launcher_on_game_start = false;
  bool close_to_tray = false;
  bool debug_console_enabled = false;

  // The settings used when there is no settings file: unlike a stored record that
  // lacks the keys, autoRam and hideLauncherOnGameStart are on here.
  static LauncherSettings defaults();

  bool operator==(const LauncherSettings&) const = default;
};

// A stored record missing a key takes that key's default: {"language":"en"} decodes with ramMb
// 4096, the home-based game directory, and autoRam and hideLauncherOnGameStart false, whereas
// defaults() has both true.
constexpr auto json_schema(const LauncherSettings*) {
  using namespace support::json;
  using S = LauncherSettings;
  return record<S>(
      "LauncherSettings",
      defaulted("language", &S::language, +[] { return std::string("ru"); }),
      defaulted("gameDirectory", &S::game_directory, &default_game_directory),
      defaulted("javaPath", &S::java_path, &default_java_path),
      defaulted("ramMb", &S::ram_mb, +[] { return std::uint32_t{4096}; }),
      defaulted("autoRam", &S::auto_ram, +[] { return false; }),
      defaulted("theme", &S::theme, &default_theme),
      defaulted("hideLauncherOnGameStart", &S::hide_launcher_on_game_start, +[] { return false; }),
      defaulted("closeToTray", &S::close_to_tray, +[] { return false; }),
      defaulted("debugConsoleEnabled", &S::debug_console_enabled, +[] { return false; }));
}

struct AuthSession {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // Required together with accessToken, while refreshToken and login may be absent.
  std::int64_t expires_at_unix = 0;
  std::optional<std::string> login;

  bool operator==(const AuthSession&) const = default;
};

constexpr auto json_schema(const AuthSession*) {
  using namespace support::json;
  using S = AuthSession;
  return record<S>("AuthSession", required("accessToken", &S::access_token),
                   optional("refreshToken", &S::refresh_token),
                   required("expiresAtUnix", &S::expires_at_unix), optional("login", &S::login));
}

struct UserProfile {
  std::optional<std::int64_t> id;
  std::optional<std::string> uuid;
  std::optional<std::string> nickname;
  std::optional<std::string> email;
  std::optional<std::int64_t> role_id;
  std::optional<std::string> role_name;
  std::optional<std::string> role_color;
  std::optional<double> money;
  // Donate roles are kept as raw JSON values with no fixed shape.
  std::optional<std::vector<Json>> donate_roles;

  bool operator==(const UserProfile&) const = default;
};

// Every profile field is optional, so an empty object maps to a profile with nothing set.
constexpr auto json_schema(const UserProfile*) {
  using namespace support::json;
  using S = UserProfile;
  return record<S>("UserProfile", optional("id", &S::id), optional("uuid", &S::uuid),
                   optional("nickname", &S::nickname), optional("email", &S::email),
                   optional("roleId", &S::role_id), optional("roleName", &S::role_name),
                   optional("roleColor", &S::role_color), optional("money", &S::money),
                   optional("donateRoles", &S::donate_roles));
}

struct GmlCredentials {
  std::string login;
  std::string password;

  bool operator==(const GmlCredentials&) const = default;
};

constexpr auto json_schema(const GmlCredentials*) {
  using namespace support::json;
  using S = GmlCredentials;
  return record<S>("GmlCredentials", required("login", &S::login),
                   required("password", &S::password));
}

// remember is a required key of the sign-in payload, while totpCode may be left out.
struct AuthPayload {
  std::string login;
  std::string password;
  bool remember = false;
  std::optional<std::string> totp_code;
};

constexpr auto json_schema(const AuthPayload*) {
  using namespace support::json;
  using S = AuthPayload;
  return record<S>("AuthPayload", required("login", &S::login), required("password", &S::password),
                   required("remember", &S::remember), optional("totpCode", &S::totp_code));
}

// confirm_password is carried alongside the password; this type does no comparison of the two.
struct RegisterPayload {
  std::string login;
  std::string email;
  std::string password;
  std::string confirm_password;
};

constexpr auto json_schema(const RegisterPayload*) {
  using namespace support::json;
  using S = RegisterPayload;
  return record<S>("RegisterPayload", required("login", &S::login), required("email", &S::email),
                   required("password", &S::password),
                   required("confirmPassword", &S::confirm_password));
}

// The answer of a sign-in; only written.
struct AuthResult {
  AuthSession session;
  UserProfile profile;
};

constexpr auto json_schema(const AuthResult*) {
  using namespace support::json;
  using S = AuthResult;
  // Both nested records are written through their own schemas.
  return record<S>("AuthResult", required("session", &S::session),
                   required("profile", &S::profile));
}

}  // namespace models
