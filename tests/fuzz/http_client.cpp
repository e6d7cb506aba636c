// The HTTP client's reading of answers. A loopback server in this process answers with the
// input's bytes, to a client that has just served an ordinary request, so every answer
// lands after another one. Whatever the answers:
//  - a request that carries a credential (a bearer token and a password in its body)
//    never reaches another origin, however the answer redirects;
//  - no body passes its cap, collected or streamed;
//  - the head callback runs at most once per request.
// The sanitizers of the fuzz build catch any memory the client's library misuses.
//
// Input: answer to the credential request ==== answer to a streamed GET ==== answer to a
// collected GET. In an answer "{self}" stands for this server's origin and "{other}" for
// another server's, so a seed can redirect to either.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "../helpers/raw_http_server.hpp"
#include "fuzz_support.hpp"
#include "support/http.hpp"

namespace {

namespace http = support::http;
using test_helpers::RawHttpServer;
using namespace std::chrono_literals;

constexpr std::string_view kToken = "fuzz-bearer-token";
constexpr std::string_view kPassword = "fuzz-password";
constexpr std::uint64_t kCap = 64;

// The answers of the input being run, read by the server's threads.
struct Script {
  std::mutex mutex;
  std::string answers[3];
};

Script& script() {
  static Script s;
  return s;
}

std::string replaced(std::string text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Whatever reaches the other origin while a credential request runs, or carries a
// credential at all, is a leak.
std::atomic<bool> credential_in_flight{false};
std::atomic<bool> leaked{false};

RawHttpServer& other_server() {
  static RawHttpServer server([](const std::string& head, const std::string& body) {
    if (credential_in_flight.load() || head.find(kToken) != std::string::npos ||
        body.find(kPassword) != std::string::npos) {
      leaked = true;
    }
    return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nno", true};
  });
  return server;
}

RawHttpServer& self_server() {
  static RawHttpServer server([](const std::string& head, const std::string&) {
    // "GET /b/x HTTP/1.1": the first letter of the path picks the answer.
    const auto slash = head.find(' ');
    const char which = slash != std::string::npos && slash + 2 < head.size() ? head[slash + 2] : 0;
    if (which < 'a' || which > 'c') {
      return RawHttpServer::Answer{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false};
    }
    std::lock_guard lock(script().mutex);
    return RawHttpServer::Answer{script().answers[which - 'a'], true};
  });
  return server;
}

// Short limits: the server closes every scripted answer, so only a redirect chain takes
// a few round trips.
void bound(http::Request& request) {
  request.timeout = 2s;
  request.stall_limit = 1s;
  request.max_body_bytes = kCap;
}

void check_heads(int heads, const char* which) {
  fuzz::check(heads <= 1, std::string("the head callback ran more than once: ") + which);
}

// The three scripted requests between two ordinary ones, on a client of their own.
void ask(const RawHttpServer& self) {
  const http::HttpClient client({.user_agent = "fuzz"});
  // An ordinary answer first, so the scripted ones come to a client that has served one.
  (void)client.send(http::Request::get(self.url("/ok")));

  int heads = 0;
  const auto count_heads = [&heads](long, const http::Headers&) {
    ++heads;
    return true;
  };

  auto credential = http::Request::post_json(
      self.url("/a"), std::string(R"({"password":")") + std::string(kPassword) + "\"}");
  credential.bearer = std::string(kToken);
  credential.redirects = http::Redirects::SameOrigin;
  credential.allow_partial_body = true;
  credential.on_head = count_heads;
  bound(credential);
  credential_in_flight = true;
  const auto answered = client.send(credential);
  credential_in_flight = false;
  fuzz::check(!leaked.load(), "a credential request reached another origin");
  check_heads(heads, "credential request");
  if (answered.ok()) fuzz::check(answered->body.size() <= kCap, "credential answer past its cap");

  heads = 0;
  std::uint64_t streamed = 0;
  auto stream = http::Request::get(self.url("/b"));
  stream.on_head = count_heads;
  stream.on_body = [&streamed](std::string_view piece) {
    streamed += piece.size();
    return true;
  };
  bound(stream);
  const auto got = client.send(stream);
  check_heads(heads, "streamed request");
  fuzz::check(streamed <= kCap, "streamed body past its cap");
  if (got.ok()) fuzz::check(got->body.size() <= kCap, "streamed request collected past its cap");

  heads = 0;
  auto collect = http::Request::get(self.url("/c"));
  collect.on_head = count_heads;
  collect.allow_partial_body = true;
  bound(collect);
  const auto collected = client.send(collect);
  check_heads(heads, "collected request");
  if (collected.ok()) fuzz::check(collected->body.size() <= kCap, "collected body past its cap");

  // Another ordinary answer after the scripted ones.
  (void)client.send(http::Request::get(self.url("/ok")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RawHttpServer& self = self_server();
  RawHttpServer& other = other_server();
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size), 3);
  {
    std::lock_guard lock(script().mutex);
    for (int i = 0; i < 3; ++i) {
      script().answers[i] = replaced(replaced(std::string(parts[i]), "{self}", self.origin()),
                                     "{other}", other.origin());
    }
  }
  ask(self);
  // The client has closed its connections; the servers' threads let go of theirs before
  // the next input (and a leak check) starts.
  self.wait_idle(2s);
  other.wait_idle(2s);
  return 0;
}
