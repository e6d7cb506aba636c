#include "support/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

namespace support {

namespace {

// Each new try follows a removal of the file by someone else; more in a row than this is
// no honest use, and the caller is told instead of kept spinning.
constexpr int kAttempts = 100;

// Whether `fd` is still the file that `path` names: a process that locked the file
// before us may have removed its folder while we waited.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat locked {};
  struct stat named {};
  return ::fstat(fd, &locked) == 0 && locked.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0 &&
         named.st_dev == locked.st_dev && named.st_ino == locked.st_ino;
}

}  // namespace

Result<std::optional<FileLock>> FileLock::take(const std::filesystem::path& path, Mode mode,
                                               bool wait) {
  const auto failed = [&path](int err) {
    return Error::from_errno(err).context(fmt::format("failed to lock {}", path.string()));
  };
  std::error_code made;
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) return failed(made.value());
  const int operation = (mode == Mode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // O_NONBLOCK: a fifo planted under the name must not hold the open.
    UniqueFd fd(::open(path.c_str(),
                       O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd.valid()) return failed(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return failed(EINVAL);
    int rc;
    do {
      rc = ::flock(fd.get(), operation);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return std::optional<FileLock>();
      return failed(errno);
    }
    if (still_named(fd.get(), path)) return std::optional<FileLock>(FileLock(std::move(fd)));
  }
  return failed(EAGAIN);
}

}  // namespace support
