// The retrying GET of the manifests, the version metadata and the asset index, and the
// expansion of the version metadata with the asset index fetched through it.

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "services/launcher/log.hpp"
#include "services/launcher/manifest.hpp"
#include "support/clock.hpp"
#include "support/http.hpp"
#include "support/json/codec.hpp"
#include "support/page_error_texts.hpp"

namespace services::launcher::manifest {

using support::Error;
using support::Result;
using support::Status;
using support::clock::seconds_text;
using support::page_error_texts::kRequestFailed;
namespace http = support::http;

namespace {

using Document = std::optional<Json>;

// The message gives the per-attempt limit, not the time spent over all attempts.
Error timed_out(std::chrono::milliseconds limit, const std::string& url) {
  return Error(
      fmt::format("manifest request timed out after {}s for {}", seconds_text(limit), url));
}

// One attempt under the limit: the limit is the whole request's time-out, so it covers
// connecting, the head and the body alike.
Result<Document> fetch_once(const http::HttpClient& client, const std::string& url, bool optional,
                            std::chrono::milliseconds limit, std::uint64_t max_body_bytes) {
  http::Request request = http::Request::get(url);
  // These headers ask servers and proxies not to answer from a cache, so a changed manifest is
  // seen on the next fetch.
  request.header("accept", "application/json")
      .header("cache-control", "no-store, no-cache, max-age=0, must-revalidate")
      .header("pragma", "no-cache")
      .header("expires", "0");
  request.timeout = limit;
  request.max_body_bytes = max_body_bytes;
  // A body that fails to arrive or to fit does not fail the send; it shows up as sent->body_error,
  // which is judged only after the status.
  request.allow_partial_body = true;
  // The body of an answer that is not a success is never read.
  long head_status = 0;
  // Returning false for a non-success status stops the body read. The status is kept so that a
  // send that then ends in an error still reports that status rather than a generic failure.
  request.on_head = [&head_status](long status, const http::Headers&) {
    head_status = status;
    return http::is_success(status);
  };
  auto sent = client.send(request);

  // A completed send or a refused head goes on to the status checks. Any other failure ends this
  // attempt as a time-out or a request error.
  long status = 0;
  if (sent.ok()) {
    status = sent->status;
  } else if (head_status != 0 && !http::is_success(head_status)) {
    status = head_status;
  } else if (http::is_timeout(sent.error())) {
    return timed_out(limit, url);
  } else {
    return http::context_with_size_limit(std::move(sent).error(),
                                         fmt::format("{} for {}", kRequestFailed, url));
  }

  log_debug(fmt::format("manifest response status={} url={}", http::status_text(status), url));
  // The empty document is a success, so the retry loop returns it at once instead of trying again.
  if (status == 404 && optional) {
    log_debug(fmt::format("optional manifest not found url={}", url));
    return Document();
  }
  if (!http::is_success(status)) {
    return Error(
        fmt::format("{} for {} with status {}", kRequestFailed, url, http::status_text(status)));
  }
  // Checked only after a success status. A body cut short by the time limit reads as the same
  // time-out as a slow connection.
  if (sent->body_error) {
    if (http::is_timeout(*sent->body_error)) return timed_out(limit, url);
    return http::context_with_size_limit(*sent->body_error,
                                         fmt::format("failed to parse json from {}", url));
  }
  auto value = support::json::parse(sent->body);
  if (!value.ok()) {
    return std::move(value).error().context(fmt::format("failed to parse json from {}", url));
  }
  return Document(std::move(value).value());
}

}  // namespace

Result<Document> fetch_json_with_retry(const http::HttpClient& client, const std::string& url,
                                       bool optional, const FetchOptions& options) {
  std::optional<Error> last;
  // Every error retries: time-outs, bad statuses (404 too when not optional) and unparsable JSON
  // alike.
  for (int attempt = 1; attempt <= kFetchAttempts; ++attempt) {
    log_debug(fmt::format("fetch_json attempt={}/{} url={}", attempt, kFetchAttempts, url));
    auto outcome =
        fetch_once(client, url, optional, options.attempt_timeout, options.max_body_bytes);
    if (outcome.ok()) return outcome;
    last = std::move(outcome).error();
    if (attempt < kFetchAttempts) {
      // With the default first_pause of 400 ms, the pause is 400 ms after attempt 1 and 800 ms
      // after attempt 2. Nothing waits after the last attempt.
      const auto pause = options.first_pause * (1 << (attempt - 1));
      log_debug(fmt::format("fetch_json retrying after {}ms url={}", pause.count(), url));
      if (options.sleep) {
        options.sleep(pause);
      } else {
        std::this_thread::sleep_for(pause);
      }
    }
  }
  // Reached only when every attempt failed, so `last` holds the third attempt's error.
  return std::move(*last);
}

Result<Json> fetch_json_value(const http::HttpClient& client, const std::string& url,
                              const FetchOptions& options) {
  TRY(Document document, fetch_json_with_retry(client, url, false, options));
  // Without `optional` a 404 is an error, so a document is always there.
  return std::move(document).value_or(Json());
}

Result<Document> fetch_optional_json_value(const http::HttpClient& client, const std::string& url,
                                           const FetchOptions& options) {
  return fetch_json_with_retry(client, url, true, options);
}

JsonFetcher http_json_fetcher(const http::HttpClient& client, FetchOptions options) {
  // The client is captured by reference and must outlive the fetcher. The options are copied, so
  // the caller's FetchOptions may go away.
  return [&client, options = std::move(options)](const std::string& url) {
    return fetch_json_value(client, url, options);
  };
}

Status append_version_metadata_files(const http::HttpClient& client, FileList& files,
                                     const Json& metadata, const FetchOptions& options) {
  // The asset index named by the metadata is fetched with the same limits and retries as the
  // metadata.
  return append_version_metadata_files(files, metadata, http_json_fetcher(client, options));
}

Status append_asset_object_files(const http::HttpClient& client, FileList& files,
                                 const std::string& index_url, const FetchOptions& options) {
  // Each call builds a fresh fetcher bound to `client` for this one expansion only.
  return append_asset_object_files(files, index_url, http_json_fetcher(client, options));
}

}  // namespace services::launcher::manifest
