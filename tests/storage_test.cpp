// The application directory's files: reading, atomic writing, deleting, the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "helpers/sync_recorder.hpp"
#include "helpers/temp_dir.hpp"
#include "models/account.hpp"
#include "storage.hpp"

using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::SyncRecorder;
using test_helpers::TempDir;
namespace fs = std::filesystem;

class StorageTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  fs::path dir() const { return home_.path() / ".tarnvel_launcher"; }
};

TEST_F(StorageTest, ReadJsonOutcomes) {
  EXPECT_EQ(storage::read_json<models::AuthSession>("session.json")->has_value(), false);

  home_.write(".tarnvel_launcher/session.json", "");
  EXPECT_EQ(storage::read_json<models::AuthSession>("session.json").error().message(),
            "EOF while parsing a value at line 1 column 0");

  home_.write(".tarnvel_launcher/session.json", "{\"accessToken\":\"a\",\"expiresAtUnix\":1} x");
  EXPECT_EQ(storage::read_json<models::AuthSession>("session.json").error().message(),
            "trailing characters at line 1 column 39");

  home_.write(".tarnvel_launcher/session.json",
              "{\"accessToken\":\"a\",\"expiresAtUnix\":1}\n \r\n");
  const auto ok = storage::read_json<models::AuthSession>("session.json");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)->access_token, "a");

  home_.write(".tarnvel_launcher/session.json", "{\"accessToken\":\"\xff\",\"expiresAtUnix\":1}");
  EXPECT_EQ(storage::read_json<models::AuthSession>("session.json").error().message(),
            "stream did not contain valid UTF-8");
}

TEST_F(StorageTest, WriteJsonIsPrettyPrivateAndReadsBack) {
  const models::GmlCredentials c{"player", "secret"};
  ASSERT_TRUE(storage::write_json("gml_auth.json", c).ok());
  EXPECT_EQ(read_file(dir() / "gml_auth.json"),
            "{\n  \"login\": \"player\",\n  \"password\": \"secret\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir() / "gml_auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(**storage::read_json<models::GmlCredentials>("gml_auth.json"), c);
}

TEST_F(StorageTest, FailedWriteKeepsThePreviousFile) {
  models::LauncherSettings s = models::LauncherSettings::defaults();
  ASSERT_TRUE(storage::write_json("settings.json", s).ok());
  const std::string before = read_file(dir() / "settings.json");

  // A file-size limit makes the next write fail part-way, as a full disk would.
  s.game_directory = std::string(4096, 'x');
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small{64, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto st = storage::write_json("settings.json", s);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.ok());
  EXPECT_EQ(read_file(dir() / "settings.json"), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << "no temporary file is left";
}

TEST_F(StorageTest, RemovedDirectoryIsMadeAgainAndDeleteIsIdempotent) {
  ASSERT_TRUE(storage::write_json("profile.json", models::UserProfile{}).ok());
  fs::remove_all(dir());
  EXPECT_TRUE(storage::delete_file("profile.json").ok());
  EXPECT_TRUE(fs::is_directory(dir()));
  ASSERT_TRUE(storage::write_json("profile.json", models::UserProfile{}).ok());
  EXPECT_TRUE(storage::delete_file("profile.json").ok());
  EXPECT_FALSE(fs::exists(dir() / "profile.json"));
}

TEST_F(StorageTest, WritesAndDeletesSyncTheirDirectoryAfterTheChange) {
  const fs::path settings = dir() / "settings.json";
  SyncRecorder synced([&] { return fs::exists(settings) ? read_file(settings) : "<absent>"; });
  const auto s = models::LauncherSettings::defaults();
  const std::string pretty = support::json::write_pretty(s);

  // The first write also makes the application directory, whose entry lives in HOME.
  ASSERT_TRUE(storage::write_json("settings.json", s).ok());
  EXPECT_EQ(synced.take(),
            (std::vector<SyncRecorder::Entry>{{home_.path(), "<absent>"}, {dir(), pretty}}));
  EXPECT_EQ(read_file(settings), pretty);

  ASSERT_TRUE(storage::write_json("settings.json", s).ok());
  EXPECT_EQ(synced.take(), (std::vector<SyncRecorder::Entry>{{dir(), pretty}}));

  ASSERT_TRUE(storage::delete_file("settings.json").ok());
  EXPECT_EQ(synced.take(), (std::vector<SyncRecorder::Entry>{{dir(), "<absent>"}}));
  ASSERT_TRUE(storage::delete_file("settings.json").ok());
  EXPECT_TRUE(synced.take().empty()) << "nothing was removed, so there is nothing to sync";
}

TEST_F(StorageTest, LeftoversOfACrashedRunNeitherBlockTheNextSaveNorStay) {
  ASSERT_TRUE(storage::app_dir().ok());
  const auto hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  const auto leftover = [&](const std::string& name, bool old) {
    home_.write(".tarnvel_launcher/" + name, "{\"torn\":");
    if (old) fs::last_write_time(dir() / name, hours_ago);
  };
  // A crashed run of this very pid left the names a per-process counter hands out first.
  for (int i = 0; i < 32; ++i) {
    leftover(".settings.json.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i), true);
  }
  leftover(".settings.json.tmp-0123456789abcdef", true);
  leftover(".settings.json.tmp-fedcba9876543210", false);  // a writer still at work
  leftover(".profile.json.tmp-1-0", true);                 // another file's
  leftover(".settings.json.tmp-x.tmp-1", true);            // "settings.json.tmp-x"'s

  const auto s = models::LauncherSettings::defaults();
  ASSERT_TRUE(storage::write_json("settings.json", s).ok());
  EXPECT_EQ(read_file(dir() / "settings.json"), support::json::write_pretty(s));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"settings.json", ".settings.json.tmp-fedcba9876543210",
                                          ".profile.json.tmp-1-0", ".settings.json.tmp-x.tmp-1"}));
}

TEST_F(StorageTest, LogLinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string line =
          "[test] thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(storage::append_log_line(line).ok());
    });
  }
  for (auto& th : threads) th.join();
  const std::string log = read_file(dir() / "launcher.log");
  ASSERT_EQ(log.back(), '\n');
  int count = 0;
  std::size_t start = 0;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    const char fill = line.back();
    EXPECT_EQ(line, "[test] thread " + std::to_string(fill - 'a') + " " + std::string(300, fill));
    ++count;
    start = end + 1;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(StorageTest, LogFileThatCannotBeOpenedNamesItsPath) {
  fs::create_directories(dir() / "launcher.log");  // a directory where the file should be
  const auto st = storage::append_log_line("x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to open " + (dir() / "launcher.log").string());
}
