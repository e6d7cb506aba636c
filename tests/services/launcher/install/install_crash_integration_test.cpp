// install_assembly through the bridge host, in a process of its own, killed with SIGKILL in
// the middle of a large download: every file is then absent, old, or complete and
// verified, the tracked state is the last good one, and the next install completes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_network.hpp"
#include "helpers/eventually.hpp"
#include "helpers/temp_dir.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/version.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

// The parent's environment is copied into the child process, with selected names replaced.
extern char** environ;

namespace fs = std::filesystem;
namespace http = support::http;
using fake_network::FakeNetwork;
using fake_network::Fault;
using nlohmann::json;
using test_helpers::TempDir;
using namespace std::chrono_literals;

namespace {

constexpr const char* kName = "Crash Test";

// The bridge host with the real start-up and dispatcher, in a process of its own.
class BridgeHost {
 public:
  BridgeHost(const fs::path& dir, const std::map<std::string, std::string>& overrides) {
    // Every host in a test is given the same directory, so an earlier host's ready file is removed
    // first; otherwise it would be mistaken for this host's address.
    const std::string ready = (dir / "ready").string();
    fs::remove(ready);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      // Variables being overridden are left out here so that each name appears only once. An entry
      // without '=' is compared as a whole.
      if (!overrides.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : overrides) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    // These pointers point into env and args, which stay alive until posix_spawn has returned.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Port 0 lets the host choose its own port and write its address to the ready file.
    std::vector<std::string> args = {BRIDGE_HOST_BIN, "--port", "0", "--ready-file", ready};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (dir / "host.log").string();
    // The host's stderr is appended to host.log, so the logs of every host in a test share one
    // file.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    ok_ = posix_spawn(&pid_, BRIDGE_HOST_BIN, &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // ok_ stays false if the spawn failed or the ready file never held an address. On success,
    // base_ holds that address.
    ok_ = ok_ && test_helpers::eventually([&] {
            base_ = test_helpers::read_file(ready);
            return base_.starts_with("http://127.0.0.1:");
          });
  }
  ~BridgeHost() {
    // A host not already killed is killed and reaped here. kill_hard sets pid_ to -1 so this is
    // skipped afterwards.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return ok_; }

  // {"ok": true, "value": ...} or {"ok": false, "error": ...}; an error when the host
  // went away.
  support::Result<json> invoke(const std::string& cmd, const json& args) const {
    auto request =
        http::Request::post_json(base_ + "/invoke", json{{"cmd", cmd}, {"args", args}}.dump());
    request.timeout = 60s;
    // When the host is killed during the request, the transport error is returned here and the
    // parse is not reached.
    TRY(auto response, client_.send(request));
    return json::parse(response.body);
  }

  void kill_hard() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // This records the signal that ended the process, or 0 if the process exited on its own.
    killed_by_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    pid_ = -1;
  }
  int killed_by() const { return killed_by_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string base_;
  int killed_by_ = 0;
  http::HttpClient client_{{.user_agent = "crash-test"}};
};

struct Version {
  // Keys are the paths given in the manifest, relative to the assembly data directory.
  std::map<std::string, std::string> files;  // manifest path -> body
};

class InstallCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR all point inside this temporary folder, so the
    // host's files stay there.
    fs::create_directories(home_ / "home");
    const std::string jar(2048, 'a');
    // The agent jar and its digest are served and configured, so each host gets a jar it can fetch
    // and verify.
    files_.write(std::string("agent") + services::launcher::kAuthlibInjectorReleasePath, jar);
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = files_.path()});
    ASSERT_TRUE(net_->start());
    env_ = {{"HOME", (home_ / "home").string()},
            {"XDG_DATA_HOME", (home_ / "data").string()},
            {"XDG_RUNTIME_DIR", (home_ / "home").string()},
            {"AUTHLIB_INJECTOR_BASE_URL", net_->url("/files/agent")},
            {"AUTHLIB_INJECTOR_SHA256", support::sha256_hex(jar)},
            {"OPTIONAL_MODS_URL", net_->url(FakeNetwork::kOptionalModsPath)},
            {"DISCORD_CLIENT_ID", "0"}};
  }
  void TearDown() override { net_->stop(); }

  // Publishes a version of the assembly under /files/v<n>/ and points the manifest at it.
  void publish(int n, const Version& v) {
    json entries = json::array();
    for (const auto& [path, body] : v.files) {
      // Each version's bodies live under their own v<n>/ folder, so publishing version 2 leaves
      // version 1's files intact.
      const std::string rel = fmt::format("v{}/{}", n, path);
      files_.write(rel, body);
      entries.push_back({{"path", path},
                         {"url", net_->url("/files/" + rel)},
                         {"sha256", support::sha256_hex(body)},
                         {"size", body.size()}});
    }
    // The manifest stays at one fixed path, so each publish replaces it and the same profile URL
    // sees the newest version. The policy marks libraries as managed with cleanup on, which is the
    // setting under which gone.jar is expected to go.
    files_.write("manifest.json",
                 json{{"version", n},
                      {"payload",
                       {{"files", entries},
                        {"directory_policy", {{"managed", {"libraries"}}, {"cleanup", true}}}}}}
                     .dump());
  }

  json profile() const {
    return {{"name", kName}, {"manifestUrl", net_->url("/files/manifest.json")}};
  }
  json install_args() const {
    return {{"profile", profile()}, {"gameDirectory", games_.path().string()}};
  }
  fs::path data_dir() const {
    // Only the name is set, and that is enough to compute the same directory the host installs
    // into.
    models::ServerProfile p;
    p.name = kName;
    return services::launcher::version::assembly_data_directory(games_.path(), p);
  }

  TempDir home_;
  TempDir files_;
  TempDir games_;
  std::unique_ptr<FakeNetwork> net_;
  std::map<std::string, std::string> env_;
};

std::string big_body(char seed) {
  std::string s(3 * 1024 * 1024, '\0');
  // The % binds before the +, so each byte is seed plus (i * 31 mod 97). The two versions
  // therefore differ only by their seed.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(seed + i * 31 % 97);
  return s;
}

TEST_F(InstallCrash, AKilledInstallLeavesOldOrVerifiedFilesAndTheNextOneCompletes) {
  Version v1;
  v1.files = {{"libraries/big.bin", big_body('a')},
              {"libraries/kept.jar", "kept in both"},
              {"libraries/changed.jar", "first version"},
              {"libraries/gone.jar", "only in the first"},
              {"config/a.cfg", "a=1"}};
  Version v2;
  v2.files = {{"libraries/big.bin", big_body('b')},
              {"libraries/kept.jar", "kept in both"},
              {"libraries/changed.jar", "second version, longer"},
              {"libraries/new.jar", "only in the second"},
              {"config/a.cfg", "a=2"}};
  publish(1, v1);
  {
    BridgeHost host(home_.path(), env_);
    ASSERT_TRUE(host.ok());
    auto r = host.invoke("install_assembly", install_args());
    ASSERT_TRUE(r.ok()) << r.error().chain();
    ASSERT_EQ((*r)["ok"], true) << r->dump();
    EXPECT_EQ((*r)["value"]["stage"], "ready");
    EXPECT_EQ((*r)["value"]["percent"], 100);
  }
  const fs::path state_file = data_dir() / "profile-state.json";
  // The state after a good install is kept byte for byte so it can be compared after the crash.
  const std::string state_v1 = test_helpers::read_file(state_file);
  ASSERT_FALSE(state_v1.empty());

  // The second version's large file trickles in one byte per millisecond.
  publish(2, v2);
  net_->set_fault("/files/v2/libraries/big.bin", Fault::trickle(1ms));
  BridgeHost host(home_.path(), env_);
  ASSERT_TRUE(host.ok());
  // invoke blocks until the host answers, so it runs on another thread while this thread watches
  // the files.
  auto pending = std::async(std::launch::async,
                            [&] { return host.invoke("install_assembly", install_args()); });
  // Wait until the download is well under way, then pull the plug.
  ASSERT_TRUE(test_helpers::eventually(
      [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data_dir() / "libraries", ec)) {
          const std::string name = e.path().filename().string();
          // The temporary file named after the target must already hold over 2000 bytes, which
          // shows the new body is being written but is far from complete.
          if (name.starts_with(".big.bin.tmp-") && e.file_size(ec) > 2000) return true;
        }
        return false;
      },
      30s));
  host.kill_hard();
  EXPECT_EQ(host.killed_by(), SIGKILL);
  // The request fails because its connection dies with the host.
  EXPECT_FALSE(pending.get().ok());

  // Every target is absent, the old file or the new one, whole.
  for (const auto& path : {"libraries/big.bin", "libraries/kept.jar", "libraries/changed.jar",
                           "libraries/gone.jar", "libraries/new.jar", "config/a.cfg"}) {
    SCOPED_TRACE(path);
    const fs::path target = data_dir() / path;
    // An absent target is allowed; any file that does exist must be one version or the other,
    // complete.
    if (!fs::exists(target)) continue;
    const std::string content = test_helpers::read_file(target);
    const bool old_file = v1.files.contains(path) && content == v1.files.at(path);
    const bool new_file = v2.files.contains(path) && content == v2.files.at(path);
    EXPECT_TRUE(old_file || new_file) << "torn file of " << content.size() << " bytes";
  }
  // The large file was never finished, so the old complete body is still in place.
  EXPECT_EQ(test_helpers::read_file(data_dir() / "libraries/big.bin"),
            v1.files.at("libraries/big.bin"));
  // The tracked state has not been rewritten by the killed run.
  EXPECT_EQ(test_helpers::read_file(state_file), state_v1);

  // The next install, with the network well again, completes and records the new version.
  net_->clear_faults();
  // Faults are cleared just before this, so the third host downloads the large file at full speed.
  BridgeHost again(home_.path(), env_);
  ASSERT_TRUE(again.ok());
  auto r = again.invoke("install_assembly", install_args());
  ASSERT_TRUE(r.ok()) << r.error().chain();
  ASSERT_EQ((*r)["ok"], true) << r->dump();
  for (const auto& [path, body] : v2.files) {
    EXPECT_TRUE(test_helpers::read_file(data_dir() / path) == body) << path;
  }
  // The file present only in version 1 is removed from the managed libraries folder.
  EXPECT_FALSE(fs::exists(data_dir() / "libraries/gone.jar"));
  // Files the killed run had put in place are verified by their digest now; like any
  // file the launcher finds already right, they are not tracked. The rest is recorded
  // with the new digests.
  const auto state = services::launcher::install::load_profile_state(state_file);
  // The manifest's number is recorded as a string.
  EXPECT_EQ(state.assembly_manifest_version, "2");
  std::set<std::string> tracked;
  for (const auto& f : state.files) {
    tracked.insert(f.normalized_path);
    ASSERT_TRUE(v2.files.contains(f.normalized_path)) << f.normalized_path;
    EXPECT_EQ(f.sha256, support::sha256_hex(v2.files.at(f.normalized_path))) << f.normalized_path;
  }
  // The large file was downloaded in this run, so it is tracked. kept.jar, unchanged between
  // versions, is tracked as well.
  EXPECT_TRUE(tracked.contains("libraries/big.bin"));
  EXPECT_TRUE(tracked.contains("libraries/kept.jar"));
}

}  // namespace
