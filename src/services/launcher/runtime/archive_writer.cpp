/*
 * Implements the helpers the runtime's archive extractors share: a per-thread UTF-8 character-set
 * scope, libarchive reader setup and entry reading, lexical rules for entry names, and
 * DestinationWriter, which writes entries below a resolved root. The writer's walk resolves parent
 * folders one component at a time with lstat, so each symbolic link met is checked to resolve into
 * the root before it is followed. Files, folders and links are then created only in a folder the
 * walk returned. A caller opens a reader, then for each entry calls next_entry_name,
 * check_entry_opens and copy_entry_data in that order.
 */
#include "services/launcher/runtime/archive_writer.hpp"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

namespace services::launcher::runtime::archive_detail {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;

namespace {

// Built once on first use and shared by every scope; when C.UTF-8 is unavailable it is 0 and the
// scope changes nothing.
locale_t utf8_ctype() {
  static const locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

// realpath resolves every link, "." and ".." into an absolute path; on failure errno is left for
// the caller.
std::optional<fs::path> real_path(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

}  // namespace

Utf8CtypeScope::Utf8CtypeScope() {
  // uselocale affects only the calling thread, so other threads keep the process locale; the
  // locale in force before is kept to be restored.
  if (locale_t loc = utf8_ctype(); loc != static_cast<locale_t>(0)) previous_ = ::uselocale(loc);
}

Utf8CtypeScope::~Utf8CtypeScope() {
  // previous_ stays null when nothing was switched, and the thread's locale is then left alone.
  if (previous_ != nullptr) ::uselocale(static_cast<locale_t>(previous_));
}

Error reader_error(archive* a) {
  const char* text = archive_error_string(a);
  // Prefers the reader's message, then its errno, then a fixed text, so the error is never empty.
  if (text != nullptr && *text != '\0') return Error(text);
  const int code = archive_errno(a);
  return code != 0 ? Error::from_errno(code) : Error("archive read failed");
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  // A leading run of slashes becomes one "/" component. For example, "//a/./b//" gives ["/", "a",
  // "b"], "./x" gives [".", "x"], and "/./a" gives ["/", "a"], because the "/" already made "."
  // not first.
  if (!path.empty() && path.front() == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view part = path.substr(i, end - i);
    // first turns false at the first non-empty part, so only a "." that opens a relative path is
    // kept.
    if (!part.empty() && (part != "." || first)) out.emplace_back(part);
    if (!part.empty()) first = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

bool has_enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  // depth counts folders entered: "a/../b" goes 1, 0, 1 and passes; "a/../../b" reaches -1 and
  // fails; a leading "." leaves it at 0.
  long depth = 0;
  for (const auto& part : path_components(name)) {
    if (part == "/") return false;
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != ".") {
      ++depth;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> plain_components(std::string_view relative) {
  std::vector<std::string> out;
  for (auto& part : path_components(relative)) {
    // For example, "a/./b/../c" gives ["a", "c"]; "../a" gives none for climbing above the start,
    // and "a/.." gives none for ending empty.
    if (part == "/") return std::nullopt;
    if (part == ".") continue;
    if (part == "..") {
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<DestinationWriter> DestinationWriter::open(const fs::path& destination) {
  // The root is stored fully resolved, so inside can compare it component by component with other
  // resolved paths.
  auto root = real_path(destination);
  if (!root) return Error::from_errno(errno);
  return DestinationWriter(std::move(*root));
}

bool DestinationWriter::inside(const fs::path& resolved) const {
  // Compares whole components, so root "/opt/rt" contains itself and "/opt/rt/bin" but not
  // "/opt/rt2".
  auto r = resolved.begin();
  for (auto it = root_.begin(); it != root_.end(); ++it, ++r) {
    if (r == resolved.end() || *r != *it) return false;
  }
  return true;
}

Result<std::optional<fs::path>> DestinationWriter::walk(const std::vector<std::string>& parts,
                                                        bool create) {
  fs::path current = root_;
  for (const auto& part : parts) {
    const fs::path next = current / part;
    struct stat st {};
    // lstat, not stat, so a link is seen as a link and checked instead of followed.
    if (::lstat(next.c_str(), &st) != 0) {
      // When only finding, anything missing or unreadable means none; when creating, only a
      // missing name is made, and other lstat errors fail.
      if (!create) return std::optional<fs::path>();
      if (errno != ENOENT) return Error::from_errno(errno);
      // EEXIST is accepted when another writer made the folder between the lstat and the mkdir.
      if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return Error::from_errno(errno);
      current = next;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      current = next;
    } else if (S_ISLNK(st.st_mode)) {
      // A link is followed only when its fully resolved target is a directory inside the root;
      // otherwise the entry is passed over without error. The walk continues from the resolved
      // path.
      auto resolved = real_path(next);
      struct stat target {};
      if (!resolved || !inside(*resolved) || ::stat(resolved->c_str(), &target) != 0 ||
          !S_ISDIR(target.st_mode)) {
        return std::optional<fs::path>();
      }
      current = std::move(*resolved);
    } else {
      // A file standing where a folder is needed is an error while creating, but only a miss while
      // finding.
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

std::optional<fs::path> DestinationWriter::find_parents(const std::vector<std::string>& parents) {
  auto found = walk(parents, false);
  // Any error of the walk becomes none.
  if (!found.ok()) return std::nullopt;
  return *found;
}

Status DestinationWriter::make_directory(const fs::path& parent, const std::string& name,
                                         std::optional<mode_t> mode) {
  const fs::path target = parent / name;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // A link at the name is neither replaced nor changed: chmod would follow it and alter its
    // target's permissions.
    if (S_ISLNK(st.st_mode)) return {};
    if (!S_ISDIR(st.st_mode)) return Error::from_errno(EEXIST);
  } else if (::mkdir(target.c_str(), 0777) != 0 && errno != EEXIST) {
    return Error::from_errno(errno);
  }
  if (mode && ::chmod(target.c_str(), *mode & 0777) != 0) return Error::from_errno(errno);
  return {};
}

Result<platform::process::Fd> DestinationWriter::create_file(const fs::path& parent,
                                                             const std::string& name,
                                                             mode_t create_mode) {
  const fs::path target = parent / name;
  struct stat st {};
  // An existing file or link is removed first; O_EXCL with O_NOFOLLOW then makes the open fail,
  // not write through, if anything is at the name again. A folder at the name also makes the open
  // fail.
  if (::lstat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return Error::from_errno(errno);
  }
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
  if (fd < 0) return Error::from_errno(errno);
  return platform::process::Fd(fd);
}

Status DestinationWriter::make_symlink(const fs::path& parent, const std::string& name,
                                       const std::string& target) {
  const fs::path link = parent / name;
  struct stat st {};
  // Same removal as in create_file; a folder at the name is kept, and symlink then fails with
  // EEXIST.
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
  // The source's folders are only found, never made, so a hard link can only point at something
  // already extracted inside the destination.
  const auto source_dir = find_parents(source_parents);
  if (!source_dir) return false;
  const fs::path from = *source_dir / source.back();
  struct stat st {};
  // A folder cannot be hard-linked, and a missing source is no error: the entry is just skipped.
  if (::lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const fs::path to = parent / name;
  // Linking an entry onto itself would first unlink the only copy, so that case counts as done.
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

Result<platform::process::Fd> open_for_reading(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs the process starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::from_errno(errno);
  return platform::process::Fd(fd);
}

Result<OpenZip> open_zip(const fs::path& path, std::string_view what) {
  auto fd = open_for_reading(path);
  if (!fd) return std::move(fd).error().context(fmt::format("failed to open {}", path.string()));
  const auto reader_failed = [&] {
    return fmt::format("failed to open {} {}", what, path.string());
  };
  ArchivePtr a(archive_read_new());
  if (!a) return Error("out of memory").context(reader_failed());
  // The seekable ZIP format reads the central directory, so the descriptor must stay open while
  // the reader lives; both are moved into OpenZip together.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_fd(a.get(), fd->get(), 8192) != ARCHIVE_OK) {
    return reader_error(a.get()).context(reader_failed());
  }
  return OpenZip{std::move(fd).value(), std::move(a)};
}

Result<std::optional<std::string>> next_entry_name(archive* a, archive_entry*& entry) {
  entry = nullptr;
  const int rc = archive_read_next_header(a, &entry);
  if (rc == ARCHIVE_EOF) return std::optional<std::string>();
  // ARCHIVE_WARN is accepted and the entry read; only worse codes fail.
  if (rc < ARCHIVE_WARN) return reader_error(a);
  const char* raw = archive_entry_pathname(entry);
  if (raw == nullptr) return reader_error(a);
  return std::optional<std::string>(raw);
}

Status check_entry_opens(archive* a, archive_entry* entry) {
  if (archive_entry_is_encrypted(entry) == 0) return {};
  // No passphrase is ever given, so reading fails; its message is the reader's own.
  char probe = 0;
  // When the probe read does not fail, the entry is still refused with a fixed message.
  if (archive_read_data(a, &probe, 1) < 0) return reader_error(a);
  return Error("the entry is encrypted");
}

Status copy_entry_data(archive* a, int fd, std::size_t piece) {
  std::vector<char> buf(piece);
  for (;;) {
    // A read of 0 bytes ends the entry's data; short writes resume where they stopped and EINTR is
    // retried, so every byte read reaches the file.
    const la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
    if (n < 0) return reader_error(a);
    if (n == 0) return {};
    const char* p = buf.data();
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Error::from_errno(errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

}  // namespace services::launcher::runtime::archive_detail
