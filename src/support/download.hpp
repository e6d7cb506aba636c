#pragma once
// The one streamed download of the program: a GET whose body goes into a temporary file
// beside its target while its SHA-256 is computed, within a stall limit, a low-speed rule
// and a size ceiling. There is no total time: a slow link that keeps moving gets its
// file. Every file the launcher downloads (assembly and game files, the Java runtime
// archive, the authlib-injector jar) comes through here, so no server can make a download
// grow without end or wait for ever.
//
// The caller gets either the verified temporary file (which it commits or drops) or a
// failure that says which limit or step stopped it; the temporary file of a failure is
// already gone. The callers word the failures in their own texts.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"

namespace support::download {

// Fewer than 1 KiB/s on average over a minute ends a download. Well below any link a game
// can be installed over, and far above a server that trickles a byte now and then to
// dodge the stall limit. Downloads that run side by side on one link (an install's) give
// the rule a shared link, so the floor holds for the link, not for each one's share.
inline constexpr http::Request::LowSpeed kDefaultLowSpeed{.bytes_per_second = 1024,
                                                          .window = std::chrono::seconds(60)};

struct Limits {
  // Silence allowed at any point: connecting and waiting for the head count like a pause
  // in the body.
  std::chrono::milliseconds stall_limit{20'000};
  http::Request::LowSpeed low_speed = kDefaultLowSpeed;
  // No body may pass this, whatever the file; a few GiB unless the caller knows better.
  std::uint64_t ceiling = 4ULL << 30;
};

struct Job {
  std::string url;
  // The file the body is meant for; the temporary file lies beside it.
  std::filesystem::path target;
  http::Headers headers{};
  Limits limits{};
  // Lower-case hex; empty when the digest is not known in advance.
  std::string expected_sha256{};
  // With a digest, a body larger than this can never verify: reading stops once passed.
  std::optional<std::uint64_t> expected_size{};
  // When false, a digest other than the expected one is left for the caller to find (it
  // checks it in its own words); the size rule above still holds.
  bool verify_digest = true;
  // Creates the target's missing parent directories once a success status has arrived.
  bool create_parent_directories = false;
  std::stop_token stop{};
};

// A body that arrived whole and, with an expected digest, has it.
struct Downloaded {
  support::fs::TempFile file;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string effective_url;
};

struct Failure {
  enum class Kind {
    Request,         // no answer: connection, TLS, redirect refused; `error` is the client's
    Status,          // an answer outside 200 to 299 (`status`); its body is not read
    Body,            // the body broke off after the head; `error` is the client's
    Stalled,         // nothing arrived for `limits.stall_limit`
    TooSlow,         // less than `limits.low_speed` asks arrived in one of its windows
    TooLarge,        // the body passed `limit_bytes`
    DigestMismatch,  // the whole body arrived with another digest (`actual_sha256`)
    Local,           // creating or writing the temporary file; `error` is the system's
    Cancelled,       // the stop token was triggered
  };
  Kind kind = Kind::Request;
  Error error{""};
  long status = 0;
  // The final response head had arrived (a success status) when it failed.
  bool head_received = false;
  // For TooLarge: the limit that was passed, and whether it was the declared size.
  std::uint64_t limit_bytes = 0;
  bool declared_size = false;
  std::string actual_sha256{};
};

struct Outcome {
  std::optional<Downloaded> downloaded;
  std::optional<Failure> failure;
};

Outcome fetch(const http::HttpClient& client, const Job& job);

// "download larger than its declared size of {} bytes" or "download larger than the
// limit of {} bytes", for a TooLarge failure.
std::string too_large_text(const Failure& failure);

// Why a download failed, in a few words the callers put into their own texts: "http
// status 404 Not Found", "download stalled for 20s", "download too slow: less than 1024
// bytes/s over 60s", the too-large text, or the innermost words of the client's or the
// system's error.
std::string reason_text(const Failure& failure, const Limits& limits);

}  // namespace support::download
