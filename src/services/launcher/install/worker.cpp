#include "services/launcher/install/worker.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "services/launcher/install/finalize.hpp"
#include "services/launcher/install/reconcile.hpp"
#include "services/launcher/install/transfer_speed.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "support/clock.hpp"
#include "support/download.hpp"
#include "support/page_error_texts.hpp"
#include "support/runtime.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
namespace http = support::http;
using Clock = std::chrono::steady_clock;
using support::Error;
using support::Result;
using support::Status;

namespace {

// Waits for a blocking job in short slices so that a stopped worker does not sit out
// the whole limit. None when the limit passed or the worker was stopped.
template <class T>
std::optional<T> wait_blocking(std::future<T>& future, std::chrono::milliseconds limit,
                               const std::stop_token& stop) {
  const auto until = Clock::now() + limit;
  for (;;) {
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    const auto slice = std::min<Clock::duration>(left, std::chrono::milliseconds(50));
    if (future.wait_for(slice) == std::future_status::ready) return future.get();
    if (stop.stop_requested()) return std::nullopt;
  }
}

// Sleeps, waking early when the worker is stopped; false when stopped.
bool pause(std::chrono::milliseconds d, const std::stop_token& stop, const WorkerOptions& options) {
  if (options.sleep) {
    options.sleep(d);
    return !stop.stop_requested();
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

struct LocalMetadata {
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_unix_ms;
};

std::optional<LocalMetadata> read_metadata(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  LocalMetadata m;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.modified_unix_ms = support::clock::modified_unix_ms(path);
  return m;
}

// The names every "sync file" line carries.
struct LineFields {
  const ManifestWorkItem& item;
  std::string common() const {
    return fmt::format("mode={} scope={} path={} source={} managed={}", mode_text(item.mode),
                       scope_text(item.scope), item.relative_path, item.source,
                       item.managed_by_policy);
  }
};

// A failed attempt in the words of the failure line.
PayloadAttempt failed_attempt(support::download::Failure failure,
                              const support::download::Limits& limits) {
  using Kind = support::download::Failure::Kind;
  PayloadAttempt out;
  switch (failure.kind) {
    case Kind::Local:
      out.error = std::move(failure.error);
      out.local = true;
      break;
    case Kind::Status:
    case Kind::DigestMismatch:
      out.error = std::move(failure.error);
      break;
    case Kind::Stalled:
    case Kind::TooSlow:
    case Kind::TooLarge:
    case Kind::Cancelled:
      out.error = Error(support::download::reason_text(failure, limits));
      break;
    case Kind::Body:
      out.error = Error(fmt::format("failed to read response body: {}", failure.error.chain()));
      break;
    case Kind::Request:
      out.error = std::move(failure.error).context(support::page_error_texts::kRequestFailed);
      break;
  }
  return out;
}

}  // namespace

PayloadAttempt download_manifest_payload(const http::HttpClient& client, const std::string& url,
                                         const fs::path& target, std::stop_token stop,
                                         const WorkerOptions& options,
                                         const std::string& expected_sha256,
                                         std::uint64_t expected_size) {
  namespace download = support::download;
  download::Job job{
      .url = url,
      .target = target,
      .headers = {{"accept", "*/*"}},
      .limits = {.stall_limit = options.stall_limit,
                 .low_speed = options.low_speed,
                 .ceiling = options.ceiling},
      .expected_sha256 = expected_sha256,
      .expected_size =
          expected_size > 0 ? std::optional<std::uint64_t>(expected_size) : std::nullopt,
      // The finalisation checks the digest and words its mismatch.
      .verify_digest = false,
      .create_parent_directories = true,
      .stop = std::move(stop),
  };
  download::Outcome got = download::fetch(client, job);
  if (!got.downloaded) return failed_attempt(std::move(*got.failure), job.limits);
  PayloadAttempt out;
  out.payload.emplace(StreamedPayload{std::move(got.downloaded->file),
                                      std::move(got.downloaded->sha256), got.downloaded->bytes});
  return out;
}

namespace {

// Why the local file cannot stay: logged, and the worker downloads it.
void log_download_reason(std::string_view reason, const LineFields& fields) {
  log_debug(fmt::format("sync file download reason={} {}", reason, fields.common()));
}

// Runs a local step on the blocking pool and waits for it within the local limit, and
// until the worker is stopped unless `stop` is an empty token. The outer error ends the
// worker: "{step} worker join error: {}" when the step died, "{limit_name} timed out
// after {}s" when it did not end in time; the inner result is the step's own.
template <class F>
auto on_blocking_pool(F step, const std::stop_token& stop, const WorkerOptions& options,
                      std::string_view step_name, std::string_view limit_name)
    -> Result<std::invoke_result_t<F>> {
  auto future = support::runtime::spawn_blocking(std::move(step));
  std::optional<std::invoke_result_t<F>> done;
  try {
    done = wait_blocking(future, options.local_timeout, stop);
  } catch (...) {
    return Error(fmt::format("{} worker join error: {}", step_name,
                             support::runtime::describe_current_exception()));
  }
  if (!done) {
    return Error(fmt::format("{} timed out after {}s", limit_name,
                             support::clock::seconds_text(options.local_timeout)));
  }
  return std::move(*done);
}

// A file already at the target that stays.
struct Kept {
  ManifestWorkOutcome outcome;
  std::optional<std::string> speed;
};

// Whether the file already at the target can stay: a seed file that exists, a tracked
// record that vouches for it, or the expected digest. Each decision is logged. None: it
// must be downloaded.
Result<std::optional<Kept>> keep_local_file(const ManifestWorkItem& item, Clock::time_point started,
                                            const std::stop_token& stop,
                                            const WorkerOptions& options) {
  using Verdict = std::optional<Kept>;
  const LineFields fields{item};
  struct stat st {};
  const bool exists = ::stat(item.target_path.c_str(), &st) == 0;
  if (item.mode == SyncFileMode::Seed && exists) {
    log_debug(fmt::format("sync file skip reason=exists {} target={}", fields.common(),
                          item.target_path));
    return Verdict(Kept{ManifestWorkOutcome::SeedExists, std::nullopt});
  }
  if (!exists) {
    log_download_reason("missing", fields);
    return Verdict();
  }
  if (item.expected_sha256.empty()) {
    log_download_reason("metadata_missing", fields);
    return Verdict();
  }
  if (const auto local = read_metadata(item.target_path);
      local && can_reuse_tracked_without_hash(item, local->size, local->modified_unix_ms)) {
    log_debug(fmt::format("sync file skip reason=metadata_match {} tracked=true", fields.common()));
    return Verdict(Kept{ManifestWorkOutcome::Unchanged, std::nullopt});
  }

  TRY(const Result<manifest::FileDigest> digest,
      on_blocking_pool(
          [target = item.target_path] { return manifest::sha256_file_hex_and_size(target); }, stop,
          options, "sha256", "local hash check"));
  if (!digest.ok()) {
    log_manifest_download_failure(item.relative_path, item.url,
                                  fmt::format("hash check failed: {}", digest.error().message()));
    log_download_reason("hash_check_failed", fields);
    return Verdict();
  }
  if (digest->sha256 != item.expected_sha256) {
    log_debug(
        fmt::format("sync file overwrite reason=hash_mismatch {} url={} expected={} actual={}",
                    fields.common(), item.url, item.expected_sha256, digest->sha256));
    return Verdict();
  }
  log_debug(
      fmt::format("sync file skip reason=hash_match {} tracked={}", fields.common(), item.tracked));
  return Verdict(Kept{item.tracked ? ManifestWorkOutcome::Unchanged : ManifestWorkOutcome::Verified,
                      format_transfer_speed(digest->size, Clock::now() - started)});
}

// Puts a downloaded payload in place on the blocking pool. The outer error ends the
// worker (the job timed out or died); the inner one fails this attempt.
Result<Status> finalize_on_blocking_pool(StreamedPayload payload, const ManifestWorkItem& item,
                                         const WorkerOptions& options) {
  auto finalize = [payload = std::make_shared<StreamedPayload>(std::move(payload)),
                   target = item.target_path, display = item.relative_path,
                   expected = item.expected_sha256]() mutable {
    return finalize_manifest_download(std::move(payload->file), target, display, expected,
                                      payload->sha256);
  };
  // Waited for within its limit even when the worker is stopped: it may still be renaming
  // a file into place, and nothing of the phase may write once the phase has returned (a
  // reset or the next install may already be at work).
  return on_blocking_pool(std::move(finalize), std::stop_token{}, options, "download finalize",
                          "local finalize");
}

// How one download attempt ended: the file in place with the bytes received, or the
// message of its failure line.
struct AttemptEnd {
  std::optional<std::uint64_t> placed_bytes;
  std::string failure;
};

Result<AttemptEnd> attempt_download(const ManifestWorkItem& item, const http::HttpClient& client,
                                    const std::stop_token& stop, const WorkerOptions& options) {
  PayloadAttempt got = download_manifest_payload(client, item.url, item.target_path, stop, options,
                                                 item.expected_sha256, item.expected_size);
  if (!got.payload) {
    return AttemptEnd{
        std::nullopt,
        fmt::format("{} failed path={} url={} reason={}", got.local ? "finalize" : "download",
                    item.relative_path, item.url, got.error->message())};
  }
  const std::uint64_t bytes = got.payload->bytes;
  TRY(const Status finalized, finalize_on_blocking_pool(std::move(*got.payload), item, options));
  if (finalized.ok()) return AttemptEnd{bytes, {}};
  return AttemptEnd{std::nullopt,
                    fmt::format("finalize failed path={} url={} reason={}", item.relative_path,
                                item.url, finalized.error().message())};
}

// Up to kDownloadAttempts attempts with a growing pause between them, each failure
// logged and, before a retry, reported. Gives the transfer rate of the attempt that
// succeeded.
Result<std::optional<std::string>> download_with_retries(
    const ManifestWorkItem& item, const ProgressSink& progress, const http::HttpClient& client,
    std::uint8_t percent, Clock::time_point started, const std::stop_token& stop,
    const WorkerOptions& options) {
  std::optional<Error> last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    TRY(AttemptEnd end, attempt_download(item, client, stop, options));
    if (end.placed_bytes) return format_transfer_speed(*end.placed_bytes, Clock::now() - started);
    // A worker stopped with the phase is being dropped: its cut-off attempt is no failure
    // of the file, and a retry event now would replace the failing file's last progress.
    if (stop.stop_requested()) return Error("download cancelled");
    log_manifest_download_failure(item.relative_path, item.url, end.failure);
    last = Error(std::move(end.failure));
    if (attempt < kDownloadAttempts) {
      progress(services::launcher::progress("install", percent,
                                            fmt::format("Повторная попытка {}/{}: {}", attempt + 1,
                                                        kDownloadAttempts, item.relative_path)));
      if (!pause(options.pause_unit * attempt, stop, options)) return Error("download cancelled");
    }
  }
  return std::move(*last);
}

}  // namespace

void log_manifest_download_failure(std::string_view path, std::string_view url,
                                   std::string_view reason) {
  log_debug(
      fmt::format("manifest file failed to download reason={} path={} url={}", reason, path, url));
}

Result<ManifestWorkResult> process_manifest_work_item(ManifestWorkItem item,
                                                      const ProgressSink& progress,
                                                      const http::HttpClient& client,
                                                      std::uint8_t percent, std::stop_token stop,
                                                      const WorkerOptions& options) {
  const auto started = Clock::now();
  TRY(std::optional<Kept> kept, keep_local_file(item, started, stop, options));
  if (kept) return ManifestWorkResult{std::move(item), std::move(kept->speed), kept->outcome};
  TRY(std::optional<std::string> speed,
      download_with_retries(item, progress, client, percent, started, stop, options));
  return ManifestWorkResult{std::move(item), std::move(speed), ManifestWorkOutcome::Downloaded};
}

}  // namespace services::launcher::install
