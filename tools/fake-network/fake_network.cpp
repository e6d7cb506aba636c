#include "fake_network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <regex>
#include <thread>

#include <httplib.h>

namespace fake_network {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string regex_escape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Resets the TCP connection of `req` at once: finds its socket by the two ports, makes
// the close abortive (RST) and swaps a fresh unconnected socket in its place, so the
// server's own later writes and close touch nothing of the client's connection.
void reset_connection(const httplib::Request& req) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (port_of(local) != req.local_port || port_of(peer) != req.remote_port) continue;
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    const int dummy = ::socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (dummy >= 0) {
      ::dup2(dummy, fd);
      ::close(dummy);
    }
    return;
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

Fault Fault::with_status(int status, std::string body, std::string content_type) {
  Fault f;
  f.kind = Kind::Status;
  f.status = status;
  f.body = std::move(body);
  f.content_type = std::move(content_type);
  return f;
}
Fault Fault::fail_times(int times, int status, std::string body) {
  Fault f = with_status(status, std::move(body));
  f.kind = Kind::FailTimes;
  f.times = times;
  return f;
}
Fault Fault::hang() {
  Fault f;
  f.kind = Kind::Hang;
  return f;
}
Fault Fault::stall_after_head() {
  Fault f;
  f.kind = Kind::StallAfterHead;
  return f;
}
Fault Fault::trickle(std::chrono::milliseconds interval) {
  Fault f;
  f.kind = Kind::Trickle;
  f.interval = interval;
  return f;
}
Fault Fault::wrong_body(std::string body) {
  Fault f;
  f.kind = Kind::WrongBody;
  f.body = std::move(body);
  return f;
}
Fault Fault::empty_body() {
  Fault f;
  f.kind = Kind::EmptyBody;
  return f;
}
Fault Fault::reset() {
  Fault f;
  f.kind = Kind::Reset;
  return f;
}

Fault Fault::redirect(int status, std::string location) {
  Fault f;
  f.kind = Kind::Redirect;
  f.status = status;
  f.location = std::move(location);
  return f;
}
Fault Fault::endless(std::uint64_t declared_length) {
  Fault f;
  f.kind = Kind::Endless;
  f.declared_length = declared_length;
  return f;
}

std::optional<Fault> Fault::from_json(const Json& j) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return std::nullopt;
  static const std::map<std::string, Kind> kinds = {{"status", Kind::Status},
                                                    {"fail_times", Kind::FailTimes},
                                                    {"hang", Kind::Hang},
                                                    {"stall_after_head", Kind::StallAfterHead},
                                                    {"trickle", Kind::Trickle},
                                                    {"wrong_body", Kind::WrongBody},
                                                    {"empty_body", Kind::EmptyBody},
                                                    {"reset", Kind::Reset},
                                                    {"redirect", Kind::Redirect},
                                                    {"endless", Kind::Endless}};
  const auto it = kinds.find(j["kind"].get<std::string>());
  if (it == kinds.end()) return std::nullopt;
  Fault f;
  f.kind = it->second;
  f.status = j.value("status", 500);
  f.body = j.value("body", std::string());
  f.content_type = j.value("contentType", std::string("application/json"));
  f.times = j.value("times", 0);
  f.interval = std::chrono::milliseconds(j.value("intervalMs", 50));
  f.location = j.value("location", std::string());
  f.declared_length = j.value("declaredLength", std::uint64_t{0});
  return f;
}

struct FakeNetwork::Impl final : Router {
  FakeNetwork& owner;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;  // guards everything below
  mutable std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, Fault> faults;
  std::vector<RecordedRequest> journal;
  std::vector<Account> accounts;
  std::map<std::string, std::string> tokens;  // access token -> login
  std::vector<std::string> hwids;
  std::uint64_t token_counter = 0;
  std::map<std::string, Json> documents;           // content route path -> document
  std::map<std::string, Json> server_statuses;     // "host\nport" -> status document
  std::map<std::string, std::string> file_routes;  // GET path -> file under the data directory

  explicit Impl(FakeNetwork& o) : owner(o) {}

  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    const auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    r.body = req.body;
    std::lock_guard lock(mutex);
    journal.push_back(std::move(r));
  }

  // The fault to apply to this request, counting down fail-then-succeed faults.
  std::optional<Fault> take_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = faults.find(path);
    if (it == faults.end()) return std::nullopt;
    Fault& f = it->second;
    if (f.kind == Fault::Kind::FailTimes) {
      if (f.times <= 0) return std::nullopt;
      --f.times;
      return Fault::with_status(f.status, f.body, f.content_type);
    }
    return f;
  }

  void dispatch(const httplib::Request& req, httplib::Response& res, const Handler& handler) {
    record(req);
    const auto fault = take_fault(req.path);
    if (!fault) {
      handler(req, res);
      return;
    }
    switch (fault->kind) {
      case Fault::Kind::Status:
      case Fault::Kind::FailTimes:
        res.status = fault->status;
        res.set_content(fault->body, fault->content_type.c_str());
        return;
      case Fault::Kind::Hang:
        owner.wait_for_stop(std::chrono::hours(1));
        res.status = 503;
        return;
      case Fault::Kind::Reset:
        reset_connection(req);
        res.status = 500;
        return;
      case Fault::Kind::Redirect:
        res.status = fault->status;
        res.set_header("Location", fault->location);
        res.set_content("moved", "text/plain");
        return;
      default:
        break;
    }
    handler(req, res);
    const std::string content_type = res.get_header_value("Content-Type");
    switch (fault->kind) {
      case Fault::Kind::WrongBody:
        res.set_content(fault->body, content_type.c_str());
        return;
      case Fault::Kind::EmptyBody:
        res.set_content("", content_type.c_str());
        return;
      case Fault::Kind::StallAfterHead: {
        const std::size_t length = res.body.empty() ? 1 : res.body.size();
        res.body.clear();
        res.set_content_provider(length, content_type.c_str(),
                                 [this](std::size_t, std::size_t, httplib::DataSink&) {
                                   owner.wait_for_stop(std::chrono::hours(1));
                                   return false;
                                 });
        return;
      }
      case Fault::Kind::Trickle: {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        const auto interval = fault->interval;
        res.set_content_provider(
            body->size(), content_type.c_str(),
            [this, body, interval](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (owner.wait_for_stop(interval)) return false;
              return sink.write(body->data() + offset, 1);
            });
        return;
      }
      case Fault::Kind::Endless: {
        auto piece = std::make_shared<std::string>();
        const std::string unit = fault->body.empty() ? std::string("x") : fault->body;
        while (piece->size() < 64 * 1024) *piece += unit;
        res.body.clear();
        const auto writer = [this, piece](std::size_t, httplib::DataSink& sink) {
          if (owner.wait_for_stop(std::chrono::milliseconds(0))) return false;
          return sink.write(piece->data(), piece->size());
        };
        if (fault->declared_length > 0) {
          res.set_content_provider(
              static_cast<std::size_t>(fault->declared_length), content_type.c_str(),
              [writer, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                (void)offset;
                (void)length;
                return writer(0, sink);
              });
        } else {
          res.set_chunked_content_provider(content_type.c_str(), writer);
        }
        return;
      }
      default:
        return;
    }
  }

  void add(const std::string& method, const std::string& pattern, Handler handler) {
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& req,
                                                        httplib::Response& res) {
      dispatch(req, res, handler);
    };
    if (method == "GET") {
      server->Get(pattern, wrapped);
    } else {
      server->Post(pattern, wrapped);
    }
  }

  void get(const std::string& path, Handler handler) override {
    add("GET", regex_escape(path), std::move(handler));
  }
  void post(const std::string& path, Handler handler) override {
    add("POST", regex_escape(path), std::move(handler));
  }
  void get_prefix(const std::string& prefix, Handler handler) override {
    add("GET", regex_escape(prefix) + ".*", std::move(handler));
  }

  // Routes of the standalone binary's driver (browser and end-to-end tests).
  void add_control_routes() {
    server->Post("/__control/fault", [this](const httplib::Request& req, httplib::Response& res) {
      const Json j = Json::parse(req.body, nullptr, false);
      const auto fault = Fault::from_json(j);
      if (!fault || !j.contains("path") || !j["path"].is_string()) {
        res.status = 400;
        return;
      }
      owner.set_fault(j["path"].get<std::string>(), *fault);
      res.status = 204;
    });
    // {"path": "/api/v1/news", "body": <document>}
    server->Post("/__control/document", [this](const httplib::Request& req,
                                               httplib::Response& res) {
      const Json j = Json::parse(req.body, nullptr, false);
      if (!j.is_object() || !j.contains("path") || !j["path"].is_string() || !j.contains("body")) {
        res.status = 400;
        return;
      }
      owner.set_document(j["path"].get<std::string>(), j["body"]);
      res.status = 204;
    });
    // {"host": "...", "port": "...", "body": <status document>}
    server->Post("/__control/server-status", [this](const httplib::Request& req,
                                                    httplib::Response& res) {
      const Json j = Json::parse(req.body, nullptr, false);
      const bool ok = j.is_object() && j.contains("host") && j["host"].is_string() &&
                      j.contains("port") && j["port"].is_string() && j.contains("body");
      if (!ok) {
        res.status = 400;
        return;
      }
      owner.set_server_status(j["host"].get<std::string>(), j["port"].get<std::string>(),
                              j["body"]);
      res.status = 204;
    });
    // Loads <data directory>/network.json (see FakeNetwork::load_data_set).
    server->Post("/__control/load", [this](const httplib::Request&, httplib::Response& res) {
      std::string error;
      if (owner.options().data_dir.empty()) {
        error = "the server has no data directory";
      } else if (owner.load_data_set(owner.options().data_dir / "network.json", &error)) {
        res.status = 204;
        return;
      }
      res.status = 400;
      res.set_content(error, "text/plain");
    });
    server->Post("/__control/reset", [this](const httplib::Request&, httplib::Response& res) {
      owner.clear_faults();
      owner.clear_journal();
      res.status = 204;
    });
    server->Get("/__control/journal", [this](const httplib::Request&, httplib::Response& res) {
      Json out = Json::array();
      for (const auto& r : owner.journal()) {
        Json headers = Json::object();
        for (const auto& [k, v] : r.headers) headers[k] = v;
        out.push_back({{"method", r.method},
                       {"path", r.path},
                       {"query", r.query},
                       {"headers", headers},
                       {"body", r.body}});
      }
      res.set_content(out.dump(), "application/json");
    });
  }
};

FakeNetwork::FakeNetwork(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(*this)) {}

FakeNetwork::~FakeNetwork() {
  stop();
}

bool FakeNetwork::start() {
  // A reset connection must not kill the process when the server writes to it.
  ::signal(SIGPIPE, SIG_IGN);
  if (options_.tls_cert && options_.tls_key) {
    impl_->server =
        std::make_unique<httplib::SSLServer>(options_.tls_cert->c_str(), options_.tls_key->c_str());
    impl_->tls = true;
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  auto& svr = *impl_->server;
  if (!svr.is_valid()) return false;
  // Hanging routes each hold a worker, and so does every kept-alive connection while it
  // waits for its next request: leave room for a client's 32 transfers and its idle
  // connections besides.
  svr.new_task_queue = [] { return new httplib::ThreadPool(64); };
  svr.set_keep_alive_timeout(1);
  // A head and a body written apart must not wait for the client's delayed ACK.
  svr.set_tcp_nodelay(true);

  seed_default_accounts(*this);
  seed_default_content(*this);
  add_account_routes(*impl_, *this);
  add_file_routes(*impl_, *this);
  add_manifest_routes(*impl_, *this);
  add_content_routes(*impl_, *this);
  impl_->add_control_routes();
  // Anything else: journaled, a file route of a loaded data set, or 404.
  auto not_found = [this](const httplib::Request& req, httplib::Response& res) {
    impl_->dispatch(req, res, [this](const httplib::Request& q, httplib::Response& r) {
      if (q.method == "GET") {
        if (const auto file = file_route(q.path)) return serve_data_file(*this, *file, r);
      }
      r.status = 404;
      r.set_content(R"({"detail":"Not Found"})", "application/json");
    });
  };
  svr.Get(".*", not_found);
  svr.Post(".*", not_found);

  if (options_.port == 0) {
    impl_->port = svr.bind_to_any_port(options_.host);
    if (impl_->port <= 0) return false;
  } else {
    if (!svr.bind_to_port(options_.host, options_.port)) return false;
    impl_->port = options_.port;
  }
  impl_->thread = std::thread([&svr] { svr.listen_after_bind(); });
  // stop() only takes effect once the accept loop runs.
  for (int i = 0; i < 2000 && !svr.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FakeNetwork::stop() {
  if (!impl_->server) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

bool FakeNetwork::wait_for_stop(std::chrono::milliseconds d) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->stop_cv.wait_for(lock, d, [this] { return impl_->stopping; });
}

int FakeNetwork::port() const {
  return impl_->port;
}

std::string FakeNetwork::base_url() const {
  const bool ipv6 = options_.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + options_.host + "]" : options_.host;
  return (impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

std::string FakeNetwork::url(std::string_view path) const {
  return base_url() + std::string(path);
}

void FakeNetwork::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults[path] = std::move(fault);
}
void FakeNetwork::clear_fault(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.erase(path);
}
void FakeNetwork::clear_faults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
}

std::vector<RecordedRequest> FakeNetwork::journal() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->journal;
}
std::vector<RecordedRequest> FakeNetwork::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : journal()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}
void FakeNetwork::clear_journal() {
  std::lock_guard lock(impl_->mutex);
  impl_->journal.clear();
}

void FakeNetwork::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->accounts, [&](const Account& a) { return a.login == account.login; });
  impl_->accounts.push_back(std::move(account));
}

std::optional<Account> FakeNetwork::find_account(std::string_view login_or_email) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& a : impl_->accounts) {
    if (a.login == login_or_email || a.email == login_or_email) return a;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> FakeNetwork::issue_tokens(const std::string& login) {
  std::lock_guard lock(impl_->mutex);
  const auto n = ++impl_->token_counter;
  const auto salt = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string access = "at-" + std::to_string(n) + "-" + salt;
  std::string refresh = "rt-" + std::to_string(n) + "-" + salt;
  impl_->tokens[access] = login;
  return {access, refresh};
}

std::optional<std::string> FakeNetwork::login_for_token(std::string_view access_token) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->tokens.find(std::string(access_token));
  if (it == impl_->tokens.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeNetwork::submitted_hwids() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->hwids;
}

void FakeNetwork::record_hwid(std::string hwid) {
  std::lock_guard lock(impl_->mutex);
  impl_->hwids.push_back(std::move(hwid));
}

void FakeNetwork::set_document(const std::string& path, Json document) {
  std::lock_guard lock(impl_->mutex);
  impl_->documents[path] = std::move(document);
}

std::optional<Json> FakeNetwork::document(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->documents.find(path);
  if (it == impl_->documents.end()) return std::nullopt;
  return it->second;
}

void FakeNetwork::set_file_route(const std::string& path, std::string relative_file) {
  std::lock_guard lock(impl_->mutex);
  impl_->file_routes[path] = std::move(relative_file);
}

std::optional<std::string> FakeNetwork::file_route(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->file_routes.find(path);
  if (it == impl_->file_routes.end()) return std::nullopt;
  return it->second;
}

void FakeNetwork::set_server_status(const std::string& host, const std::string& port,
                                    Json document) {
  std::lock_guard lock(impl_->mutex);
  impl_->server_statuses[host + "\n" + port] = std::move(document);
}

std::optional<Json> FakeNetwork::server_status(const std::string& host,
                                               const std::string& port) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->server_statuses.find(host + "\n" + port);
  if (it == impl_->server_statuses.end()) return std::nullopt;
  return it->second;
}

}  // namespace fake_network
