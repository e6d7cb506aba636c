/*
 * Resolves the destination once with realpath and builds every entry relative to that root. walk
 * goes down an entry's parent names one at a time, creating missing folders or only looking, and
 * enters a symbolic link only when its resolved target is a directory inside the root. The file,
 * link and folder makers then work in the folder walk returned, removing any non-folder already at
 * the name first.
 */
#include "support/archive/destination_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace support::archive {

namespace fs = std::filesystem;

namespace {

// Resolves every link and ".." of an existing path; on failure realpath leaves errno set, which
// open reports.
std::optional<fs::path> real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

}  // namespace

Result<DestinationWriter> DestinationWriter::open(const fs::path& destination) {
  auto root = real_path(destination);
  if (!root) return Error::from_errno(errno);
  return DestinationWriter(std::move(*root));
}

// Compares whole components, not string prefixes: with root /a/b, the path /a/bc is outside, while
// /a/b/c and /a/b itself are inside.
bool DestinationWriter::inside(const fs::path& resolved) const {
  auto r = resolved.begin();
  for (auto it = root_.begin(); it != root_.end(); ++it, ++r) {
    if (r == resolved.end() || *r != *it) return false;
  }
  return true;
}

Result<std::optional<fs::path>> DestinationWriter::walk(const std::vector<std::string>& parts,
                                                        bool create) {
  // Starts at the resolved root and appends one name at a time. A folder is entered by its joined
  // path and a link by its resolved one.
  fs::path current = root_;
  for (const auto& part : parts) {
    const fs::path next = current / part;
    struct stat st {};
    // lstat, so a link at this name is seen as a link and not as its target.
    if (::lstat(next.c_str(), &st) != 0) {
      if (!create) return std::optional<fs::path>();
      if (errno != ENOENT) return Error::from_errno(errno);
      // EEXIST is accepted because the folder may have appeared between lstat and mkdir.
      if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return Error::from_errno(errno);
      current = next;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      current = next;
    } else if (S_ISLNK(st.st_mode)) {
      // Under root /dest, a link to /etc or to a regular file gives none rather than an error.
      auto resolved = real_path(next);
      struct stat target {};
      if (!resolved || !inside(*resolved) || ::stat(resolved->c_str(), &target) != 0 ||
          !S_ISDIR(target.st_mode)) {
        return std::optional<fs::path>();
      }
      current = std::move(*resolved);
    } else {
      if (!create) return std::optional<fs::path>();
      return Error::from_errno(ENOTDIR);
    }
  }
  return std::optional<fs::path>(current);
}

Result<std::optional<fs::path>> DestinationWriter::make_parents(
    const std::vector<std::string>& parents) {
  return walk(parents, true);
}

// Any error of the walk is folded into none, so a failure looks the same as a missing folder.
std::optional<fs::path> DestinationWriter::find_parents(const std::vector<std::string>& parents) {
  auto found = walk(parents, false);
  if (!found.ok()) return std::nullopt;
  return *found;
}

Status DestinationWriter::make_directory(const fs::path& parent, const std::string& name,
                                         std::optional<mode_t> mode) {
  const fs::path target = parent / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // The mode of a link is left unchanged, since chmod would follow it.
    if (S_ISLNK(st.st_mode)) return {};
    if (!S_ISDIR(st.st_mode)) return Error::from_errno(EEXIST);
  } else if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
    return Error::from_errno(errno);
  }
  // Only the nine permission bits are applied, so a recorded 04755 becomes 0755.
  if (mode && ::chmod(target.c_str(), *mode & 0777) != 0) return Error::from_errno(errno);
  return {};
}

Result<UniqueFd> DestinationWriter::create_file(const fs::path& parent, const std::string& name,
                                                mode_t create_mode) {
  const fs::path target = parent / name;
  struct stat st {};
  // The name is unlinked first, and O_EXCL with O_NOFOLLOW then fails rather than writing through
  // anything that reappears there.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return Error::from_errno(errno);
  }
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
  if (fd < 0) return Error::from_errno(errno);
  return UniqueFd(fd);
}

Status DestinationWriter::make_symlink(const fs::path& parent, const std::string& name,
                                       const std::string& target) {
  const fs::path link = parent / name;
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) return Error::from_errno(errno);
  }
  if (::symlink(target.c_str(), link.c_str()) != 0) return Error::from_errno(errno);
  return {};
}

Result<bool> DestinationWriter::make_hardlink(const fs::path& parent, const std::string& name,
                                              const std::vector<std::string>& source) {
  if (source.empty()) return false;
  const std::vector<std::string> source_parents(source.begin(), source.end() - 1);
  const auto source_dir = find_parents(source_parents);
  if (!source_dir) return false;
  const fs::path from = *source_dir / source.back();
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const fs::path to = parent / name;
  // Without this, the unlink below would remove the source before it could be linked.
  if (from == to) return true;
  struct stat existing {};
  if (::lstat(to.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
    if (::unlink(to.c_str()) != 0 && errno != ENOENT) return Error::from_errno(errno);
  }
  // Links the entry itself, never what a symbolic link at `from` points to.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
    return Error::from_errno(errno);
  }
  return true;
}

}  // namespace support::archive
