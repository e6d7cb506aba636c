// The per-file worker and the download phase against the fake network: what is kept,
// verified or downloaded, the failures of an attempt, finalisation into place, and the
// phase's window, progress and log volume.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_network.hpp"
#include "helpers/eventually.hpp"
#include "helpers/shell_doubles.hpp"
#include "helpers/slow_link_server.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/install/download_phase.hpp"
#include "services/launcher/install/reconcile.hpp"
#include "services/launcher/install/worker.hpp"
#include "services/launcher/log.hpp"
#include "state.hpp"
#include "support/fs.hpp"
#include "support/sha256.hpp"

namespace fs = std::filesystem;
using namespace services::launcher::install;
using fake_network::FakeNetwork;
using fake_network::Fault;
using test_helpers::TempDir;
using namespace std::chrono_literals;

namespace {

// Files served by the fake network live in files_, and downloads land in targets_. app_ carries a
// recording shell and a progress slot so progress_to_app has somewhere to send events. Log lines
// are read back through home_.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // data_dir points at files_, so whatever item() writes there is what the fake network serves.
    net_ = std::make_unique<FakeNetwork>(fake_network::Options{.data_dir = files_.path()});
    ASSERT_TRUE(net_->start());
    shell_ = std::make_shared<test_helpers::RecordingApp>();
    app_.shell = shell_;
    app_.state = std::make_shared<state::AppState>();
    app_.state->launcher_progress = std::make_shared<state::ProgressSlot>();
    // The retry pause does nothing, so the three attempts per file cost no waiting.
    options_.sleep = [](std::chrono::milliseconds) {};
  }
  void TearDown() override { net_->stop(); }

  // An item for a served file "<name>" landing at <target dir>/<name>.
  ManifestWorkItem item(const std::string& name, const std::string& body, bool with_digest = true) {
    // The body is written to the served directory before the item is built, so the URL always has
    // content behind it. Without a digest the worker cannot check an existing file, and the first
    // test expects such a file to be downloaded with reason metadata_missing.
    files_.write(name, body);
    ManifestWorkItem i;
    i.source = "base-assembly";
    i.relative_path = name;
    i.target_path = targets_.path() / name;
    i.url = net_->url("/files/" + name);
    if (with_digest) i.expected_sha256 = support::sha256_hex(body);
    i.expected_size = body.size();
    i.managed_by_policy = true;
    return i;
  }

  support::Result<ManifestWorkResult> run(const ManifestWorkItem& i) {
    // 32 is the starting percent; the retry events in the failure test are expected at exactly
    // this percent.
    return process_manifest_work_item(i, progress_to_app(app_), client_, 32, {}, options_);
  }

  std::vector<models::DownloadProgress> progress_events() const {
    return test_helpers::progress_events(shell_->recorder());
  }

  test_helpers::TempHome home_;
  TempDir files_;
  TempDir targets_;
  std::unique_ptr<FakeNetwork> net_;
  std::shared_ptr<test_helpers::RecordingApp> shell_;
  state::App app_;
  support::http::HttpClient client_{{.user_agent = "Tarnvel Launcher Next/0.4.0"}};
  WorkerOptions options_;
};

TEST_F(WorkerTest, FilesOnDiskAreKeptByRecordDigestOrSeedAndOthersDownloaded) {
  // Untracked with the right bytes: verified by its digest.
  auto verified = item("verified.bin", "right bytes");
  targets_.write("verified.bin", "right bytes");
  // Tracked, same bytes, another time: hashed, then unchanged.
  auto retimed = item("retimed.bin", "same bytes");
  targets_.write("retimed.bin", "same bytes");
  retimed.tracked = true;
  retimed.tracked_sha256 = retimed.expected_sha256;
  retimed.tracked_size = retimed.expected_size;
  retimed.tracked_modified_unix_ms = 1;
  // A seed file that exists is never looked at, whatever it holds.
  auto seed = item("seed.txt", "server default");
  seed.mode = SyncFileMode::Seed;
  targets_.write("seed.txt", "the user's own");
  // No digest: downloaded every time; an empty body gives an empty file and no rate.
  auto empty = item("empty.bin", "", /*with_digest=*/false);
  targets_.write("empty.bin", "old");

  // speed says whether the result reports a transfer rate; line is the last "sync file " log line
  // expected after the run.
  struct Case {
    ManifestWorkItem item;
    ManifestWorkOutcome outcome;
    bool speed;
    std::string content;
    std::string line;
  };
  const std::vector<Case> cases = {
      {verified, ManifestWorkOutcome::Verified, true, "right bytes",
       "sync file skip reason=hash_match mode=managed scope=assembly path=verified.bin "
       "source=base-assembly managed=true tracked=false"},
      {retimed, ManifestWorkOutcome::Unchanged, true, "same bytes",
       "sync file skip reason=hash_match mode=managed scope=assembly path=retimed.bin "
       "source=base-assembly managed=true tracked=true"},
      {seed, ManifestWorkOutcome::SeedExists, false, "the user's own",
       "sync file skip reason=exists mode=seed scope=assembly path=seed.txt source=base-assembly "
       "managed=true target=" +
           (targets_ / "seed.txt").string()},
      {empty, ManifestWorkOutcome::Downloaded, false, "",
       "sync file download reason=metadata_missing mode=managed scope=assembly path=empty.bin "
       "source=base-assembly managed=true"},
  };
  // The cases run in order and back() takes the newest matching line, so each case checks its own
  // skip or download line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.relative_path);
    auto r = run(c.item);
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(r->outcome, c.outcome);
    EXPECT_EQ(r->speed.has_value(), c.speed);
    EXPECT_EQ(r->item, c.item);
    EXPECT_EQ(test_helpers::read_file(c.item.target_path), c.content);
    EXPECT_EQ(home_.log_lines("sync file ").back(), c.line);
  }
  EXPECT_TRUE(net_->requests_to("/files/verified.bin").empty());
  EXPECT_TRUE(net_->requests_to("/files/retimed.bin").empty());
  EXPECT_TRUE(net_->requests_to("/files/seed.txt").empty());
  EXPECT_EQ(net_->requests_to("/files/empty.bin").size(), 1u);
  EXPECT_EQ(net_->requests_to("/files/empty.bin")[0].header("accept"), "*/*");
}

TEST_F(WorkerTest, EachFailedAttemptIsLoggedAndTheLastOneEndsTheFile) {
  // The stall limit and low-speed rule are tightened so the stalled and trickling files fail
  // within a fraction of a second per attempt.
  options_.stall_limit = 200ms;
  // A byte every 50 ms is 20 bytes/s, a tenth of what the rule asks.
  options_.low_speed = {.bytes_per_second = 200, .window = 400ms};
  auto stalled = item("stalled.bin", "body");
  net_->set_fault("/files/stalled.bin", Fault::stall_after_head());
  auto slow = item("slow.bin", std::string(1000, 's'));
  net_->set_fault("/files/slow.bin", Fault::trickle(50ms));
  auto refused = item("refused.bin", "body");
  net_->set_fault("/files/refused.bin", Fault::with_status(503));
  // A directory with something in it where the file belongs: its digest cannot be read,
  // and nothing may replace it.
  auto blocked = item("blocked.bin", "body");
  targets_.write("blocked.bin/inside.txt", "x");

  struct Case {
    ManifestWorkItem item;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {stalled,
       "download failed path=stalled.bin url=" + stalled.url + " reason=download stalled for 0.2s"},
      {slow, "download failed path=slow.bin url=" + slow.url +
                 " reason=download too slow: less than 200 bytes/s over 0.4s"},
      {refused, "download failed path=refused.bin url=" + refused.url +
                    " reason=http status 503 Service Unavailable"},
      {blocked, "finalize failed path=blocked.bin url=" + blocked.url +
                    " reason=failed to finalize " + blocked.target_path},
  };
  // Each failure carries one message with no wrapped causes, and the same line is logged exactly
  // three times: once per attempt.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item.relative_path);
    auto r = run(c.item);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.reason);
    EXPECT_EQ(r.error().messages().size(), 1u);
    const std::string line = "manifest file failed to download reason=" + c.reason +
                             " path=" + c.item.relative_path + " url=" + c.item.url;
    std::size_t seen = 0;
    for (const auto& l : home_.log_lines("manifest file failed")) seen += l == line;
    EXPECT_EQ(seen, 3u);
  }
  EXPECT_EQ(home_.log_lines("manifest file failed to download reason=hash check failed: ").size(),
            1u);
  // The directory's contents survive, and no ".tmp-" file is left anywhere under the target
  // directory after any of the failures.
  EXPECT_TRUE(fs::exists(targets_ / "blocked.bin/inside.txt"));
  for (const auto& e : fs::recursive_directory_iterator(targets_.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  // Two retry events per file, at the phase's starting percent.
  const auto events = progress_events();
  // There are 8 events, 4 files times 2 retries; the first attempt sends none, and the percent
  // stays at the phase's start of 32.
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].detail, "Повторная попытка 2/3: stalled.bin");
  EXPECT_EQ(events[1].detail, "Повторная попытка 3/3: stalled.bin");
  EXPECT_EQ(events[1].percent, 32);
}

TEST_F(WorkerTest, AnEmptyDirectoryInTheWayIsReplacedAndSiblingsKeepTheirOwnBytes) {
  auto jar = item("lib/x.jar", std::string(70000, 'j'));
  auto json_file = item("lib/x.json", std::string(70000, 'o'));
  // jar's target is an empty directory; both files share "lib", and each must end with its own
  // 70,000 bytes.
  fs::create_directories(jar.target_path);  // empty: removed, then the rename repeated
  auto summary = download_manifest_files("profile-sync", {jar, json_file}, client_,
                                         progress_to_app(app_), 32, 94, options_);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_EQ(summary->downloaded, 2u);
  EXPECT_EQ(test_helpers::read_file(jar.target_path), std::string(70000, 'j'));
  EXPECT_EQ(test_helpers::read_file(json_file.target_path), std::string(70000, 'o'));
}

TEST_F(WorkerTest, ThePhaseJudgesItsDownloadsTogetherOnTheLinkTheyShare) {
  // Eight files at once over one link of 16,000 bytes/s: each gets about 2,000 bytes/s,
  // half the floor of 4,000 bytes/s, while the link moves four times the floor.
  test_helpers::SlowLinkServer link(16000);
  options_.stall_limit = 1s;
  options_.low_speed = {.bytes_per_second = 4000, .window = 500ms};
  std::vector<ManifestWorkItem> items;
  for (int i = 0; i < 8; ++i) {
    const std::string name = fmt::format("f{}.bin", i);
    const std::string body(4000, static_cast<char>('a' + i));
    link.serve("/" + name, body);
    ManifestWorkItem it;
    it.source = "base-assembly";
    it.relative_path = name;
    it.target_path = targets_.path() / name;
    it.url = link.url("/" + name);
    it.expected_sha256 = support::sha256_hex(body);
    it.expected_size = body.size();
    items.push_back(std::move(it));
  }
  // At least eight workers are needed so that all eight files are in flight together and actually
  // share the link.
  ASSERT_GE(install_worker_count(), items.size());
  auto summary = download_manifest_files("profile-sync", items, client_, progress_to_app(app_), 32,
                                         94, options_);
  ASSERT_TRUE(summary.ok()) << summary.error().chain();
  EXPECT_EQ(summary->downloaded, 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(test_helpers::read_file(items[i].target_path),
              std::string(4000, static_cast<char>('a' + i)));
  }
}

TEST_F(WorkerTest, PhaseLogsSparinglyAndSendsOneEventPerFile) {
  // An empty list still logs one summary line with total=0 and sends no progress event.
  EXPECT_TRUE(
      download_manifest_files("profile-sync", {}, client_, progress_to_app(app_), 32, 94, options_)
          ->results.empty());
  EXPECT_EQ(home_.log_lines("download_manifest_files"),
            (std::vector<std::string>{
                "download_manifest_files phase=profile-sync total=0 duration=0.00s"}));
  EXPECT_TRUE(progress_events().empty());

  std::vector<ManifestWorkItem> items;
  for (int i = 0; i < 60; ++i)
    items.push_back(item(fmt::format("f{:02}.bin", i), fmt::format("body {}", i)));
  auto first = download_manifest_files("profile-sync", items, client_, progress_to_app(app_), 32,
                                       94, options_);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  EXPECT_EQ(first->downloaded, 60u);
  std::vector<std::string> lines;
  for (const auto& l : home_.log_lines("downloaded file "))
    lines.push_back(l.substr(0, l.find(" path=")));
  // Download lines appear only every 25th file and for the last one, so 60 files give three lines.
  EXPECT_EQ(lines, (std::vector<std::string>{"downloaded file 25/60", "downloaded file 50/60",
                                             "downloaded file 60/60"}));
  const auto events = progress_events();
  ASSERT_EQ(events.size(), 60u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Percent spreads the 32..94 range with integer division: the first file gives 32 + 62/60 =
    // 33, the 30th gives 32 + 1860/60 = 63, and the 60th gives 94.
    EXPECT_EQ(events[i].percent, 32 + 62 * (i + 1) / 60);
    EXPECT_TRUE(events[i].detail->starts_with(
        fmt::format("Обработано {}/60; осталось {}. Последний скачанный файл: f", i + 1, 59 - i)));
  }
  const auto complete = home_.log_lines("download_manifest_files complete ");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_TRUE(
      complete[0].starts_with("download_manifest_files complete phase=profile-sync total=60 "
                              "downloaded=60 reused=0 duration="));

  // The same files, now present and right: kept, one line for the last of them.
  for (auto& i : items) i.tracked = false;
  shell_->recorder().clear();
  auto second = download_manifest_files("profile-sync", items, client_, progress_to_app(app_), 32,
                                        94, options_);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->reused, 60u);
  const auto reused = home_.log_lines("reused file ");
  ASSERT_EQ(reused.size(), 1u);
  EXPECT_TRUE(reused[0].starts_with("reused file 60/60 path=")) << reused[0];
  EXPECT_TRUE(reused[0].ends_with(" source=base-assembly mode=managed tracked=false")) << reused[0];
  EXPECT_TRUE(progress_events().back().detail->starts_with(
      "Обработано 60/60; осталось 0. Последний совпавший файл: "));
}

TEST_F(WorkerTest, TheFirstFailureStopsThePhaseAndLaterItemsNeverStart) {
  const std::size_t workers = install_worker_count();
  std::vector<ManifestWorkItem> items;
  auto failing = item("failing.bin", "x");
  failing.expected_size = 1 << 20;  // first in the list
  net_->set_fault("/files/failing.bin", Fault::with_status(404));
  items.push_back(failing);
  // More hung items than workers, so some items are beyond the first window and must never start.
  for (std::size_t i = 0; i < workers + 8; ++i) {
    auto hung = item(fmt::format("hung{:02}.bin", i), "y");
    net_->set_fault("/files/" + hung.relative_path, Fault::hang());
    items.push_back(hung);
  }
  const auto started = std::chrono::steady_clock::now();
  auto r = download_manifest_files("profile-sync", items, client_, progress_to_app(app_), 32, 94,
                                   options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "download failed path=failing.bin url=" + failing.url +
                                     " reason=http status 404 Not Found");
  // Hung requests never answer, so returning within 10 s shows the remaining workers were
  // cancelled.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // the hung ones were cancelled
  // At most the first window was ever asked for.
  std::size_t requested = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const bool asked = !net_->requests_to("/files/" + items[i].relative_path).empty();
    requested += asked;
    // Only indexes below the worker count could have been picked up, and failing.bin holds one of
    // those slots, hence at most workers - 1 others.
    if (i >= workers) {
      EXPECT_FALSE(asked) << items[i].relative_path;
    }
  }
  EXPECT_LE(requested, workers - 1);
  // Only the failing worker's own retry events and failure lines: the workers stopped
  // with it report nothing, so the last progress kept is that file's. No completion line.
  std::vector<std::string> details;
  for (const auto& e : progress_events()) details.push_back(e.detail.value_or(""));
  // Only failing.bin's two retries appear; the cancelled workers send nothing and no completion
  // line is logged.
  EXPECT_EQ(details, (std::vector<std::string>{"Повторная попытка 2/3: failing.bin",
                                               "Повторная попытка 3/3: failing.bin"}));
  for (const auto& line : home_.log_lines("manifest file failed")) {
    EXPECT_NE(line.find("path=failing.bin"), std::string::npos) << line;
  }
  EXPECT_TRUE(home_.log_lines("download_manifest_files complete").empty());
}

TEST_F(WorkerTest, AFailureEndsThePhaseOnlyOnceAFileBeingPutInPlaceIsThere) {
  // The failing file hangs until the other one is being committed, then fails at once.
  options_.stall_limit = 400ms;
  auto failing = item("failing.bin", "x");
  net_->set_fault("/files/failing.bin", Fault::hang());
  auto placed = item("slow/placed.bin", "placed bytes");
  const fs::path placed_dir = fs::path(placed.target_path).parent_path();
  // The flag is shared by pointer, and the raw network pointer is captured, because the observer
  // is a global hook that the lambda copies into.
  auto committed = std::make_shared<std::atomic<bool>>(false);
  FakeNetwork* net = net_.get();
  // The observer fires when placed.bin's directory is synced during its commit. It turns
  // failing.bin into a 404, waits for all three attempts, then holds the commit 300 ms longer so
  // the phase has its failure while the commit is still running.
  support::fs::set_sync_directory_observer([=](const fs::path& dir) {
    if (dir != placed_dir) return;
    net->set_fault("/files/failing.bin", Fault::with_status(404));
    test_helpers::eventually([&] { return net->requests_to("/files/failing.bin").size() >= 3; });
    // The phase has its failure now; this commit still has work to finish.
    std::this_thread::sleep_for(300ms);
    committed->store(true);
  });
  auto r = download_manifest_files("profile-sync", {failing, placed}, client_,
                                   progress_to_app(app_), 32, 94, options_);
  const bool committed_before_return = committed->load();
  // The global observer is cleared before any assertion, so a failing check cannot leave it set
  // for other tests.
  support::fs::set_sync_directory_observer({});
  ASSERT_TRUE(test_helpers::eventually([&] { return committed->load(); }));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "download failed path=failing.bin url=" + failing.url +
                                     " reason=http status 404 Not Found");
  // Nothing of the phase writes after it has returned.
  EXPECT_TRUE(committed_before_return);
  EXPECT_EQ(test_helpers::read_file(placed.target_path), "placed bytes");
}

}  // namespace
