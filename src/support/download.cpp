#include "support/download.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/download_sink.hpp"

namespace support::download {

namespace stdfs = std::filesystem;

namespace {

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

Outcome failed(Failure failure) {
  Outcome out;
  out.failure = std::move(failure);
  return out;
}

}  // namespace

Outcome fetch(const http::HttpClient& client, const Job& job) {
  DownloadSink sink(job.target);
  long head_status = 0;
  std::optional<Error> local_error;

  // A body with a known digest and size can only verify at exactly that size, so it is
  // given up the moment it grows past it.
  std::uint64_t limit = job.limits.ceiling;
  bool declared = false;
  if (!job.expected_sha256.empty() && job.expected_size && *job.expected_size < limit) {
    limit = *job.expected_size;
    declared = true;
  }

  http::Request request = http::Request::get(job.url);
  request.headers = job.headers;
  request.timeout = job.limits.timeout;
  request.stall_limit = job.limits.stall_limit;
  request.stall_limit_after_head = job.limits.stall_limit_after_head;
  request.max_body_bytes = limit;
  request.stop = job.stop;
  request.on_head = [&](long status, const http::Headers&) {
    head_status = status;
    if (!is_success(status)) return false;
    // The file only comes into being once there is something to put into it.
    if (job.create_parent_directories) {
      const stdfs::path parent = job.target.parent_path();
      if (!parent.empty()) {
        std::error_code ec;
        stdfs::create_directories(parent, ec);
        if (ec) {
          local_error = Error::from_errno(ec.value())
                            .context(fmt::format("failed to create {}", parent.string()));
          return false;
        }
      }
    }
    if (sink.open()) return true;
    local_error =
        sink.take_error().value().context(fmt::format("failed to write {}", job.target.string()));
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
  if (local_error) return failed({.kind = Failure::Kind::Local, .error = std::move(*local_error)});
  if (sent.ok() && sink.is_open()) {
    std::string sha256 = sink.finish_hex();
    if (job.verify_digest && !job.expected_sha256.empty() && sha256 != job.expected_sha256) {
      // The temporary file goes with the sink.
      return failed({.kind = Failure::Kind::DigestMismatch,
                     .error = Error(fmt::format("sha256 mismatch: got {}, expected {}", sha256,
                                                job.expected_sha256)),
                     .actual_sha256 = std::move(sha256)});
    }
    const std::uint64_t bytes = sink.bytes();
    Outcome out;
    out.downloaded.emplace(Downloaded{std::move(sink.file()), std::move(sha256), bytes,
                                      std::move(sent->effective_url)});
    return out;
  }
  if (head_status != 0 && !is_success(head_status)) {
    return failed({.kind = Failure::Kind::Status,
                   .error = Error(ErrorKind::HttpStatus,
                                  fmt::format("http status {}", http::status_text(head_status))),
                   .status = head_status});
  }
  if (sent.ok()) {
    // A success answer whose head never reached the receiver cannot happen; be safe.
    return failed({.kind = Failure::Kind::Request, .error = Error("no response head")});
  }
  Error error = std::move(sent).error();
  Failure failure{.kind = head_status != 0 ? Failure::Kind::Body : Failure::Kind::Request,
                  .error = Error(""),
                  .head_received = head_status != 0};
  switch (error.kind()) {
    case ErrorKind::Cancelled:
      failure.kind = Failure::Kind::Cancelled;
      break;
    case ErrorKind::TimedOut:
      failure.kind = Failure::Kind::TimedOut;
      break;
    case ErrorKind::Stalled:
      failure.kind = Failure::Kind::Stalled;
      break;
    case ErrorKind::TooLarge:
      failure.kind = Failure::Kind::TooLarge;
      failure.limit_bytes = limit;
      failure.declared_size = declared;
      break;
    default:
      break;
  }
  failure.error = std::move(error);
  return failed(std::move(failure));
}

std::string too_large_text(const Failure& failure) {
  if (failure.declared_size) {
    return fmt::format("download larger than its declared size of {} bytes", failure.limit_bytes);
  }
  return fmt::format("download larger than the limit of {} bytes", failure.limit_bytes);
}

}  // namespace support::download
