#pragma once
// The per-file worker of the download phase: keeps a file whose tracked record or
// digest still matches, and otherwise downloads it (three attempts), streaming the body
// into a temporary file beside the target while its SHA-256 is computed, then verifies
// and renames it into place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/launcher/install/plan.hpp"
#include "services/launcher/install/progress_sink.hpp"
#include "support/download.hpp"
#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/http.hpp"

namespace services::launcher::install {

inline constexpr int kDownloadAttempts = 3;

// The limits of the worker. Tests shorten them and record the pauses.
struct WorkerOptions {
  // Silence allowed in a download attempt, from connecting to the last byte. An attempt
  // that keeps moving has no total time: a slow link still gets its file.
  std::chrono::milliseconds stall_limit{20'000};
  // A server that sends, but slower than this, ends the attempt. The download phase
  // gives the rule a link shared by all of its files unless it has one already.
  support::http::Request::LowSpeed low_speed = support::download::kDefaultLowSpeed;
  // No file of an assembly is larger; a file with a digest and a size stops at its size.
  std::uint64_t ceiling = 4ULL << 30;
  // Hashing an existing file, and putting a downloaded one in place.
  std::chrono::milliseconds local_timeout{180'000};
  // The pause after failed attempt n is n times this.
  std::chrono::milliseconds pause_unit{900};
  // Waits out a pause; none: the worker waits, ending early when it is stopped.
  std::function<void(std::chrono::milliseconds)> sleep{};
};

// One download attempt whose body arrived whole in a temporary file beside the target.
struct StreamedPayload {
  support::fs::TempFile file;
  std::string sha256;  // of the bytes received
  std::uint64_t bytes = 0;
};

// How one attempt ended: the payload, or an error that happened on the way ("request
// failed", "http status {}", "download stalled for {}s", "download too slow: less than {}
// bytes/s over {}s", "failed to read response body: {}", "download larger than its
// declared size of {} bytes", "download larger than the limit of {} bytes") or, with
// `local` set, while creating or writing the temporary file ("failed to create {}",
// "failed to write {}").
struct PayloadAttempt {
  std::optional<StreamedPayload> payload;
  std::optional<support::Error> error;
  bool local = false;
};

// GETs `url` with "accept: */*" into a temporary file beside `target` (created, with
// the target's missing parent directories, only once a success status has arrived). A
// body with an expected digest and a non-zero expected size is given up as soon as it
// passes that size; the digest itself is checked by the finalisation.
PayloadAttempt download_manifest_payload(const support::http::HttpClient& client,
                                         const std::string& url,
                                         const std::filesystem::path& target, std::stop_token stop,
                                         const WorkerOptions& options = {},
                                         const std::string& expected_sha256 = {},
                                         std::uint64_t expected_size = 0);

// Processes one planned file. `percent` goes into the retry progress records. Fails only
// when a local step times out or dies, or when every attempt failed (with the last
// attempt's "download failed path={} url={} reason={}" or "finalize failed ...").
support::Result<ManifestWorkResult> process_manifest_work_item(
    ManifestWorkItem item, const ProgressSink& progress, const support::http::HttpClient& client,
    std::uint8_t percent, std::stop_token stop = {}, const WorkerOptions& options = {});

// Logs "manifest file failed to download reason={} path={} url={}".
void log_manifest_download_failure(std::string_view path, std::string_view url,
                                   std::string_view reason);

}  // namespace services::launcher::install
