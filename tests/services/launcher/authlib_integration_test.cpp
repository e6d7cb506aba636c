// The authlib-injector jar against the fake network: present jar, stale jars, a checked
// download that only a matching digest puts in place, and the failures.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_network.hpp"
#include "helpers/temp_dir.hpp"
#include "services/launcher/authlib.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

namespace fs = std::filesystem;
namespace launcher = services::launcher;
using fake_network::FakeNetwork;
using fake_network::Fault;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;
using namespace std::chrono_literals;

namespace {

constexpr const char* kServedRoot = "/files/releases";

class AuthlibDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each byte depends on its position, so a cut, shifted or swapped body changes the digest that
    // the fixture stores in AUTHLIB_INJECTOR_SHA256.
    jar_bytes_ = std::string(300 * 1024, '\0');
    for (std::size_t i = 0; i < jar_bytes_.size(); ++i)
      jar_bytes_[i] = static_cast<char>((i * 131 + 7) % 251);
    // The data folder is served under /files, so this file is reached at kServedRoot plus the
    // release path, which is the address that served_path returns.
    files_.write(std::string("releases") + launcher::kAuthlibInjectorReleasePath, jar_bytes_);
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = files_.path()});
    ASSERT_TRUE(net_->start());
    // The URL exists only once start has bound a port, so the environment is set after it. The
    // trailing slash is trimmed by authlib_injector_base_url, as
    // ConfigurationComesFromTheEnvironment shows.
    base_env_.emplace("AUTHLIB_INJECTOR_BASE_URL", net_->url(kServedRoot) + "/");
    // The digest of the exact served bytes is what lets a default download be accepted. Cases that
    // want a mismatch or a missing digest set a narrower ScopedEnv over this one.
    digest_env_.emplace("AUTHLIB_INJECTOR_SHA256", support::sha256_hex(jar_bytes_));
  }

  // The one address the jar is fetched from, used both to count requests and to attach injected
  // failures.
  std::string served_path() const {
    return std::string(kServedRoot) + launcher::kAuthlibInjectorReleasePath;
  }
  fs::path agent_dir() const { return games_.path() / "javaagent"; }
  fs::path jar() const { return agent_dir() / launcher::kAuthlibInjectorJarName; }

  // The names in the agent folder, sorted.
  std::vector<std::string> agent_entries() const {
    std::vector<std::string> out;
    // The error_code overload turns a missing folder into an empty list instead of throwing, which
    // the failure tests rely on.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(agent_dir(), ec)) {
      out.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the comparisons with literal vectors
    // stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir files_;
  TempDir games_;
  std::string jar_bytes_;
  std::unique_ptr<FakeNetwork> net_;
  // These are optional so they can be built in SetUp after the URL and digest exist, and they are
  // held for the whole test.
  std::optional<ScopedEnv> base_env_;
  std::optional<ScopedEnv> digest_env_;
  // The recorded request header is checked against this user agent.
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
};

TEST_F(AuthlibDownload, JarAlreadyPresentIsGivenWithoutARequest) {
  games_.write("javaagent/authlib-injector-1.2.4.jar", "old");
  // The current jar name with an empty body is accepted. Its presence alone counts and its
  // contents are not checked against the digest.
  games_.write(std::string("javaagent/") + launcher::kAuthlibInjectorJarName, "");
  auto r = launcher::ensure_authlib_injector(client_, games_.path());
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, jar());
  EXPECT_TRUE(net_->journal().empty());
  // Nothing was cleaned either.
  EXPECT_EQ(agent_entries(), (std::vector<std::string>{"authlib-injector-1.2.4.jar",
                                                       launcher::kAuthlibInjectorJarName}));
}

TEST_F(AuthlibDownload, StaleJarsGoAndTheVerifiedJarIsRenamedIntoPlace) {
  games_.write("javaagent/authlib-injector-1.2.4.jar", "old");
  games_.write("javaagent/authlib-injector.jar", "older");
  // This file shares the prefix but is not a jar, and the next one is a jar with another name.
  // Both must survive, since only the older authlib-injector jars are removed.
  games_.write("javaagent/authlib-injector-notes.txt", "keep");
  games_.write("javaagent/other-agent.jar", "keep");
  auto r = launcher::ensure_authlib_injector(client_, games_.path());
  ASSERT_TRUE(r.ok()) << r.error().chain();
  EXPECT_EQ(*r, jar());
  EXPECT_EQ(test_helpers::read_file(jar()), jar_bytes_);
  // Only the renamed jar and the two unrelated files remain, with no temporary download file
  // beside them.
  EXPECT_EQ(agent_entries(),
            (std::vector<std::string>{launcher::kAuthlibInjectorJarName,
                                      "authlib-injector-notes.txt", "other-agent.jar"}));
  const auto sent = net_->requests_to(served_path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("user-agent"), "Tarnvel Launcher Next/0.4.0");

  // The next call finds it and asks nothing.
  net_->clear_journal();
  ASSERT_TRUE(launcher::ensure_authlib_injector(client_, games_.path()).ok());
  EXPECT_TRUE(net_->journal().empty());
}

TEST_F(AuthlibDownload, NothingUsableLeavesNoJarAndNoTemporaryFile) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;
    std::optional<std::string> digest;  // none: keep the right one
    // A minimum rather than an exact count, because of the transport retry described below.
    std::size_t requests;               // at least this many; 0: none at all
    std::string message;                // the whole message, or how it starts with "..."
    std::string cause;                  // the inner message, when there is one
  };
  const std::string failed = "failed to download authlib-injector.jar";
  // The last two cases fail before any request is made, because the digest is rejected as a
  // setting rather than compared.
  const std::vector<Case> cases = {
      {"404", Fault::with_status(404), std::nullopt, 1, failed + ": http status 404 Not Found", ""},
      {"wrong body", Fault::wrong_body("not the jar"), std::nullopt, 1,
       failed + ": sha256 mismatch: got ...", ""},
      {"connection reset", Fault::reset(), std::nullopt, 1, failed + ": ...", ""},
      {"another digest", std::nullopt, std::string(64, 'a'), 1,
       failed + ": sha256 mismatch: got ...", ""},
      {"no digest", std::nullopt, std::string(), 0, failed,
       "AUTHLIB_INJECTOR_SHA256 is not set to a SHA-256 digest"},
      {"not a digest", std::nullopt, std::string("abc"), 0, failed,
       "AUTHLIB_INJECTOR_SHA256 is not set to a SHA-256 digest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Journal and faults are cleared so that each case counts only its own requests and sees only
    // its own failure.
    net_->clear_journal();
    net_->clear_faults();
    if (c.fault) net_->set_fault(served_path(), *c.fault);
    // This lives for one iteration. value_or keeps the correct digest when a case gives none,
    // while an empty string is passed through as a real value.
    ScopedEnv digest("AUTHLIB_INJECTOR_SHA256", c.digest.value_or(support::sha256_hex(jar_bytes_)));
    auto r = launcher::ensure_authlib_injector(client_, games_.path());
    ASSERT_FALSE(r.ok());
    // The message says why, in the words of the last address's failure.
    if (c.message.ends_with("...")) {
      // This drops the three dots. The next check requires text after the prefix, so the detail
      // part is never empty.
      const std::string start = c.message.substr(0, c.message.size() - 3);
      EXPECT_TRUE(r.error().message().starts_with(start)) << r.error().message();
      EXPECT_GT(r.error().message().size(), start.size()) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.message);
    }
    if (!c.cause.empty()) {
      // chain is expected to join the outer message and its cause with ": ".
      EXPECT_EQ(r.error().chain(), r.error().message() + ": " + c.cause);
    }
    // A reset keep-alive connection may be retried once by the transport itself.
    if (c.requests == 0) {
      EXPECT_TRUE(net_->requests_to(served_path()).empty());
    } else {
      EXPECT_GE(net_->requests_to(served_path()).size(), c.requests);
    }
    // Every failing case leaves the folder empty or absent; agent_entries reports both the same
    // way.
    EXPECT_TRUE(agent_entries().empty()) << agent_entries().front();
  }
}

TEST_F(AuthlibDownload, BodyCutHalfWayFailsAndLeavesNoPartialJar) {
  // The body is sent slowly so that stopping the server from the other thread breaks it off during
  // the read.
  net_->set_fault(served_path(), Fault::trickle(2ms));
  // jthread joins when it is destroyed, so the stop has finished before the fixture is torn down.
  std::jthread cut([this] {
    std::this_thread::sleep_for(300ms);
    net_->stop();
  });
  auto r = launcher::ensure_authlib_injector(client_, games_.path());
  ASSERT_FALSE(r.ok());
  // With what broke it off.
  EXPECT_TRUE(r.error().message().starts_with("failed to read authlib-injector response body: "))
      << r.error().message();
  // There are at least two messages: the outer one and the cause that broke off the read.
  EXPECT_GE(r.error().messages().size(), 2u);
  EXPECT_TRUE(agent_entries().empty());
}

TEST_F(AuthlibDownload, ConfigurationComesFromTheEnvironment) {
  ScopedEnv base("AUTHLIB_INJECTOR_BASE_URL", "https://mirror.example//");
  // Every trailing slash is trimmed, including the doubled one.
  EXPECT_EQ(launcher::authlib_injector_base_url(), "https://mirror.example");
  // With a base URL set, exactly one download address is produced: that base plus the release
  // path.
  EXPECT_EQ(launcher::authlib_injector_download_urls(),
            (std::vector<std::string>{std::string("https://mirror.example") +
                                      launcher::kAuthlibInjectorReleasePath}));
  const std::string upper(64, 'A');
  ScopedEnv digest("AUTHLIB_INJECTOR_SHA256", "  " + upper + " ");
  // Surrounding spaces are trimmed and hex letters are lowercased.
  EXPECT_EQ(launcher::authlib_injector_sha256(), std::string(64, 'a'));
  // This is declared after the first digest setting and so overrides it. Sixty-four characters
  // with one non-hex character yields nullopt.
  ScopedEnv bad("AUTHLIB_INJECTOR_SHA256", std::string(63, 'a') + "g");
  EXPECT_EQ(launcher::authlib_injector_sha256(), std::nullopt);
}

TEST_F(AuthlibDownload, UnwritableFolderFailsToCreateIt) {
  // A file where the folder should be.
  games_.write("javaagent", "not a folder");
  auto r = launcher::ensure_authlib_injector(client_, games_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "failed to create javaagent directory");
  // Creating the folder fails before any download is attempted.
  EXPECT_TRUE(net_->journal().empty());
}

}  // namespace
