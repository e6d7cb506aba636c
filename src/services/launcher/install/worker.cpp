#include "services/launcher/install/worker.hpp"

#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "services/launcher/install/reconcile.hpp"
#include "services/launcher/install/transfer.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "support/download_sink.hpp"
#include "support/runtime.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
namespace http = support::http;
using Clock = std::chrono::steady_clock;
using support::Error;
using support::Result;
using support::Status;

namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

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
  m.modified_unix_ms = modified_unix_ms(path);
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

}  // namespace

PayloadAttempt download_manifest_payload(const http::HttpClient& client, const std::string& url,
                                         const fs::path& target, std::stop_token stop,
                                         const WorkerOptions& options) {
  PayloadAttempt out;
  support::DownloadSink sink(target);
  long head_status = 0;
  std::optional<Error> local_error;

  http::Request request = http::Request::get(url);
  request.header("accept", "*/*");
  request.timeout = options.attempt_timeout;
  request.stall_limit = options.stall_limit;
  request.stall_limit_after_head = true;
  request.stop = stop;
  request.on_head = [&](long status, const http::Headers&) {
    head_status = status;
    if (!is_success(status)) return false;
    // The file only comes into being once there is something to put into it.
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) {
        local_error = Error::from_errno(ec.value())
                          .context(fmt::format("failed to create {}", parent.string()));
        return false;
      }
    }
    if (sink.open()) return true;
    local_error =
        sink.take_error().value().context(fmt::format("failed to write {}", target.string()));
    return false;
  };
  request.on_body = [&](std::string_view piece) {
    if (sink.write(piece)) return true;
    if (auto error = sink.take_error()) {
      local_error =
          std::move(*error).context(fmt::format("failed to write {}", sink.file().path().string()));
    }
    return false;
  };

  auto sent = client.send(request);
  if (local_error) {
    out.error = std::move(local_error);
    out.local = true;
    return out;
  }
  if (sent.ok() && sink.is_open()) {
    std::string sha256 = sink.finish_hex();
    out.payload.emplace(StreamedPayload{std::move(sink.file()), std::move(sha256), sink.bytes()});
    return out;
  }
  if (head_status != 0 && !is_success(head_status)) {
    out.error = Error(fmt::format("http status {}", http::status_text(head_status)));
  } else if (sent.ok()) {
    // A success answer whose head never reached the receiver cannot happen; be safe.
    out.error = Error("request failed");
  } else if (http::is_timeout(sent.error())) {
    out.error =
        Error(fmt::format("download timed out after {}s", seconds_text(options.attempt_timeout)));
  } else if (http::is_stall(sent.error())) {
    out.error = Error(fmt::format("download stalled for {}s", seconds_text(options.stall_limit)));
  } else if (head_status != 0) {
    out.error = Error(fmt::format("failed to read response body: {}", sent.error().chain()));
  } else {
    out.error = std::move(sent).error().context("request failed");
  }
  return out;
}

Result<ManifestWorkResult> process_manifest_work_item(ManifestWorkItem item, const state::App& app,
                                                      const http::HttpClient& client,
                                                      std::uint8_t percent, std::stop_token stop,
                                                      const WorkerOptions& options) {
  const auto started = Clock::now();
  const LineFields fields{item};
  const std::string target_text = item.target_path.string();
  struct stat st {};
  const bool exists = ::stat(item.target_path.c_str(), &st) == 0;

  const auto done = [&](ManifestWorkOutcome outcome, std::optional<std::string> speed) {
    return ManifestWorkResult{std::move(item), std::move(speed), outcome};
  };

  if (item.mode == SyncFileMode::Seed && exists) {
    log_debug(
        fmt::format("sync file skip reason=exists {} target={}", fields.common(), target_text));
    return done(ManifestWorkOutcome::SeedExists, std::nullopt);
  }
  if (!exists) {
    log_debug(fmt::format("sync file download reason=missing {}", fields.common()));
  } else if (item.expected_sha256.empty()) {
    log_debug(fmt::format("sync file download reason=metadata_missing {}", fields.common()));
  } else {
    if (const auto local = read_metadata(item.target_path);
        local && can_reuse_tracked_without_hash(item, local->size, local->modified_unix_ms)) {
      log_debug(
          fmt::format("sync file skip reason=metadata_match {} tracked=true", fields.common()));
      return done(ManifestWorkOutcome::Unchanged, std::nullopt);
    }

    auto hashing = support::runtime::spawn_blocking(
        [target = item.target_path] { return manifest::sha256_file_hex_and_size(target); });
    std::optional<Result<manifest::FileDigest>> digest;
    try {
      digest = wait_blocking(hashing, options.local_timeout, stop);
    } catch (...) {
      return Error(fmt::format("sha256 worker join error: {}",
                               support::runtime::describe_current_exception()));
    }
    if (!digest) {
      return Error(
          fmt::format("local hash check timed out after {}s", seconds_text(options.local_timeout)));
    }
    if (!digest->ok()) {
      log_manifest_download_failure(
          item.relative_path, item.url,
          fmt::format("hash check failed: {}", digest->error().message()));
      log_debug(fmt::format("sync file download reason=hash_check_failed {}", fields.common()));
    } else if ((*digest)->sha256 == item.expected_sha256) {
      log_debug(fmt::format("sync file skip reason=hash_match {} tracked={}", fields.common(),
                            item.tracked));
      auto speed = format_transfer_speed((*digest)->size, Clock::now() - started);
      return done(item.tracked ? ManifestWorkOutcome::Unchanged : ManifestWorkOutcome::Verified,
                  std::move(speed));
    } else {
      log_debug(
          fmt::format("sync file overwrite reason=hash_mismatch {} url={} expected={} "
                      "actual={}",
                      fields.common(), item.url, item.expected_sha256, (*digest)->sha256));
    }
  }

  std::optional<Error> last;
  for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
    PayloadAttempt got =
        download_manifest_payload(client, item.url, item.target_path, stop, options);
    std::string message;
    if (got.payload) {
      const std::uint64_t bytes = got.payload->bytes;
      auto finalizing = support::runtime::spawn_blocking(
          [payload = std::make_shared<StreamedPayload>(std::move(*got.payload)),
           target = item.target_path, display = item.relative_path,
           expected = item.expected_sha256]() mutable {
            return finalize_manifest_download(std::move(payload->file), target, display, expected,
                                              payload->sha256);
          });
      std::optional<Status> finalized;
      try {
        // Waited for within its limit even when the worker is stopped: it may still be
        // renaming a file into place, and nothing of the phase may write once the phase
        // has returned (a reset or the next install may already be at work).
        finalized = wait_blocking(finalizing, options.local_timeout, std::stop_token{});
      } catch (...) {
        return Error(fmt::format("download finalize worker join error: {}",
                                 support::runtime::describe_current_exception()));
      }
      if (!finalized) {
        return Error(
            fmt::format("local finalize timed out after {}s", seconds_text(options.local_timeout)));
      }
      if (finalized->ok()) {
        return done(ManifestWorkOutcome::Downloaded,
                    format_transfer_speed(bytes, Clock::now() - started));
      }
      message = fmt::format("finalize failed path={} url={} reason={}", item.relative_path,
                            item.url, finalized->error().message());
    } else {
      message =
          fmt::format("{} failed path={} url={} reason={}", got.local ? "finalize" : "download",
                      item.relative_path, item.url, got.error->message());
    }
    // A worker stopped with the phase is being dropped: its cut-off attempt is no failure
    // of the file, and a retry event now would replace the failing file's last progress.
    if (stop.stop_requested()) return Error("download cancelled");
    log_manifest_download_failure(item.relative_path, item.url, message);
    last = Error(std::move(message));
    if (attempt < kDownloadAttempts) {
      emit_progress(app, progress("install", percent,
                                  fmt::format("Повторная попытка {}/{}: {}", attempt + 1,
                                              kDownloadAttempts, item.relative_path)));
      if (!pause(options.pause_unit * attempt, stop, options)) return Error("download cancelled");
    }
  }
  return std::move(*last);
}

}  // namespace services::launcher::install
