// The install against the fake network on 127.0.0.1: the fixture assembly from start to
// the final progress, the quick reuse of an unchanged assembly, retries and failures,
// cleanup, optional mods, hostile manifests and state, and the command through the
// dispatcher.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_network.hpp"
#include "helpers/account_fixture.hpp"
#include "helpers/eventually.hpp"
#include "helpers/other_launcher.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "lib.hpp"
#include "manifest_fixture.hpp"
#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/authlib.hpp"
#include "services/launcher/install/install.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/reset.hpp"
#include "services/launcher/version.hpp"
#include "services/optional_mods.hpp"
#include "state.hpp"
#include "support/fs.hpp"
#include "support/sha256.hpp"

namespace fs = std::filesystem;
namespace install = services::launcher::install;
namespace fixture = fake_network::fixture;
using fake_network::FakeNetwork;
using fake_network::Fault;
using nlohmann::json;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;
using namespace std::chrono_literals;

namespace {

// Route prefix under which the fake network serves the agent jar. SetUp points the base-URL
// variable here, and the first test checks that a reused install sends no request to it.
constexpr const char* kAgentRoot = "/files/agent";

// One plain file for custom_profile. The path goes into the manifest as written, so it can be
// hostile (`..`, backslashes, the launcher's own names). The body is what the file server returns,
// and the manifest's sha256 and size are computed from it.
struct CustomFile {
  std::string path;  // in the manifest
  std::string body;
};

// Each test gets a fresh home, file tree, game base directory and fake network, so journals, logs,
// progress and profile state never carry over from another test.
class InstallTest : public ::testing::Test {
 protected:
  // The agent jar and the two agent variables are set before any install runs. The variables are
  // built from the running network's address, so they come after start() succeeds.
  void SetUp() override {
    // The agent jar is 4096 bytes of 'j'. Its digest goes into AUTHLIB_INJECTOR_SHA256, so the
    // install accepts only these exact bytes as the agent.
    agent_jar_ = std::string(4096, 'j');
    files_.write(std::string("agent") + services::launcher::kAuthlibInjectorReleasePath,
                 agent_jar_);
    files_.write("optional-mods/minimap.jar", "minimap bytes");
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = files_.path()});
    // An ASSERT in SetUp ends the test before its body when the fake server cannot start.
    ASSERT_TRUE(net_->start());
    agent_base_.emplace("AUTHLIB_INJECTOR_BASE_URL", net_->url(kAgentRoot));
    agent_digest_.emplace("AUTHLIB_INJECTOR_SHA256", support::sha256_hex(agent_jar_));

    // The log emitter is reset here and again in TearDown, so no emitter from another test carries
    // over into this one.
    services::launcher::testing::reset_log_emitter();
    shell_ = std::make_shared<test_helpers::RecordingApp>();
    app_.shell = shell_;
    app_.state = state::AppState::create(models::LauncherSettings::defaults());
    // The endpoints point at the fake network, so the optional-mods catalogue that the install
    // fetches comes from there and can be faulted with set_fault.
    app_.state->endpoints = test_helpers::endpoints_for(*net_);

    // Fetch pauses return at once, so retries do not wait in real time. Worker pauses only record
    // their length, and tests compare those lengths, such as 900ms then 1800ms.
    options_.fetch.sleep = [](std::chrono::milliseconds) {};
    // Worker pauses may come from install threads other than the test thread, so they are recorded
    // under mutex_. pauses() reads them under the same lock.
    options_.worker.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex_);
      pauses_.push_back(d);
    };
  }
  void TearDown() override {
    services::launcher::testing::reset_log_emitter();
    net_->stop();
  }

  // The name parameter lets a second assembly use the same served fixture files while getting its
  // own data and game folders, as the concurrent-install test needs.
  models::ServerProfile fixture_profile(const std::string& name = fixture::kAssemblyName) const {
    models::ServerProfile p;
    p.name = name;
    p.manifest_url = net_->url(fixture::kAssemblyManifestPath);
    p.build_url = net_->url(fixture::kBuildPath);
    p.loader = fixture::kLoader;
    p.minecraft_version = fixture::kVersionId;
    return p;
  }

  // Serves an assembly manifest (and, when given, a game manifest under the build
  // address) of plain files from the file server.
  models::ServerProfile custom_profile(const std::string& name,
                                       const std::vector<CustomFile>& files,
                                       std::optional<std::vector<CustomFile>> game_files = {},
                                       json game_policy = json::object()) {
    // Each name gets its own "custom-<name>" folder on the file server. Calling again with the
    // same name rewrites that manifest, which the cleanup test uses to drop a file from an
    // assembly.
    const std::string dir = "custom-" + name;
    // Writes each body under blobs/<sub>/<path> and returns the manifest entries, each with the
    // blob's URL, sha256 and byte size.
    auto entries = [&](const std::vector<CustomFile>& list, const std::string& sub) {
      json out = json::array();
      for (const auto& f : list) {
        const std::string rel = dir + "/blobs/" + sub + "/" + f.path;
        files_.write(rel, f.body);
        out.push_back({{"path", f.path},
                       {"url", net_->url("/files/" + rel)},
                       {"sha256", support::sha256_hex(f.body)},
                       {"size", f.body.size()}});
      }
      return out;
    };
    // The assembly manifest's version is the profile name. That is why the reserved-names test
    // expects assembly_manifest_version to be "Reserved".
    files_.write(
        dir + "/manifest.json",
        json{{"version", name}, {"payload", {{"files", entries(files, "assembly")}}}}.dump());
    // The game manifest exists only when game_files is given. Otherwise a request for it gets a
    // 404, which the cleanup test shows the install accepts as "no game manifest".
    if (game_files) {
      json payload = {{"files", entries(*game_files, "game")}};
      // A directory policy is written only when it is non-empty, so the default json::object()
      // leaves the payload with files alone.
      if (!game_policy.empty()) payload["directory_policy"] = game_policy;
      files_.write(dir + "/game/manifest.tvl", json{{"version", 1}, {"payload", payload}}.dump());
    }
    models::ServerProfile p;
    p.name = name;
    p.manifest_url = net_->url("/files/" + dir + "/manifest.json");
    p.build_url = net_->url("/files/" + dir);
    return p;
  }

  // Runs the real install_assembly with the fixture's client, endpoints and options. Progress goes
  // to app_, whose shell records it for progress_events().
  support::Result<models::DownloadProgress> install(
      const models::ServerProfile& profile,
      const std::optional<models::UserProfile>& user = std::nullopt) {
    return install::install_assembly(install::progress_to_app(app_), *app_.state->client,
                                     app_.state->endpoints, profile, games_.path().string(), user,
                                     options_);
  }

  // The folders are computed by the same version helpers the install uses, so tests look exactly
  // where files are placed.
  fs::path data_dir(const models::ServerProfile& p) const {
    return services::launcher::version::assembly_data_directory(games_.path(), p);
  }
  fs::path game_dir(const models::ServerProfile& p) const {
    return services::launcher::version::assembly_game_directory(games_.path(), p);
  }

  std::vector<models::DownloadProgress> progress_events() const {
    return test_helpers::progress_events(shell_->recorder());
  }
  std::vector<int> percents() const {
    std::vector<int> out;
    for (const auto& p : progress_events()) out.push_back(p.percent);
    return out;
  }

  // Requests for planned files of the fixture (everything but the documents).
  std::vector<std::string> fixture_file_requests() const {
    std::vector<std::string> out;
    for (const auto& r : net_->journal()) {
      if (!r.path.starts_with(fixture::kBuildPath)) continue;
      if (r.path == fixture::kAssemblyManifestPath || r.path == fixture::kGameManifestPath ||
          r.path == fixture::kVersionMetadataPath || r.path == fixture::kAssetIndexPath)
        continue;
      out.push_back(r.path);
    }
    return out;
  }

  // Every file the fixture puts in place, by absolute path.
  std::map<fs::path, fixture::PlacedFile> fixture_files(const models::ServerProfile& p) const {
    // The expected placed files from the manifest fixture, keyed by absolute path: data-folder
    // entries under data_dir, game-folder entries under game_dir.
    std::map<fs::path, fixture::PlacedFile> out;
    for (auto& [rel, f] : fixture::manifest_fixture().data_directory_files(net_->base_url()))
      out.emplace(data_dir(p) / rel, f);
    for (auto& [rel, f] : fixture::manifest_fixture().game_directory_files())
      out.emplace(game_dir(p) / rel, f);
    return out;
  }

  // Temporary files left anywhere under the game base directory.
  std::vector<std::string> leftover_temporaries() const {
    // Any name containing ".tmp-" counts, at any depth. The install writes through temporaries
    // named like ".x.jar.tmp-<hex>", and a finished install must leave none.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(games_.path())) {
      if (e.path().filename().string().find(".tmp-") != std::string::npos)
        out.push_back(e.path().string());
    }
    return out;
  }

  // Returns a copy taken under the lock, so the caller never reads pauses_ while a worker thread
  // appends to it.
  std::vector<std::chrono::milliseconds> pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

  // home_ gives the test its own home folder; its log_lines(prefix) returns the logged lines
  // beginning with that prefix.
  test_helpers::TempHome home_;
  TempDir files_;
  TempDir games_;
  std::string agent_jar_;
  std::unique_ptr<FakeNetwork> net_;
  std::optional<ScopedEnv> agent_base_;
  std::optional<ScopedEnv> agent_digest_;
  std::shared_ptr<test_helpers::RecordingApp> shell_;
  state::App app_;
  install::InstallOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Rewrites a file in place with other bytes of the same size and puts its modification
// time back, so only reading its contents could tell.
void corrupt_keeping_size_and_time(const fs::path& p) {
  // Flips every byte with XOR 0x5a, which changes each byte and keeps the length. The access and
  // modification times saved by stat are then written back, so a check based on size and time sees
  // nothing.
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  std::string bytes = test_helpers::read_file(p);
  for (char& c : bytes) c = static_cast<char>(c ^ 0x5a);
  { std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes; }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// First install of the full fixture. Then every digested file is corrupted without changing its
// size or time, and a second install proves that it trusts the recorded metadata and reads none of
// those files.
TEST_F(InstallTest, FixtureInstallsWithItsProgressThenUnchangedFilesAreNeitherFetchedNorRead) {
  const auto profile = fixture_profile();
  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  const auto files = fixture_files(profile);
  const std::size_t n = files.size();
  // The agent jar goes into a javaagent folder directly under the game base, shared by all
  // assemblies, not into this profile's folders.
  const fs::path jar = games_.path() / "javaagent" / services::launcher::kAuthlibInjectorJarName;

  EXPECT_EQ(done->stage, "ready");
  EXPECT_EQ(done->percent, 100);
  EXPECT_EQ(done->speed, std::nullopt);
  ASSERT_TRUE(done->detail.has_value());
  EXPECT_TRUE(
      done->detail->starts_with(fmt::format("Скачано {}, переиспользовано 0, удалено 0, за ", n)))
      << *done->detail;
  EXPECT_TRUE(done->detail->ends_with("s, javaagent: " + jar.string())) << *done->detail;

  // 3, 12, 16, 24, 32, one event per file up to 94, then 95, 97, 100.
  std::vector<int> expected = {3, 12, 16, 24, 32};
  // Per-file percent is 32 + 62*k/n with integer division. For example, with n = 10, k = 1 gives
  // 38 and k = 10 gives exactly 94, so the last file always lands on 94 before the 95, 97, 100
  // steps.
  for (std::size_t done_files = 1; done_files <= n; ++done_files)
    expected.push_back(static_cast<int>(32 + 62 * done_files / n));
  expected.insert(expected.end(), {95, 97, 100});
  EXPECT_EQ(percents(), expected);
  const auto events = progress_events();
  EXPECT_EQ(events[0].detail, "Готовим файлы профиля");
  EXPECT_EQ(events[2].detail, fmt::format("Собираем план синхронизации: {} файлов", n - 3));
  EXPECT_EQ(events[4].detail, fmt::format("Применяем план синхронизации: {} файлов", n));
  // The first per-file event (index 5, after the five setup events) reports 1 of n done and n-1
  // left, and carries a speed, unlike the final event.
  EXPECT_TRUE(events[5].detail->starts_with(
      fmt::format("Обработано 1/{}; осталось {}. Последний скачанный файл: ", n, n - 1)));
  EXPECT_TRUE(events[5].speed.has_value());
  EXPECT_EQ(events.back(), *done);

  for (const auto& [path, f] : files) {
    EXPECT_TRUE(test_helpers::read_file(path) == f.blob.body) << path;
  }
  EXPECT_EQ(test_helpers::read_file(jar), agent_jar_);
  EXPECT_TRUE(leftover_temporaries().empty());
  const auto state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  EXPECT_EQ(state.files.size(), n);
  EXPECT_EQ(state.assembly_manifest_version, "fixture-1");
  EXPECT_EQ(state.game_manifest_version, "3");
  EXPECT_TRUE(state.selected_optional_mods.empty());
  // n - 2 because two planned files, the version metadata and the asset index, were already
  // fetched as documents and are excluded by fixture_file_requests.
  EXPECT_EQ(fixture_file_requests().size(), n - 2);  // metadata and index come as documents too

  // Every file with a known digest changes its bytes but not its size or time: a second
  // install that read any of them would see the change and fetch the file again. Files
  // without a digest (the asset objects, named by another hash) are fetched every time.
  std::set<fs::path> undigested;
  // Records with an empty sha256 are the undigested ones. Their scope selects the root: "assembly"
  // is the data folder, anything else the game folder.
  for (const auto& f : state.files) {
    const fs::path root = f.scope == "assembly" ? data_dir(profile) : game_dir(profile);
    if (f.sha256.empty()) undigested.insert(root / f.normalized_path);
  }
  ASSERT_EQ(undigested.size(), 3u);
  for (const auto& [path, f] : files) {
    if (!undigested.contains(path)) corrupt_keeping_size_and_time(path);
  }
  // The journal and the recorder are cleared so that the request and event counts below cover the
  // second install only.
  net_->clear_journal();
  shell_->recorder().clear();
  auto again = install(profile);
  ASSERT_TRUE(again.ok()) << again.error().chain();
  EXPECT_TRUE(
      again->detail->starts_with(fmt::format("Скачано 3, переиспользовано {}, удалено 0", n - 3)))
      << *again->detail;
  EXPECT_EQ(fixture_file_requests().size(), 3u);
  for (const auto& path : fixture_file_requests()) {
    EXPECT_TRUE(path.starts_with(std::string(fixture::kBuildPath) + "/assets/objects/")) << path;
  }
  EXPECT_TRUE(
      net_->requests_to(std::string(kAgentRoot) + services::launcher::kAuthlibInjectorReleasePath)
          .empty());
  for (const auto& [path, f] : files) {
    if (undigested.contains(path)) {
      EXPECT_TRUE(test_helpers::read_file(path) == f.blob.body) << path;
    } else {
      EXPECT_TRUE(test_helpers::read_file(path) != f.blob.body) << path << " was rewritten";
    }
  }
  // The seed file is left alone as existing; the others pass the tracked record.
  EXPECT_EQ(home_.log_lines("sync file skip reason=metadata_match").size(), n - 4);
  EXPECT_EQ(home_.log_lines("sync file download reason=metadata_missing").size(), 3u);
  EXPECT_EQ(home_.log_lines("seed file skipped ").size(), 1u);
  // No hash_match skip means no file's contents were hashed on the reused install.
  EXPECT_EQ(home_.log_lines("sync file skip reason=hash_match").size(), 0u);
  const auto after = install::load_profile_state(data_dir(profile) / "profile-state.json");
  ASSERT_EQ(after.files.size(), state.files.size());
  // Records are compared by index, so this relies on the state listing files in the same order
  // both times.
  for (std::size_t i = 0; i < after.files.size(); ++i) {
    auto before = state.files[i];
    // A fresh download has a fresh time; everything else is recorded as it was.
    if (before.sha256.empty()) before.modified_unix_ms = after.files[i].modified_unix_ms;
    EXPECT_EQ(after.files[i], before) << before.normalized_path;
  }
}

// Two 404s and then success: 3 requests, with pauses of 900ms then 1800ms between attempts. The
// retry events stay at 32%, the apply-plan start, with no speed.
TEST_F(InstallTest, AFileThatFailsTwiceIsRetriedWithItsProgressAndPauses) {
  const auto profile = fixture_profile();
  const std::string client_route = std::string(fixture::kBuildPath) + "/versions/1.20.1/client.jar";
  net_->set_fault(client_route, Fault::fail_times(2, 404, "{}"));
  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(net_->requests_to(client_route).size(), 3u);
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{900ms, 1800ms}));

  std::vector<std::string> retries;
  for (const auto& e : progress_events()) {
    if (e.detail && e.detail->starts_with("Повторная")) {
      retries.push_back(*e.detail);
      EXPECT_EQ(e.percent, 32);
      EXPECT_EQ(e.speed, std::nullopt);
    }
  }
  EXPECT_EQ(retries,
            (std::vector<std::string>{"Повторная попытка 2/3: versions/1.20.1/client.jar",
                                      "Повторная попытка 3/3: versions/1.20.1/client.jar"}));
  const std::string url = net_->url(client_route);
  const std::string reason = "download failed path=versions/1.20.1/client.jar url=" + url +
                             " reason=http status 404 Not Found";
  const std::string line = "manifest file failed to download reason=" + reason +
                           " path=versions/1.20.1/client.jar url=" + url;
  // One "manifest file failed" line per failed attempt: two lines for the two 404s, and none for
  // the third, successful request.
  EXPECT_EQ(home_.log_lines("manifest file failed"), (std::vector<std::string>{line, line}));
}

// The first install succeeds. The client jar is then replaced locally by shorter bytes, and every
// later download returns a body whose digest never matches.
TEST_F(InstallTest, AWrongBodyFailsAfterThreeAttemptsKeepingTheOldFileAndTheState) {
  const auto profile = fixture_profile();
  ASSERT_TRUE(install(profile).ok());
  const fs::path state_file = data_dir(profile) / "profile-state.json";
  const std::string state_before = test_helpers::read_file(state_file);
  const fs::path client = data_dir(profile) / "versions/1.20.1/client.jar";
  { std::ofstream(client, std::ios::binary | std::ios::trunc) << "an older client"; }

  const std::string client_route = std::string(fixture::kBuildPath) + "/versions/1.20.1/client.jar";
  net_->set_fault(client_route, Fault::wrong_body("not the client"));
  shell_->recorder().clear();
  net_->clear_journal();
  auto failed = install(profile);
  ASSERT_FALSE(failed.ok());
  const std::string url = net_->url(client_route);
  EXPECT_EQ(failed.error().message(), "finalize failed path=versions/1.20.1/client.jar url=" + url +
                                          " reason=sha256 mismatch for versions/1.20.1/client.jar");
  // Three requests, the most attempts the worker makes, all wrong. The old local file is kept
  // because a failing download only ever writes to a temporary, which is then removed.
  EXPECT_EQ(net_->requests_to(client_route).size(), 3u);
  EXPECT_EQ(test_helpers::read_file(client), "an older client");
  EXPECT_EQ(test_helpers::read_file(state_file), state_before);
  EXPECT_TRUE(leftover_temporaries().empty());
  // No cleanup and no state step after a failed download.
  for (int p : percents()) EXPECT_LT(p, 95);
  EXPECT_EQ(home_.log_lines("sync file overwrite reason=hash_mismatch").size(), 1u);
}

TEST_F(InstallTest, CleanupDeletesAFileThatLeftTheAssemblyAndItsEmptiedFolders) {
  // config/deep/a.cfg is in the first manifest only. Its removal must also delete config/deep, now
  // empty, while config stays because b.cfg is still in it.
  auto profile = custom_profile("Cleanup", {{"config/deep/a.cfg", "a"}, {"config/b.cfg", "b"}});
  ASSERT_TRUE(install(profile).ok());
  const fs::path data = data_dir(profile);
  ASSERT_TRUE(fs::exists(data / "config/deep/a.cfg"));

  profile = custom_profile("Cleanup", {{"config/b.cfg", "b"}});
  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_TRUE(done->detail->starts_with("Скачано 0, переиспользовано 1, удалено 1,"))
      << *done->detail;
  EXPECT_FALSE(fs::exists(data / "config/deep"));
  EXPECT_TRUE(fs::exists(data / "config/b.cfg"));
  const auto state = install::load_profile_state(data / "profile-state.json");
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files[0].normalized_path, "config/b.cfg");
  EXPECT_EQ(home_.log_lines("sync cleanup delete").size(), 1u);

  // Unchanged, with every digest known: nothing is fetched but the manifests.
  net_->clear_journal();
  done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_TRUE(done->detail->starts_with("Скачано 0, переиспользовано 1, удалено 0,"))
      << *done->detail;
  for (const auto& req : net_->journal()) {
    EXPECT_EQ(req.path.find("/blobs/"), std::string::npos) << req.path;
  }
  // No game manifest under this build: a 404 there is no error.
  EXPECT_EQ(state.game_manifest_version, std::nullopt);
  EXPECT_EQ(home_.log_lines("optional manifest not found").size(), 3u);
}

TEST_F(InstallTest, SelectedOptionalModsAreNormalisedRecordedAndKeptWhenTheCatalogueIsDown) {
  auto profile = custom_profile("Mods", {{"config/a.cfg", "a"}});
  // The raw selection has padding, mixed case, a duplicate, an empty entry and an id ("gone") that
  // the catalogue does not offer. It is recorded as {"gone", "minimap"}: trimmed, lowercased,
  // empty dropped, duplicate merged, sorted.
  ASSERT_TRUE(
      services::optional_mods::write_selection(profile, {" MiniMap ", "minimap", "", "gone"}).ok());
  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(test_helpers::read_file(game_dir(profile) / "mods/minimap.jar"), "minimap bytes");
  auto state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  EXPECT_EQ(state.selected_optional_mods, (std::vector<std::string>{"gone", "minimap"}));
  // files=2 is config/a.cfg plus mods/minimap.jar, served by the catalogue from the optional-mods
  // file written in SetUp.
  EXPECT_EQ(home_.log_lines("sync plan built "),
            (std::vector<std::string>{
                "sync plan built profile=Mods files=2 selected_optional_mods=gone,minimap"}));

  // The catalogue is down: its mods are left out of this install but nothing of them is
  // deleted, and the previous selection is kept.
  net_->set_fault(FakeNetwork::kOptionalModsPath, Fault::with_status(503));
  ASSERT_TRUE(services::optional_mods::write_selection(profile, {}).ok());
  done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_TRUE(fs::exists(game_dir(profile) / "mods/minimap.jar"));
  state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  EXPECT_EQ(state.selected_optional_mods, (std::vector<std::string>{"gone", "minimap"}));
  EXPECT_EQ(state.files.size(), 2u);
  EXPECT_EQ(home_.log_lines("optional mods sync skipped").size(), 1u);

  // Back up with nothing selected: the deselected mod's file goes.
  net_->clear_faults();
  done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_FALSE(fs::exists(game_dir(profile) / "mods"));
  EXPECT_TRUE(install::load_profile_state(data_dir(profile) / "profile-state.json")
                  .selected_optional_mods.empty());
}

TEST_F(InstallTest, PlanErrorsEndTheInstallBeforeAnyDownload) {
  // An optional mod and the game manifest plan one file differently.
  net_->set_document(FakeNetwork::kOptionalModsPath,
                     {{"items", json::array({{{"id", "x"},
                                              {"title", "X"},
                                              {"files", json::array({{{"path", "x.jar"},
                                                                      {"url", "https://m/x.jar"},
                                                                      {"sha256", "bb"}}})}}})}});
  auto conflict = custom_profile("Conflict", {{"config/a.cfg", "a"}},
                                 std::vector<CustomFile>{{"mods/x.jar", "x"}});
  ASSERT_TRUE(services::optional_mods::write_selection(conflict, {"x"}).ok());

  struct Case {
    models::ServerProfile profile;
    std::string error;
  };
  // The backslash in "..\\outside.txt" is turned into a slash before the check, so the error
  // quotes "../outside.txt". "./ /." normalizes to nothing, so its error message ends with an
  // empty path.
  const std::vector<Case> cases = {
      {conflict, "sync conflict for game:mods/x.jar between base-game and optional-mod:x"},
      {custom_profile("Climb", {{"config/a.cfg", "a"}, {"../../outside.txt", "o"}}),
       "manifest path contains '..': ../../outside.txt"},
      {custom_profile("Inner", {{"a/../../../outside.txt", "o"}}),
       "manifest path contains '..': a/../../../outside.txt"},
      {custom_profile("Back", {{"..\\outside.txt", "o"}}),
       "manifest path contains '..': ../outside.txt"},
      {custom_profile("Dots", {{"./ /.", "o"}}), "manifest path is empty after normalization: "},
      {custom_profile("GameClimb", {{"config/a.cfg", "a"}},
                      std::vector<CustomFile>{{"../../x", "o"}}),
       "manifest path contains '..': ../../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.name);
    net_->clear_journal();
    auto r = install(c.profile);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    // No request reaches any blob path: planning fails before the first download.
    for (const auto& req : net_->journal()) {
      EXPECT_EQ(req.path.find("/blobs/"), std::string::npos) << "downloaded " << req.path;
    }
    EXPECT_FALSE(fs::exists(data_dir(c.profile) / "profile-state.json"));
  }
  // Nothing was written next to the game base directory.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(games_.path())) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"game", "game_data"}));
}

// A hand-written state names a file outside the assembly in four ways: relative climb, absolute
// path, and two game-scope climbs. Each record claims size 7, the length of "keep me", so a size
// check would not set the victim apart.
TEST_F(InstallTest, ADamagedStateNamingOutsidePathsNeverDeletesOutside) {
  TempDir outside;
  const fs::path victim = outside.write("victim.txt", "keep me");
  auto profile = custom_profile("Damaged", {{"config/a.cfg", "a"}});
  const fs::path data = data_dir(profile);
  fs::create_directories(data);
  const std::string climb = fs::relative(victim, data).string();
  json files = json::array();
  for (const auto& [scope, path] :
       std::vector<std::pair<std::string, std::string>>{{"assembly", climb},
                                                        {"assembly", victim.string()},
                                                        {"game", "mods/../" + climb},
                                                        {"game", "../" + climb}}) {
    files.push_back({{"scope", scope},
                     {"root", nullptr},
                     {"mode", "managed"},
                     {"normalizedPath", path},
                     {"sha256", "aa"},
                     {"size", 7},
                     {"modifiedUnixMs", 1},
                     {"source", "base-assembly"}});
  }
  {
    std::ofstream(data / "profile-state.json")
        << json{{"schemaVersion", 3}, {"files", files}}.dump();
  }

  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(test_helpers::read_file(victim), "keep me");
  // Each of the four records is dropped as unsafe_path rather than deleted, and the state is
  // rewritten with only the manifest's file.
  EXPECT_EQ(home_.log_lines("sync cleanup drop-state reason=unsafe_path").size(), 4u);
  const auto state = install::load_profile_state(data / "profile-state.json");
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files[0].normalized_path, "config/a.cfg");
}

TEST_F(InstallTest, AManifestCannotOverwriteTheLaunchersOwnFiles) {
  // Server entries named after the state file, the natives stamp, the lock and a temporary. The
  // four reserved ones are skipped, and config/a.cfg is the only file tracked.
  auto profile = custom_profile("Reserved", {{"config/a.cfg", "a"},
                                             {"profile-state.json", R"({"files":[]})"},
                                             {"natives/.tarnvel-natives-stamp", "server bytes"},
                                             {".tarnvel-assembly.lock", "server bytes"},
                                             {"libraries/.x.jar.tmp-00ff", "server bytes"}});
  auto done = install(profile);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  const auto state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files[0].normalized_path, "config/a.cfg");
  EXPECT_EQ(state.assembly_manifest_version, "Reserved");
  EXPECT_FALSE(fs::exists(data_dir(profile) / "natives/.tarnvel-natives-stamp"));
  EXPECT_FALSE(fs::exists(data_dir(profile) / "libraries/.x.jar.tmp-00ff"));
  // The lock file the install held stays the launcher's own, empty.
  EXPECT_EQ(test_helpers::read_file(data_dir(profile) / ".tarnvel-assembly.lock"), "");
  EXPECT_EQ(home_.log_lines("manifest file skipped reason=reserved_path").size(), 4u);
  // No "profile state fallback" line: the state file is the launcher's own and loads normally, not
  // the server's {"files":[]} document.
  EXPECT_EQ(home_.log_lines("profile state fallback").size(), 0u);
}

// A folder under one of those names would lock the assembly out: the next write of the
// state (or the stamp) fails on it, install after install.
TEST_F(InstallTest, APathThroughTheLaunchersOwnNamesIsSkippedAndLocksNothingOut) {
  // The folder field is what the entry would have created. For the upper-case natives path that is
  // "NATIVES" itself, which must not appear either.
  struct Case {
    std::string path;
    std::string folder;  // what the entry would have made, relative to its scope's folder
  };
  const std::vector<Case> assembly = {
      {"profile-state.json/x", "profile-state.json"},
      {"Profile-State.JSON/deep/x", "Profile-State.JSON"},
      {"natives/.tarnvel-natives-stamp/x", "natives/.tarnvel-natives-stamp"},
      {"NATIVES/.Tarnvel-Natives-Stamp/x", "NATIVES"},
      {"libraries/.x.jar.tmp-0123456789abcdef/y.jar", "libraries/.x.jar.tmp-0123456789abcdef"},
  };
  // The state and the stamp live in the data folder; in the game folder only a
  // temporary's name is the launcher's.
  const std::vector<Case> game = {
      {".options.txt.tmp-00ff/x", ".options.txt.tmp-00ff"},
  };
  std::vector<CustomFile> assembly_files = {{"config/a.cfg", "a"}};
  for (const auto& c : assembly) assembly_files.push_back({c.path, "server bytes"});
  // profile-state.json/x is an ordinary path in the game folder, because the state file lives only
  // in the data folder. This file is placed and tracked.
  std::vector<CustomFile> game_files = {{"profile-state.json/x", "a game file"}};
  for (const auto& c : game) game_files.push_back({c.path, "server bytes"});
  const auto profile = custom_profile("Leading", assembly_files, game_files);

  // Two rounds show that the skip holds on reinstall and that the second install is not blocked by
  // anything the first left behind.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto done = install(profile);
    ASSERT_TRUE(done.ok()) << done.error().chain();
    for (const auto& c : assembly) {
      EXPECT_FALSE(fs::is_directory(data_dir(profile) / c.folder)) << c.path;
    }
    for (const auto& c : game)
      EXPECT_FALSE(fs::is_directory(game_dir(profile) / c.folder)) << c.path;
    // Six reserved entries per install (five assembly, one game), so the count is cumulative: 6
    // after round 1 and 12 after round 2.
    EXPECT_EQ(home_.log_lines("manifest file skipped reason=reserved_path").size(),
              round * (assembly.size() + game.size()));
  }
  EXPECT_TRUE(fs::is_regular_file(data_dir(profile) / "profile-state.json"));
  EXPECT_EQ(test_helpers::read_file(game_dir(profile) / "profile-state.json/x"), "a game file");
  const auto state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  std::vector<std::string> tracked;
  for (const auto& f : state.files) tracked.push_back(f.scope + ":" + f.normalized_path);
  EXPECT_EQ(tracked,
            (std::vector<std::string>{"assembly:config/a.cfg", "game:profile-state.json/x"}));
}

// A record's file may have become a folder (a later manifest put files beneath its path).
// The record names a file, so the folder and what is in it stay; the record goes, and the
// install is not held up by it now or later.
TEST_F(InstallTest, ATrackedRecordWhosePathIsNowAFolderIsDroppedAndTheInstallGoesOn) {
  TempDir outside;
  outside.write("linked/keep.txt", "outside");
  auto profile = custom_profile("Folder", {{"config/a.cfg", "a"}});
  const fs::path data = data_dir(profile);
  const fs::path game = game_dir(profile);
  struct Case {
    std::string scope;
    std::string path;
    // A link entry is expected to be removed as a link only. The folder it points to outside keeps
    // its file.
    bool folder;  // else a link to a folder outside, removed as a link as any link is
  };
  const std::vector<Case> cases = {
      {"assembly", "libraries/org", true},
      {"assembly", "config", true},
      {"game", "mods/pack", true},
      {"assembly", "libraries/link", false},
  };
  json files = json::array();
  for (const auto& c : cases) {
    const fs::path at = (c.scope == "assembly" ? data : game) / c.path;
    fs::create_directories(at.parent_path());
    if (c.folder) {
      fs::create_directories(at / "inner");
      std::ofstream(at / "inner/keep.jar") << "keep";
    } else {
      // A directory symlink under libraries pointing at a folder outside, recorded in the state as
      // if it were a managed file.
      fs::create_directory_symlink(outside / "linked", at);
    }
    files.push_back({{"scope", c.scope},
                     {"root", nullptr},
                     {"mode", "managed"},
                     {"normalizedPath", c.path},
                     {"sha256", "aa"},
                     {"size", 4},
                     {"modifiedUnixMs", 1},
                     {"source", "base-assembly"}});
  }
  const fs::path state_file = data / "profile-state.json";
  // The state is written directly, as if an earlier run had tracked these four paths as files.
  std::ofstream(state_file) << json{{"schemaVersion", 3}, {"files", files}}.dump();

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto done = install(profile);
    ASSERT_TRUE(done.ok()) << done.error().chain();
    const auto state = install::load_profile_state(state_file);
    ASSERT_EQ(state.files.size(), 1u);
    EXPECT_EQ(state.files[0].normalized_path, "config/a.cfg");
  }
  for (const auto& c : cases) {
    const fs::path at = (c.scope == "assembly" ? data : game) / c.path;
    if (c.folder) {
      EXPECT_EQ(test_helpers::read_file(at / "inner/keep.jar"), "keep") << c.path;
      // Exactly one not_a_file line over both rounds: the record is gone after round 1, so round 2
      // finds nothing to drop.
      EXPECT_EQ(home_.log_lines("sync cleanup drop-state reason=not_a_file scope=" + c.scope +
                                " path=" + c.path + " source=base-assembly"),
                (std::vector<std::string>{"sync cleanup drop-state reason=not_a_file scope=" +
                                          c.scope + " path=" + c.path + " source=base-assembly"}));
    } else {
      EXPECT_FALSE(fs::is_symlink(at)) << c.path;
    }
  }
  EXPECT_EQ(test_helpers::read_file(outside / "linked/keep.txt"), "outside");
  EXPECT_EQ(test_helpers::read_file(data / "config/a.cfg"), "a");
}

TEST_F(InstallTest, WithoutAManifestAddressOnlyTheFirstEventIsSentAndNothingIsMade) {
  // A game folder the player has not made yet stays unmade: no assembly folder, no lock.
  const fs::path base = games_.path() / "never made";
  // Absent, empty, spaces, tab and newline, and a no-break space (U+00A0) all count as no address.
  for (const std::optional<std::string>& url :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("   "), std::optional<std::string>("\t\n"),
        std::optional<std::string>("\u00A0")}) {
    SCOPED_TRACE(url.value_or("(absent)"));
    shell_->recorder().clear();
    auto profile = fixture_profile();
    profile.manifest_url = url;
    // Calls install_assembly directly because install() always uses games_, while this test needs
    // a base folder that does not exist yet.
    auto r = install::install_assembly(install::progress_to_app(app_), *app_.state->client,
                                       app_.state->endpoints, profile, base.string(), std::nullopt,
                                       options_);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "assembly manifestUrl is empty");
    EXPECT_EQ(percents(), (std::vector<int>{3}));
    EXPECT_FALSE(fs::exists(base));
  }
}

TEST_F(InstallTest, ASecondInstallOfTheSameAssemblyIsRefusedWhileOthersRunAlongside) {
  const auto profile = fixture_profile();
  const std::string client_route = std::string(fixture::kBuildPath) + "/versions/1.20.1/client.jar";
  net_->set_fault(client_route, Fault::hang());
  // A hung request counts as stalled after 1.5s, so the first install's first client.jar attempt
  // fails by stalling.
  options_.worker.stall_limit = 1500ms;
  // The first install's pause before its retry is a gate the test opens: until then the
  // install holds its assembly, and its retry cannot meet the hang however slowly this
  // thread gets to clearing it.
  std::promise<void> at_gate;
  std::promise<void> gate;
  std::atomic<bool> gated{false};
  // Only the first worker pause blocks: it signals at_gate and waits for the gate. gated.exchange
  // lets every later pause return at once.
  options_.worker.sleep = [&at_gate, opened = gate.get_future().share(),
                           &gated](std::chrono::milliseconds) {
    if (gated.exchange(true)) return;
    at_gate.set_value();
    opened.wait();
  };
  // Runs the first install on another thread while this thread tries more installs of the same and
  // another assembly.
  auto first = std::async(std::launch::async, [&] { return install(profile); });
  // Whatever ends the test, the first install is let through before it is waited for.
  struct Opener {
    std::promise<void>& gate;
    bool opened = false;
    void open() {
      if (!std::exchange(opened, true)) gate.set_value();
    }
    ~Opener() { open(); }
  } opener{gate};
  ASSERT_EQ(at_gate.get_future().wait_for(60s), std::future_status::ready);

  auto refused = install(profile);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "an install of assembly Fixture Assembly is already running");

  // Faults are cleared before the gate opens, so both the other assembly's download and the first
  // install's retry of client.jar succeed.
  net_->clear_faults();
  auto other = install(fixture_profile("Fixture Assembly Two"));
  EXPECT_TRUE(other.ok()) << other.error().chain();
  opener.open();
  auto finished = first.get();
  EXPECT_TRUE(finished.ok()) << finished.error().chain();
  // The silent attempt stalled and the retry brought the file.
  EXPECT_EQ(home_
                .log_lines("manifest file failed to download reason=download failed "
                           "path=versions/1.20.1/client.jar")
                .size(),
            1u);
  // The one failed attempt is the stall: the line carries the 1.5s limit set above.
  EXPECT_NE(home_.log_lines("manifest file failed")[0].find("reason=download stalled for 1.5s"),
            std::string::npos);
  // Once it has finished, the assembly can be installed again.
  EXPECT_TRUE(install(profile).ok());
}

TEST_F(InstallTest, AResetDuringTheInstallIsRefusedSoTheStateNamesOnlyFilesOnDisk) {
  const std::string slow(40, 's');
  const auto profile = custom_profile("Busy", {{"config/a.cfg", "a"}, {"config/slow.cfg", slow}});
  const std::string slow_route = "/files/custom-Busy/blobs/assembly/config/slow.cfg";
  // The slow blob is trickled, so the install is still downloading when the reset is tried once
  // its request has been seen.
  net_->set_fault(slow_route, Fault::trickle(50ms));
  auto running = std::async(std::launch::async, [&] { return install(profile); });
  ASSERT_TRUE(test_helpers::eventually([&] { return !net_->requests_to(slow_route).empty(); }));

  auto refused = services::launcher::reset_assembly_files(profile, games_.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "an install of assembly Busy is running");

  auto done = running.get();
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(done->stage, "ready");
  const auto state = install::load_profile_state(data_dir(profile) / "profile-state.json");
  ASSERT_EQ(state.files.size(), 2u);
  // Every tracked record has its file on disk, so the refused reset removed nothing under the
  // running install.
  for (const auto& f : state.files) {
    EXPECT_TRUE(fs::exists(data_dir(profile) / f.normalized_path)) << f.normalized_path;
  }
  EXPECT_EQ(test_helpers::read_file(data_dir(profile) / "config/slow.cfg"), slow);

  // Once the install has ended, the reset goes ahead.
  EXPECT_TRUE(services::launcher::reset_assembly_files(profile, games_.path()).ok());
  EXPECT_FALSE(fs::exists(data_dir(profile)));
}

TEST_F(InstallTest, AStalledOrEndlessCatalogueIsSkippedAndTheInstallGoesOn) {
  auto profile = custom_profile("StalledMods", {{"config/a.cfg", "a"}});
  // 64 * 1024 = 65536 bytes, the limit quoted in the endless-body log line. A 300ms stall limit
  // ends the catalogue that sends headers and then nothing.
  options_.optional_mods = {.timeout = 5s, .stall_limit = 300ms, .max_body_bytes = 64 * 1024};
  for (const Fault& fault : {Fault::stall_after_head(), Fault::endless()}) {
    net_->set_fault(FakeNetwork::kOptionalModsPath, fault);
    auto done = install(profile);
    ASSERT_TRUE(done.ok()) << done.error().chain();
  }
  // One skip line per fault. The stalled answer logs the bare parse failure, and the endless one
  // names the size limit.
  for (const char* reason : {"optional mods json parse failed",
                             "optional mods json parse failed: answer passed its size limit of "
                             "65536 bytes"}) {
    EXPECT_EQ(home_
                  .log_lines(std::string("optional mods sync skipped reason=") + reason +
                             " profile=StalledMods")
                  .size(),
              1u)
        << reason;
  }
  // The assembly is free again: nothing was left holding it.
  net_->clear_faults();
  EXPECT_TRUE(install(profile).ok());
}

TEST_F(InstallTest, TemporariesOfAKilledRunGoWithTheNextInstall) {
  const std::string hex = "0123456789abcdef";
  const auto one = fixture_profile();
  const auto two = custom_profile("Two", {{"config/a.cfg", "a"}});
  ASSERT_TRUE(install(two).ok());
  const fs::path agent = games_.path() / "javaagent";
  // Orphans match the launcher's temporary pattern: a leading dot, the file name, ".tmp-", then 16
  // hex digits. Exactly these three are removed, which the count=3 log line checks.
  const std::vector<fs::path> orphans = {
      data_dir(two) / ("config/.a.cfg.tmp-" + hex),
      data_dir(two) / ("deep/er/.x.jar.tmp-" + hex),
      game_dir(two) / (".options.txt.tmp-" + hex),
  };
  const fs::path agent_orphan = agent / (".authlib-injector-1.2.5-alpha-1.jar.tmp-" + hex);
  // Names that only look alike, and a link, are never touched.
  const std::vector<fs::path> kept = {
      data_dir(two) / ("config/a.cfg.tmp-" + hex),
      data_dir(two) / ".a.cfg.tmp-0123",
      data_dir(two) / ("config/.a.cfg.tmp-" + std::string(16, 'G')),
      data_dir(two) / "config/.a.cfg.tmp-",
  };
  // While another assembly's install runs, the shared agent folder is left alone.
  const std::string client_route = std::string(fixture::kBuildPath) + "/versions/1.20.1/client.jar";
  net_->set_fault(client_route, Fault::hang());
  options_.worker.stall_limit = 3000ms;
  // The fixture install hangs on client.jar for up to 3000ms, so it still runs while profile two
  // is installed and its temporaries are cleaned.
  auto first = std::async(std::launch::async, [&] { return install(one); });
  ASSERT_TRUE(test_helpers::eventually([&] { return !net_->requests_to(client_route).empty(); }));
  for (const auto& p : orphans) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "partial";
  }
  for (const auto& p : kept) std::ofstream(p) << "keep";
  std::ofstream(agent_orphan) << "partial jar";
  const fs::path outside = games_.path() / "outside.txt";
  std::ofstream(outside) << "outside";
  // A link with a valid temporary name. It is kept as a link, and the file it points to keeps its
  // content.
  const fs::path link = data_dir(two) / (".link.tmp-" + hex);
  fs::create_symlink(outside, link);

  ASSERT_TRUE(install(two).ok());
  for (const auto& p : orphans) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test_helpers::read_file(outside), "outside");
  // The agent folder's orphan survives while another assembly's install is running.
  EXPECT_TRUE(fs::exists(agent_orphan));
  EXPECT_EQ(home_.log_lines("removed leftover temporary files count=3 profile=Two").size(), 1u);

  net_->clear_faults();
  ASSERT_TRUE(first.get().ok());
  // Alone, the next install takes the agent folder's leftover too.
  ASSERT_TRUE(install(two).ok());
  EXPECT_FALSE(fs::exists(agent_orphan));
  EXPECT_TRUE(fs::exists(agent / services::launcher::kAuthlibInjectorJarName));
}

// Another launcher resets the assembly while this one's install and then its launch
// arrive, just after the data folder has gone and while the worlds in the game folder are
// still being removed: each waits for the reset to end and then works on the fresh tree.
TEST_F(InstallTest, WorkThatArrivesDuringAnotherLaunchersResetWaitsForItsEnd) {
  const auto profile = custom_profile("Reset_Race", {{"config/a.cfg", "a"}},
                                      std::vector<CustomFile>{{"options.txt", "o"}});
  const fs::path data = data_dir(profile);
  const fs::path game = game_dir(profile);
  for (const bool install_arrives : {true, false}) {
    SCOPED_TRACE(install_arrives ? "install" : "launch");
    ASSERT_TRUE(install(profile).ok());
    // 40 save folders with 40000 files in all make the other launcher's removal of the game folder
    // slow enough to observe the moment when data is gone but saves remain.
    for (int w = 0; w < 40; ++w) fs::create_directories(game / "saves" / std::to_string(w));
    for (int i = 0; i < 40000; ++i) {
      std::ofstream(game / "saves" / std::to_string(i % 40) / ("r." + std::to_string(i))) << i;
    }
    test_helpers::OtherLauncher other({"reset", games_.path().string(), profile.name});
    // Polls every 1ms, for up to 60s, for the data folder to vanish, so the work below arrives in
    // the middle of the reset.
    ASSERT_TRUE(test_helpers::eventually([&] { return !fs::exists(data); }, 60s, 1ms));
    // The worst moment: the data folder, where earlier versions kept the lock, is gone.
    ASSERT_TRUE(fs::exists(game / "saves"));
    if (install_arrives) {
      // The install waits for the reset, then rebuilds both folders. Afterwards the saves are gone
      // and the state file exists again.
      auto done = install(profile);
      ASSERT_TRUE(done.ok()) << done.error().chain();
      EXPECT_EQ(other.wait(), 0);
      EXPECT_EQ(test_helpers::read_file(data / "config/a.cfg"), "a");
      EXPECT_EQ(test_helpers::read_file(game / "options.txt"), "o");
      EXPECT_TRUE(fs::exists(data / install::kProfileStateFileName));
      EXPECT_FALSE(fs::exists(game / "saves"));
    } else {
      // A launch claim on the data folder is granted only after the reset ends, which the missing
      // game folder proves.
      const auto launch = services::launcher::AssemblyClaim::acquire(
          data, services::launcher::AssemblyWork::Launch);
      ASSERT_TRUE(launch.ok() && launch->has_value());
      // Granted only once the reset had removed everything.
      EXPECT_FALSE(fs::exists(game));
      EXPECT_EQ(other.wait(), 0);
    }
  }
}

// A launch being prepared may be writing the agent jar, so its folder waits for the
// next install that runs with no launch under way.
TEST_F(InstallTest, TheAgentFolderIsLeftAloneWhileALaunchIsPrepared) {
  // Any launch claim, even one for an unrelated folder ("elsewhere"), keeps the install from
  // cleaning the shared agent folder.
  const auto two = custom_profile("Two", {{"config/a.cfg", "a"}});
  ASSERT_TRUE(install(two).ok());
  const fs::path agent_orphan =
      games_.path() / "javaagent" / ".authlib-injector-1.2.5-alpha-1.jar.tmp-0123456789abcdef";
  std::ofstream(agent_orphan) << "partial jar";
  {
    const auto launch = services::launcher::AssemblyClaim::acquire(
        games_.path() / "elsewhere", services::launcher::AssemblyWork::Launch);
    ASSERT_TRUE(launch.ok() && launch->has_value());
    ASSERT_TRUE(install(two).ok());
    EXPECT_TRUE(fs::exists(agent_orphan));
  }
  // The claim was released at the end of the block above, so this install removes the agent
  // orphan.
  ASSERT_TRUE(install(two).ok());
  EXPECT_FALSE(fs::exists(agent_orphan));
}

// Two launchers may use one game folder: the removal of leftovers that starts the second
// one's install must not take the file the first one is writing. The clean-up is called
// here as the other launcher's install calls it; its lock test opens the temporary anew,
// so a second process would meet the writer's lock the same way.
TEST_F(InstallTest, ATemporaryBeingWrittenSurvivesAnotherLaunchersCleanUp) {
  const std::string slow(40, 's');
  const auto profile = custom_profile("Shared", {{"config/a.cfg", "a"}, {"config/slow.cfg", slow}});
  const std::string slow_route = "/files/custom-Shared/blobs/assembly/config/slow.cfg";
  net_->set_fault(slow_route, Fault::trickle(50ms));
  const fs::path config = data_dir(profile) / "config";
  // The error_code overload makes a missing config folder read as "no temporary yet" instead of
  // throwing while the install has not created it.
  const auto being_written = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config, ec)) {
      if (e.path().filename().string().starts_with(".slow.cfg.tmp-")) return true;
    }
    return false;
  };
  auto running = std::async(std::launch::async, [&] { return install(profile); });
  ASSERT_TRUE(test_helpers::eventually(being_written));
  const fs::path leftover = config / ".old.cfg.tmp-0123456789abcdef";
  std::ofstream(leftover) << "partial";

  // The clean-up removes only the old leftover and returns 1. The temporary still being written is
  // skipped because of the lock its writer holds.
  EXPECT_EQ(support::fs::remove_temp_files(data_dir(profile), true), 1u);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(being_written());

  auto done = running.get();
  ASSERT_TRUE(done.ok()) << done.error().chain();
  EXPECT_EQ(test_helpers::read_file(config / "slow.cfg"), slow);
  // One request and no failure lines: the download being written was never disturbed and needed no
  // retry.
  EXPECT_EQ(net_->requests_to(slow_route).size(), 1u);
  EXPECT_TRUE(home_.log_lines("manifest file failed").empty());
  EXPECT_TRUE(leftover_temporaries().empty());
}

TEST_F(InstallTest, TheCommandAnswersTheFinalProgressThroughTheDispatcher) {
  auto dispatcher = lib::command_dispatcher(app_);
  dispatcher->set_shell(shell_);
  auto handler = commands::registry::command_handler(dispatcher);
  const json profile = {{"name", fixture::kAssemblyName},
                        {"manifestUrl", net_->url(fixture::kAssemblyManifestPath)},
                        {"buildUrl", net_->url(fixture::kBuildPath)},
                        {"loader", fixture::kLoader},
                        {"minecraftVersion", fixture::kVersionId}};

  // A call without gameDirectory gets an answer naming the missing key, not a handled install.
  auto missing = test_helpers::call_and_wait(handler, "install_assembly", {{"profile", profile}});
  ASSERT_TRUE(missing.answer.has_value());
  EXPECT_EQ(missing.answer->error().message(),
            "invalid args `gameDirectory` for command `install_assembly`: command install_assembly "
            "missing required key gameDirectory");

  auto r = test_helpers::call_and_wait(
      handler, "install_assembly",
      {{"profile", profile}, {"gameDirectory", games_.path().string()}});
  // The command is handled and answered exactly once, with the final progress as JSON: ready,
  // 100%, and a null speed.
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.answers, 1);
  ASSERT_TRUE(r.answer.has_value() && r.answer->ok()) << r.answer->error().message();
  const json answer = json::parse(r.answer->value());
  EXPECT_EQ(answer["stage"], "ready");
  EXPECT_EQ(answer["percent"], 100);
  EXPECT_EQ(answer["speed"], nullptr);
  auto last = test_helpers::call_and_wait(handler, "get_launcher_progress", json::object());
  // get_launcher_progress returns the same last progress the install answered.
  EXPECT_EQ(json::parse(last.answer->value()), answer);

  const auto lines = home_.log_lines("[launcher.command] install_assembly");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[launcher.command] install_assembly start profile=Fixture Assembly game_directory=" +
                games_.path().string());
  EXPECT_TRUE(lines[1].starts_with(
      "[launcher.command] install_assembly ok stage=ready percent=100 detail=Some(\"Скачано "))
      << lines[1];

  // A failure answers its outermost message and logs the whole chain.
  fs::remove_all(games_.path() / "game_data");
  games_.write("game_data", "a file where a folder belongs");
  auto failed = test_helpers::call_and_wait(
      handler, "install_assembly",
      {{"profile", profile}, {"gameDirectory", games_.path().string()}});
  ASSERT_TRUE(failed.answer.has_value());
  EXPECT_EQ(failed.answer->error().message(), "failed to create assembly data directory");
  // The log line continues with ": " and the inner causes, while the answer above holds only the
  // outermost message.
  const auto errors = home_.log_lines("[launcher.command] install_assembly error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with(
      "[launcher.command] install_assembly error: failed to create assembly data directory: "))
      << errors[0];
}

}  // namespace
