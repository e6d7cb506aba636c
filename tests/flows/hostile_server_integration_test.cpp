// Servers that misbehave on purpose, on 127.0.0.1: answers that never end or announce more
// than they may send, downloads that outgrow their declared size, endless runtime
// archives, and redirects that would carry a password or a token to another origin. Every
// request must end, within its limits, with an error that says which limit stopped it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/archive_builder.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "helpers/tls_cert.hpp"
#include "services/api.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/install/worker.hpp"
#include "services/launcher/manifest.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/optional_mods.hpp"
#include "support/download.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = support::http;
using fake_network::FakeNetwork;
using fake_network::Fault;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;
using namespace std::chrono_literals;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every name in `dir` (not below it).
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.write("small.bin", std::string(1000, 's'));
    files_.write("archive.bin", std::string(256 * 1024, 'a'));
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = files_.path()});
    ASSERT_TRUE(net_->start());
  }
  void TearDown() override { net_->stop(); }

  test_helpers::TempHome home_;
  TempDir files_;
  TempDir targets_;
  std::unique_ptr<FakeNetwork> net_;
  http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
};

TEST_F(HostileServer, BodiesReadWholeOrStreamedStopAtTheirCap) {
  const std::string path = "/files/small.bin";
  struct Case {
    const char* label;
    Fault fault;
    bool streamed;
  };
  const Case cases[] = {
      {"endless chunked, collected", Fault::endless(), false},
      {"endless chunked, streamed", Fault::endless(), true},
      {"announced 1 GiB, collected", Fault::endless(1ULL << 30), false},
  };
  for (const auto& c : cases) {
    net_->set_fault(path, c.fault);
    auto req = http::Request::get(net_->url(path));
    req.max_body_bytes = 256 * 1024;
    req.timeout = 20s;
    std::uint64_t streamed = 0;
    if (c.streamed) {
      req.on_body = [&](std::string_view piece) {
        streamed += piece.size();
        return true;
      };
    }
    auto res = client_.send(req);
    ASSERT_FALSE(res.ok()) << c.label;
    EXPECT_TRUE(http::is_too_large(res.error())) << c.label << ": " << res.error().chain();
    EXPECT_TRUE(contains(res.error().chain(), net_->url(path))) << res.error().chain();
    EXPECT_TRUE(contains(res.error().chain(), "262144 bytes")) << res.error().chain();
    EXPECT_LE(streamed, 256u * 1024) << c.label;
  }

  // A body within its cap, and an answer whose body the caller keeps despite the cap.
  net_->clear_faults();
  auto req = http::Request::get(net_->url(path));
  req.max_body_bytes = 1000;
  auto fits = client_.send(req);
  ASSERT_TRUE(fits.ok()) << fits.error().chain();
  EXPECT_EQ(fits->body.size(), 1000u);
  req.max_body_bytes = 999;
  req.allow_partial_body = true;
  auto partial = client_.send(req);
  ASSERT_TRUE(partial.ok()) << partial.error().chain();
  ASSERT_TRUE(partial->body_error.has_value());
  EXPECT_TRUE(http::is_too_large(*partial->body_error));
}

TEST_F(HostileServer, EndlessDocumentsFailTheirFetchNamingAddressAndCap) {
  // Manifests: the cap is per attempt, every attempt fails the same way.
  const std::string manifest = "/files/manifest.json";
  files_.write("manifest.json", "{}");
  net_->set_fault(manifest, Fault::endless());
  services::launcher::manifest::FetchOptions options;
  options.sleep = [](std::chrono::milliseconds) {};
  options.max_body_bytes = 64 * 1024;
  auto doc = services::launcher::manifest::fetch_json_value(client_, net_->url(manifest), options);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), "failed to parse json from " + net_->url(manifest) +
                                       ": answer passed its size limit of 65536 bytes");
  EXPECT_EQ(net_->requests_to(manifest).size(), 3u);

  // The optional-mods catalogue: endless, then a head and silence. Both end within the
  // request's limits instead of growing or waiting for ever.
  auto endpoints = test_helpers::endpoints_for(*net_);
  models::ServerProfile profile;
  profile.name = "Main";
  const services::optional_mods::RequestLimits limits{
      .timeout = 5s, .stall_limit = 300ms, .max_body_bytes = 64 * 1024};
  const std::pair<Fault, std::string> faults[] = {
      {Fault::endless(), "answer passed its size limit of 65536 bytes"},
      {Fault::stall_after_head(), ""}};
  for (const auto& [fault, reason] : faults) {
    net_->set_fault(FakeNetwork::kOptionalModsPath, fault);
    auto mods = services::optional_mods::fetch_optional_mods(client_, endpoints, profile, limits);
    ASSERT_FALSE(mods.ok());
    EXPECT_EQ(mods.error().message(),
              "optional mods json parse failed" + (reason.empty() ? "" : ": " + reason));
  }
  // A server that never even answers is held to the time-out.
  net_->set_fault(FakeNetwork::kOptionalModsPath, Fault::hang());
  auto hung = services::optional_mods::fetch_optional_mods(client_, endpoints, profile,
                                                           {.timeout = 500ms, .stall_limit = 10s});
  ASSERT_FALSE(hung.ok());
  EXPECT_TRUE(contains(hung.error().message(), "optional mods request failed for"));
  EXPECT_TRUE(http::is_timeout(hung.error())) << hung.error().chain();
}

TEST_F(HostileServer, AnAnswerPastItsSizeLimitSaysSoInTheMessage) {
  // Every reader of a whole answer, against answers that never end (the account readers'
  // and the news' real caps, read on loopback): the one message a command answers with
  // keeps its own words and adds the limit that stopped the answer.
  auto endpoints = test_helpers::endpoints_for(*net_);
  const std::string manifest = "/files/manifest.json";
  files_.write("manifest.json", "{}");
  services::launcher::manifest::FetchOptions fetch_options;
  fetch_options.sleep = [](std::chrono::milliseconds) {};
  fetch_options.max_body_bytes = 64 * 1024;
  models::AuthPayload payload;
  payload.login = "player";
  payload.password = "secret";
  models::ServerProfile profile;
  profile.name = "Main";
  services::api::ServerStatusCache cache;
  const auto message = [](const auto& result) {
    return result.ok() ? std::string("<ok>") : result.error().message();
  };
  const std::string passed = ": answer passed its size limit of ";
  struct Case {
    const char* label;
    std::string path;
    std::function<std::string()> run;
    std::string message;
  };
  const Case cases[] = {
      {"news", FakeNetwork::kNewsPath,
       [&] { return message(services::api::fetch_news(client_, endpoints)); },
       "read response body failed" + passed + "4194304 bytes"},
      {"server list", FakeNetwork::kAssembliesPath,
       [&] {
         return message(services::api::fetch_assemblies(client_, endpoints.assemblies_manifest_url,
                                                        cache, net_->url("")));
       },
       "read response body failed" + passed + "4194304 bytes"},
      {"manifest", manifest,
       [&] {
         return message(services::launcher::manifest::fetch_json_value(client_, net_->url(manifest),
                                                                       fetch_options));
       },
       "failed to parse json from " + net_->url(manifest) + passed + "65536 bytes"},
      {"optional mods", FakeNetwork::kOptionalModsPath,
       [&] {
         return message(services::optional_mods::fetch_optional_mods(
             client_, endpoints, profile, {.max_body_bytes = 64 * 1024}));
       },
       "optional mods json parse failed" + passed + "65536 bytes"},
      {"sign-in", FakeNetwork::kLoginPath,
       [&] { return message(services::api::login(client_, endpoints, payload)); },
       "login response parse failed" + passed + "1048576 bytes"},
      {"game sign-in", FakeNetwork::kGmlSigninPath,
       [&] {
         return message(
             services::api::fetch_gml_session(client_, endpoints, "player", "secret", 20s));
       },
       "invalid gml signin payload" + passed + "1048576 bytes"},
  };
  for (const auto& c : cases) {
    net_->clear_faults();
    net_->set_fault(c.path, Fault::endless());
    EXPECT_EQ(c.run(), c.message) << c.label;
  }
}

TEST_F(HostileServer, AssemblyFileDownloadsStopAtTheirDeclaredSizeOrTheCeiling) {
  namespace install = services::launcher::install;
  const std::string path = "/files/small.bin";
  const std::string digest(64, 'a');
  install::WorkerOptions options;
  options.ceiling = 512 * 1024;
  struct Case {
    const char* label;
    Fault fault;
    std::string sha256;
    std::uint64_t size;
    std::string reason;
  };
  const Case cases[] = {
      {"declared 1000 with digest", Fault::endless(), digest, 1000,
       "download larger than its declared size of 1000 bytes"},
      {"announced past the declared size", Fault::endless(1ULL << 30), digest, 1000,
       "download larger than its declared size of 1000 bytes"},
      // Without a digest a size is no promise; the ceiling still holds.
      {"declared size without digest", Fault::endless(), "", 1000,
       "download larger than the limit of 524288 bytes"},
      {"no size at all", Fault::endless(), digest, 0,
       "download larger than the limit of 524288 bytes"},
  };
  for (const auto& c : cases) {
    net_->set_fault(path, c.fault);
    const fs::path target = targets_ / "deep/file.bin";
    auto got = install::download_manifest_payload(client_, net_->url(path), target, {}, options,
                                                  c.sha256, c.size);
    ASSERT_FALSE(got.payload.has_value()) << c.label;
    ASSERT_TRUE(got.error.has_value()) << c.label;
    EXPECT_EQ(got.error->message(), c.reason) << c.label;
    EXPECT_FALSE(got.local) << c.label;
    // Nothing of the oversized body stays behind.
    EXPECT_TRUE(names_in(target.parent_path()).empty()) << c.label;
  }

  // The real file, with its declared size, still comes through.
  net_->clear_faults();
  auto got = install::download_manifest_payload(client_, net_->url(path), targets_ / "ok.bin", {},
                                                options, std::string(64, 'b'), 1000);
  ASSERT_TRUE(got.payload.has_value()) << got.error->chain();
  EXPECT_EQ(got.payload->bytes, 1000u);
}

TEST_F(HostileServer, AnEndlessOrSlowJavaArchiveEndsTheDownloadWithItsCause) {
  namespace runtime = services::launcher::runtime;
  ScopedEnv no_digest("JDK21_SHA256_MACOS_X64", std::nullopt);
  const std::string url = net_->url("/files/archive.bin");
  ScopedEnv address("JDK21_URL_MACOS_X64", url);
  const std::string failed = "failed to download " + url + ": ";
  struct Case {
    const char* label;
    Fault fault;
    runtime::JavaDownloadLimits limits;
    std::string message;
  };
  const Case cases[] = {
      {"endless",
       Fault::endless(),
       {.ceiling = 128 * 1024},
       failed + "download larger than the limit of 131072 bytes"},
      {"announced too large",
       Fault::endless(1ULL << 34),
       {.ceiling = 128 * 1024},
       failed + "download larger than the limit of 131072 bytes"},
      {"trickling",
       Fault::trickle(100ms),
       {.ceiling = 1 << 20, .low_speed = {.bytes_per_second = 100, .window = 500ms}},
       failed + "download too slow: less than 100 bytes/s over 0.5s"},
      {"silent", Fault::hang(), {.stall_limit = 300ms}, failed + "download stalled for 0.3s"},
      {"refused",
       Fault::with_status(503),
       {},
       "failed to download " + url + " status=503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    net_->set_fault("/files/archive.bin", c.fault);
    const fs::path dir = targets_ / "runtime/jdk21";
    auto done = runtime::ensure_java_runtime(client_, dir, true, c.limits);
    ASSERT_FALSE(done.ok()) << c.label;
    // The one message the launch answers with says why.
    EXPECT_EQ(done.error().message(), c.message) << c.label << ": " << done.error().chain();
    // Neither the archive nor its temporary file is left beside the runtime folder.
    EXPECT_EQ(names_in(targets_ / "runtime"), std::vector<std::string>{"jdk21"}) << c.label;
  }
}

// Bytes that gzip cannot shrink, so a served archive is as long as its content.
std::string noise(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

TEST_F(HostileServer, DownloadsThatKeepMovingFinishAndSlowOrSilentOnesEndWithTheirReason) {
  // The Java archive, the agent jar and an assembly file at a reduced scale, with the
  // limits set here: a stall limit of 500 ms and a low-speed rule of 200 bytes/s over
  // 500 ms, and no total time. A byte a millisecond (about 1,000 bytes/s for more than a
  // second) arrives whole; a byte every 50 ms (20 bytes/s) never stalls but ends by the
  // rule; a server that takes the request and never answers ends by the stall limit.
  namespace runtime = services::launcher::runtime;
  namespace install = services::launcher::install;
  const auto stall = 500ms;
  const http::Request::LowSpeed rule{.bytes_per_second = 200, .window = 500ms};
  const std::string archive_path = "/files/jdk.tar.gz";
  files_.write("jdk.tar.gz",
               test_helpers::build_tar_gz({test_helpers::tar_file("jdk/bin/java", noise(1500))}));
  const std::string jar_bytes = noise(1500);
  const std::string jar_path =
      std::string("/files/releases") + services::launcher::kAuthlibInjectorReleasePath;
  files_.write(std::string("releases") + services::launcher::kAuthlibInjectorReleasePath,
               jar_bytes);
  const std::string file_path = "/files/file.bin";
  files_.write("file.bin", noise(1500));

  ScopedEnv no_digest("JDK21_SHA256_MACOS_X64", std::nullopt);
  ScopedEnv java_address("JDK21_URL_MACOS_X64", net_->url(archive_path));
  ScopedEnv jar_base("AUTHLIB_INJECTOR_BASE_URL", net_->url("/files/releases"));
  ScopedEnv jar_digest("AUTHLIB_INJECTOR_SHA256", support::sha256_hex(jar_bytes));

  // Each download gives "" when it arrived, else the message its caller answers with.
  struct Download {
    const char* label;
    std::string path;
    std::function<std::string(int round)> run;
  };
  const Download downloads[] = {
      {"java archive", archive_path,
       [&](int round) {
         const auto dir = targets_ / ("java" + std::to_string(round)) / "jdk21";
         auto done = runtime::ensure_java_runtime(client_, dir, true,
                                                  {.stall_limit = stall, .low_speed = rule});
         return done.ok() ? std::string() : done.error().message();
       }},
      {"agent jar", jar_path,
       [&](int round) {
         auto done = services::launcher::ensure_authlib_injector(
             client_, targets_ / ("agent" + std::to_string(round)),
             {.stall_limit = stall, .low_speed = rule, .ceiling = 1 << 20});
         return done.ok() ? std::string() : done.error().message();
       }},
      {"assembly file", file_path,
       [&](int round) {
         install::WorkerOptions options;
         options.stall_limit = stall;
         options.low_speed = rule;
         auto got = install::download_manifest_payload(
             client_, net_->url(file_path), targets_ / ("file" + std::to_string(round)) / "f.bin",
             {}, options);
         return got.payload ? std::string() : got.error->message();
       }},
  };
  const std::string slow = "download too slow: less than 200 bytes/s over 0.5s";
  const std::string stalled = "download stalled for 0.5s";
  struct Case {
    Fault fault;
    // Per download, in the order above.
    std::vector<std::string> messages;
  };
  const std::string java_failed = "failed to download " + net_->url(archive_path) + ": ";
  const Case cases[] = {
      {Fault::trickle(1ms), {"", "", ""}},
      {Fault::trickle(50ms),
       {java_failed + slow, "failed to read authlib-injector response body: " + slow, slow}},
      {Fault::hang(),
       {java_failed + stalled, "failed to download authlib-injector.jar: " + stalled, stalled}},
  };
  int round = 0;
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(downloads); ++i) {
      const auto& d = downloads[i];
      net_->clear_faults();
      net_->set_fault(d.path, c.fault);
      EXPECT_EQ(d.run(++round), c.messages[i]) << d.label << " round " << round;
    }
  }
}

TEST_F(HostileServer, StaleAgentJarsAlreadyGoneAreNoFailure) {
  // Two installs of different assemblies clean the shared folder at the same time, each
  // finding jars that the other has just removed.
  const fs::path agent = targets_ / "javaagent";
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 2000; ++i) {
      targets_.write("javaagent/authlib-injector-0." + std::to_string(i) + ".jar", "");
    }
    std::vector<support::Status> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results) {
      threads.emplace_back(
          [&r, &agent] { r = services::launcher::cleanup_stale_authlib_injectors(agent); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_TRUE(r.ok()) << r.error().chain();
    EXPECT_TRUE(names_in(agent).empty());
  }
}

// A credential request follows a redirect only within its origin; the other server must
// never see the request at all.
TEST_F(HostileServer, CredentialsNeverFollowARedirectToAnotherOrigin) {
  FakeNetwork other;
  ASSERT_TRUE(other.start());
  auto endpoints = test_helpers::endpoints_for(*net_);
  const std::string password = fake_network::kDefaultPassword;
  models::AuthPayload payload;
  payload.login = "player";
  payload.password = password;

  struct Case {
    const char* label;
    int status;
    std::string location;
    bool succeeds;
  };
  const Case cases[] = {
      {"307 to another port", 307, other.url(FakeNetwork::kLoginPath), false},
      {"308 to another host", 308,
       "http://localhost:" + std::to_string(net_->port()) + FakeNetwork::kLoginPath, false},
      {"302 to another port", 302, other.url(FakeNetwork::kLoginPath), false},
      {"307 within the origin", 307, net_->url(FakeNetwork::kLoginPath), true},
  };
  for (const auto& c : cases) {
    endpoints.login_url = net_->url("/api/v1/launcher/auth/old-login");
    net_->set_fault("/api/v1/launcher/auth/old-login", Fault::redirect(c.status, c.location));
    net_->clear_journal();
    auto session = services::api::login(client_, endpoints, payload);
    EXPECT_EQ(session.ok(), c.succeeds) << c.label;
    if (!session.ok()) {
      EXPECT_FALSE(contains(session.error().chain(), password)) << session.error().chain();
      EXPECT_TRUE(contains(session.error().chain(), "another origin")) << session.error().chain();
    } else {
      // Followed with the method and the body kept.
      const auto seen = net_->requests_to(FakeNetwork::kLoginPath);
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].method, "POST");
      EXPECT_TRUE(contains(seen[0].body, password));
    }
  }
  // The bearer token of the current-user request is held to the same rule.
  net_->set_fault(FakeNetwork::kMePath, Fault::redirect(307, other.url(FakeNetwork::kMePath)));
  auto me = services::api::fetch_me(client_, endpoints, "token-1");
  EXPECT_FALSE(me.ok());
  EXPECT_TRUE(other.journal().empty()) << other.journal().front().path;

  // Requests without credentials keep following redirects across origins.
  other.set_document(FakeNetwork::kNewsPath, nlohmann::json::array());
  net_->set_fault(FakeNetwork::kNewsPath, Fault::redirect(302, other.url(FakeNetwork::kNewsPath)));
  auto news = services::api::fetch_news(client_, endpoints);
  EXPECT_TRUE(news.ok()) << news.error().chain();
  other.stop();
}

TEST(HostileTlsServer, CredentialsAreNeverSentDownToPlainHttp) {
  const auto dir = test_helpers::make_temp_dir("tarnvel-tls-redirect");
  const auto tls = test_helpers::make_self_signed_cert(dir);
  FakeNetwork secure(fake_network::Options{.tls_cert = tls.cert, .tls_key = tls.key});
  FakeNetwork plain;
  ASSERT_TRUE(secure.start());
  ASSERT_TRUE(plain.start());
  // The same host and the same port number, only the scheme differs.
  const std::string down =
      "http://127.0.0.1:" + std::to_string(secure.port()) + FakeNetwork::kGmlSigninPath;
  const http::HttpClient client({.ca_file = tls.cert.string()});
  for (const std::string& location : {down, plain.url(FakeNetwork::kGmlSigninPath)}) {
    secure.set_fault(FakeNetwork::kGmlSigninPath, Fault::redirect(307, location));
    auto endpoints = test_helpers::endpoints_for(secure);
    auto answer = services::api::fetch_gml_session(client, endpoints, "player", "s3cret", 5s);
    ASSERT_FALSE(answer.ok()) << location;
    EXPECT_FALSE(contains(answer.error().chain(), "s3cret"));
    EXPECT_TRUE(contains(answer.error().chain(), "another origin")) << answer.error().chain();
  }
  EXPECT_TRUE(plain.journal().empty());
  secure.stop();
  plain.stop();
  fs::remove_all(dir);
}

}  // namespace
