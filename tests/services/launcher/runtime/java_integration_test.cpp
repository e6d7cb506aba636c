// Runtime archives built in the test: unpacking ZIP (every compression a JDK archive may
// use) and tar.gz with their hostile entries, and the managed Java runtime downloaded from
// the fake network on 127.0.0.1. Nothing may ever appear outside the destination.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "fake_network.hpp"
#include "helpers/archive_builder.hpp"
#include "helpers/eventually.hpp"
#include "helpers/other_launcher.hpp"
#include "helpers/other_process_lock.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/runtime/archive.hpp"
#include "services/launcher/runtime/java.hpp"
#include "support/http.hpp"
#include "support/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using namespace services::launcher::runtime;
using fake_network::Fault;
using namespace test_helpers;
using test_helpers::eventually;
using test_helpers::OtherProcessLock;
using test_helpers::read_file;
using test_helpers::ScopedEnv;
using test_helpers::TempDir;

using namespace std::chrono_literals;

// Four fixed leading bytes followed by text, used as the content of every served java executable.
// The one exception is the executable in FailuresLeaveWhatThePartsSay, whose other leading bytes
// make the runtime count as missing.
const std::string kMachO = std::string("\xCF\xFA\xED\xFE", 4) + "fake java";

// lstat describes a link itself rather than its target. If it fails, the EXPECT records that, and
// the zeroed stat gives mode 0, so the caller's check fails as well.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

// umask can only be read by setting it, so it is set to 0 and put straight back. With a mask of
// 022 the result is 0666 & ~022 = 0644.
mode_t default_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Every path below `dir` whose text ends with `suffix`.
std::vector<fs::path> tree_under(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code overloads end the walk quietly when dir is missing or changes underneath it, as
  // it does while another launcher unpacks; what was found so far is returned.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().string().ends_with(suffix)) out.push_back(it->path());
  }
  return out;
}

// Every path below `dir`, relative, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  // This iterator throws when dir is missing, so tree is only called on folders that must exist.
  // Sorting makes the comparisons independent of directory order.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// dest and outside are siblings in one temp folder. Archives name outside paths on purpose, and
// TearDown checks that outside stayed empty.
class ArchiveExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dest_);
    fs::create_directories(outside_);
  }
  // Nothing may ever land outside the destination.
  void TearDown() override { EXPECT_TRUE(tree(outside_).empty()) << tree(outside_).front(); }

  TempDir dir_;
  const fs::path dest_ = dir_ / "dest";
  const fs::path outside_ = dir_ / "outside";
  const fs::path archive_ = dir_ / "archive";
};

// A ZIP with the root "jdk-21/" to strip, Unix modes, an entry whose parent folders have no
// entries, a symlink entry, a repeated name, a file named like the root, and four names that climb
// out or are absolute.
TEST_F(ArchiveExtraction, ZipEntriesModesAndRefusedNames) {
  const std::string abs_name = (outside_ / "abs-evil").string();
  write_bytes(archive_, build_zip({
                            zip_dir("jdk-21/"),
                            zip_dir("jdk-21/bin/"),
                            zip_file("jdk-21/bin/java", kMachO, ZipMethod::Deflate, 0100755),
                            zip_file("jdk-21/lib/no-parents/file.txt", "deep"),
                            zip_file("jdk-21/dos.txt", "dos", ZipMethod::Deflate, std::nullopt),
                            zip_file("jdk-21/private.txt", "p", ZipMethod::Deflate, 0100600),
                            zip_file("../evil", "x"),
                            zip_file(abs_name, "x"),
                            zip_file("jdk/../../evil", "x"),
                            zip_file("jdk/../evil", "x"),
                            zip_symlink("jdk-21/link", "../bin/java"),
                            zip_file("jdk-21/same.txt", "first"),
                            zip_file("jdk-21/same.txt", "second"),
                            zip_file("jdk-21", "top file"),
                        }));
  // The refused names are skipped rather than failing the extraction.
  ASSERT_TRUE(extract_zip_strip_root(archive_, dest_).ok());
  // Neither the escaping entries nor the file "jdk-21" that equals the root leave anything. "lib"
  // and "lib/no-parents" exist only because the deep file needed them.
  EXPECT_EQ(tree(dest_), (std::vector<std::string>{"bin", "bin/java", "dos.txt", "lib",
                                                   "lib/no-parents", "lib/no-parents/file.txt",
                                                   "link", "private.txt", "same.txt"}));
  EXPECT_EQ(read_file(dest_ / "bin/java"), kMachO);
  EXPECT_EQ(mode_of(dest_ / "bin/java") & 0777, 0755u);
  EXPECT_EQ(mode_of(dest_ / "private.txt") & 0777, 0600u);
  // dos.txt recorded no Unix mode, so it gets the mode a new file gets under the current umask.
  EXPECT_EQ(mode_of(dest_ / "dos.txt") & 0777, default_file_mode());
  // The symlink entry becomes a regular file holding the target text, not a link.
  EXPECT_TRUE(S_ISREG(mode_of(dest_ / "link")));
  EXPECT_EQ(read_file(dest_ / "link"), "../bin/java");
  // Of two entries with the same name, the later one wins.
  EXPECT_EQ(read_file(dest_ / "same.txt"), "second");
  EXPECT_EQ(read_file(dest_ / "lib/no-parents/file.txt"), "deep");
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
}

// The reader makes up 0664 for an entry made without Unix modes (DOS, Windows, Java's
// jar), so a recorded mode can only be told apart by the system that made the entry.
TEST_F(ArchiveExtraction, ZipModesOnlyWhereTheEntryWasMadeOnUnix) {
  // A fixed umask of 022 makes the default 0644. It is restored right after the extraction, before
  // the ASSERT that could end the test early.
  const mode_t mask = ::umask(022);
  const struct {
    const char* name;
    std::optional<std::uint32_t> recorded;
    mode_t expected;
  } cases[] = {
      {"top/dos.txt", std::nullopt, 0644},  // made on DOS: the default
      {"top/group.txt", 0100664, 0664},     // made on Unix with what DOS would get
      {"top/readonly.txt", 0100444, 0444},
      {"top/no-mode.txt", 0, 0644},     // made on Unix, no mode recorded
      {"top/same.txt", 0100700, 0600},  // the later entry of a name wins,
      {"top/same.txt", 0100600, 0600},  // with its own mode
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) {
    entries.push_back(zip_file(c.name, "x", ZipMethod::Deflate, c.recorded));
  }
  write_bytes(archive_, build_zip(entries));
  const auto done = extract_zip_strip_root(archive_, dest_);
  ::umask(mask);
  ASSERT_TRUE(done.ok()) << done.error().chain();
  for (const auto& c : cases) {
    // The root "top" is stripped, so each file lands directly in dest. group.txt keeps 0664
    // because its mode was recorded on Unix, while dos.txt and no-mode.txt get the 0644 default.
    EXPECT_EQ(mode_of(dest_ / fs::path(c.name).filename()) & 0777, c.expected) << c.name;
  }
}

// Twenty thousand numbered lines are stored under every compression method the archive builder
// offers; each must unpack to the same text.
TEST_F(ArchiveExtraction, ZipCompressionMethods) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  write_bytes(archive_, build_zip({
                            zip_file("top/stored", big, ZipMethod::Store),
                            zip_file("top/deflated", big, ZipMethod::Deflate),
                            zip_file("top/bzip2", big, ZipMethod::Bzip2),
                            zip_file("top/xz", big, ZipMethod::Xz),
                            zip_file("top/zstd", big, ZipMethod::Zstd),
                        }));
  ASSERT_TRUE(extract_zip_strip_root(archive_, dest_).ok());
  for (const char* name : {"stored", "deflated", "bzip2", "xz", "zstd"}) {
    EXPECT_EQ(read_file(dest_ / name), big) << name;
  }
}

TEST_F(ArchiveExtraction, ZipFailures) {
  // A missing archive and a file that is not a ZIP fail with messages that tell the two apart.
  auto missing = extract_zip_strip_root(dir_ / "nowhere.zip", dest_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to open " + (dir_ / "nowhere.zip").string());

  write_bytes(archive_, "this is not a zip file at all");
  auto not_zip = extract_zip_strip_root(archive_, dest_);
  ASSERT_FALSE(not_zip.ok());
  EXPECT_EQ(not_zip.error().message(), "failed to open zip " + archive_.string());

  // An encrypted entry sits between two plain ones, so extraction stops with an error after the
  // first entry is already written.
  write_bytes(archive_,
              build_zip({zip_file("top/before", "kept"), zip_encrypted("top/secret", "xxxx"),
                         zip_file("top/after", "never")}));
  auto encrypted = extract_zip_strip_root(archive_, dest_);
  ASSERT_FALSE(encrypted.ok());
  EXPECT_EQ(read_file(dest_ / "before"), "kept");
  // The entry that cannot be read ends the extraction before anything of it is written.
  EXPECT_FALSE(fs::exists(dest_ / "secret"));
  EXPECT_FALSE(fs::exists(dest_ / "after"));
}

// Each entry loses its first path component: "./jdk-21/bin/java" lands at jdk-21/bin/java, and
// "jdk/Contents/..." lands at Contents/.... The setuid bit of 04755 must be dropped and the mtime
// kept.
TEST_F(ArchiveExtraction, TarGzLinksModesAndEscapes) {
  write_bytes(archive_,
              build_tar_gz({
                  tar_file("./jdk-21/bin/java", kMachO, 04755, 1600000000),
                  tar_file("jdk/Contents/Home/lib/libjli.dylib", "lib"),
                  tar_symlink("jdk/Contents/MacOS/libjli.dylib", "../Home/lib/libjli.dylib"),
                  tar_dir("jdk/Contents/Home/legal", 0750),
                  // A link that leads out, then entries through it.
                  tar_symlink("jdk/escape", outside_.string()),
                  tar_file("jdk/escape/pwned", "x"),
                  tar_file("jdk/escape/sub/pwned", "x"),
                  // A link inside the destination may be walked through.
                  tar_symlink("jdk/home", "Contents/Home"),
                  tar_file("jdk/home/through-link", "fine"),
                  // Hard links: to a file inside, to an outside path, climbing out, through
                  // a link that leads out.
                  tar_hardlink("jdk/bin/java-hard", "./jdk-21/bin/java"),
                  tar_hardlink("jdk/stolen", (dir_ / "secret").string()),
                  tar_hardlink("jdk/stolen2", "jdk/../../secret"),
                  tar_hardlink("jdk/stolen3", "jdk/escape/planted"),
                  tar_file("jdk/../evil", "x"),
                  tar_file("jdk/dup", "first"),
                  tar_file("jdk/dup", "second"),
              }));
  // The targets exist before extraction, so the refused hard links had something real they could
  // have linked to.
  write_bytes(dir_ / "secret", "the user's own file");
  write_bytes(outside_ / "planted", "outside");
  ASSERT_TRUE(extract_tar_gz_strip_root(archive_, dest_).ok());
  // Removed before TearDown, so the empty-outside check judges only what extraction wrote.
  fs::remove(outside_ / "planted");

  EXPECT_EQ(read_file(dest_ / "jdk-21/bin/java"), kMachO);
  // The 07777 mask includes the special bits, so this checks that 04755 became 0755.
  EXPECT_EQ(mode_of(dest_ / "jdk-21/bin/java") & 07777, 0755u);
  struct stat st {};
  ASSERT_EQ(::stat((dest_ / "jdk-21/bin/java").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  // Unlike the ZIP symlink entry, a tar symlink stays a link with its relative target, and it
  // resolves inside dest.
  EXPECT_EQ(fs::read_symlink(dest_ / "Contents/MacOS/libjli.dylib"), "../Home/lib/libjli.dylib");
  EXPECT_EQ(read_file(dest_ / "Contents/MacOS/libjli.dylib"), "lib");
  EXPECT_EQ(mode_of(dest_ / "Contents/Home/legal") & 0777, 0750u);
  EXPECT_EQ(read_file(dest_ / "Contents/Home/through-link"), "fine");
  // The hard link inside works; none of the others was made.
  ASSERT_TRUE(fs::exists(dest_ / "bin/java-hard"));
  // equivalent compares the files themselves, so this proves a hard link rather than a copy.
  EXPECT_TRUE(fs::equivalent(dest_ / "bin/java-hard", dest_ / "jdk-21/bin/java"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "stolen")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "stolen2")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest_ / "stolen3")));
  // The user's file still has a single link, so none of the stolen entries became a hard link to
  // it.
  EXPECT_EQ(fs::hard_link_count(dir_ / "secret"), 1u);
  EXPECT_EQ(read_file(dest_ / "dup"), "second");
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
}

TEST_F(ArchiveExtraction, TarGzFailures) {
  auto missing = extract_tar_gz_strip_root(dir_ / "nowhere.tar.gz", dest_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "failed to open " + (dir_ / "nowhere.tar.gz").string());

  // Bytes that begin like a ZIP are refused at the gzip header, and nothing is written.
  write_bytes(archive_, "PK\x03\x04 not gzip at all");
  auto not_gzip = extract_tar_gz_strip_root(archive_, dest_);
  ASSERT_FALSE(not_gzip.ok());
  EXPECT_EQ(not_gzip.error().message(), "invalid gzip header");
  EXPECT_TRUE(tree(dest_).empty());

  std::string gz =
      build_tar_gz({tar_file("top/a", std::string(100000, 'a')), tar_file("top/b", "b")});
  // Half of a gzip stream holding a 100000-byte entry and a small one: the unpack must report
  // failure rather than stop quietly.
  gz.resize(gz.size() / 2);
  write_bytes(archive_, gz);
  EXPECT_FALSE(extract_tar_gz_strip_root(archive_, dest_).ok());
}

// ------------------------------------------------------------------ download

class JavaDownload : public ::testing::Test {
 protected:
  // The fake network serves files_ over plain http on loopback, which the runtime download
  // accepts.
  void SetUp() override {
    fs::create_directories(files_);
    net_ = std::make_unique<fake_network::FakeNetwork>(fake_network::Options{.data_dir = files_});
    ASSERT_TRUE(net_->start());
  }
  void TearDown() override { net_->stop(); }

  // Returns the address of the written file, which tests put into the JDK URL variables.
  std::string serve(const std::string& name, const std::string& bytes) {
    write_bytes(files_ / name, bytes);
    return net_->url("/files/" + name);
  }
  std::size_t requests(const std::string& name) {
    return net_->requests_to("/files/" + name).size();
  }

  test_helpers::TempHome home_;
  TempDir dir_;
  const fs::path files_ = dir_ / "served";
  // The space in this name puts a blank in every path the runtime code builds.
  const fs::path base_ = dir_ / "game base";
  std::unique_ptr<fake_network::FakeNetwork> net_;
  support::http::HttpClient client_{{}};
  // These variables are unset for each test, so only the ones a test sets itself are seen.
  ScopedEnv no_external_{"ALLOW_EXTERNAL_JAVA", std::nullopt};
  ScopedEnv no_digest21_{"JDK21_SHA256_MACOS_X64", std::nullopt};
  ScopedEnv no_digest8_{"JDK8_SHA256_MACOS_X64", std::nullopt};
};

// The served name has no extension and the address carries a query, so the tar.gz type can only be
// told from the bytes.
TEST_F(JavaDownload, TarGzToldByItsBytesThenReused) {
  const std::string bytes = build_tar_gz({
      tar_file("jdk-21.0.5+11/Contents/Home/bin/java", kMachO, 0755),
      tar_file("jdk-21.0.5+11/Contents/Home/release", "JAVA_VERSION=\"21.0.5\""),
  });
  ScopedEnv url("JDK21_URL_MACOS_X64", serve("jdk21", bytes) + "?project=jdk");
  ScopedEnv digest("JDK21_SHA256_MACOS_X64", support::sha256_hex(bytes));
  // A damaged runtime from an earlier attempt is replaced.
  write_bytes(base_ / "runtime/jdk21/bin/java", "#!/bin/sh\n");
  auto java = resolve_java_binary_for_version(client_, base_, "1.20.1", "/usr/bin/java");
  ASSERT_TRUE(java.ok()) << java.error().chain();
  // The root "jdk-21.0.5+11" is stripped, so the executable sits under
  // runtime/jdk21/Contents/Home, and the damaged bin/java is gone.
  EXPECT_EQ(*java, (base_ / "runtime/jdk21/Contents/Home/bin/java").string());
  // Besides the runtime only jdk21.lock remains; the downloaded archive is not left beside it.
  EXPECT_EQ(
      tree(base_ / "runtime"),
      (std::vector<std::string>{"jdk21", "jdk21.lock", "jdk21/Contents", "jdk21/Contents/Home",
                                "jdk21/Contents/Home/bin", "jdk21/Contents/Home/bin/java",
                                "jdk21/Contents/Home/release"}));
  EXPECT_EQ(requests("jdk21"), 1u);
  // The second call finds the runtime whole and reuses it, so the request count stays at one.
  EXPECT_EQ(*resolve_java_binary_for_version(client_, base_, "1.20.1", ""), *java);
  EXPECT_EQ(requests("jdk21"), 1u);
  EXPECT_NE(home_.read_app_file("launcher.log")
                .find("java runtime missing or invalid, downloading: jdk21 -> " +
                      (base_ / "runtime/jdk21").string()),
            std::string::npos);
}

TEST_F(JavaDownload, ZipForOldGamesByAddressOrByBytes) {
  const std::string bytes =
      build_zip({zip_dir("jdk8u392-b08/"),
                 zip_file("jdk8u392-b08/bin/java", kMachO, ZipMethod::Bzip2, 0100755)});
  // The same ZIP is served as jdk8.zip and as jdk8.ZIP, and base_ is emptied each time, so both
  // must be downloaded and unpacked. Version 1.16.5 selects jdk8.
  for (const char* name : {"jdk8.zip", "jdk8.ZIP"}) {
    ScopedEnv url("JDK8_URL_MACOS_X64", serve(name, bytes));
    fs::remove_all(base_);
    auto java = resolve_java_binary_for_version(client_, base_, "1.16.5", "");
    ASSERT_TRUE(java.ok()) << name << ": " << java.error().chain();
    EXPECT_EQ(*java, (base_ / "runtime/jdk8/bin/java").string());
    // The downloaded archive is removed once it is unpacked.
    EXPECT_FALSE(fs::exists(base_ / "runtime/jdk8.download"));
  }
}

// A runtime large enough that its unpack takes a while: the executable comes first, then
// the bulk, as in a real JDK whose lib/modules is most of it.
constexpr std::size_t kModulesSize = 96u << 20;
// Built once per process and shared by the tests. The 96 << 20 bytes of one repeated character
// compress to a small file, but writing them out keeps the unpack running long enough to be caught
// halfway.
const std::string& large_runtime() {
  static const std::string bytes = build_tar_gz({
      tar_file("jdk-21/Contents/Home/bin/java", kMachO, 0755),
      tar_file("jdk-21/Contents/Home/lib/modules", std::string(kModulesSize, 'm')),
      tar_file("jdk-21/Contents/Home/release", "JAVA_VERSION=\"21\""),
  });
  return bytes;
}

// What a launch gets must be the whole runtime, whatever another launcher did to it.
void expect_whole_runtime(const fs::path& base, const support::Result<std::string>& java) {
  // The runtime counts as whole only with the full lib/modules, the release file, and no
  // jdk21.unpacking left behind.
  const fs::path home = base / "runtime/jdk21/Contents/Home";
  ASSERT_TRUE(java.ok()) << java.error().chain();
  EXPECT_EQ(*java, (home / "bin/java").string());
  EXPECT_EQ(fs::file_size(home / "lib/modules"), kModulesSize);
  EXPECT_EQ(read_file(home / "release"), "JAVA_VERSION=\"21\"");
  EXPECT_FALSE(fs::exists(base / "runtime/jdk21.unpacking"));
}

// Another launcher is unpacking the runtime (its java is out, the bulk is not): a launch
// here waits for it and uses the whole runtime, without a download of its own.
TEST_F(JavaDownload, ALaunchDuringAnotherLaunchersUnpackWaitsForTheWholeRuntime) {
  ScopedEnv url("JDK21_URL_MACOS_X64", serve("jdk21.tar.gz", large_runtime()));
  // Another launcher process starts on the same base and game version. Polling for any bin/java
  // under base_ catches it halfway, since the bulk comes after the executable.
  OtherLauncher other({"java", base_.string(), "1.20.1"});
  ASSERT_TRUE(eventually([&] { return !tree_under(base_, "bin/java").empty(); }, 60s, 1ms));
  expect_whole_runtime(base_, resolve_java_binary_for_version(client_, base_, "1.20.1", ""));
  EXPECT_EQ(other.wait(), 0);
  // Only the other process downloaded; this one waited for it.
  EXPECT_EQ(requests("jdk21.tar.gz"), 1u);
}

// A launcher killed in the middle of its unpack leaves no runtime that passes for whole;
// the next launch provides it again and removes what the killed one left.
TEST_F(JavaDownload, AnUnpackKilledHalfwayLeavesNoRuntimeToUse) {
  ScopedEnv url("JDK21_URL_MACOS_X64", serve("jdk21.tar.gz", large_runtime()));
  {
    // The inner scope ends the other launcher's object right after the kill, before this process
    // resolves.
    OtherLauncher other({"java", base_.string(), "1.20.1"});
    ASSERT_TRUE(eventually([&] { return !tree_under(base_, "bin/java").empty(); }, 60s, 1ms));
    other.kill();
  }
  expect_whole_runtime(base_, resolve_java_binary_for_version(client_, base_, "1.20.1", ""));
  // Downloaded again, unless (on a machine far slower than its poll) the other had finished.
  EXPECT_GE(requests("jdk21.tar.gz"), 1u);
  EXPECT_LE(requests("jdk21.tar.gz"), 2u);
}

// An archive that breaks off after the executable: the unpack fails, and every launch
// downloads again rather than taking the half runtime.
TEST_F(JavaDownload, AnArchiveCutOffAfterTheExecutableIsNeverUsed) {
  // 256 KiB from a xorshift loop barely compress, so half of the gzip ends after the executable
  // but inside lib/modules.
  std::string noise(256 << 10, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::string whole =
      build_tar_gz({tar_file("jdk/bin/java", kMachO, 0755), tar_file("jdk/lib/modules", noise)});
  ScopedEnv url("JDK21_URL_MACOS_X64", serve("cut.tar.gz", whole.substr(0, whole.size() / 2)));
  // Two launches, and each fetches again: a failed unpack is never recorded as done, and it leaves
  // runtime/jdk21 empty with no staging folder.
  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    const auto java = resolve_java_binary_for_version(client_, base_, "1.20.1", "");
    EXPECT_FALSE(java.ok()) << "used " << *java;
    EXPECT_EQ(requests("cut.tar.gz"), static_cast<std::size_t>(launch));
    EXPECT_TRUE(tree(base_ / "runtime/jdk21").empty());
    EXPECT_FALSE(fs::exists(base_ / "runtime/jdk21.unpacking"));
  }
}

// One whose lock file shows no life for the stall limit is given up on, and its folder
// is left as it is.
TEST_F(JavaDownload, ALaunchGivesUpOnAnotherLauncherThatShowsNoProgress) {
  ScopedEnv url("JDK21_URL_MACOS_X64",
                serve("jdk21.tar.gz", build_tar_gz({tar_file("jdk/bin/java", kMachO, 0755)})));
  // A partly filled folder and a lock held by another process that shows no progress. With the
  // stall limit cut to 200 ms, the call gives up with an error instead of waiting or downloading.
  const fs::path rt = base_ / "runtime/jdk21";
  write_bytes(rt / "lib/unpacked-so-far", "part");
  write_bytes(base_ / "runtime/jdk21.lock", "");
  OtherProcessLock other(base_ / "runtime/jdk21.lock");

  auto got = resolve_java_binary_for_version(client_, base_, "1.20.1", "",
                                             {.stall_limit = std::chrono::milliseconds(200)});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "the java runtime in " + rt.string() +
                                       " is being prepared by another launcher that shows no "
                                       "progress");
  // What the other launcher left is not touched.
  EXPECT_EQ(read_file(rt / "lib/unpacked-so-far"), "part");
  EXPECT_EQ(requests("jdk21.tar.gz"), 0u);
}

TEST_F(JavaDownload, FailuresLeaveWhatThePartsSay) {
  const fs::path rt = base_ / "runtime/jdk21";
  const fs::path archive = base_ / "runtime/jdk21.download";
  // Runs one resolution with the given address and returns its message, or "<ok>" on success.
  const auto failure = [&](const std::string& url) {
    ScopedEnv env("JDK21_URL_MACOS_X64", url);
    auto r = resolve_java_binary_for_version(client_, base_, "1.20.1", "");
    return r.ok() ? std::string("<ok>") : r.error().message();
  };

  // On a 404 the error names the address and status. The runtime folder is made but stays empty,
  // and no archive file remains.
  net_->set_fault("/files/gone", Fault::with_status(404));
  const std::string gone = net_->url("/files/gone");
  EXPECT_EQ(failure(gone), "failed to download " + gone + " status=404 Not Found");
  EXPECT_TRUE(fs::is_directory(rt));
  EXPECT_TRUE(tree(rt).empty());
  EXPECT_FALSE(fs::exists(archive));

  const std::string html = serve("page", "<!doctype html><p>not a runtime</p>");
  // An HTML page downloads fine but is neither archive type; here the downloaded file stays in
  // jdk21.download.
  EXPECT_EQ(failure(html), "unsupported java archive type: " + html);
  EXPECT_EQ(read_file(archive), "<!doctype html><p>not a runtime</p>");

  // An empty address fails at the download, with nothing after the message's prefix.
  EXPECT_EQ(failure(""), "failed to download ");

  const std::string no_java = serve("nojava.tar.gz", build_tar_gz({tar_file("jdk/README", "x")}));
  // An archive without bin/java unpacks but is reported as having no executable.
  EXPECT_EQ(failure(no_java),
            "java runtime was downloaded but executable is missing in " + rt.string());
  // A runtime for another system is no runtime of the target.
  const std::string elf = serve("elf.tar.gz", build_tar_gz({tar_file("jdk/bin/java",
                                                                     "\x7F"
                                                                     "ELF\x02\x01\x01",
                                                                     0755)}));
  // The same message appears for a java whose leading bytes do not match the target's.
  EXPECT_EQ(failure(elf),
            "java runtime was downloaded but executable is missing in " + rt.string());
}

TEST_F(JavaDownload, CodeThatWillRunMustComeOverHttpsAndMatchItsDigest) {
  const std::string bytes = build_tar_gz({tar_file("jdk/bin/java", kMachO, 0755)});
  const std::string url = serve("jdk.tar.gz", bytes);
  {
    ScopedEnv env("JDK21_URL_MACOS_X64", url);
    // A digest of 64 '0' cannot match. The error gives the actual and expected digests and the
    // variable's name; nothing is unpacked, and the archive file is removed.
    ScopedEnv digest("JDK21_SHA256_MACOS_X64", std::string(64, '0'));
    auto r = resolve_java_binary_for_version(client_, base_, "1.20.1", "");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              fmt::format("java runtime archive from {} has SHA-256 {}, expected {} "
                          "(JDK21_SHA256_MACOS_X64); it was not unpacked",
                          url, support::sha256_hex(bytes), std::string(64, '0')));
    EXPECT_TRUE(tree(base_ / "runtime/jdk21").empty());
    EXPECT_FALSE(fs::exists(base_ / "runtime/jdk21.download"));
  }
  {
    ScopedEnv env("JDK21_URL_MACOS_X64", url);
    std::string upper = support::sha256_hex(bytes);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // The expected digest is compared after trimming spaces and ignoring letter case.
    ScopedEnv digest("JDK21_SHA256_MACOS_X64", " " + upper + " ");
    EXPECT_TRUE(resolve_java_binary_for_version(client_, base_, "1.20.1", "").ok());
  }
  fs::remove_all(base_);
  // An http address on a non-loopback host, an ftp address and a file address are all refused.
  // Each fails with the download message and the reason beneath it.
  for (const char* insecure : {"http://downloads.example/jdk.tar.gz", "ftp://127.0.0.1/jdk.tar.gz",
                               "file:///etc/passwd"}) {
    ScopedEnv env("JDK21_URL_MACOS_X64", insecure);
    auto r = resolve_java_binary_for_version(client_, base_, "1.20.1", "");
    ASSERT_FALSE(r.ok()) << insecure;
    EXPECT_EQ(r.error().messages(),
              (std::vector<std::string>{std::string("failed to download ") + insecure,
                                        "the java runtime address must use https (plain http "
                                        "only on loopback)"}));
  }
}

TEST(JavaVersionProbe, RealJvmAndStandIns) {
  TempDir dir;
  // The real JVM reports 17; a path that does not exist gives no version.
  EXPECT_EQ(detect_java_version(TARNVEL_JAVA), "17");
  EXPECT_EQ(detect_java_version((dir / "no-such-java").string()), std::nullopt);
  const auto script = [&](const std::string& name, const std::string& body) {
    const auto p = dir.write(name, "#!/bin/sh\n" + body);
    // owner_all makes the script executable, so the probe can run it.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  };
  // The version is read from stdout.
  EXPECT_EQ(detect_java_version(script("stdout-java", "echo 'java 17 2021-09-14 LTS'\n")), "17");
  // The version is also read from stderr, taking only the first number: "1.8.0_392" gives "1".
  EXPECT_EQ(detect_java_version(script("eight", "echo 'java version \"1.8.0_392\"' >&2\n")), "1");
  const auto started = std::chrono::steady_clock::now();
  // A child that hangs is given up on after the 300 ms timeout and yields no version. The 10 s
  // bound shows the probe did not wait for the 30 s sleep.
  EXPECT_EQ(detect_java_version(script("hangs", "exec sleep 30\n"), std::chrono::milliseconds(300)),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
