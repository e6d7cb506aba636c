#include "storage.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "support/dirs.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace storage {

namespace fs = std::filesystem;
using support::Error;

namespace {

Error system_error(const std::error_code& ec) {
  return Error::from_errno(ec.value());
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Where the application directory is, without looking at the disk.
fs::path app_dir_location() {
  fs::path base;
  if (auto home = support::dirs::home_dir()) {
    base = *home;
  } else if (auto data = support::dirs::data_dir()) {
    base = *data;
  }
  return base / kAppDirName;
}

bool same_file(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
  return static_cast<std::uint64_t>(st.st_dev) == device &&
         static_cast<std::uint64_t>(st.st_ino) == inode;
}

}  // namespace

Result<fs::path> app_dir() {
  fs::path dir = app_dir_location();
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return dir;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return system_error(ec).context("failed to create config dir");
  }
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The new directory's own entry must survive a power loss with the files put in it.
    if (auto synced =
            support::fs::sync_directory(dir.has_parent_path() ? dir.parent_path() : fs::path("."));
        !synced.ok()) {
      return std::move(synced).error().context("failed to create config dir");
    }
  } else if (errno != EEXIST) {
    return Error::from_errno(errno).context("failed to create config dir");
  }
  if (!fs::is_directory(dir, ec)) {
    return Error::from_errno(ENOTDIR).context("failed to create config dir");
  }
  return dir;
}

Result<std::optional<std::string>> read_text(std::string_view name) {
  TRY(fs::path dir, app_dir());
  const fs::path path = dir / name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  TRY(std::string text, support::fs::read_utf8_file(path));
  return std::optional<std::string>(std::move(text));
}

Status write_text(std::string_view name, std::string_view content) {
  TRY(fs::path dir, app_dir());
  return support::fs::write_file_atomic(dir / name, content, 0600);
}

Status delete_file(std::string_view name) {
  TRY(fs::path dir, app_dir());
  return support::fs::remove_file_durable(dir / name);
}

Status append_log_line(std::string_view line) {
  // Never destroyed: lines are logged from any thread until the process ends.
  static auto* const sink = new LogFile([] { return app_dir_location() / kLogFileName; }, {},
                                        []() -> Status {
                                          TRY_VOID(app_dir());
                                          return {};
                                        });
  return sink->append(line);
}

LogFile::LogFile(std::function<fs::path()> locate, Options options, std::function<Status()> prepare)
    : locate_(std::move(locate)), options_(options), prepare_(std::move(prepare)) {}

LogFile::~LogFile() {
  close();
}

void LogFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status LogFile::open(const fs::path& path, Clock::time_point now, std::uint64_t& size) {
  if (prepare_) TRY_VOID(prepare_());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return Error::from_errno(errno).context(fmt::format("failed to open {}", path.string()));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Error::from_errno(err).context(fmt::format("failed to open {}", path.string()));
  }
  fd_ = fd;
  path_ = path;
  device_ = static_cast<std::uint64_t>(st.st_dev);
  inode_ = static_cast<std::uint64_t>(st.st_ino);
  size = static_cast<std::uint64_t>(st.st_size);
  next_check_ = now + options_.recheck_every;
  return {};
}

// Whether the open file is still the one its name leads to, and its size (every writer's
// lines included). A removed file is seen at once (it has no name left); a rename only at
// the next look-up of the name, which costs a path walk and is therefore spaced out.
bool LogFile::still_named(Clock::time_point now, std::uint64_t& size) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  if (now < next_check_) return true;
  next_check_ = now + options_.recheck_every;
  struct stat named {};
  return ::stat(path_.c_str(), &named) == 0 && same_file(named, device_, inode_);
}

bool LogFile::rotate(Clock::time_point now) {
  // Another launcher writing the same log may want to rotate it at the same moment. The
  // lock on the full file orders the two; the second then finds the name taken by the
  // new file and only follows it, instead of renaming that over the rotated log.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat named {};
  const bool named_ours = ::stat(path_.c_str(), &named) == 0 && same_file(named, device_, inode_);
  const bool renamed = named_ours && ::rename(path_.c_str(), (path_.string() + ".1").c_str()) == 0;
  (void)::flock(fd_, LOCK_UN);
  if (named_ours && !renamed) {
    // Kept as it is (say, "<log>.1" is a folder); tried again after a while, not per line.
    next_rotation_ = now + options_.recheck_every;
    return false;
  }
  close();
  return true;
}

Status LogFile::append(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const fs::path path = locate_();

  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  std::uint64_t size = 0;
  if (fd_ >= 0 && (path != path_ || !still_named(now, size))) close();
  if (fd_ < 0) TRY_VOID(open(path, now, size));
  if (size > 0 && size + buf.size() > options_.rotate_at && now >= next_rotation_ && rotate(now)) {
    TRY_VOID(open(path, now, size));
  }
  return write_all(fd_, buf);
}

}  // namespace storage
