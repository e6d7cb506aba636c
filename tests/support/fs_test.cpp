// Temporary files beside their target, durable replacement and removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers/other_process_lock.hpp"
#include "helpers/sync_recorder.hpp"
#include "helpers/temp_dir.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace {

using support::fs::TempFile;
using test_helpers::OtherProcessLock;
using test_helpers::read_file;
using test_helpers::SyncRecorder;
using test_helpers::TempDir;
namespace fs = std::filesystem;

// Lists only the folder's direct entries, not its subfolders, so a set comparison shows exactly
// which names stay beside a target.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

TEST(TempFile, IsAFreshPrivateNameBesideItsTarget) {
  TempDir dir;
  const fs::path target = dir / "a.json";
  auto first = TempFile::create_beside(target, 0600);
  auto second = TempFile::create_beside(target, 0600);
  ASSERT_TRUE(first.ok() && second.ok());

  // A dot, the target's name, ".tmp-" and 16 lowercase hex digits, for example
  // ".a.json.tmp-0123456789abcdef".
  const std::regex shape(R"(\.a\.json\.tmp-[0-9a-f]{16})");
  for (const TempFile* t : {&*first, &*second}) {
    EXPECT_EQ(t->target(), target);
    EXPECT_EQ(t->path().parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(t->path().filename().string(), shape)) << t->path();
    struct stat st {};
    ASSERT_EQ(::stat(t->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The mode must be exactly 0600, as asked, and the descriptor must carry close-on-exec.
    EXPECT_TRUE(::fcntl(t->fd(), F_GETFD) & FD_CLOEXEC) << "a started program must not get it";
  }
  EXPECT_NE(first->path(), second->path());
}

// Three temporaries of one target end three ways: dropped with their holder, discarded at once, or
// released. Only the released one outlives the block.
TEST(TempFile, WhatStaysBehindDependsOnHowItEnds) {
  TempDir dir;
  const fs::path target = dir / "t.bin";
  fs::path dropped, discarded, released;
  {
    auto a = TempFile::create_beside(target);
    auto b = TempFile::create_beside(target);
    auto c = TempFile::create_beside(target);
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    dropped = a->path();
    discarded = b->path();
    released = c->path();

    b->discard();
    EXPECT_EQ(b->fd(), -1);
    EXPECT_FALSE(fs::exists(discarded)) << "discard removes at once";
    ASSERT_TRUE(c->write("kept").ok());
    // After release the object no longer owns the file, so it stays with "kept" in it when the
    // block ends.
    c->release();
    // Moving keeps ownership with the new holder.
    TempFile moved = std::move(*a);
    EXPECT_EQ(moved.path(), dropped);
    // The moved-from object must not remove the file. The new holder removes it when the block
    // ends.
    EXPECT_TRUE(fs::exists(dropped));
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_EQ(read_file(released), "kept");
  // Nothing was committed, so the target itself never appears.
  EXPECT_FALSE(fs::exists(target));
}

TEST(TempFile, SyncAndCloseOnceThenCommit) {
  TempDir dir;
  const fs::path target = dir / "state.json";
  auto temp = TempFile::create_beside(target);
  ASSERT_TRUE(temp.ok());
  // 3 * 1024 * 1024 + 17 = 3,145,745 bytes, written after a 5-byte head in a second call.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  ASSERT_TRUE(temp->write("head:").ok());
  ASSERT_TRUE(temp->write(big).ok());
  ASSERT_TRUE(temp->sync_and_close().ok());
  EXPECT_EQ(temp->fd(), -1);
  // A second sync_and_close is a successful no-op. A later write fails with EBADF because the
  // descriptor is already -1.
  EXPECT_TRUE(temp->sync_and_close().ok());
  EXPECT_EQ(temp->write("late").error().message(), "Bad file descriptor (os error 9)");
  // Commit still works after the descriptor is closed. It leaves the target alone in the folder,
  // with no temporary beside it.
  ASSERT_TRUE(temp->commit().ok());
  EXPECT_EQ(read_file(target), "head:" + big);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
}

TEST(TempFile, CommitSyncsTheDirectoryOnceTheNewFileIsInPlace) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  dir.write("settings.json", "old");
  // Records each directory sync together with what the target reads at that moment.
  SyncRecorder synced([&] { return read_file(target); });
  ASSERT_TRUE(support::fs::write_file_atomic(target, "new", 0600).ok());
  // Exactly one sync, of the folder, taken when the target already reads "new".
  EXPECT_EQ(synced.take(), (std::vector<SyncRecorder::Entry>{{dir.path(), "new"}}));
  EXPECT_EQ(read_file(target), "new");
}

TEST(TempFile, FailuresGiveTheSystemErrorAndLeaveNoTemporary) {
  TempDir dir;
  // The target is a directory: the rename fails and the temporary goes with the object.
  dir.write("taken/inside", "x");
  {
    auto temp = TempFile::create_beside(dir / "taken");
    ASSERT_TRUE(temp.ok());
    ASSERT_TRUE(temp->write("content").ok());
    EXPECT_EQ(temp->commit().error().message(), "Is a directory (os error 21)");
  }
  // The failed commit leaves only the folder, with its file untouched. The temporary is gone with
  // the object.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
  EXPECT_EQ(read_file(dir / "taken/inside"), "x");

  // A missing parent folder gives ENOENT both when creating the temporary and through
  // write_file_atomic.
  EXPECT_EQ(TempFile::create_beside(dir / "missing/a.json").error().message(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(support::fs::write_file_atomic(dir / "missing/a.json", "x", 0600).error().message(),
            "No such file or directory (os error 2)");
}

TEST(TempFile, ConcurrentWritersOfOneTargetAllSucceed) {
  TempDir dir;
  const fs::path target = dir / "shared.json";
  // 8 threads write 25 times each, 200 atomic writes in all. Thread t writes 1000 + t copies of
  // letter 'a' + t.
  constexpr int kThreads = 8, kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        const std::string content(1000 + t, static_cast<char>('a' + t));
        const auto st = support::fs::write_file_atomic(target, content, 0600);
        EXPECT_TRUE(st.ok()) << st.error().message();
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::string last = read_file(target);
  ASSERT_FALSE(last.empty());
  // The first byte names the writer, so the whole file must match that writer's content exactly.
  // For example, 'c' means t = 2 and length 1002, which shows no write was torn or mixed.
  EXPECT_EQ(last, std::string(1000 + (last[0] - 'a'), last[0]));
  // No temporary of any of the 200 writes remains.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"shared.json"});
}

TEST(RemoveTempFiles, LeftoversGoAndWhatAWriterHoldsStays) {
  TempDir dir;
  const std::string hex = "0123456789abcdef";
  struct Case {
    std::string name;
    bool held;  // by another process
  };
  // Two unheld and two held leftovers, one of each at the top and one in subfolders, so the sweep
  // must reach nested ones.
  const std::vector<Case> cases = {
      {".a.jar.tmp-" + hex, false},
      {"deep/er/.b.jar.tmp-" + hex, false},
      {".c.jar.tmp-" + hex, true},
      {"deep/.d.jar.tmp-" + hex, true},
  };
  std::vector<std::unique_ptr<OtherProcessLock>> holders;
  for (const auto& c : cases) {
    dir.write(c.name, "partial");
    if (c.held) holders.push_back(std::make_unique<OtherProcessLock>(dir / c.name));
  }
  // This process's own writers: one still writing, one flushed and about to be renamed.
  auto writing = TempFile::create_beside(dir / "e.jar");
  auto flushed = TempFile::create_beside(dir / "deep/f.jar");
  ASSERT_TRUE(writing.ok() && flushed.ok());
  ASSERT_TRUE(flushed->write("f").ok());
  ASSERT_TRUE(flushed->sync().ok());

  // The count of 2 is just the two unheld leftovers. This process's own temporaries are neither
  // removed nor counted.
  EXPECT_EQ(support::fs::remove_temp_files(dir.path(), true), 2u);
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.held) << c.name;
  EXPECT_TRUE(fs::exists(writing->path()));
  // The flushed temporary survives the sweep and can still be committed.
  ASSERT_TRUE(flushed->commit().ok());
  EXPECT_EQ(read_file(dir / "deep/f.jar"), "f");

  // Once their writers are gone, what they left is a leftover like any other.
  holders.clear();
  // With the locks released, the two held leftovers are now removed, a count of 2 again. The open
  // writer's file still stays.
  EXPECT_EQ(support::fs::remove_temp_files(dir.path(), true), 2u);
  for (const auto& c : cases) EXPECT_FALSE(fs::exists(dir / c.name)) << c.name;
  EXPECT_TRUE(fs::exists(writing->path()));
}

TEST(TempFile, ACommitRemovesOnlyOldTemporariesOfItsTargetThatNoWriterHolds) {
  TempDir dir;
  // Backdates files two hours so that they count as old.
  const auto hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  struct Case {
    std::string name;
    bool old;
    bool held;  // by another process
    bool stays;
  };
  // Old and unheld is removed. Old but held by another process stays. Fresh stays even though no
  // one holds it.
  const std::vector<Case> cases = {
      {".s.json.tmp-00000000000000aa", true, false, false},
      {".s.json.tmp-00000000000000bb", true, true, true},
      {".s.json.tmp-00000000000000cc", false, false, true},
  };
  std::vector<std::unique_ptr<OtherProcessLock>> holders;
  for (const auto& c : cases) {
    dir.write(c.name, "{\"torn\":");
    if (c.old) fs::last_write_time(dir / c.name, hours_ago);
    if (c.held) holders.push_back(std::make_unique<OtherProcessLock>(dir / c.name));
  }
  ASSERT_TRUE(support::fs::write_file_atomic(dir / "s.json", "{}", 0600).ok());
  EXPECT_EQ(read_file(dir / "s.json"), "{}");
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.stays) << c.name;
}

TEST(RemoveFileDurable, SyncsTheDirectoryAfterTheUnlink) {
  TempDir dir;
  const fs::path file = dir.write("session.json", "{}");
  SyncRecorder synced([&] { return fs::exists(file) ? "present" : "absent"; });
  ASSERT_TRUE(support::fs::remove_file_durable(file).ok());
  // One directory sync, taken after the file is already gone.
  EXPECT_EQ(synced.take(), (std::vector<SyncRecorder::Entry>{{dir.path(), "absent"}}));
  // Removing a file that is already gone succeeds and syncs nothing.
  EXPECT_TRUE(support::fs::remove_file_durable(file).ok());
  EXPECT_TRUE(synced.take().empty());

  fs::create_directories(dir / "folder");
  // A folder is refused with EISDIR, not removed.
  EXPECT_EQ(support::fs::remove_file_durable(dir / "folder").error().message(),
            "Is a directory (os error 21)");
}

TEST(FittingFileName, EveryStemGetsANameThatCanBeMadeAndLongOnesStayApart) {
  TempDir dir;
  // A short name is kept as it is.
  EXPECT_EQ(support::fs::fitting_file_name("Survival", ".assembly.lock"), "Survival.assembly.lock");
  // 250 bytes plus the 5-byte ".lock" is exactly 255 bytes, so the name is kept unchanged.
  const std::string at_limit(255 - 5, 'a');
  EXPECT_EQ(support::fs::fitting_file_name(at_limit, ".lock"), at_limit + ".lock");

  std::set<std::string> stems;
  const std::string cyrillic = "Выживание";  // two bytes a letter: a cut may fall inside one
  // 21 lengths from 240 to 300 in steps of 3, with three stems at each. The all-x and x-then-y
  // stems differ only in the last byte, so a plain cut would make them equal. The two-byte
  // Cyrillic letters test cuts inside a character.
  for (std::size_t length = 240; length <= 300; length += 3) {
    stems.insert(std::string(length, 'x'));
    stems.insert(std::string(length - 1, 'x') + "y");
    std::string letters;
    while (letters.size() < length) letters += cyrillic;
    stems.insert(letters);
  }
  std::set<std::string> names;
  for (const std::string& stem : stems) {
    const std::string name = support::fs::fitting_file_name(stem, ".natives.lock");
    SCOPED_TRACE(name);
    EXPECT_LE(name.size(), support::fs::kMaxFileNameBytes);
    EXPECT_TRUE(name.ends_with(".natives.lock"));
    EXPECT_TRUE(support::text::is_valid_utf8(name));
    // Distinct stems must still give distinct names after shortening.
    EXPECT_TRUE(names.insert(name).second) << "two stems share a name";
    // The file can really be made; one made through a temporary beside it too.
    const int fd = ::open((dir.path() / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    // With kMaxReplacedFileNameBytes as the bound, the name must take an atomic write, including
    // the longer temporary name made beside it.
    const std::string replaced =
        support::fs::fitting_file_name(stem, ".json", support::fs::kMaxReplacedFileNameBytes);
    const auto written = support::fs::write_file_atomic(dir.path() / replaced, "[]", 0600);
    EXPECT_TRUE(written.ok()) << replaced << ": " << written.error().message();
  }
}

}  // namespace
