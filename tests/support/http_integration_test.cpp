// The HTTP client against the fake network on 127.0.0.1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/ssl.h>

#include "fake_network.hpp"
#include "helpers/forward_proxy.hpp"
#include "helpers/raw_http_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "helpers/tls_cert.hpp"
#include "manifest_fixture.hpp"
#include "support/http.hpp"

// Passed to posix_spawn below, so the spawned server inherits this process's environment.
extern char** environ;

namespace http = support::http;
using fake_network::FakeNetwork;
using fake_network::Fault;
using namespace std::chrono_literals;

namespace {

// Sent as the User-Agent of every request; the first test checks that the server receives it
// verbatim.
constexpr const char* kUserAgent = "Tarnvel Launcher Next/0.4.0";

// The request, telling `seen` whether its head callback ran.
http::Request watching_head(http::Request req, bool& seen) {
  // The callback captures seen by reference, so the flag must outlive the send. Returning true
  // lets the transfer go on, whereas a false return fails the request (see the streaming test).
  req.on_head = [&seen](long, const http::Headers&) {
    seen = true;
    return true;
  };
  return req;
}

// Each test gets a fresh data directory holding two files, a fake network serving it, and one
// client with the fixed user agent.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = test_helpers::make_temp_dir("tarnvel-files");
    std::ofstream(data_ / "hello.txt") << "hello, world";
    // The size is 3 MiB plus 17 bytes, large enough that the streaming test sees more than one
    // body piece, and not a round size.
    big_.resize(3 * 1024 * 1024 + 17);
    // The operator order is 'a' + ((i * 7) % 26), a 26-byte cycle: i = 0 gives 'a', i = 1 gives
    // 'h', and i = 4 gives 28 % 26 = 2, so 'c'.
    for (std::size_t i = 0; i < big_.size(); ++i) big_[i] = static_cast<char>('a' + i * 7 % 26);
    std::ofstream(data_ / "big.bin", std::ios::binary) << big_;
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = data_});
    // A failed ASSERT in SetUp skips the test body, but TearDown still runs.
    ASSERT_TRUE(net_->start());
  }
  void TearDown() override {
    // The server is stopped first, and only then is the directory it serves removed.
    net_->stop();
    std::filesystem::remove_all(data_);
  }

  http::Request get(const std::string& path) const { return http::Request::get(net_->url(path)); }

  std::filesystem::path data_;
  std::string big_;
  std::unique_ptr<FakeNetwork> net_;
  // Built once per fixture; the threaded test copies it into each thread.
  http::HttpClient client_{{.user_agent = kUserAgent}};
};

TEST_F(HttpClientTest, SendsUserAgentJsonBodyBearerAndCustomHeaders) {
  auto req = http::Request::post_json(net_->url(FakeNetwork::kHwidPath), R"({"hwid":"X"})");
  req.bearer = "token-1";
  req.header("X-HWID", "ABC");
  req.header("Accept", "application/json");
  auto res = client_.send(req);
  ASSERT_TRUE(res.ok()) << res.error().chain();
  EXPECT_EQ(res->status, 401);  // the fake does not know the token
  EXPECT_EQ(res->header("content-type"), "application/json");

  // requests_to reads the server's record of what arrived, so the headers are compared as they
  // were received, not as the client built them.
  const auto seen = net_->requests_to(FakeNetwork::kHwidPath);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("User-Agent"), kUserAgent);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(seen[0].header("X-HWID"), "ABC");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[0].body, R"({"hwid":"X"})");
}

TEST_F(HttpClientTest, AnswersFaultStatusesAndBodiesAndRecoversAfterFailTimes) {
  const std::string path = "/files/hello.txt";
  // Each set_fault on the path replaces the previous one: the 418 body does not persist into the
  // next case.
  net_->set_fault(path, Fault::with_status(418, R"({"detail":"teapot"})"));
  auto r = client_.send(get(path));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->body, R"({"detail":"teapot"})");

  net_->set_fault(path, Fault::wrong_body("not what you wanted"));
  r = client_.send(get(path));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "not what you wanted");

  net_->set_fault(path, Fault::empty_body());
  r = client_.send(get(path));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");

  // The first two requests get 503, and the third gets the real file.
  net_->set_fault(path, Fault::fail_times(2, 503));
  EXPECT_EQ(client_.send(get(path))->status, 503);
  EXPECT_EQ(client_.send(get(path))->status, 503);
  r = client_.send(get(path));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello, world");
  // One request each for the three single faults plus three here makes six, so each send reached
  // the server exactly once, with no retry by the client.
  EXPECT_EQ(net_->requests_to(path).size(), 6u);
}

TEST_F(HttpClientTest, TimeOutStallResetAndCancellationFailTheRequest) {
  const std::string path = "/files/hello.txt";

  net_->set_fault(path, Fault::hang());
  auto req = get(path);
  // hang never answers, so the overall time-out is what ends the request, and it is the last
  // message of the error.
  req.timeout = 300ms;
  auto r = client_.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().messages().back(), "operation timed out");

  net_->set_fault(path, Fault::stall_after_head());
  req = get(path);
  // stall_after_head sends a head and then nothing more; the stall limit bounds that silence.
  req.stall_limit = 300ms;
  r = client_.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().chain().find("stalled"), std::string::npos) << r.error().chain();

  // The same stall, with the head kept: the caller sees the status and the body error.
  req.allow_partial_body = true;
  // With allow_partial_body the stall no longer fails the send: the result carries the 200 status,
  // and the body failure is kept in body_error.
  r = client_.send(req);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->status, 200);
  ASSERT_TRUE(r->body_error.has_value());

  net_->set_fault(path, Fault::reset());
  r = client_.send(get(path));
  ASSERT_FALSE(r.ok());

  net_->set_fault(path, Fault::hang());
  // canceller is declared after stop, so it is destroyed, and joined, before the stop source it
  // captures by reference.
  std::stop_source stop;
  req = get(path);
  req.stop = stop.get_token();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // The request sets no time-out of its own, so the request_stop after 200 ms is what ends the
  // hang.
  r = client_.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().messages().back(), "request cancelled");
}

TEST_F(HttpClientTest, SilenceBeforeTheHeadIsAStallLikeSilenceAfterIt) {
  // A server that takes the request and never answers is held to the stall limit, not to
  // the (here far longer) overall time-out, with or without one.
  const std::string path = "/files/hello.txt";
  // Four combinations: two faults, each with a 60 s time-out and with none. Every one must end at
  // the 300 ms stall limit.
  for (const Fault& fault : {Fault::hang(), Fault::stall_after_head()}) {
    for (const std::optional<std::chrono::milliseconds> timeout :
         {std::optional<std::chrono::milliseconds>(60s),
          std::optional<std::chrono::milliseconds>()}) {
      net_->set_fault(path, fault);
      auto req = get(path);
      req.stall_limit = 300ms;
      req.timeout = timeout;
      auto r = client_.send(req);
      ASSERT_FALSE(r.ok());
      // is_stall tells a stall apart from a time-out, so this fails if the 60 s time-out were what
      // ended the request.
      EXPECT_TRUE(http::is_stall(r.error())) << r.error().chain();
    }
  }
}

TEST_F(HttpClientTest, ASteadyTransferPassesTheLowSpeedRuleAndATrickleEndsByIt) {
  // 1 byte a millisecond (about 1,000 bytes/s) against a rule of 100 bytes/s over 400 ms,
  // without an overall time-out: the whole body arrives however long it takes. One byte
  // every 50 ms (20 bytes/s) passes the stall limit but not the rule.
  http::Request::LowSpeed rule{.bytes_per_second = 100, .window = 400ms};
  std::ofstream(data_ / "steady.txt") << std::string(1500, 's');
  net_->set_fault("/files/steady.txt", Fault::trickle(1ms));
  auto req = get("/files/steady.txt");
  // The time-out is cleared, so only the low-speed rule or the stall limit can end the transfer.
  req.timeout.reset();
  req.low_speed = rule;
  req.stall_limit = 2s;
  auto r = client_.send(req);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->body, std::string(1500, 's'));

  std::ofstream(data_ / "slow.txt") << std::string(200, 's');
  net_->set_fault("/files/slow.txt", Fault::trickle(50ms));
  // The same request is reused, keeping its rule, stall limit and absent time-out; only the URL
  // changes.
  req.url = net_->url("/files/slow.txt");
  r = client_.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(http::is_too_slow(r.error())) << r.error().chain();
  // The 400 ms window is printed in seconds as 0.4s.
  EXPECT_EQ(r.error().messages().back(), "transfer too slow: less than 100 bytes/s over 0.4s");
}

// One client, a raw server, and answers a real server library would not send.
class HttpClientRawTest : public ::testing::Test {
 protected:
  http::HttpClient client_{{.user_agent = kUserAgent}};
};

TEST_F(HttpClientRawTest, AFoldedHeaderLineInALaterAnswerIsHarmless) {
  // libcurl 7.88 appends a folded header line to the previous answer's last header when it
  // reuses a handle; that block is already freed. Every request after the first must be
  // safe from it, whatever the order of answers.
  test_helpers::RawHttpServer server([](const std::string& head, const std::string&) {
    // The folded answer's first header line begins with a space, a continuation of a line that
    // does not exist.
    if (head.starts_with("GET /folded ")) {
      return test_helpers::RawHttpServer::Answer{
          "HTTP/1.1 200 OK\r\n Content-Length: 5\r\n\r\nhello", true};
    }
    return test_helpers::RawHttpServer::Answer{
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Last: header\r\n\r\nok", false};
  });
  // Three rounds alternate an ordinary answer and a folded one on the same client. The request
  // after the loop checks that the client still works.
  for (int round = 0; round < 3; ++round) {
    auto ok = client_.send(http::Request::get(server.url("/ok")));
    ASSERT_TRUE(ok.ok()) << ok.error().chain();
    EXPECT_EQ(ok->body, "ok");
    auto folded = client_.send(http::Request::get(server.url("/folded")));
    // A head that starts with a continuation line is refused, cleanly.
    EXPECT_FALSE(folded.ok());
  }
  auto after = client_.send(http::Request::get(server.url("/ok")));
  ASSERT_TRUE(after.ok()) << after.error().chain();
  EXPECT_EQ(after->body, "ok");
}

// Every case is run twice, with the client following redirects itself and hop by hop. Each time
// the body is both streamed and collected, and all four runs must agree on one final answer.
TEST_F(HttpClientRawTest, TheHeadCallbackSeesTheFinalAnswerOnceWhateverLeadsToIt) {
  // libcurl follows any 3xx with a Location, not only the usual five, and no empty one:
  // an empty Location is passed over for the next.
  test_helpers::RawHttpServer server([](const std::string& head, const std::string&) {
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    if (head.starts_with("GET /odd ")) {
      // 316 is not one of the usual redirect codes. Following mode still leads on to /end, while
      // hop-by-hop mode returns the 316 with its own body (see only_libcurl_leads_on).
      answer = "HTTP/1.1 316 Odd\r\nLocation: /end\r\nContent-Length: 3\r\n\r\nabc";
    } else if (head.starts_with("GET /second ")) {
      // The first Location is empty and is passed over, so the second one, /end, is used.
      answer = "HTTP/1.1 302 Found\r\nLocation:\r\nLocation: /end\r\nContent-Length: 0\r\n\r\n";
    } else if (head.starts_with("GET /empty ")) {
      // A Location of one space is empty once trimmed, so there is no redirect: the 302 and its
      // body "no" are the answer.
      answer = "HTTP/1.1 302 Found\r\nLocation: \r\nContent-Length: 2\r\n\r\nno";
    } else if (head.starts_with("GET /interim ")) {
      // An interim 103 head comes first; the head callback must see only the final 200, not the
      // 103.
      answer = "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n" + answer;
    } else if (head.starts_with("GET /no-break ")) {
      // Blank to a Unicode eye, an address to libcurl, which trims ASCII white space only.
      answer = "HTTP/1.1 302 Found\r\nLocation: \xC2\xA0\r\nContent-Length: 3\r\n\r\nabc";
    } else if (head.starts_with("GET /blank ")) {
      // Tab, vertical tab and form feed are all ASCII white space, so this Location trims to empty
      // as well and the 302 is the answer.
      answer = "HTTP/1.1 302 Found\r\nLocation: \t \v\f \r\nContent-Length: 2\r\n\r\nno";
    }
    return test_helpers::RawHttpServer::Answer{answer, false};
  });
  struct Case {
    const char* path;
    long status;
    std::string body;
    bool only_libcurl_leads_on = false;  // hop by hop, the head itself is the answer
  };
  const Case cases[] = {{"/odd", 200, "ok", true}, {"/second", 200, "ok"},   {"/empty", 302, "no"},
                        {"/interim", 200, "ok"},   {"/no-break", 200, "ok"}, {"/blank", 302, "no"}};
  for (const auto redirects : {http::Redirects::Follow, http::Redirects::SameOrigin}) {
    // Each case is taken by copy, so changing its status and body for hop-by-hop mode leaves the
    // table intact for the next mode.
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.path) +
                   (redirects == http::Redirects::Follow ? " followed by libcurl" : " hop by hop"));
      if (c.only_libcurl_leads_on && redirects != http::Redirects::Follow) {
        c.status = 316;
        c.body = "abc";
      }
      // Streamed: one head and the body of the answer it ends with.
      std::vector<long> heads;
      std::string body;
      auto req = http::Request::get(server.url(c.path));
      req.redirects = redirects;
      req.on_head = [&heads](long status, const http::Headers&) {
        heads.push_back(status);
        return true;
      };
      req.on_body = [&body](std::string_view piece) {
        body.append(piece);
        return true;
      };
      auto r = client_.send(req);
      ASSERT_TRUE(r.ok()) << r.error().chain();
      // Exactly one head per request: the final answer's, never a redirect's or an interim one's.
      EXPECT_EQ(heads, std::vector<long>{c.status});
      EXPECT_EQ(body, c.body);
      EXPECT_EQ(r->status, c.status);
      // Collected: the same answer, status and body together.
      auto whole = http::Request::get(server.url(c.path));
      whole.redirects = redirects;
      r = client_.send(whole);
      ASSERT_TRUE(r.ok()) << r.error().chain();
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->body, c.body);
    }
  }
}

// Heads cut off by the connection's end; libcurl 7.88 ends such a transfer without an
// error of its own.
const char* const kCutHeads[] = {
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n",
    "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n",
    "HTTP/1.1 200 OK\r\n",
};

// Each cut head ends the connection before the blank line that would close the head.
TEST_F(HttpClientRawTest, AnAnswerThatEndsInsideItsHeadIsARequestError) {
  for (const char* cut : kCutHeads) {
    SCOPED_TRACE(cut);
    test_helpers::RawHttpServer server([cut](const std::string&, const std::string&) {
      return test_helpers::RawHttpServer::Answer{cut, true};
    });
    bool head_seen = false;
    const auto res = client_.send(watching_head(http::Request::get(server.url("/cut")), head_seen));
    ASSERT_FALSE(res.ok()) << "answered " << res->status;
    // The head callback never runs for a head that did not finish.
    EXPECT_FALSE(head_seen);
    // The top message names the URL, and the last message gives the cause.
    EXPECT_EQ(res.error().message(), "error sending request for url (" + server.url("/cut") + ")");
    EXPECT_EQ(res.error().messages().back(), "the answer ended inside its head");
  }
}

// The server answers with a chunked body followed by a trailer. on_body appends across all five
// sends, so the collected body is "ok" five times and the trailer never enters it.
TEST_F(HttpClientRawTest, EachRequestHasItsOwnHandleButConnectionsAreStillReused) {
  int heads = 0;
  test_helpers::RawHttpServer server([](const std::string&, const std::string&) {
    return test_helpers::RawHttpServer::Answer{
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "2\r\nok\r\n0\r\nX-Trailer: 1\r\n\r\n",
        false};
  });
  auto req = http::Request::get(server.url("/a"));
  req.on_head = [&heads](long, const http::Headers&) {
    ++heads;
    return true;
  };
  std::string body;
  req.on_body = [&body](std::string_view piece) {
    body.append(piece);
    return true;
  };
  for (int i = 0; i < 5; ++i) {
    auto r = client_.send(req);
    ASSERT_TRUE(r.ok()) << r.error().chain();
  }
  // One head per send, the same request object reused each time.
  EXPECT_EQ(heads, 5);
  EXPECT_EQ(body, "okokokokok");
  // Five requests in a row over one kept-alive connection: the server saw one.
  EXPECT_EQ(server.requests(), 5);
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpClientTest, TrickledBodyArrivesWholeWithinTheStallLimit) {
  net_->set_fault("/files/hello.txt", Fault::trickle(10ms));
  auto req = get("/files/hello.txt");
  req.stall_limit = 2s;
  auto r = client_.send(req);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->body, "hello, world");
}

// A body of several megabytes is streamed: on_head sees the status, and on_body receives the
// pieces in order.
TEST_F(HttpClientTest, StreamsTheBodyInPiecesAndStopsWhenTheReceiverSaysSo) {
  auto req = get("/files/big.bin");
  std::string received;
  int pieces = 0;
  long head_status = 0;
  req.on_head = [&](long status, const http::Headers&) {
    head_status = status;
    return true;
  };
  req.on_body = [&](std::string_view piece) {
    received.append(piece);
    ++pieces;
    return true;
  };
  auto r = client_.send(req);
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(head_status, 200);
  // With an on_body receiver the body goes to the receiver, and the result's body stays empty.
  EXPECT_TRUE(r->body.empty());
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(received == big_);

  // A receiver that returns false aborts the transfer, and so does a head callback that returns
  // false; both make the send fail.
  req.on_body = [](std::string_view) { return false; };
  EXPECT_FALSE(client_.send(req).ok());
  req.on_head = [](long, const http::Headers&) { return false; };
  EXPECT_FALSE(client_.send(req).ok());
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttpAndHttps) {
  // The fake's /redirect route sends the client to the URL in its to parameter, and effective_url
  // reports where the answer came from.
  auto r = client_.send(get("/redirect?to=" + net_->url("/files/hello.txt")));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello, world");
  EXPECT_EQ(r->effective_url, net_->url("/files/hello.txt"));

  // Redirects to file, ftp and gopher addresses are each refused, and a direct file URL is refused
  // too.
  for (const char* target : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
    auto refused = client_.send(get(std::string("/redirect?to=") + target));
    EXPECT_FALSE(refused.ok()) << target;
  }
  EXPECT_FALSE(client_.send(http::Request::get("file:///etc/hostname")).ok());
}

// A CR or LF in the bearer or in a header value would let it add header lines, so the request is
// refused.
TEST_F(HttpClientTest, RefusesControlCharactersInTokensAndHeadersBeforeSending) {
  auto req = get("/files/hello.txt");
  req.bearer = "abc\r\nX-Injected: 1";
  EXPECT_FALSE(client_.send(req).ok());
  req = get("/files/hello.txt");
  req.header("X-Test", "a\nb");
  EXPECT_FALSE(client_.send(req).ok());
  // An empty journal shows the refusal came before any request reached the server.
  EXPECT_TRUE(net_->journal().empty());
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        const http::HttpClient copy = client_;  // copies share the caches
        for (int i = 0; i < 10; ++i) {
          auto r = copy.send(get("/files/hello.txt"));
          if (r.ok() && r->body == "hello, world") ++ok;
        }
      });
    }
  }
  // 8 threads times 10 requests, every one of them correct.
  EXPECT_EQ(ok.load(), 80);
}

TEST(HttpClientTls, RefusesAnUntrustedCertificateAndAcceptsTheInjectedAuthority) {
  const auto dir = test_helpers::make_temp_dir("tarnvel-tls");
  const auto tls = test_helpers::make_self_signed_cert(dir);
  FakeNetwork net(fake_network::Options{.tls_cert = tls.cert, .tls_key = tls.key});
  ASSERT_TRUE(net.start());
  const std::string url = net.url(FakeNetwork::kMePath);
  // rfind with position 0 tests for the prefix, so the fake must be serving https.
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  // The self-signed certificate is not in the default trust store, so this client refuses it.
  const http::HttpClient untrusting({.user_agent = kUserAgent});
  auto refused = untrusting.send(http::Request::get(url));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().chain().find("certificate"), std::string::npos)
      << refused.error().chain();

  // ca_file adds the test certificate as an authority, so the same server is trusted.
  const http::HttpClient trusting({.user_agent = kUserAgent, .ca_file = tls.cert.string()});
  auto accepted = trusting.send(http::Request::get(url));
  ASSERT_TRUE(accepted.ok()) << accepted.error().chain();
  EXPECT_EQ(accepted->status, 401);  // reached the route: no bearer
  net.stop();
  std::filesystem::remove_all(dir);
}

// A port on which nothing listens: bound, then let go.
int closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back.
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(s);
    // -1 on failure, which the caller's ASSERT_GT rejects.
    return -1;
  }
  ::close(s);
  return ntohs(addr.sin_port);
}

// The proxy points at a port where nothing listens, so a proxied request fails and only a direct
// one reaches a server.
TEST(HttpClientProxy, TheUsersExclusionsAndLoopbackBypassTheProxy) {
  FakeNetwork other_host(fake_network::Options{.host = "127.0.0.2"});
  FakeNetwork loopback;
  ASSERT_TRUE(other_host.start());
  ASSERT_TRUE(loopback.start());
  const int port = closed_port();
  ASSERT_GT(port, 0);
  // libcurl takes http_proxy (lower-case only) for http addresses.
  test_helpers::ScopedEnv proxy("http_proxy", "http://127.0.0.1:" + std::to_string(port));
  // std::nullopt unsets a variable, so both spellings of all_proxy are cleared and only http_proxy
  // is in force.
  test_helpers::ScopedEnv all_upper("ALL_PROXY", std::nullopt);
  test_helpers::ScopedEnv all_lower("all_proxy", std::nullopt);

  struct Case {
    std::optional<std::string> no_proxy_lower, no_proxy_upper;
    const FakeNetwork* server;
    bool direct;
  };
  const Case cases[] = {
      {std::nullopt, "127.0.0.2", &other_host, true},
      {"example.org, 127.0.0.2", std::nullopt, &other_host, true},
      {std::nullopt, "*", &other_host, true},
      {std::nullopt, "example.org", &other_host, false},  // the proxy is really in force
      {std::nullopt, std::nullopt, &other_host, false},
      {std::nullopt, "example.org", &loopback, true},
      {"", std::nullopt, &loopback, true},
  };
  const http::HttpClient client({.user_agent = kUserAgent});
  for (const auto& c : cases) {
    // The scoped variables are set for one case and restored when the iteration ends.
    test_helpers::ScopedEnv lower("no_proxy", c.no_proxy_lower);
    test_helpers::ScopedEnv upper("NO_PROXY", c.no_proxy_upper);
    auto req = http::Request::get(c.server->url(FakeNetwork::kMePath));
    req.timeout = 5s;
    const auto res = client.send(req);
    const std::string label = c.server->base_url() +
                              " no_proxy=" + c.no_proxy_lower.value_or("(unset)") +
                              " NO_PROXY=" + c.no_proxy_upper.value_or("(unset)");
    if (c.direct) {
      ASSERT_TRUE(res.ok()) << label << ": " << res.error().chain();
      EXPECT_EQ(res->status, 401) << label;  // reached the route: no bearer
    } else {
      EXPECT_FALSE(res.ok()) << label << " reached the server past the proxy";
    }
  }
  // Three direct cases reach the other host and two reach loopback; a proxied request must add to
  // neither count.
  EXPECT_EQ(other_host.requests_to(FakeNetwork::kMePath).size(), 3u);
  EXPECT_EQ(loopback.requests_to(FakeNetwork::kMePath).size(), 2u);
}

// Origins on 127.0.0.2 (loopback itself is never proxied), one https of a private
// authority and one plain http, with every request of the process sent through a proxy.
class HttpThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto data = dir_.path() / "data";
    std::filesystem::create_directories(data);
    std::ofstream(data / "hello.txt") << "hello, world";
    tls_ = test_helpers::make_self_signed_cert(dir_.path());
    secure_ = std::make_unique<FakeNetwork>(fake_network::Options{
        .host = "127.0.0.2", .data_dir = data, .tls_cert = tls_.cert, .tls_key = tls_.key});
    plain_ =
        std::make_unique<FakeNetwork>(fake_network::Options{.host = "127.0.0.2", .data_dir = data});
    ASSERT_TRUE(secure_->start());
    ASSERT_TRUE(plain_->start());
  }
  void TearDown() override {
    secure_->stop();
    plain_->stop();
  }

  test_helpers::TempDir dir_;
  test_helpers::TlsFiles tls_;
  std::unique_ptr<FakeNetwork> secure_;
  std::unique_ptr<FakeNetwork> plain_;
};

// Each case goes through the proxy to both origins, checking the status, the single head, the body
// and the final URL, and that the answer's headers are the origin's.
TEST_F(HttpThroughProxy, TheServersOwnStatusHeadAndBodyArriveAndItsRedirectsAreFollowed) {
  const test_helpers::ForwardProxy proxy;
  const test_helpers::ProxyVariables through(proxy.url());

  struct Case {
    const char* label;
    std::string path;
    http::Redirects redirects;
    long status;
    std::string body;
    const char* lands;  // the path of the answer
  };
  const Case cases[] = {
      {"found", "/files/hello.txt", http::Redirects::Follow, 200, "hello, world",
       "/files/hello.txt"},
      {"missing", "/files/gone.txt", http::Redirects::Follow, 404, "no such page",
       "/files/gone.txt"},
      {"moved, followed by the library", "/files/moved.txt", http::Redirects::Follow, 200,
       "hello, world", "/files/hello.txt"},
      {"moved, followed hop by hop", "/files/moved.txt", http::Redirects::SameOrigin, 200,
       "hello, world", "/files/hello.txt"},
      // A Location of one no-break space leads on, as libcurl reads it, to that name.
      {"moved to a no-break space, followed by the library", "/files/no-break",
       http::Redirects::Follow, 200, "no-break", "/files/%c2%a0"},
      {"moved to a no-break space, followed hop by hop", "/files/no-break",
       http::Redirects::SameOrigin, 200, "no-break", "/files/%c2%a0"},
  };
  // A file whose name is those two bytes, so the redirect below has a target to land on.
  std::ofstream(dir_.path() / "data" / "\xC2\xA0") << "no-break";
  for (FakeNetwork* origin : {secure_.get(), plain_.get()}) {
    origin->set_fault("/files/gone.txt", Fault::with_status(404, "no such page", "text/html"));
    origin->set_fault("/files/moved.txt", Fault::redirect(302, origin->url("/files/hello.txt")));
    // A relative Location resolved against /files/ leads to the percent-encoded name
    // /files/%c2%a0.
    origin->set_fault("/files/no-break", Fault::redirect(302, "\xC2\xA0"));
    for (const Case& c : cases) {
      SCOPED_TRACE(origin->base_url() + " " + c.label);
      // A client of its own, so that the proxy's head comes first on a new connection.
      const http::HttpClient client({.user_agent = kUserAgent, .ca_file = tls_.cert.string()});
      auto req = http::Request::get(origin->url(c.path));
      req.redirects = c.redirects;
      req.timeout = 10s;
      std::vector<long> heads;
      req.on_head = [&heads](long status, const http::Headers&) {
        heads.push_back(status);
        return true;
      };
      auto res = client.send(req);
      ASSERT_TRUE(res.ok()) << res.error().chain();
      EXPECT_EQ(res->status, c.status);
      EXPECT_EQ(heads, std::vector<long>{c.status});
      EXPECT_EQ(res->body, c.body);
      EXPECT_EQ(res->effective_url, origin->url(c.lands));
      // The head is the server's, not the proxy's.
      EXPECT_FALSE(res->header("Proxy-Agent"));
      EXPECT_TRUE(res->header("Content-Type"));
    }
  }

  // Both really went through the proxy: a tunnel to the https origin for each client, the
  // plain requests in absolute form.
  const auto lines = proxy.request_lines();
  const auto seen = [&lines](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  const std::string authority = "127.0.0.2:" + std::to_string(secure_->port());
  // One CONNECT per case, because each case has a client of its own: six for the https origin.
  EXPECT_EQ(seen("CONNECT " + authority + " HTTP/1.1"), std::size(cases))
      << ::testing::PrintToString(lines);
  // The plain origin is reached in absolute form, and gone.txt is asked for by one case only.
  EXPECT_EQ(seen("GET " + plain_->url("/files/gone.txt") + " HTTP/1.1"), 1)
      << ::testing::PrintToString(lines);
  // Two cases ask for moved.txt, one in each redirect mode.
  EXPECT_EQ(secure_->requests_to("/files/moved.txt").size(), 2u);
  EXPECT_EQ(plain_->requests_to("/files/moved.txt").size(), 2u);
}

TEST_F(HttpThroughProxy, AProxyThatRefusesTheTunnelIsARequestErrorNamingItsStatus) {
  // 407 and 403 are each tried, with a new proxy that answers CONNECT with that status.
  for (const int refusal : {407, 403}) {
    SCOPED_TRACE(refusal);
    const test_helpers::ForwardProxy proxy(refusal);
    const test_helpers::ProxyVariables through(proxy.url());
    const http::HttpClient client({.user_agent = kUserAgent, .ca_file = tls_.cert.string()});
    for (const auto redirects : {http::Redirects::Follow, http::Redirects::SameOrigin}) {
      auto req = http::Request::get(secure_->url("/files/hello.txt"));
      req.redirects = redirects;
      req.timeout = 10s;
      bool head_seen = false;
      req.on_head = [&head_seen](long, const http::Headers&) {
        head_seen = true;
        return true;
      };
      const auto res = client.send(req);
      ASSERT_FALSE(res.ok()) << "answered " << res->status << " " << res->body;
      EXPECT_FALSE(head_seen);
      EXPECT_EQ(res.error().message(),
                "error sending request for url (" + secure_->url("/files/hello.txt") + ")");
      EXPECT_EQ(res.error().messages().back(),
                "proxy refused the tunnel: " + http::status_text(refusal));
    }
    // The tunnel was never opened, so the origin received nothing.
    EXPECT_TRUE(secure_->requests_to("/files/hello.txt").empty());
  }
}

// An https origin on 127.0.0.2 that answers each request on a connection of its own with
// the same bytes, then closes: what no server library would send, inside a tunnel.
class RawTlsOrigin {
 public:
  // The certificate and key are loaded before the listener opens; any failure to load them aborts
  // the process.
  RawTlsOrigin(const test_helpers::TlsFiles& tls, std::string answer) : answer_(std::move(answer)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr ||
        SSL_CTX_use_certificate_file(ctx_, tls.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, tls.key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::abort();
    }
    const auto listener = test_helpers::listen_on_loopback(8, "127.0.0.2");
    if (listener.fd < 0) std::abort();
    listener_ = listener.fd;
    port_ = listener.port;
    // The serving thread starts last, once the context and listener are ready.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawTlsOrigin() {
    // The flag is set before shutdown, so when accept fails on the shut listener the loop sees it
    // and exits.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  RawTlsOrigin(const RawTlsOrigin&) = delete;
  RawTlsOrigin& operator=(const RawTlsOrigin&) = delete;

  std::string url(std::string_view path) const {
    return "https://127.0.0.2:" + std::to_string(port_) + std::string(path);
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as the one after shutdown, loops back to the flag check.
      if (fd < 0) continue;
      // A 5 s receive limit, so a client that never sends a full head cannot hold the thread.
      timeval limit{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        std::string head;
        char chunk[4096];
        // Reads until the blank line ending the request head, or until a read fails or times out.
        // The request's content is never inspected.
        while (head.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, chunk, sizeof chunk);
          if (n <= 0) break;
          head.append(chunk, static_cast<std::size_t>(n));
        }
        // The same bytes are sent whatever was asked, then the TLS session and the socket are
        // closed: one answer per connection.
        SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  std::string answer_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(HttpThroughProxy, AnAnswerThatEndsInsideItsHeadIsARequestErrorInsideATunnel) {
  const test_helpers::ForwardProxy proxy;
  const test_helpers::ProxyVariables through(proxy.url());
  for (const char* cut : kCutHeads) {
    SCOPED_TRACE(cut);
    const RawTlsOrigin origin(tls_, cut);
    const http::HttpClient client({.user_agent = kUserAgent, .ca_file = tls_.cert.string()});
    for (const auto redirects : {http::Redirects::Follow, http::Redirects::SameOrigin}) {
      auto req = http::Request::get(origin.url("/cut"));
      req.redirects = redirects;
      req.timeout = 10s;
      bool head_seen = false;
      const auto res = client.send(watching_head(std::move(req), head_seen));
      ASSERT_FALSE(res.ok()) << "answered " << res->status;
      EXPECT_FALSE(head_seen);
      EXPECT_EQ(res.error().messages().back(), "the answer ended inside its head");
    }
  }
  const auto lines = proxy.request_lines();
  // Two redirect modes for each of the three cut heads make six tunnels, since the origin closes
  // after every answer.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("CONNECT 127.0.0.2:"); }),
            static_cast<long>(2 * std::size(kCutHeads)))
      << ::testing::PrintToString(lines);
}

TEST(FakeNetworkBinary, ServesFromTheReadyFileAddressAndStopsOnTerm) {
  const auto dir = test_helpers::make_temp_dir("tarnvel-fake-bin");
  std::ofstream(dir / "a.txt") << "from disk";
  const std::string ready = (dir / "ready").string();
  const std::string data = dir.string();
  // Port 0 lets the server pick its own port; it writes its base URL into the ready file.
  const char* argv[] = {FAKE_NETWORK_BIN, "--port", "0",          "--ready-file",
                        ready.c_str(),    "--data", data.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout is sent to /dev/null to keep test output quiet.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(
      posix_spawn(&pid, FAKE_NETWORK_BIN, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::string base;
  // Polls the ready file for up to 500 times 10 ms, which is 5 s, until its first line is
  // non-empty.
  for (int i = 0; i < 500 && base.empty(); ++i) {
    std::ifstream in(ready);
    std::getline(in, base);
    if (base.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base;

  const http::HttpClient client({.user_agent = kUserAgent});
  auto r = client.send(http::Request::get(base + "/files/a.txt"));
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(r->body, "from disk");
  // The fixture assembly is served too, with this server's address in its URLs.
  auto manifest =
      client.send(http::Request::get(base + fake_network::fixture::kAssemblyManifestPath));
  ASSERT_TRUE(manifest.ok()) << manifest.error().chain();
  EXPECT_EQ(nlohmann::json::parse(manifest->body),
            fake_network::fixture::manifest_fixture().assembly_manifest(base));

  // The control routes set a fault and read the journal.
  auto set = client.send(http::Request::post_json(
      base + "/__control/fault", R"({"path":"/files/a.txt","kind":"status","status":502})"));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(client.send(http::Request::get(base + "/files/a.txt"))->status, 502);
  auto journal = client.send(http::Request::get(base + "/__control/journal"));
  ASSERT_TRUE(journal.ok());
  EXPECT_NE(journal->body.find("/files/a.txt"), std::string::npos);

  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
