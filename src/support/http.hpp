#pragma once
// The one HTTP client of the program, on libcurl.
//
// Copies share one pool of live connections, a DNS cache and a TLS session cache, so it is
// cheap to copy and safe to use from any thread. Only http and https are spoken (also
// after a redirect), TLS peers are always verified, and nothing but the user agent is
// set client-wide: each request sets its own time-out, stall limit, body cap and headers.
//
// Nothing a server sends can hold a request for ever or fill the memory: every request has
// a stall limit, a cap on its body and either an overall time-out or a low-speed rule, with
// safe defaults that a request only ever changes to other finite values.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

namespace support::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{300'000};
inline constexpr std::chrono::milliseconds kDefaultStallLimit{30'000};
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 4ULL << 20;

enum class Redirects {
  // Any http or https address, up to ten hops.
  Follow,
  // Only addresses of the same scheme, host and port; any other redirect fails the
  // request. Requests that carry a password, a token or a hardware id use it, so none of
  // them ever reaches a host it was not meant for. A bearer token implies it.
  SameOrigin,
};

// The bytes that every transfer over one link has received, together. Transfers that run
// side by side share the link's speed, so each one only gets its share: a low-speed rule
// that points here judges what the link moves, not that share. Whoever runs the transfers
// keeps it until the last of them has ended.
class SharedLink {
 public:
  void add(std::uint64_t bytes) { moved_.fetch_add(bytes, std::memory_order_relaxed); }
  std::uint64_t moved() const { return moved_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> moved_{0};
};

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent as given; a value with a control character is refused before sending.
  Headers headers;
  // Bearer authorisation; refused when it holds a control character.
  std::optional<std::string> bearer;
  std::optional<std::string> body;
  // The whole request: connecting, sending and reading the body. A download that keeps
  // moving must not be cut by a total time, so a request with a low-speed rule (of more
  // than 0 bytes/s) may go without one; a request with neither gets kDefaultTimeout.
  std::optional<std::chrono::milliseconds> timeout = kDefaultTimeout;
  // Fails the request when no byte moves for this long, from the start: waiting for the
  // connection or the head is silence like a pause in the body.
  std::chrono::milliseconds stall_limit = kDefaultStallLimit;
  // Fails the request when fewer than `bytes_per_second` arrive on average over a whole
  // `window`, counted from the start: a server that trickles just often enough to pass
  // the stall limit still ends. With a `link`, what every transfer on it received during
  // this request's window counts, this one's bytes included: however many transfers share
  // a slow link, they finish while it keeps moving, and all end when it moves less than
  // the rule asks. The stall limit stays this request's own.
  struct LowSpeed {
    std::uint64_t bytes_per_second = 0;
    std::chrono::milliseconds window{60'000};
    SharedLink* link = nullptr;
  };
  std::optional<LowSpeed> low_speed;
  // Cancels the request when a stop is requested.
  std::stop_token stop;
  // The most body bytes taken, collected or streamed: a larger declared Content-Length
  // fails the request before the body, and reading stops as soon as the cap is passed.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
  Redirects redirects = Redirects::Follow;

  // Streaming: when set, the body is handed over piece by piece instead of being
  // collected; returning false aborts the transfer. `on_head` sees the final status and
  // headers before the first piece; returning false aborts too.
  std::function<bool(long status, const Headers& headers)> on_head;
  std::function<bool(std::string_view piece)> on_body;

  // When true, a failure after the final response head still gives the Response, with
  // `body_error` set and the body received so far; otherwise it is an error.
  bool allow_partial_body = false;

  static Request get(std::string url);
  // POST with a JSON text body and "Content-Type: application/json".
  static Request post_json(std::string url, std::string json_text);

  Request& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

// The one test of a success answer: a status from 200 to 299.
constexpr bool is_success(long status) {
  return status >= 200 && status <= 299;
}

struct Response {
  long status = 0;
  Headers headers;  // of the final response, names as sent
  std::string body;
  std::string effective_url;
  std::optional<Error> body_error;
  // Where a redirect answer points when it was not followed.
  std::string redirect_url;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  bool success() const { return is_success(status); }
};

struct ClientOptions {
  std::string user_agent{};
  // A PEM file of trusted authorities in place of the system's; only tests set it.
  std::optional<std::string> ca_file{};
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options);

  // Performs one request. An error when no response head arrived (connection, TLS,
  // time-out, stall, cancellation, protocol refused, invalid header value) and, unless
  // `allow_partial_body`, when the body did not arrive whole.
  Result<Response> send(const Request& request) const;

  const ClientOptions& options() const;

 private:
  struct Shared;
  Result<Response> send_once(const Request& request) const;
  std::shared_ptr<Shared> shared_;
};

// "200 OK", "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// True when the request failed because its `timeout` passed (the error of `send`, or a
// Response's `body_error`).
bool is_timeout(const Error& error);

// True when the request failed because no byte moved for its `stall_limit`.
bool is_stall(const Error& error);

// True when the request failed because its body passed `max_body_bytes`.
bool is_too_large(const Error& error);

// True when the request failed because it moved fewer bytes than its low-speed rule asks.
bool is_too_slow(const Error& error);

// `what` as the outer message of `error`, followed by the limit when the answer passed its
// size limit ("read response body failed: answer passed its size limit of 4194304
// bytes"): a command answers with the outer message alone, and only the log would name
// the limit otherwise. Any other error gets `what` alone. The kind and causes are kept.
Error context_with_size_limit(Error error, std::string_view what);

// "scheme://host:port" with the scheme and host lower-cased and the port always written;
// none for an address that is not absolute.
std::optional<std::string> origin_of(const std::string& url);

// True when a header value or token is safe to put into a header line.
bool is_header_safe(std::string_view value);

}  // namespace support::http
