/*
 * Loads .env files into the process environment and resolves configuration from it. parse_line
 * turns one line into a key and value, and load_env_file applies a file's assignments without
 * overwriting anything already set. load_env_files_from visits directories in a fixed order, so
 * the first file to set a name wins. env_optional tries the process environment, then the
 * compiled-in table, and env_string adds the caller's fallback. The endpoint and Discord records
 * are built from these lookups, so .env values only count if loading ran before them.
 */
#include "config.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "support/dirs.hpp"
#include "support/text.hpp"

namespace config {

namespace fs = std::filesystem;

namespace {

// Keys may hold only ASCII letters, digits, underscores and dots, so "MY-KEY" is rejected.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.';
}

// Trims spaces and tabs at both ends, but a carriage return only at the end, so CRLF lines parse
// like LF ones.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// One line of a .env file. Empty and comment lines give no assignment;
// a line that cannot be parsed gives false.
bool parse_line(std::string_view line, std::optional<std::pair<std::string, std::string>>& out) {
  out.reset();
  line = trim_ascii(line);
  if (line.empty() || line.front() == '#') return true;
  // "export KEY=1" is read as "KEY=1": the seven characters of "export " are cut and the rest is
  // trimmed again.
  if (line.starts_with("export ")) line = trim_ascii(line.substr(7));
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view key = trim_ascii(line.substr(0, eq));
  if (key.empty()) return false;
  for (const char c : key) {
    if (!is_key_char(c)) return false;
  }
  std::string_view raw = trim_ascii(line.substr(eq + 1));
  std::string value;
  // Single quotes take the text literally up to the next quote, with no escapes. Only blanks or a
  // comment may follow, so "'a b' # note" gives "a b" and "'a' b" fails.
  if (!raw.empty() && raw.front() == '\'') {
    const auto close = raw.find('\'', 1);
    if (close == std::string_view::npos) return false;
    const std::string_view rest = trim_ascii(raw.substr(close + 1));
    if (!rest.empty() && rest.front() != '#') return false;
    value = std::string(raw.substr(1, close - 1));
  } else if (!raw.empty() && raw.front() == '"') {
    std::size_t i = 1;
    bool closed = false;
    for (; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        closed = true;
        break;
      }
      // Inside double quotes a backslash may escape n, t, r, a double or single quote, a backslash
      // or a dollar; any other escaped character fails the line, so "a\tb" gives a, TAB, b.
      if (c == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        switch (e) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            value += e;
            break;
          default:
            return false;
        }
        continue;
      }
      value += c;
    }
    // An unterminated double-quoted value fails the line; a backslash as the last character is
    // kept as text and leaves the quote unclosed.
    if (!closed) return false;
    const std::string_view rest = trim_ascii(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return false;
  } else {
    // Unquoted: up to an inline comment (" #"), trailing blanks dropped.
    const auto hash = raw.find(" #");
    // Only a hash after a blank starts a comment: "abc # note" gives "abc" while "a#b" stays
    // "a#b"; without " #" the find gives npos and the whole text is kept.
    value = std::string(trim_ascii(raw.substr(0, hash)));
    // A quote left anywhere in an unquoted value rejects the line.
    if (value.find_first_of("\"'") != std::string::npos) return false;
  }
  out.emplace(std::string(key), std::move(value));
  return true;
}

std::optional<fs::path> current_dir() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  if (ec) return std::nullopt;
  return p;
}

// The .env of `base` and of up to four of its ancestors.
void add_candidates(const fs::path& base, std::vector<fs::path>& out) {
  fs::path dir = base;
  // Levels 0 to 4. For /a/b the candidates are /a/b/.env, /a/.env and /.env, stopping at the root
  // (whose parent is itself) or at a relative path (whose parent is empty).
  for (int level = 0; level < 5; ++level) {
    out.push_back(dir / ".env");
    const fs::path parent = dir.parent_path();
    if (parent == dir || parent.empty()) break;
    dir = parent;
  }
}

// A value is usable only when set, valid UTF-8 and non-blank after trimming; the trimmed text is
// what is returned.
std::optional<std::string> usable(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  const std::string_view v(raw);
  if (!support::text::is_valid_utf8(v)) return std::nullopt;
  std::string t = support::text::trim(v);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

bool load_env_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::optional<std::pair<std::string, std::string>> kv;
    // The first line that does not parse stops reading the file; assignments made before it stay
    // set and the result is still true.
    if (!parse_line(line, kv)) break;
    // Overwrite is 0, so a variable already in the environment, or set by an earlier file, keeps
    // its value.
    if (kv) setenv(kv->first.c_str(), kv->second.c_str(), /*overwrite=*/0);
  }
  return true;
}

void load_env_files() {
  std::optional<std::string> cwd, exe, project;
  if (auto d = current_dir()) cwd = d->string();
  if (auto d = support::dirs::executable_dir()) exe = d->string();
  if (const char* p = std::getenv(kProjectDirVariable); p && *p) project = p;
  load_env_files_from(cwd, exe, project);
}

void load_env_files_from(const std::optional<std::string>& cwd,
                         const std::optional<std::string>& executable_dir,
                         const std::optional<std::string>& project_dir) {
  // First the nearest .env from the current directory upwards, at any depth.
  if (cwd) {
    // The upward walk stops at the first regular .env found, so that file is applied before all
    // others and its values take precedence.
    fs::path dir = *cwd;
    for (;;) {
      std::error_code ec;
      const fs::path candidate = dir / ".env";
      if (fs::is_regular_file(candidate, ec)) {
        load_env_file(candidate.string());
        break;
      }
      const fs::path parent = dir.parent_path();
      if (parent == dir || parent.empty()) break;
      dir = parent;
    }
  }
  // Then each base directory and up to four of its ancestors.
  std::vector<fs::path> candidates;
  // The nearest file may show up again among these candidates; reloading it changes nothing, and a
  // missing candidate only makes load_env_file return false.
  for (const auto* base : {&cwd, &executable_dir, &project_dir}) {
    if (*base) add_candidates(fs::path(**base), candidates);
  }
  for (const auto& c : candidates) load_env_file(c.string());
}

std::optional<std::string> embedded_env(std::string_view name) {
  for (std::size_t i = 0; i < detail::kEmbeddedEnvSize; ++i) {
    // The first entry with a matching name decides; a blank value gives none rather than searching
    // further.
    if (name == detail::kEmbeddedEnv[i].name) {
      std::string v = support::text::trim(detail::kEmbeddedEnv[i].value);
      if (v.empty()) return std::nullopt;
      return v;
    }
  }
  return std::nullopt;
}

std::optional<std::string> env_optional(std::string_view name) {
  // A process variable that is blank or not valid UTF-8 falls through to the compiled-in value.
  if (auto v = usable(std::getenv(std::string(name).c_str()))) return v;
  return embedded_env(name);
}

std::string env_string(std::string_view name, std::string_view fallback) {
  if (auto v = env_optional(name)) return *v;
  return std::string(fallback);
}

std::string api_base_url() {
  return env_string("LAUNCHER_API_BASE_URL", detail::kApiOrigin);
}

std::string gml_authlib_url() {
  return std::string(detail::kGmlOrigin) + "/api/v1/integrations/authlib/minecraft";
}

std::string site_name() {
  return detail::kSiteName;
}

EndpointConfig EndpointConfig::from_env() {
  const std::string api = detail::kApiOrigin;
  const std::string gml = detail::kGmlOrigin;
  EndpointConfig c;
  // Each URL is its own variable's value when usable, else the compiled-in API or GML origin with
  // a fixed path appended.
  c.login_url = env_string("LAUNCHER_LOGIN_URL", api + "/api/v1/launcher/auth/login");
  c.register_url = env_string("LAUNCHER_REGISTER_URL", api + "/auth/register");
  c.me_url = env_string("LAUNCHER_ME_URL", api + "/api/v1/launcher/auth/me");
  c.hwid_url = env_string("LAUNCHER_HWID_URL", api + "/api/v1/launcher/hwid");
  c.gml_signin_url = env_string("GML_SIGNIN_URL", gml + "/api/v1/integrations/auth/signin");
  c.news_list_url = env_string("NEWS_LIST_URL", api + "/api/v1/news?limit=4");
  c.assemblies_manifest_url =
      env_string("ASSEMBLIES_MANIFEST_URL", api + "/launcher/assemblies-manifest");
  c.optional_mods_url = env_string("OPTIONAL_MODS_URL", api + "/api/v1/launcher/optional-mods");
  return c;
}

DiscordConfig DiscordConfig::from_env() {
  DiscordConfig c;
  c.client_id = env_optional("DISCORD_CLIENT_ID");
  c.details = env_optional("DISCORD_DETAILS");
  c.state = env_optional("DISCORD_STATE");
  c.large_image_key = env_optional("DISCORD_LARGE_IMAGE_KEY");
  c.large_image_text = env_optional("DISCORD_LARGE_IMAGE_TEXT");
  c.small_image_key = env_optional("DISCORD_SMALL_IMAGE_KEY");
  c.small_image_text = env_optional("DISCORD_SMALL_IMAGE_TEXT");
  return c;
}

}  // namespace config
