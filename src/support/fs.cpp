#include "support/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace support::fs {

// Here as everywhere else `fs` is std::filesystem; the helpers of this module are written
// support::fs where they are used.
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMarker = ".tmp-";
constexpr int kCreateAttempts = 16;
// A temporary of the same target counts as an abandoned leftover only once it has not
// been written for this long and no writer holds its lock: a writer that is still at work
// holds the lock, and touches its file with every write (earlier versions took no lock),
// so a concurrent save never loses its file from under it.
constexpr std::chrono::seconds kStaleAge{3600};

std::mutex observer_mutex;
std::function<void(const fs::path&)> sync_observer;

fs::path directory_of(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

std::uint64_t random_part() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  // No kernel randomness: still different across processes, threads and calls.
  static std::atomic<std::uint64_t> counter{0};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  value = static_cast<std::uint64_t>(ts.tv_nsec) ^ (static_cast<std::uint64_t>(ts.tv_sec) << 30) ^
          (static_cast<std::uint64_t>(::getpid()) << 44) ^
          (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  return value;
}

std::string temp_prefix(const fs::path& target) {
  return "." + target.filename().string() + std::string(kTempMarker);
}

// The random part of our names is hex and the older per-process names were
// "<pid>-<counter>"; anything else after the prefix (a dot, say) belongs to another target.
bool is_temp_suffix(std::string_view suffix) {
  if (suffix.empty()) return false;
  for (char c : suffix) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Takes the lock a writer holds on a temporary it has just created. False when a clean-up
// got to the name first: that clean-up holds the lock or has already removed the file,
// and the writer must take another name. A file system without these locks leaves the
// file unlocked, as it was before locks were taken.
bool lock_new_temporary(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK && errno != EINTR;
  struct stat st {};
  return ::fstat(fd, &st) != 0 || st.st_nlink > 0;
}

// Removes the temporary `name` of the folder `dir_fd` unless a writer, in this process or
// another, holds its lock; true when it was removed. The lock is taken on a description of
// our own, so it fails while any writer's descriptor holds it, and is held until the name
// is gone, so no writer can begin on this file meanwhile. The name must still be the file
// that was locked.
bool remove_unlocked_temporary(int dir_fd, const char* name) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat locked {};
  struct stat named {};
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 && S_ISREG(locked.st_mode) &&
      locked.st_nlink > 0 && ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == locked.st_dev && named.st_ino == locked.st_ino) {
    removed = ::unlinkat(dir_fd, name, 0) == 0;
  }
  ::close(fd);
  return removed;
}

// Best effort: the commit has already succeeded, so nothing here may fail it.
void remove_stale_temporaries(const fs::path& target, const fs::path& keep) {
  const fs::path dir = directory_of(target);
  const std::string prefix = temp_prefix(target);
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), &::closedir);
  if (!handle) return;
  const int dir_fd = ::dirfd(handle.get());
  const auto now = std::chrono::system_clock::now();
  while (const dirent* entry = ::readdir(handle.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !is_temp_suffix(name.substr(prefix.size()))) continue;
    if (name == keep.filename().string()) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified < kStaleAge) continue;
    (void)remove_unlocked_temporary(dir_fd, entry->d_name);
  }
}

// ------------------------------------------------------------------ tree removal

// One folder on the way down: where it is, what it is, and what is left to remove in it.
struct TreeLevel {
  std::string name;  // in its parent; empty for the top
  int fd = -1;       // -1 once given up to stay within the descriptor bound
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> pending;
};

// Descriptors the levels may hold, the top's included; one more is used for a moment to
// list a folder and one to reopen a chain.
constexpr std::size_t kLevelDescriptors = kTreeRemovalDescriptors - 2;

int open_directory_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Records the identity of the open folder and the names in it (without "." and "..").
int read_level(TreeLevel& level) {
  struct stat st {};
  if (::fstat(level.fd, &st) != 0) return errno;
  level.dev = st.st_dev;
  level.ino = st.st_ino;
  // The stream takes a descriptor of its own, so the level's stays usable.
  const int copy = ::fcntl(level.fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* stream = ::fdopendir(copy);
  if (stream == nullptr) {
    const int err = errno;
    ::close(copy);
    return err;
  }
  errno = 0;
  while (const dirent* e = ::readdir(stream)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") level.pending.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(stream);
  return err;
}

// Closes the shallowest descriptors (never the top's) while the levels hold too many.
void give_up_descriptors(std::vector<TreeLevel>& levels) {
  std::size_t open = 0;
  for (const auto& l : levels) open += l.fd >= 0 ? 1 : 0;
  for (std::size_t i = 1; i < levels.size() && open > kLevelDescriptors; ++i) {
    if (levels[i].fd < 0) continue;
    ::close(levels[i].fd);
    levels[i].fd = -1;
    --open;
  }
}

// Opens level `i` again, by name from its nearest open ancestor (the top always is). Each
// folder on the way must be the one seen on the way down: a folder swapped for a link or
// another folder in the meantime stops the removal.
int reopen_level(std::vector<TreeLevel>& levels, std::size_t i) {
  if (levels[i].fd >= 0) return 0;
  std::size_t j = i;
  while (levels[j].fd < 0) --j;
  // The deepest levels stay open for the climb back; the ones above them only pass the way.
  const std::size_t keep_from = i + 1 > kLevelDescriptors - 1 ? i + 2 - kLevelDescriptors : 1;
  for (std::size_t k = j + 1; k <= i; ++k) {
    const int fd = open_directory_at(levels[k - 1].fd, levels[k].name.c_str());
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (st.st_dev != levels[k].dev || st.st_ino != levels[k].ino) {
      ::close(fd);
      return ESTALE;
    }
    levels[k].fd = fd;
    if (k - 1 > j && k - 1 < keep_from) {
      ::close(levels[k - 1].fd);
      levels[k - 1].fd = -1;
    }
  }
  give_up_descriptors(levels);
  return 0;
}

int remove_levels(const fs::path& dir, std::vector<TreeLevel>& levels) {
  while (!levels.empty()) {
    if (const int err = reopen_level(levels, levels.size() - 1); err != 0) return err;
    TreeLevel& level = levels.back();
    if (level.pending.empty()) {
      ::close(level.fd);
      const std::string name = std::move(level.name);
      levels.pop_back();
      if (levels.empty()) {
        if (::rmdir(dir.c_str()) != 0 && errno != ENOENT) return errno;
        return 0;
      }
      if (const int err = reopen_level(levels, levels.size() - 1); err != 0) return err;
      if (::unlinkat(levels.back().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return errno;
      }
      continue;
    }
    std::string name = std::move(level.pending.back());
    level.pending.pop_back();
    if (::unlinkat(level.fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Linux answers EISDIR for a folder, macOS EPERM.
    const int unlink_err = errno;
    struct stat st {};
    if ((unlink_err != EISDIR && unlink_err != EPERM) ||
        ::fstatat(level.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      return unlink_err;
    }
    TreeLevel child;
    child.fd = open_directory_at(level.fd, name.c_str());
    if (child.fd < 0) return errno;
    child.name = std::move(name);
    const int err = read_level(child);
    levels.push_back(std::move(child));
    if (err != 0) return err;
    give_up_descriptors(levels);
  }
  return 0;
}

}  // namespace

Status remove_tree(const fs::path& dir) {
  std::vector<TreeLevel> levels(1);
  levels[0].fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (levels[0].fd < 0) return Error::from_errno(errno);
  int err = read_level(levels[0]);
  if (err == 0) err = remove_levels(dir, levels);
  for (const auto& level : levels) {
    if (level.fd >= 0) ::close(level.fd);
  }
  if (err != 0) return Error::from_errno(err);
  return {};
}

bool is_temp_file_name(std::string_view name) {
  constexpr std::size_t kRandomDigits = 16;
  if (name.size() < 1 + 1 + kTempMarker.size() + kRandomDigits || name.front() != '.') return false;
  const std::string_view random = name.substr(name.size() - kRandomDigits);
  for (const char c : random) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return name.substr(0, name.size() - kRandomDigits).ends_with(kTempMarker);
}

std::size_t remove_temp_files(const fs::path& dir, bool recursive) {
  std::size_t removed = 0;
  // Folders still to visit, by path: only one is open at a time.
  std::vector<fs::path> pending{dir};
  while (!pending.empty()) {
    const fs::path current = std::move(pending.back());
    pending.pop_back();
    const int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(fd), &::closedir);
    if (!handle) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (recursive) pending.push_back(current / entry->d_name);
        continue;
      }
      if (!S_ISREG(st.st_mode) || !is_temp_file_name(name)) continue;
      if (remove_unlocked_temporary(fd, entry->d_name)) ++removed;
    }
  }
  return removed;
}

bool remove_temp_file_unless_held(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!is_temp_file_name(name)) return false;
  const UniqueFd dir(
      ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return dir.valid() && remove_unlocked_temporary(dir.get(), name.c_str());
}

Result<std::string> read_utf8_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::from_errno(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

bool may_be_temp_file_name(std::string_view file_name) {
  const auto marker = file_name.rfind(kTempMarker);
  // A dot, at least one character of the target's name, the marker, the random part.
  if (!file_name.starts_with('.') || marker == std::string_view::npos || marker < 2) return false;
  return is_temp_suffix(file_name.substr(marker + kTempMarker.size()));
}

// ------------------------------------------------------------------ TempFile

TempFile::TempFile(fs::path path, fs::path target, int fd)
    : path_(std::move(path)), target_(std::move(target)), fd_(fd), owns_file_(true) {}

Result<TempFile> TempFile::create_beside(const fs::path& target, unsigned mode) {
  if (!target.has_filename()) return Error::from_errno(EISDIR);
  const fs::path dir = target.parent_path();
  const std::string prefix = temp_prefix(target);
  int err = EEXIST;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    fs::path path = dir / fmt::format("{}{:016x}", prefix, random_part());
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
      err = errno;
      if (err != EEXIST) break;
      continue;
    }
    if (lock_new_temporary(fd)) return TempFile(std::move(path), target, fd);
    // The clean-up that holds the name removes it; should it not, the name is ours to drop.
    (void)::unlink(path.c_str());
    ::close(fd);
    err = EEXIST;
  }
  return Error::from_errno(err);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      fd_(std::exchange(other.fd_, -1)),
      owns_file_(std::exchange(other.owns_file_, false)),
      synced_(other.synced_),
      close_error_(std::move(other.close_error_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    fd_ = std::exchange(other.fd_, -1);
    owns_file_ = std::exchange(other.owns_file_, false);
    synced_ = other.synced_;
    close_error_ = std::move(other.close_error_);
  }
  return *this;
}

TempFile::~TempFile() {
  discard();
}

void TempFile::close_quietly() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status TempFile::write(std::string_view bytes) {
  if (fd_ < 0) return Error::from_errno(EBADF);
  synced_ = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status TempFile::sync() {
  if (fd_ >= 0 && !synced_) {
    if (::fsync(fd_) != 0 && !close_error_) close_error_ = Error::from_errno(errno);
    synced_ = true;
  }
  if (close_error_) return *close_error_;
  return {};
}

Status TempFile::sync_and_close() {
  if (fd_ >= 0) {
    const Status synced = sync();
    // A failed close may report a write-back error; the descriptor is gone either way.
    if (::close(fd_) != 0 && synced.ok() && errno != EINTR) close_error_ = Error::from_errno(errno);
    fd_ = -1;
  }
  if (close_error_) return *close_error_;
  return {};
}

Status TempFile::commit() {
  if (!owns_file_) return Error::from_errno(ENOENT);
  TRY_VOID(sync());
  // The descriptor, and with it the lock, stays until the file has its final name: the
  // clean-up of another launcher never sees it unlocked under the temporary one.
  if (::rename(path_.c_str(), target_.c_str()) != 0) return Error::from_errno(errno);
  owns_file_ = false;
  close_quietly();
  TRY_VOID(sync_directory(directory_of(target_)));
  remove_stale_temporaries(target_, path_);
  return {};
}

void TempFile::discard() {
  // Removed before the descriptor goes, so the lock covers it to the end.
  if (owns_file_) (void)::unlink(path_.c_str());
  owns_file_ = false;
  close_quietly();
}

void TempFile::release() {
  owns_file_ = false;
}

// ------------------------------------------------------------------ durable helpers

Status sync_directory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  int err = 0;
  // EINVAL: a file system that offers no directory sync; there is nothing more to do, and
  // a save there must not start failing.
  if (::fsync(fd) != 0 && errno != EINVAL) err = errno;
  ::close(fd);
  if (err != 0) return Error::from_errno(err);
  std::function<void(const fs::path&)> observer;
  {
    std::lock_guard lock(observer_mutex);
    observer = sync_observer;
  }
  if (observer) observer(dir);
  return {};
}

Status write_file_atomic(const fs::path& target, std::string_view content, unsigned mode) {
  TRY(TempFile temp, TempFile::create_beside(target, mode));
  TRY_VOID(temp.write(content));
  return temp.commit();
}

Status remove_file_durable(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return Error::from_errno(errno);
  }
  return sync_directory(directory_of(path));
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string fitting_file_name(std::string_view stem, std::string_view suffix,
                              std::size_t max_bytes) {
  if (stem.size() + suffix.size() <= max_bytes) return std::string(stem) + std::string(suffix);
  const std::string digest = support::sha256_hex(stem).substr(0, 16);
  const std::size_t added = suffix.size() + 1 + digest.size();
  std::size_t keep = std::min(stem.size(), max_bytes - std::min(max_bytes, added));
  // Never half a character: continuation bytes go with the one they belong to.
  while (keep > 0 && keep < stem.size() && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
    --keep;
  return fmt::format("{} {}{}", stem.substr(0, keep), digest, suffix);
}

void set_sync_directory_observer(std::function<void(const fs::path&)> observer) {
  std::lock_guard lock(observer_mutex);
  sync_observer = std::move(observer);
}

}  // namespace support::fs
