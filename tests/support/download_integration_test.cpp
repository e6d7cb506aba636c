// The one streamed download against a small server on 127.0.0.1: which outcome each answer
// gives, that a failure never leaves its temporary file behind, and that downloads sharing
// one slow link are judged by what the link moves.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fake_network.hpp"
#include "helpers/forward_proxy.hpp"
#include "helpers/slow_link_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/tls_cert.hpp"
#include "support/download.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
namespace download = support::download;
namespace http = support::http;
using Kind = download::Failure::Kind;
using test_helpers::TempDir;
using namespace std::chrono_literals;

const std::string kBody(4096, 'b');

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/status/N" answers status N with the body; "/file" answers 200 with it.
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(kBody, "application/octet-stream");
    });
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    // Answers nothing until the test ends (or a bound passes).
    server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!closing_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content(kBody, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // Bound and listening already: a request made before the loop runs waits in the queue.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    closing_ = true;
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Every name left in the targets' folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      out.push_back(e.path().filename().string());
    return out;
  }

  httplib::Server server_;
  std::atomic<bool> closing_{false};
  int port_ = 0;
  std::thread thread_;
  TempDir dir_;
  http::HttpClient client_{{.user_agent = "download-test"}};
};

TEST_F(Download, AnySuccessStatusGivesTheVerifiedFileAndAnyOtherStatusItsOwnFailure) {
  struct Case {
    int status;
    bool success;
  };
  for (const Case c : {Case{200, true}, Case{201, true}, Case{299, true}, Case{199, false},
                       Case{300, false}, Case{404, false}, Case{503, false}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(http::is_success(c.status), c.success);
    http::Response response;
    response.status = c.status;
    EXPECT_EQ(response.success(), c.success);
    if (c.status < 200) continue;  // an interim status is never a final answer

    const fs::path target = dir_.path() / "file.bin";
    download::Outcome out = download::fetch(
        client_, {.url = url("/status/" + std::to_string(c.status)), .target = target});
    if (c.success) {
      ASSERT_TRUE(out.downloaded) << out.failure->error.chain();
      EXPECT_EQ(out.downloaded->sha256, support::sha256_hex(kBody));
      EXPECT_EQ(out.downloaded->bytes, kBody.size());
      EXPECT_EQ(out.downloaded->file.target(), target);
      out.downloaded->file.discard();
    } else {
      ASSERT_TRUE(out.failure);
      EXPECT_EQ(out.failure->kind, Kind::Status);
      EXPECT_EQ(out.failure->status, c.status);
      EXPECT_EQ(out.failure->error.kind(), support::ErrorKind::HttpStatus);
      EXPECT_EQ(out.failure->error.message(), "http status " + http::status_text(c.status));
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Download, EachLimitOrStepThatStopsABodyIsNamed) {
  std::stop_source stopped;
  stopped.request_stop();
  const std::string digest = support::sha256_hex(kBody);
  TempDir other;
  const fs::path blocker = other.write("blocker", "a file where a folder should be");

  struct Case {
    const char* label;
    download::Job job;
    Kind kind;
    std::optional<std::string> message{};
  };
  const std::vector<Case> cases = {
      {"another digest",
       {.url = url("/file"),
        .target = dir_.path() / "a.bin",
        .expected_sha256 = std::string(64, '0')},
       Kind::DigestMismatch,
       "sha256 mismatch: got " + digest + ", expected " + std::string(64, '0')},
      {"larger than declared",
       {.url = url("/file"),
        .target = dir_.path() / "b.bin",
        .expected_sha256 = digest,
        .expected_size = kBody.size() - 1},
       Kind::TooLarge},
      {"larger than the ceiling",
       {.url = url("/file"), .target = dir_.path() / "c.bin", .limits = {.ceiling = 100}},
       Kind::TooLarge},
      {"no folder for the file",
       {.url = url("/file"),
        .target = blocker / "sub" / "d.bin",
        .create_parent_directories = true},
       Kind::Local,
       "failed to create " + (blocker / "sub").string()},
      {"cancelled",
       {.url = url("/hang"), .target = dir_.path() / "e.bin", .stop = stopped.get_token()},
       Kind::Cancelled},
      {"refused connection",
       {.url = "http://127.0.0.1:1/file", .target = dir_.path() / "f.bin"},
       Kind::Request},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const download::Outcome out = download::fetch(client_, c.job);
    ASSERT_TRUE(out.failure);
    EXPECT_FALSE(out.downloaded);
    EXPECT_EQ(out.failure->kind, c.kind) << out.failure->error.chain();
    if (c.message) {
      EXPECT_EQ(out.failure->error.message(), *c.message);
    }
    EXPECT_TRUE(leftovers().empty());
  }
}

TEST_F(Download, ATooLargeBodySaysWhichLimitItPassed) {
  const std::string digest = support::sha256_hex(kBody);
  const download::Outcome declared = download::fetch(client_, {.url = url("/file"),
                                                               .target = dir_.path() / "a.bin",
                                                               .expected_sha256 = digest,
                                                               .expected_size = 10});
  ASSERT_TRUE(declared.failure);
  EXPECT_EQ(download::too_large_text(*declared.failure),
            "download larger than its declared size of 10 bytes");

  // Without a digest the declared size cannot be trusted: only the ceiling counts.
  const download::Outcome ceiling = download::fetch(client_, {.url = url("/file"),
                                                              .target = dir_.path() / "b.bin",
                                                              .limits = {.ceiling = 20},
                                                              .expected_size = 10});
  ASSERT_TRUE(ceiling.failure);
  EXPECT_EQ(download::too_large_text(*ceiling.failure),
            "download larger than the limit of 20 bytes");
}

TEST(SharedSlowLink, DownloadsSharingALinkThatKeepsMovingFinishAndADripUnderTheFloorEnds) {
  // One link for all of a row's downloads, a floor of 4,000 bytes/s over 0.5 s shared by
  // them, and a stall limit of a second for each. A link of 16,000 bytes/s gives each of
  // 8 downloads about 2,000 bytes/s and each of 16 about 1,000: under the floor, while the
  // link moves four times it. A link of 400 bytes/s moves less than the floor in total.
  const http::Request::LowSpeed floor{.bytes_per_second = 4000, .window = 500ms};
  const std::string slow = "download too slow: less than 4000 bytes/s over 0.5s";
  const std::string stalled = "download stalled for 1s";
  struct Case {
    const char* label;
    std::uint64_t link_bytes_per_second;
    std::size_t downloads;
    // The first this many send their head and then nothing.
    std::size_t silent;
    // "" for a download that arrives whole, else its reason; the silent ones' first.
    std::string silent_reason;
    std::string reason;
  };
  const Case cases[] = {
      {"one download", 16000, 1, 0, "", ""},
      {"8 downloads", 16000, 8, 0, "", ""},
      {"16 downloads", 16000, 16, 0, "", ""},
      // The stall limit stays each download's own, whatever the link moves.
      {"8 downloads, one silent", 16000, 8, 1, stalled, ""},
      {"a drip under the floor", 400, 8, 0, "", slow},
  };
  const http::HttpClient client({.user_agent = "download-test"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test_helpers::SlowLinkServer server(c.link_bytes_per_second);
    TempDir dir;
    // About two seconds of the link for each row that finishes.
    const std::string body(32000 / c.downloads, 'l');
    http::SharedLink link;
    std::vector<download::Job> jobs;
    for (std::size_t i = 0; i < c.downloads; ++i) {
      const std::string path = "/f" + std::to_string(i) + ".bin";
      server.serve(path, body, i < c.silent);
      download::Limits limits{.stall_limit = 1s, .low_speed = floor};
      limits.low_speed.link = &link;
      jobs.push_back({.url = server.url(path),
                      .target = dir.path() / ("f" + std::to_string(i) + ".bin"),
                      .limits = limits,
                      .expected_sha256 = support::sha256_hex(body),
                      .expected_size = body.size()});
    }
    std::vector<download::Outcome> outcomes(jobs.size());
    {
      std::vector<std::jthread> running;
      for (std::size_t i = 0; i < jobs.size(); ++i)
        running.emplace_back([&, i] { outcomes[i] = download::fetch(client, jobs[i]); });
    }
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i);
      const std::string& reason = i < c.silent ? c.silent_reason : c.reason;
      if (reason.empty()) {
        ASSERT_TRUE(outcomes[i].downloaded)
            << download::reason_text(*outcomes[i].failure, jobs[i].limits);
        EXPECT_EQ(outcomes[i].downloaded->bytes, body.size());
      } else {
        ASSERT_TRUE(outcomes[i].failure);
        EXPECT_EQ(download::reason_text(*outcomes[i].failure, jobs[i].limits), reason);
      }
    }
  }
}

// Through a proxy's tunnel to an https server on 127.0.0.2 (loopback itself is never
// proxied): the server's own status decides, with a digest or without one.
TEST(DownloadThroughProxy, TheServersStatusDecidesWithOrWithoutADigest) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  std::ofstream(data / "game.jar", std::ios::binary) << kBody;
  const auto tls = test_helpers::make_self_signed_cert(dir.path());
  fake_network::FakeNetwork origin(
      {.host = "127.0.0.2", .data_dir = data, .tls_cert = tls.cert, .tls_key = tls.key});
  ASSERT_TRUE(origin.start());
  const std::string error_page = "<html>not here</html>";
  origin.set_fault("/files/gone.jar",
                   fake_network::Fault::with_status(404, error_page, "text/html"));
  const test_helpers::ForwardProxy proxy;
  const test_helpers::ProxyVariables through(proxy.url());
  // A client for each download, so that the proxy's head comes first on a new connection.
  const auto client = [&tls] {
    return http::HttpClient({.user_agent = "download-test", .ca_file = tls.cert.string()});
  };
  const fs::path targets = dir.path() / "targets";
  fs::create_directories(targets);

  for (const bool with_digest : {false, true}) {
    SCOPED_TRACE(with_digest ? "with a digest" : "without a digest");
    const auto job = [&](const std::string& path) {
      download::Job j{.url = origin.url(path), .target = targets / "game.jar"};
      if (with_digest) {
        j.expected_sha256 = support::sha256_hex(kBody);
        j.expected_size = kBody.size();
      }
      return j;
    };

    download::Outcome found = download::fetch(client(), job("/files/game.jar"));
    ASSERT_TRUE(found.downloaded) << found.failure->error.chain();
    EXPECT_EQ(found.downloaded->sha256, support::sha256_hex(kBody));
    EXPECT_EQ(found.downloaded->bytes, kBody.size());
    found.downloaded->file.discard();

    const download::Outcome missing = download::fetch(client(), job("/files/gone.jar"));
    ASSERT_TRUE(missing.failure) << "stored " << missing.downloaded->bytes << " bytes";
    EXPECT_EQ(missing.failure->kind, Kind::Status) << missing.failure->error.chain();
    EXPECT_EQ(missing.failure->status, 404);
    EXPECT_EQ(download::reason_text(*missing.failure, {}), "http status 404 Not Found");
    EXPECT_TRUE(fs::is_empty(targets));
  }
  EXPECT_FALSE(proxy.request_lines().empty());

  // A proxy that refuses the tunnel: no answer at all, in words naming its status.
  const test_helpers::ForwardProxy refusing(407);
  const test_helpers::ProxyVariables refused(refusing.url());
  const download::Outcome out = download::fetch(
      client(), {.url = origin.url("/files/game.jar"), .target = targets / "a.jar"});
  ASSERT_TRUE(out.failure);
  EXPECT_EQ(out.failure->kind, Kind::Request) << out.failure->error.chain();
  EXPECT_EQ(download::reason_text(*out.failure, {}),
            "proxy refused the tunnel: 407 Proxy Authentication Required");
  EXPECT_TRUE(fs::is_empty(targets));
  origin.stop();
}

}  // namespace
