/*
 * Keeps one authlib-injector jar in the game base's javaagent folder and fetches it when it is
 * missing. ensure_authlib_injector returns a jar already present at once; otherwise it makes the
 * folder, deletes jars of other versions, insists on a configured SHA-256 and tries each download
 * address through fetch_into_place. fetch_into_place sorts download failures into those that move
 * on to the next address and those that end the call. The base address and digest are read from
 * the environment and normalised here before use.
 */
#include "services/launcher/authlib.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "config.hpp"
#include "support/download.hpp"
#include "support/http.hpp"
#include "support/text.hpp"

namespace services::launcher {

namespace fs = std::filesystem;
namespace http = support::http;
using support::Error;
using support::Result;
using support::Status;

namespace {

// Exactly 64 characters from 0-9 and a-f; upper-case digits fail, which is why
// authlib_injector_sha256 lower-cases the value first.
bool is_lower_hex_digest(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What one address gave: the jar in place, or why it gave nothing usable (try the next
// one); an error ends the call.
struct Fetched {
  bool placed = false;
  std::string reason;
};

// The download streams to `jar` with the expected digest; only a committed result counts as
// placed, and a failed commit ends the call as a write error.
Result<Fetched> fetch_into_place(const http::HttpClient& client, const std::string& url,
                                 const fs::path& jar, const std::string& expected,
                                 const support::download::Limits& limits) {
  namespace download = support::download;
  using Kind = download::Failure::Kind;
  download::Outcome got = download::fetch(
      client, {.url = url, .target = jar, .limits = limits, .expected_sha256 = expected});
  if (got.downloaded) {
    if (auto committed = got.downloaded->file.commit(); !committed.ok()) {
      return std::move(committed).error().context("failed to write authlib-injector.jar");
    }
    return Fetched{.placed = true, .reason = {}};
  }
  // Reached only when there is no download, so the failure is read as present.
  download::Failure& failure = *got.failure;
  std::string reason = download::reason_text(failure, limits);
  switch (failure.kind) {
    case Kind::Local:
      return std::move(failure.error).context("failed to write authlib-injector.jar");
    case Kind::Request:
    case Kind::Status:
    case Kind::DigestMismatch:
      return Fetched{.reason = std::move(reason)};
    // For any other failure, a response whose head never arrived counts like an unreachable
    // address and moves on; one that broke off mid-body ends the call.
    default:
      // The address answered but its body did not arrive whole.
      if (!failure.head_received) return Fetched{.reason = std::move(reason)};
      return std::move(failure.error)
          .context(fmt::format("failed to read authlib-injector response body: {}", reason));
  }
}

}  // namespace

// Anything that stat can see counts as present, a folder included; its content and digest are not
// checked.
std::optional<fs::path> find_authlib_injector_jar(const fs::path& game_base_directory) {
  fs::path jar = game_base_directory / kAuthlibInjectorDirName / kAuthlibInjectorJarName;
  struct stat st {};
  if (::stat(jar.c_str(), &st) != 0) return std::nullopt;
  return jar;
}

Status cleanup_stale_authlib_injectors(const fs::path& agent_dir) {
  struct stat st {};
  // Any stat failure, not only a missing folder, ends with success and nothing removed.
  if (::stat(agent_dir.c_str(), &st) != 0) return {};
  // The deleter closes the stream on every return, the early error returns included.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(agent_dir.c_str()), &::closedir);
  if (!dir) {
    return Error::from_errno(errno).context(fmt::format("failed to read {}", agent_dir.string()));
  }
  for (;;) {
    // readdir gives null both at the end and on error; clearing errno first is what tells them
    // apart.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return Error::from_errno(errno);
      break;
    }
    const std::string_view name = e->d_name;
    // Only valid UTF-8 names that start with "authlib-injector" and end in ".jar" are removed,
    // never the current jar's own name.
    if (!support::text::is_valid_utf8(name) || !name.starts_with("authlib-injector") ||
        !name.ends_with(".jar") || name == kAuthlibInjectorJarName) {
      continue;
    }
    const fs::path stale = agent_dir / std::string(name);
    // Another install or a launch may have removed it first: gone is what we wanted.
    if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
      return Error::from_errno(errno).context(
          fmt::format("failed to remove stale {}", stale.string()));
    }
  }
  return {};
}

std::string authlib_injector_base_url() {
  std::string base = config::env_string("AUTHLIB_INJECTOR_BASE_URL", "https://github.com");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::optional<std::string> authlib_injector_sha256() {
  const auto value = config::env_optional("AUTHLIB_INJECTOR_SHA256");
  if (!value) return std::nullopt;
  std::string digest = support::text::to_lower(*value);
  // A value of the wrong length or with other characters yields none rather than an error;
  // ensure_authlib_injector then refuses to download.
  if (!is_lower_hex_digest(digest)) return std::nullopt;
  return digest;
}

std::vector<std::string> authlib_injector_download_urls() {
  return {authlib_injector_base_url() + kAuthlibInjectorReleasePath};
}

Result<fs::path> ensure_authlib_injector(const http::HttpClient& client,
                                         const fs::path& game_base_directory,
                                         const support::download::Limits& limits) {
  // A jar already there is returned as it is: no cleanup, digest check or download happens then.
  if (auto present = find_authlib_injector_jar(game_base_directory)) return *present;
  const fs::path agent_dir = game_base_directory / kAuthlibInjectorDirName;
  std::error_code ec;
  fs::create_directories(agent_dir, ec);
  if (ec) {
    return Error::from_errno(ec.value()).context("failed to create javaagent directory");
  }
  // Stale jars are removed before the digest is checked, so they go even when the download is then
  // refused.
  TRY_VOID(cleanup_stale_authlib_injectors(agent_dir));

  // Downloaded code that cannot be checked is never put where the game would run it.
  const auto expected = authlib_injector_sha256();
  if (!expected) {
    return Error("AUTHLIB_INJECTOR_SHA256 is not set to a SHA-256 digest")
        .context("failed to download authlib-injector.jar");
  }
  const fs::path jar = agent_dir / kAuthlibInjectorJarName;
  // Kept only when the address list is empty; otherwise each soft failure replaces it, so the
  // final error names the last address's reason.
  std::string reason = "no address to download from";
  for (const auto& url : authlib_injector_download_urls()) {
    // An error from an address ends the loop at once, without trying the rest.
    TRY(Fetched fetched, fetch_into_place(client, url, jar, *expected, limits));
    if (fetched.placed) return jar;
    reason = std::move(fetched.reason);
  }
  return Error(fmt::format("failed to download authlib-injector.jar: {}", reason));
}

}  // namespace services::launcher
