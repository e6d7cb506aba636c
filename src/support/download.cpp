#include "support/download.hpp"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "support/clock.hpp"
#include "support/download_sink.hpp"
#include "support/page_error_texts.hpp"

namespace support::download {

namespace fs = std::filesystem;

namespace {

Outcome failed(Failure failure) {
  Outcome out;
  out.failure = std::move(failure);
  return out;
}

// The most body bytes the transfer takes. A body with a known digest and size can only
// verify at exactly that size, so it is given up the moment it grows past it.
struct BodyLimit {
  std::uint64_t bytes = 0;
  bool declared = false;
};

BodyLimit body_limit(const Job& job) {
  if (!job.expected_sha256.empty() && job.expected_size && *job.expected_size < job.limits.ceiling)
    return {*job.expected_size, true};
  return {job.limits.ceiling, false};
}

// What the callbacks of one transfer leave behind for the outcome to be read from.
struct Transfer {
  explicit Transfer(const fs::path& target) : sink(target) {}
  DownloadSink sink;
  long head_status = 0;
  std::optional<Error> local_error;
};

Status create_parent_directories(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    return Error::from_errno(ec.value())
        .context(fmt::format("failed to create {}", parent.string()));
  }
  return {};
}

// A success head opens the temporary file; any other status ends the transfer before its
// body. The file only comes into being once there is something to put into it.
bool accept_head(Transfer& t, const Job& job, long status) {
  t.head_status = status;
  if (!http::is_success(status)) return false;
  if (job.create_parent_directories) {
    if (auto created = create_parent_directories(job.target); !created.ok()) {
      t.local_error = std::move(created).error();
      return false;
    }
  }
  if (t.sink.open()) return true;
  t.local_error =
      t.sink.take_error().value().context(fmt::format("failed to write {}", job.target.string()));
  return false;
}

bool accept_body(Transfer& t, std::string_view piece) {
  if (t.sink.write(piece)) return true;
  if (auto error = t.sink.take_error()) {
    t.local_error =
        std::move(*error).context(fmt::format("failed to write {}", t.sink.file().path().string()));
  }
  return false;
}

http::Request build_request(const Job& job, const BodyLimit& limit, Transfer& t) {
  http::Request request = http::Request::get(job.url);
  request.headers = job.headers;
  // Bounded by the stall limit, the low-speed rule and the ceiling instead.
  request.timeout.reset();
  request.stall_limit = job.limits.stall_limit;
  request.low_speed = job.limits.low_speed;
  request.max_body_bytes = limit.bytes;
  request.stop = job.stop;
  request.on_head = [&t, &job](long status, const http::Headers&) {
    return accept_head(t, job, status);
  };
  request.on_body = [&t](std::string_view piece) { return accept_body(t, piece); };
  return request;
}

// The whole body arrived: it is the download unless its digest says otherwise.
Outcome verify_body(Transfer& t, const Job& job, http::Response&& response) {
  std::string sha256 = t.sink.finish_hex();
  if (job.verify_digest && !job.expected_sha256.empty() && sha256 != job.expected_sha256) {
    // The temporary file goes with the sink.
    return failed({.kind = Failure::Kind::DigestMismatch,
                   .error = Error(fmt::format("sha256 mismatch: got {}, expected {}", sha256,
                                              job.expected_sha256)),
                   .actual_sha256 = std::move(sha256)});
  }
  const std::uint64_t bytes = t.sink.bytes();
  Outcome out;
  out.downloaded.emplace(Downloaded{std::move(t.sink.file()), std::move(sha256), bytes,
                                    std::move(response.effective_url)});
  return out;
}

Outcome status_failure(long status) {
  return failed({.kind = Failure::Kind::Status,
                 .error = Error(ErrorKind::HttpStatus,
                                fmt::format("http status {}", http::status_text(status))),
                 .status = status});
}

// The client's error, sorted by the limit or step that stopped it.
Outcome transfer_failure(Error error, long head_status, const BodyLimit& limit) {
  Failure failure{.kind = head_status != 0 ? Failure::Kind::Body : Failure::Kind::Request,
                  .error = Error(""),
                  .head_received = head_status != 0};
  switch (error.kind()) {
    case ErrorKind::Cancelled:
      failure.kind = Failure::Kind::Cancelled;
      break;
    case ErrorKind::TooSlow:
      failure.kind = Failure::Kind::TooSlow;
      break;
    case ErrorKind::Stalled:
      failure.kind = Failure::Kind::Stalled;
      break;
    case ErrorKind::TooLarge:
      failure.kind = Failure::Kind::TooLarge;
      failure.limit_bytes = limit.bytes;
      failure.declared_size = limit.declared;
      break;
    default:
      break;
  }
  failure.error = std::move(error);
  return failed(std::move(failure));
}

}  // namespace

Outcome fetch(const http::HttpClient& client, const Job& job) {
  const BodyLimit limit = body_limit(job);
  Transfer t(job.target);
  auto sent = client.send(build_request(job, limit, t));
  if (t.local_error)
    return failed({.kind = Failure::Kind::Local, .error = std::move(*t.local_error)});
  if (sent.ok() && t.sink.is_open()) return verify_body(t, job, std::move(sent).value());
  if (t.head_status != 0 && !http::is_success(t.head_status)) return status_failure(t.head_status);
  if (sent.ok()) {
    // A success answer whose head never reached the receiver cannot happen; be safe.
    return failed({.kind = Failure::Kind::Request, .error = Error("no response head")});
  }
  return transfer_failure(std::move(sent).error(), t.head_status, limit);
}

std::string too_large_text(const Failure& failure) {
  if (failure.declared_size) {
    return fmt::format("download larger than its declared size of {} bytes", failure.limit_bytes);
  }
  return fmt::format("download larger than the limit of {} bytes", failure.limit_bytes);
}

std::string reason_text(const Failure& failure, const Limits& limits) {
  using Kind = Failure::Kind;
  switch (failure.kind) {
    case Kind::Stalled:
      return fmt::format("download {} for {}s", page_error_texts::kStalled,
                         clock::seconds_text(limits.stall_limit));
    case Kind::TooSlow:
      return fmt::format("download {}: less than {} bytes/s over {}s", page_error_texts::kTooSlow,
                         limits.low_speed.bytes_per_second,
                         clock::seconds_text(limits.low_speed.window));
    case Kind::TooLarge:
      return too_large_text(failure);
    case Kind::Cancelled:
      return "download cancelled";
    case Kind::Status:
    case Kind::DigestMismatch:
      return failure.error.message();
    case Kind::Request:
    case Kind::Body:
    case Kind::Local:
      break;
  }
  return failure.error.messages().back();
}

}  // namespace support::download
