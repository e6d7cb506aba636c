#pragma once
// A fake of everything the launcher talks to over HTTP: the network's API, the GML
// backend and a file server, on one 127.0.0.1 port. C++ tests start it in-process
// (port 0, then ask for the port); browser and end-to-end tests run the fake-network
// binary and drive it through its /__control routes.
//
// Adding routes: write `void add_<area>_routes(Router&, FakeNetwork&)` in its own
// <area>_routes.cpp and call it from FakeNetwork::start(). Every route registered
// through the Router is journaled and obeys the faults set for its path.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace fake_network {

using Json = nlohmann::json;

// One request the server saw.
struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, ASCII case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

// How a route misbehaves. Set per path with FakeNetwork::set_fault.
struct Fault {
  enum class Kind {
    Status,          // answer `status` with `body` instead of the route's answer
    FailTimes,       // the first `times` requests answer `status` with `body`, then normal
    Hang,            // never answer (until the server stops)
    StallAfterHead,  // send the route's head, then no body byte (until the server stops)
    Trickle,         // send the route's answer one byte per `interval`
    WrongBody,       // the route's status and headers with `body` as the body
    EmptyBody,       // the route's status and headers with an empty body
    Reset,           // reset the connection without answering
    Redirect,        // answer `status` with "Location: `location`"
    Endless,         // the route's status and headers, then `body` (or "x") over and over
                     // until the client goes; with `declared_length`, that Content-Length
  };
  Kind kind = Kind::Status;
  int status = 500;
  std::string body;
  std::string content_type = "application/json";
  int times = 0;
  std::chrono::milliseconds interval{50};
  std::string location;
  std::uint64_t declared_length = 0;  // 0: chunked

  static Fault with_status(int status, std::string body = "",
                           std::string content_type = "application/json");
  static Fault fail_times(int times, int status = 503, std::string body = "");
  static Fault hang();
  static Fault stall_after_head();
  static Fault trickle(std::chrono::milliseconds interval);
  static Fault wrong_body(std::string body);
  static Fault empty_body();
  static Fault reset();
  static Fault redirect(int status, std::string location);
  static Fault endless(std::uint64_t declared_length = 0);

  // The JSON form the /__control/fault route takes: {"path": ..., "kind": "status",
  // "status": 500, "body": "...", "contentType": "...", "times": 2, "intervalMs": 50}.
  static std::optional<Fault> from_json(const Json& j);
};

// An account of the fake API.
struct Account {
  std::string login;  // the nickname
  std::string email;
  std::string password;
  std::optional<std::string> totp_code;  // a second factor is asked for when set
  Json profile;                          // the current-user object, without secrets
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;                                     // 0: any free port
  std::filesystem::path data_dir{};                 // served under /files/ when set
  std::optional<std::filesystem::path> tls_cert{};  // PEM; with tls_key: HTTPS
  std::optional<std::filesystem::path> tls_key{};
};

class FakeNetwork;

// Registers routes so that they are journaled and obey faults.
class Router {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  virtual ~Router() = default;
  // `path` is matched exactly; `prefix` routes match every path below it.
  virtual void get(const std::string& path, Handler handler) = 0;
  virtual void post(const std::string& path, Handler handler) = 0;
  virtual void get_prefix(const std::string& prefix, Handler handler) = 0;
};

class FakeNetwork {
 public:
  // Paths of the routes (the launcher's default endpoint paths).
  static constexpr const char* kLoginPath = "/api/v1/launcher/auth/login";
  static constexpr const char* kRegisterPath = "/auth/register";
  static constexpr const char* kMePath = "/api/v1/launcher/auth/me";
  static constexpr const char* kHwidPath = "/api/v1/launcher/hwid";
  static constexpr const char* kGmlSigninPath = "/api/v1/integrations/auth/signin";
  static constexpr const char* kNewsPath = "/api/v1/news";
  static constexpr const char* kAssembliesPath = "/launcher/assemblies-manifest";
  static constexpr const char* kServerStatusPath = "/api/v1/minecraft/status";
  static constexpr const char* kOptionalModsPath = "/api/v1/launcher/optional-mods";

  explicit FakeNetwork(Options options = {});
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  // Binds and starts serving; false when the port cannot be bound or TLS set-up fails.
  bool start();
  // Stops serving; hanging and stalled answers end at once. Idempotent.
  void stop();

  int port() const;
  // "http://127.0.0.1:PORT" (https with TLS).
  std::string base_url() const;
  std::string url(std::string_view path) const;

  void set_fault(const std::string& path, Fault fault);
  void clear_fault(const std::string& path);
  void clear_faults();

  std::vector<RecordedRequest> journal() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_journal();

  // --- account data (account_routes.cpp) ---
  void add_account(Account account);
  std::optional<Account> find_account(std::string_view login_or_email) const;
  // Issues a token pair for the account; the access token maps back to it.
  std::pair<std::string, std::string> issue_tokens(const std::string& login);
  std::optional<std::string> login_for_token(std::string_view access_token) const;
  // The hardware ids submitted with each access token's account, in order.
  std::vector<std::string> submitted_hwids() const;
  void record_hwid(std::string hwid);

  // --- content data (content_routes.cpp) ---
  // The JSON document a content route (news, assemblies manifest, optional mods)
  // answers with status 200; a path without one answers 404.
  void set_document(const std::string& path, Json document);
  std::optional<Json> document(const std::string& path) const;
  // The status document of one server, keyed by the "host" and "port" query values as
  // received (decoded); a server without one answers 404.
  void set_server_status(const std::string& host, const std::string& port, Json document);
  std::optional<Json> server_status(const std::string& host, const std::string& port) const;

  // --- data sets (data_set.cpp) ---
  // Loads a data set written for this server (tools/demo-data): a JSON file with
  // "accounts", "documents" (route path -> document), "serverStatuses" ([{host, port,
  // body}]) and "routes" (GET path -> file under the data directory). Accounts are added,
  // documents, statuses and routes replace those of the same key. False, with the reason
  // in `error`, when the file cannot be read or is not of that shape; nothing is loaded
  // then.
  bool load_data_set(const std::filesystem::path& file, std::string* error = nullptr);
  // The data-directory file served for a GET of `path` outside /files/, if one is set.
  void set_file_route(const std::string& path, std::string relative_file);
  std::optional<std::string> file_route(const std::string& path) const;

  const Options& options() const { return options_; }
  // Waits up to `d`, returning early (true) when the server is stopping.
  bool wait_for_stop(std::chrono::milliseconds d) const;

 private:
  struct Impl;
  Options options_;
  std::unique_ptr<Impl> impl_;
};

// Route sets.
void add_account_routes(Router& router, FakeNetwork& net);
void add_file_routes(Router& router, FakeNetwork& net);
void add_manifest_routes(Router& router, FakeNetwork& net);
void add_content_routes(Router& router, FakeNetwork& net);

// Answers `relative` under the data directory with a content type from its extension,
// or 404 when there is no such file or the path leaves the directory.
void serve_data_file(const FakeNetwork& net, std::string_view relative, httplib::Response& res);

// The news, servers (with their statuses) and optional mods a fresh server has.
void seed_default_content(FakeNetwork& net);

// The accounts a fresh server knows: "player" (no second factor) and "guardian" (second
// factor "123456"); passwords kDefaultPassword.
inline constexpr const char* kDefaultPassword = "correct horse battery staple";
inline constexpr const char* kDefaultTotp = "123456";
void seed_default_accounts(FakeNetwork& net);

}  // namespace fake_network
