#include "support/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "support/debug_format.hpp"
#include "support/page_error_texts.hpp"
#include "support/text.hpp"

namespace support::http {

namespace {

using page_error_texts::kOperationTimedOut;
const std::string kStalled = fmt::format("transfer {}: ", page_error_texts::kStalled);
const std::string kTooSlow = fmt::format("transfer {}: ", page_error_texts::kTooSlow);
constexpr const char* kHeadCutOff = "the answer ended inside its head";

using Clock = std::chrono::steady_clock;

// The outer text of every failed request.
std::string sending_context(const std::string& url) {
  return fmt::format("{} for url ({})", page_error_texts::kErrorSendingRequest, url);
}

// Every transfer runs on an easy handle of its own, made for it and dropped after it:
// libcurl 7.88 keeps a pointer to the previous transfer's last header across
// curl_easy_reset and appends a folded header line of the next answer to that freed
// block, so a handle that served one answer must never read another.
//
// Connections live on in multi handles instead: a transfer borrows an idle multi handle,
// runs its fresh easy handle in it and gives it back with its connections, which the next
// transfer through it reuses. A connection cache shared through the share handle is not
// safe across threads in libcurl, and each multi handle is used by one thread at a time.
constexpr std::size_t kMaxIdleConnectionPools = 16;
// What curl_easy_perform gives its own multi handle.
constexpr long kConnectionsPerPool = 5;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Setting CURLOPT_NOPROXY replaces the environment's list, so the user's own exclusions
// (no_proxy before NO_PROXY, as libcurl reads them) are carried over, and loopback, which
// never goes through a proxy, is added to them.
std::string no_proxy_list() {
  constexpr std::string_view kLoopback = "localhost,127.0.0.1,::1";
  const char* user = std::getenv("no_proxy");
  if (user == nullptr) user = std::getenv("NO_PROXY");
  const std::string_view list = user == nullptr ? std::string_view() : std::string_view(user);
  if (text::trim(list).empty()) return std::string(kLoopback);
  // libcurl takes "*" (every host) only as the whole list.
  if (list == "*") return "*";
  return fmt::format("{},{}", list, kLoopback);
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

constexpr int kMaxRedirects = 10;

// The method and body a redirect of this status leads to, as libcurl follows them: 307
// and 308 repeat the request, 303 turns it into a GET, and so do 301 and 302 for a POST.
void redirect_request(Request& hop, long status) {
  const bool to_get = status == 303 ? hop.method != "HEAD"
                                    : (status == 301 || status == 302) && hop.method == "POST";
  if (!to_get) return;
  hop.method = "GET";
  hop.body.reset();
  std::erase_if(hop.headers,
                [](const auto& h) { return text::equals_ascii_ci(h.first, "Content-Type"); });
}

// State of one transfer, shared with the callbacks.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  bool follow = false;         // libcurl follows redirects itself
  bool at_status_line = true;  // the next header line starts a head
  Response response;
  bool head_done = false;  // the final response head has been read
  bool aborted_by_caller = false;
  bool stalled = false;
  bool too_slow = false;
  bool cancelled = false;
  bool too_large = false;
  std::uint64_t body_bytes = 0;
  // Every byte of every head and body received, redirects included: what counts as
  // progress for the stall limit and the low-speed rule.
  std::uint64_t received = 0;
  std::uint64_t last_received = 0;
  curl_off_t last_up = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point last_progress = started;
  // The low-speed rule's current window: when it began and what had moved by then.
  Clock::time_point window_start = started;
  std::uint64_t window_moved = 0;
  // What of `received` the rule's shared link has been told.
  std::uint64_t told_link = 0;
};

long parse_status_code(std::string_view status_line) {
  const auto sp = status_line.find(' ');
  if (sp == std::string_view::npos) return 0;
  return std::strtol(std::string(status_line.substr(sp + 1, 3)).c_str(), nullptr, 10);
}

// A body announced larger than the cap is refused before a byte of it is read.
bool declared_too_large(const Transfer& t) {
  if (t.request->method == "HEAD") return false;
  const auto length = t.response.header("Content-Length");
  if (!length) return false;
  const std::string digits = text::trim(*length);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  return all_digits && (digits.size() > 19 || std::stoull(digits) > t.request->max_body_bytes);
}

// Whether libcurl takes a Location value as an address: it reads the value as a C string
// and drops the ASCII white space around it, nothing else (a no-break space is an address
// to libcurl, however blank it looks).
bool names_a_location(std::string_view value) {
  value = value.substr(0, value.find('\0'));
  return value.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
}

// A head that only leads on to another: libcurl follows any 3xx with a Location (the first
// that is not empty); without libcurl following, send() follows the redirect statuses.
// Both by libcurl's reading of the Location, so the caller sees exactly the head and body
// of the answer libcurl ends with.
bool is_hop(const Transfer& t, long status) {
  const bool located =
      std::any_of(t.response.headers.begin(), t.response.headers.end(), [](const auto& h) {
        return text::equals_ascii_ci(h.first, "Location") && names_a_location(h.second);
      });
  if (!located) return false;
  return t.follow ? status >= 300 && status <= 399 : is_redirect(status);
}

// The blank line after a head. Only the final head (not an interim 1xx, not a redirect that
// is followed) reaches the caller; false aborts the transfer.
bool end_of_head(Transfer& t) {
  const long st = t.response.status;
  if (st < 200 || is_hop(t, st)) return true;
  t.head_done = true;
  t.last_progress = Clock::now();
  if (t.request->on_head && !t.request->on_head(st, t.response.headers)) {
    t.aborted_by_caller = true;
    return false;
  }
  if (declared_too_large(t)) {
    t.too_large = true;
    return false;
  }
  return true;
}

void add_header(Transfer& t, std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->received += n;
  // Whatever follows the final head (a chunked body's trailers) starts no answer.
  if (t->head_done) return n;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (t->at_status_line) {
    // A head's first line, whatever it looks like: a new response (the first, or one after
    // a redirect or an interim 1xx) starts over.
    t->at_status_line = false;
    t->response.headers.clear();
    t->response.status = parse_status_code(line);
  } else if (line.empty()) {
    t->at_status_line = true;
    // The status as libcurl read it, which decides what libcurl does next.
    long status = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
      t->response.status = status;
    if (!end_of_head(*t)) return 0;
  } else {
    add_header(*t, line);
  }
  return n;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Stop reading the moment the cap is passed, so memory and disk stay flat whatever the
  // server sends. The body of a redirect that is not followed counts too.
  if (n > t->request->max_body_bytes - std::min(t->body_bytes, t->request->max_body_bytes)) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body_bytes += n;
  t->received += n;
  // A redirect's own body (not followed here) is never the caller's body.
  if (!t->head_done) {
    t->response.body.append(data, n);
    return n;
  }
  if (t->request->on_body) {
    if (!t->request->on_body(std::string_view(data, n))) {
      t->aborted_by_caller = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  t->response.body.append(data, n);
  return n;
}

// What the low-speed rule counts by now: the transfer's own bytes or, with a shared link,
// every byte its transfers received (this one's, passed on here, included), and in both
// cases the transfer's own upload.
std::uint64_t moved_for_rule(Transfer& t, std::uint64_t uploaded) {
  const auto& rule = t.request->low_speed;
  if (!rule || !rule->link) return t.received + uploaded;
  rule->link->add(t.received - t.told_link);
  t.told_link = t.received;
  return rule->link->moved() + uploaded;
}

// The low-speed rule, over whole windows from the start: a window that moved less than
// the rule asks ends the transfer, any other starts the next one.
bool too_slow(Transfer& t, Clock::time_point now, std::uint64_t moved) {
  const auto& rule = t.request->low_speed;
  if (!rule || now - t.window_start < rule->window) return false;
  const auto window_ms =
      static_cast<std::uint64_t>(std::max<std::int64_t>(1, rule->window.count()));
  const std::uint64_t wanted = rule->bytes_per_second * window_ms / 1000;
  if (moved - t.window_moved < wanted) return true;
  t.window_start = now;
  t.window_moved = moved;
  return false;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->stop.stop_requested()) {
    t->cancelled = true;
    return 1;
  }
  const auto now = Clock::now();
  // libcurl starts its upload count over at a redirect; only a change counts.
  if (t->received != t->last_received || ulnow != t->last_up) {
    t->last_received = t->received;
    t->last_up = ulnow;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->request->stall_limit) {
    t->stalled = true;
    return 1;
  }
  if (too_slow(*t, now,
               moved_for_rule(*t, static_cast<std::uint64_t>(std::max<curl_off_t>(0, ulnow))))) {
    t->too_slow = true;
    return 1;
  }
  return 0;
}

// The overall time limit in force: the request's own, none when a low-speed rule bounds
// it instead, and the default when it has neither.
std::optional<std::chrono::milliseconds> total_timeout(const Request& request) {
  if (request.timeout) return request.timeout;
  if (request.low_speed && request.low_speed->bytes_per_second > 0) return std::nullopt;
  return kDefaultTimeout;
}

// A header list freed on every path.
struct Slist {
  curl_slist* list = nullptr;
  ~Slist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// The request's own header lines, refused when a name or value could break the head.
Status build_header_list(const Request& request, Slist& headers) {
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string::npos || !is_header_safe(name))
      return Error(fmt::format("invalid header name {}", support::debug::quoted(name)));
    if (!is_header_safe(value))
      return Error(fmt::format("header {} holds a control character", name));
    if (!headers.append(value.empty() ? name + ";" : name + ": " + value))
      return Error("out of memory");
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!headers.append("Expect:")) return Error("out of memory");
  if (request.bearer && !is_header_safe(*request.bearer))
    return Error("bearer token holds a control character");
  return {};
}

// What every request of the client shares: protocols, TLS checks, proxies, caches and the
// user agent.
void set_connection_options(CURL* h, const ClientOptions& options, CURLSH* share, bool follow,
                            char* errbuf) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl keeps its own copy of the list.
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  // A proxy's answers to CONNECT ("200 Connection established", or an authentication
  // round) come before the server's head and are not the answer: only the server's own
  // heads reach the header callback. A refused tunnel is read from the connect code.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (share != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share);
  if (!options.user_agent.empty())
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
}

// The address, method, body, authorisation, headers and time-out of this one request.
void set_request_options(CURL* h, const Request& request, const Slist& headers) {
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  }
  if (request.bearer) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BEARER);
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, request.bearer->c_str());
  }
  if (headers.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (const auto timeout = total_timeout(request)) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, timeout->count())));
  }
  // Connecting (resolving, TCP, TLS) is silence too; libcurl bounds it itself, and the
  // stall limit is the bound.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int64_t>(1, request.stall_limit.count())));
}

void set_callbacks(CURL* h, Transfer& t) {
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

// Where the answer came from and, for a redirect that was not followed, where it points.
void read_addresses(CURL* h, bool follow, Response& response) {
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
    response.effective_url = effective;
  char* redirect = nullptr;
  if (!follow && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
      redirect != nullptr)
    response.redirect_url = redirect;
}

// Runs one transfer in `multi` to its end, as curl_easy_perform would in a multi handle
// of its own, and gives its result.
CURLcode perform(CURLM* multi, CURL* h) {
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc == CURLM_OK && running > 0) {
      // At most a second, so the progress callback (cancellation, stall, low speed) runs
      // at least that often; libcurl wakes earlier for its own time-outs.
      mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (mc != CURLM_OK) {
      result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    if (running > 0) continue;
    result = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    break;
  }
  // The connection stays in the multi handle's cache for the next transfer.
  curl_multi_remove_handle(multi, h);
  return result;
}

// Why a transfer ended early: our own limits first, as they are what stopped libcurl.
Error transfer_error(const Transfer& t, CURLcode rc, const char* errbuf) {
  const Request& request = *t.request;
  if (t.cancelled) return Error(ErrorKind::Cancelled, "request cancelled");
  if (t.stalled) {
    return Error(ErrorKind::Stalled,
                 fmt::format("{}no data for {}s", kStalled,
                             std::chrono::duration<double>(request.stall_limit).count()));
  }
  if (t.too_slow) {
    const auto& rule = *request.low_speed;
    return Error(ErrorKind::TooSlow,
                 fmt::format("{}less than {} bytes/s over {}s", kTooSlow, rule.bytes_per_second,
                             std::chrono::duration<double>(rule.window).count()));
  }
  if (t.too_large) {
    return Error(ErrorKind::TooLarge,
                 fmt::format("answer passed its size limit of {} bytes", request.max_body_bytes));
  }
  if (t.aborted_by_caller) return Error("transfer aborted by the receiver");
  if (!t.head_done) {
    long proxy_status = 0;
    if (curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &proxy_status) == CURLE_OK &&
        proxy_status != 0 && !is_success(proxy_status))
      return Error(fmt::format("proxy refused the tunnel: {}", status_text(proxy_status)));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Either the overall limit passed or connecting took longer than the stall limit:
    // whichever of the two lies nearer the time spent (libcurl's clock is not ours).
    const auto timeout = total_timeout(request);
    const auto spent = Clock::now() - t.started;
    const auto off = [spent](std::chrono::milliseconds limit) {
      const auto d = spent - limit;
      return d < Clock::duration::zero() ? -d : d;
    };
    if (timeout && off(*timeout) <= off(request.stall_limit))
      return Error(ErrorKind::TimedOut, kOperationTimedOut);
    return Error(ErrorKind::Stalled,
                 fmt::format("{}no connection for {}s", kStalled,
                             std::chrono::duration<double>(request.stall_limit).count()));
  }
  // Whatever libcurl makes of it ("transfer closed with 2 bytes remaining"), an answer
  // whose head broke off is no answer.
  if (!t.head_done && !t.at_status_line) return Error(kHeadCutOff);
  std::string message =
      errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!message.empty() && message.back() == '\n') message.pop_back();
  return Error(std::move(message));
}

}  // namespace

struct HttpClient::Shared {
  ClientOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex pool_mutex;
  std::vector<CURLM*> idle;

  explicit Shared(ClientOptions o) : options(std::move(o)) {
    global_init();
    share = curl_share_init();
    if (share != nullptr) {
      curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
      curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
      curl_share_setopt(share, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
  }
  ~Shared() {
    for (CURLM* m : idle) curl_multi_cleanup(m);
    if (share != nullptr) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // A multi handle with the live connections of earlier transfers, or a new one.
  CURLM* acquire() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURLM* m = idle.back();
        idle.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m != nullptr) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kConnectionsPerPool);
    return m;
  }
  void release(CURLM* m) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < kMaxIdleConnectionPools) {
        idle.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }
};

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post_json(std::string url, std::string json_text) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_text);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::equals_ascii_ci(k, name)) return v;
  }
  return std::nullopt;
}

bool is_header_safe(std::string_view value) {
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

HttpClient::HttpClient(ClientOptions options)
    : shared_(std::make_shared<Shared>(std::move(options))) {}

const ClientOptions& HttpClient::options() const {
  return shared_->options;
}

Result<Response> HttpClient::send(const Request& request) const {
  if (request.redirects == Redirects::Follow && !request.bearer) return send_once(request);

  // Redirects are followed here, one hop at a time, so that each target can be checked
  // before anything (a password, a token, a hardware id) is sent to it.
  const auto started = Clock::now();
  const auto failed = [&](std::string message) {
    return Error(std::move(message)).context(sending_context(request.url));
  };
  Request hop = request;
  const auto timeout = total_timeout(request);
  for (int hops = 0;; ++hops) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    if (timeout && spent >= *timeout) {
      return Error(ErrorKind::TimedOut, kOperationTimedOut).context(sending_context(request.url));
    }
    if (timeout) hop.timeout = *timeout - spent;
    TRY(Response response, send_once(hop));
    if (!is_redirect(response.status) || response.redirect_url.empty()) return response;
    if (hops >= kMaxRedirects)
      return failed(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
    const auto from = origin_of(hop.url);
    const auto to = origin_of(response.redirect_url);
    if (!from || !to || *from != *to) {
      return failed(fmt::format("refused a redirect from {} to another origin ({})",
                                from.value_or("?"), to.value_or("an invalid address")));
    }
    redirect_request(hop, response.status);
    hop.url = response.redirect_url;
  }
}

Result<Response> HttpClient::send_once(const Request& request) const {
  Slist headers;
  TRY_VOID(build_header_list(request, headers));

  // Declared before the easy handle, so the handle leaves the multi handle and is gone
  // before the multi handle goes back to the pool.
  struct Pool {
    Shared* s;
    CURLM* m;
    ~Pool() {
      if (m != nullptr) s->release(m);
    }
  } pool{shared_.get(), shared_->acquire()};
  if (pool.m == nullptr) return Error("failed to create a transfer handle");
  const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return Error("failed to create a transfer handle");
  CURL* h = easy.get();

  Transfer t;
  t.request = &request;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool follow = request.redirects == Redirects::Follow && !request.bearer;
  t.follow = follow;
  t.easy = h;
  set_connection_options(h, shared_->options, shared_->share, follow, errbuf);
  set_request_options(h, request, headers);
  set_callbacks(h, t);

  t.started = Clock::now();
  t.last_progress = t.window_start = t.started;
  // The first window counts from here, not what the link's other transfers moved before.
  t.window_moved = moved_for_rule(t, 0);
  const CURLcode rc = perform(pool.m, h);
  read_addresses(h, follow, t.response);

  if (rc == CURLE_OK) {
    // libcurl ends a transfer cleanly when the connection closes inside a head: there is
    // then no answer at all, whatever its status line said.
    if (!t.at_status_line || t.response.status == 0) {
      return Error(kHeadCutOff).context(sending_context(request.url));
    }
    return std::move(t.response);
  }
  Error error = transfer_error(t, rc, errbuf).context(sending_context(request.url));
  if (t.head_done && request.allow_partial_body && !t.aborted_by_caller && !t.cancelled) {
    t.response.body_error = std::move(error);
    return std::move(t.response);
  }
  return error;
}

bool is_timeout(const Error& error) {
  return error.kind() == ErrorKind::TimedOut;
}

bool is_stall(const Error& error) {
  return error.kind() == ErrorKind::Stalled;
}

bool is_too_large(const Error& error) {
  return error.kind() == ErrorKind::TooLarge;
}

bool is_too_slow(const Error& error) {
  return error.kind() == ErrorKind::TooSlow;
}

Error context_with_size_limit(Error error, std::string_view what) {
  if (error.kind() != ErrorKind::TooLarge) return std::move(error).context(std::string(what));
  std::string outer = fmt::format("{}: {}", what, error.messages().back());
  return std::move(error).context(std::move(outer));
}

std::optional<std::string> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      out = fmt::format("{}://{}:{}", text::to_lower(scheme), text::to_lower(host), port);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

std::string status_text(long status) {
  static constexpr std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace support::http
