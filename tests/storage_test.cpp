// The application directory's files: reading, atomic writing, deleting, the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "helpers/sync_recorder.hpp"
#include "helpers/temp_dir.hpp"
#include "models/account.hpp"
#include "storage.hpp"

using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::SyncRecorder;
using test_helpers::TempDir;
namespace fs = std::filesystem;

// Each test points HOME at a fresh temporary directory, under which storage keeps its application
// directory.
class StorageTest : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
  fs::path dir() const { return home_.path() / ".tarnvel_launcher"; }
};

// A missing file is an ok empty optional, and parse errors carry the reader's text with line and
// column; trailing whitespace including "\r\n" is accepted, other trailing text is not, and
// invalid UTF-8 has its own message.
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

// write_json writes JSON indented by two spaces with no final newline, the file with mode 0600 and
// the directory with 0700.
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
  // The old limits are saved so they can be restored right after the write, before any assertion
  // could return early.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // With SIGXFSZ ignored, writing past the limit fails with an error instead of killing the
  // process.
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // 64 bytes is less than the settings with a 4096-character directory; the hard limit is kept so
  // the old soft limit can be restored.
  rlimit small{64, old.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  const auto st = storage::write_json("settings.json", s);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(st.ok());
  // The old content survives and, as checked below, no temporary file is left beside it.
  EXPECT_EQ(read_file(dir() / "settings.json"), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"}) << "no temporary file is left";
}

// delete_file makes the application directory again when it is gone and succeeds; deleting an
// already deleted file succeeds too.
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
  // Each directory sync is recorded with what settings.json held at that moment, which shows
  // whether the sync came after the change.
  SyncRecorder synced([&] { return fs::exists(settings) ? read_file(settings) : "<absent>"; });
  const auto s = models::LauncherSettings::defaults();
  const std::string pretty = support::json::write_pretty(s);

  // The first write also makes the application directory, whose entry lives in HOME.
  ASSERT_TRUE(storage::write_json("settings.json", s).ok());
  // HOME is synced first, while settings.json does not yet exist, then the application directory
  // once the file is in place.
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

// Leftovers from earlier runs: the save succeeds although the names it would take first are used,
// and removes only this file's own temporary files that are old, keeping a recent one, another
// file's and the one belonging to "settings.json.tmp-x".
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

// Eight threads append 200 lines of over 300 bytes each; every line read back must be one thread's
// whole line, and the count must be 1600.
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
    // The fill letter names the writing thread, so each line can be checked without knowing the
    // order.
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
  // The error names the full path of the log file.
  EXPECT_EQ(st.error().message(), "failed to open " + (dir() / "launcher.log").string());
}

namespace {

// The lines of a log file; every line must end with its "\n".
std::vector<std::string> lines_of(const fs::path& file) {
  const std::string text = read_file(file);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // Text that does not end in "\n" fails the test, so a torn last write is caught.
    if (end == std::string::npos) {
      ADD_FAILURE() << file << " ends inside a line";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "line 000123" and a filler up to `width` characters in all.
std::string numbered(int n, std::size_t width = 11) {
  // "line " and six zero-padded digits make 11 characters, the default width; dots pad longer
  // widths, so width 1023 plus "\n" makes 1 KiB.
  std::string line = fmt::format("line {:06}", n);
  if (line.size() < width) line.append(width - line.size(), '.');
  return line;
}

int number_of(const std::string& line) {
  // The six digits after "line ", characters 5 to 10.
  return std::stoi(line.substr(5, 6));
}

// Every line of the two files, the previous one first, must be the next number.
void expect_consecutive_lines_ending_at(const fs::path& log, int last) {
  // The ".1" file holds the older lines, so it is read first; numbers must run without a gap
  // across both files and end at last.
  std::vector<std::string> lines = lines_of(fs::path(log.string() + ".1"));
  const auto current = lines_of(log);
  lines.insert(lines.end(), current.begin(), current.end());
  ASSERT_FALSE(lines.empty());
  const int first = number_of(lines.front());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(number_of(lines[i]), first + static_cast<int>(i)) << lines[i];
  }
  EXPECT_EQ(number_of(lines.back()), last);
}

}  // namespace

TEST_F(StorageTest, LauncherLogIsSetAsideAt16MiBAndFollowsAMissingDirectory) {
  constexpr std::uint64_t kBound = 16u << 20;
  // 17 × 1024 lines of 1 KiB are 17 MiB, past the 16 MiB bound, so the previous file ends up
  // within one line of the bound.
  constexpr int kLines = 17 * 1024;  // of 1 KiB each, "\n" included
  for (int i = 0; i < kLines; ++i) {
    ASSERT_TRUE(storage::append_log_line(numbered(i, 1023)).ok());
  }
  const fs::path log = dir() / "launcher.log";
  ASSERT_TRUE(fs::exists(dir() / "launcher.log.1"));
  EXPECT_LE(fs::file_size(dir() / "launcher.log.1"), kBound);
  EXPECT_GT(fs::file_size(dir() / "launcher.log.1"), kBound - 1024);
  EXPECT_LE(fs::file_size(log), kBound);
  expect_consecutive_lines_ending_at(log, kLines - 1);

  // A folder removed under the open file comes back with the next line.
  fs::remove_all(dir());
  // The directory is made again, and the new file holds only this line.
  ASSERT_TRUE(storage::append_log_line("after the folder went").ok());
  EXPECT_EQ(read_file(log), "after the folder went\n");
}

// A LogFile takes a function giving its path and Options of the rotation size and how often to
// check that the path still names the open file; kNever, an hour, means no check during a test.
class LogFileTest : public ::testing::Test {
 protected:
  using Options = storage::LogFile::Options;
  static constexpr auto kNever = std::chrono::hours(1);

  std::unique_ptr<storage::LogFile> writer(std::uint64_t rotate_at,
                                           std::chrono::steady_clock::duration recheck_every) {
    // The path function captures this, so the fixture must outlive the writer.
    return std::make_unique<storage::LogFile>([this] { return log(); },
                                              Options{rotate_at, recheck_every});
  }
  fs::path log() const { return dir_.path() / "launcher.log"; }
  fs::path previous() const { return dir_.path() / "launcher.log.1"; }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.insert(e.path().filename());
    return out;
  }

  TempDir dir_;
};

TEST_F(LogFileTest, ALineThatWouldPassTheBoundStartsANewFileAndOnePreviousIsKept) {
  // Lines of 12 bytes: eight fit in 100.
  auto w = writer(100, kNever);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(w->append(numbered(i)).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"launcher.log", "launcher.log.1"}));
  EXPECT_EQ(lines_of(previous()).size(), 8u);
  EXPECT_EQ(lines_of(log()).size(), 6u);
  expect_consecutive_lines_ending_at(log(), 29);

  // A line longer than the bound gets a file of its own.
  const std::string long_line = numbered(30, 250);
  // The 251-byte line is written alone into a fresh file, which the next line then moves to .1.
  ASSERT_TRUE(w->append(long_line).ok());
  ASSERT_TRUE(w->append(numbered(31)).ok());
  EXPECT_EQ(lines_of(previous()), std::vector<std::string>{long_line});
  EXPECT_EQ(lines_of(log()), std::vector<std::string>{numbered(31)});

  // When the previous name cannot be taken, lines go on into the full file.
  fs::remove(previous());
  fs::create_directories(previous() / "busy");
  for (int i = 32; i < 50; ++i) ASSERT_TRUE(w->append(numbered(i)).ok());
  EXPECT_EQ(lines_of(log()).size(), 19u);
}

TEST_F(LogFileTest, LinesOfManyThreadsStayWholeAcrossRotations) {
  constexpr int kThreads = 8, kLines = 400;
  // Lines of different lengths from eight threads, a 4096-byte bound and a 1 ms check; each
  // remaining file stays within the bound and holds only whole lines.
  auto w = writer(4096, std::chrono::milliseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string line = "[test] thread " + std::to_string(t) + " " +
                               std::string(static_cast<std::size_t>(50 + 20 * t), 'a' + t);
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(w->append(line).ok());
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(names(), (std::set<std::string>{"launcher.log", "launcher.log.1"}));
  for (const fs::path& file : {previous(), log()}) {
    EXPECT_LE(fs::file_size(file), 4096u);
    for (const std::string& line : lines_of(file)) {
      const char fill = line.back();
      const int t = fill - 'a';
      EXPECT_EQ(line, "[test] thread " + std::to_string(t) + " " +
                          std::string(static_cast<std::size_t>(50 + 20 * t), fill));
    }
  }
}

// Two launchers writing one log: whichever rotates, the other follows the new file and
// never renames it over the rotated one.
TEST_F(LogFileTest, AnotherWriterOfTheSameLogFollowsItsRotation) {
  // One pass checks the path at every line and one only after an hour; in both, a and b alternate
  // lines and the numbers stay consecutive across both files.
  for (const auto recheck :
       {std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::duration(kNever)}) {
    SCOPED_TRACE(recheck.count());
    // Files from the first pass are removed so the second starts empty.
    fs::remove(log());
    fs::remove(previous());
    auto a = writer(100, recheck);
    auto b = writer(100, recheck);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE((i % 2 == 0 ? *a : *b).append(numbered(i)).ok());
    EXPECT_LE(fs::file_size(previous()), 100u);
    EXPECT_LE(fs::file_size(log()), 100u);
    expect_consecutive_lines_ending_at(log(), 49);
  }
}

// After the log is removed or renamed, the next line goes to a new file at the path, and the
// renamed file keeps only what was written before.
TEST_F(LogFileTest, AFileRemovedOrRenamedAwayIsOpenedAgainByItsName) {
  struct Case {
    const char* what;
    std::chrono::steady_clock::duration recheck_every;
    std::function<void(const fs::path&)> take_away;
  } cases[] = {
      // A removal is seen at the next line, however long the look-ups are spaced.
      {"removed", kNever, [](const fs::path& p) { fs::remove(p); }},
      {"renamed", std::chrono::steady_clock::duration::zero(),
       [this](const fs::path& p) { fs::rename(p, dir_.path() / "elsewhere.log"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 1 MiB bound keeps rotation out of the case.
    auto w = writer(1 << 20, c.recheck_every);
    ASSERT_TRUE(w->append("before").ok());
    c.take_away(log());
    ASSERT_TRUE(w->append("after").ok());
    EXPECT_EQ(read_file(log()), "after\n");
    // The log is removed so the next case starts without one.
    fs::remove(log());
  }
  EXPECT_EQ(read_file(dir_.path() / "elsewhere.log"), "before\n");
}
