#include "storage.hpp"

#include <fcntl.h>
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

}  // namespace

Result<fs::path> app_dir() {
  fs::path base;
  if (auto home = support::dirs::home_dir()) {
    base = *home;
  } else if (auto data = support::dirs::data_dir()) {
    base = *data;
  }
  fs::path dir = base / kAppDirName;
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
  TRY(fs::path dir, app_dir());
  const fs::path path = dir / kLogFileName;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    return Error::from_errno(errno).context(fmt::format("failed to open {}", path.string()));
  }
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  Status st = write_all(fd, buf);
  ::close(fd);
  return st;
}

}  // namespace storage
