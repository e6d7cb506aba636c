/*
 * Keeps an assembly's natives folder in step with the native jars under its libraries folder. The
 * jars are found by walking the libraries tree by descriptor and are sorted by path components.
 * They are then summed into a SHA-256 stamp of each path, size and modification time, and a folder
 * whose stored stamp matches is reused as it is. Otherwise, under an exclusive lock, the folder is
 * cleared except for the files the profile state lists under natives/. Each jar is then unpacked
 * into it without META-INF, and the stamp is written last, so a partly refreshed folder never
 * matches. The stamp is checked again once the lock is held, because another launcher may have
 * finished the work meanwhile.
 */
#include "services/launcher/runtime/natives.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "services/launcher/assembly_claim.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/log.hpp"
#include "services/launcher/version.hpp"
#include "support/archive/destination_writer.hpp"
#include "support/archive/entry_names.hpp"
#include "support/archive/reader.hpp"
#include "support/file_lock.hpp"
#include "support/fs.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/unique_fd.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;
using namespace support::archive;

namespace {

// Feeds `v` as eight little-endian bytes, so the stamp does not depend on the machine's byte
// order. For example, 1 gives 01 00 00 00 00 00 00 00.
void put_u64_le(support::Sha256& digest, std::uint64_t v) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
  digest.update(bytes, sizeof bytes);
}

// Orders paths component by component, comparing raw native strings. For example, "a/b/c.jar"
// sorts before "a-x/c.jar" because "a" < "a-x", although the whole strings order the other way
// ('-' 0x2D < '/' 0x2F).
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

}  // namespace

namespace {

// Lists the open folder `dir_fd` (owned here) at `path`, descending through its folders
// by descriptor with one read buffer per depth: a launch walks the whole libraries tree,
// and resolving every long path again from the root (or a stream per folder) would cost
// more than the listing itself.
Status collect_from(int dir_fd, const std::string& path, NativeArchives& out,
                    std::vector<std::vector<char>>& buffers, std::size_t depth) {
  // Owns the descriptor from here on, so every return, errors included, closes it.
  support::UniqueFd dir(dir_fd);
  // Each depth gets its own 32 KiB buffer, because this level still has unread records in its
  // buffer while a deeper call lists its folder.
  if (buffers.size() <= depth) buffers.emplace_back(32 * 1024);
  for (;;) {
    char* buf = buffers[depth].data();
    // Fills the buffer with as many raw records as fit; a return of 0 means the folder is fully
    // listed, and an interrupted call is retried.
    const ssize_t n = ::getdents64(dir.get(), buf, buffers[depth].size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno).context(fmt::format("failed to read {}", path));
    }
    if (n == 0) return {};
    // The records vary in length, so each one's d_reclen gives the step to the next.
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = e->d_type == DT_DIR;
      // Some filesystems give no type in the record; fstatat without following links decides then,
      // so a link is never taken for a folder.
      if (e->d_type == DT_UNKNOWN) {
        struct stat entry {};
        if (::fstatat(dir.get(), e->d_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
          return Error::from_errno(errno);
        }
        is_dir = S_ISDIR(entry.st_mode);
      }
      if (is_dir) {
        std::string child = path;
        child += '/';
        child += name;
        const int child_fd =
            ::openat(dir.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child_fd < 0) {
          return Error::from_errno(errno).context(fmt::format("failed to read {}", child));
        }
        // child_fd passes to the deeper call, which closes it.
        TRY_VOID(collect_from(child_fd, child, out, buffers, depth + 1));
        // The deeper level may have grown the list of buffers.
        buf = buffers[depth].data();
      } else if (name.ends_with(".jar") && name.find("-natives-") != std::string_view::npos &&
                 support::text::is_valid_utf8(name)) {
        // Only names ending in ".jar", containing "-natives-" and valid as UTF-8 count, such as
        // "lwjgl-3.3.1-natives-macos.jar". The path is built on the textual prefix.
        out.push_back(fs::path(path) / std::string(name));
      }
    }
  }
}

}  // namespace

Status collect_native_archives_recursive(const fs::path& directory, NativeArchives& out) {
  struct stat st {};
  // Any stat failure on the start, such as a missing libraries folder, gives no entries and no
  // error.
  if (::stat(directory.c_str(), &st) != 0) return {};
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Error::from_errno(errno).context(fmt::format("failed to read {}", directory.string()));
  }
  // Joined as text on the way down; a trailing "/" of the start is kept as given.
  std::string start = directory.native();
  // One trailing slash is dropped, so "/lib/" becomes "/lib" and children read "/lib/x"; a bare
  // "/" stays as it is.
  if (start.ends_with('/') && start.size() > 1) start.pop_back();
  std::vector<std::vector<char>> buffers;
  return collect_from(fd, start, out, buffers, 0);
}

Result<NativeArchives> collect_native_archives(const fs::path& libraries_directory) {
  NativeArchives archives;
  TRY_VOID(collect_native_archives_recursive(libraries_directory, archives));
  // Component order makes the list, and so the stamp, independent of the order the listing
  // returned.
  std::stable_sort(archives.begin(), archives.end(), component_less);
  return archives;
}

// Hashes, in list order, each jar's path (made valid UTF-8), its size and its modification time in
// milliseconds. For example, a 1000-byte jar modified at 5.25 s adds its path, 1000 and 5250. A
// jar that cannot be stat'ed fails the whole stamp.
Result<std::string> native_archive_stamp(const NativeArchives& archives) {
  support::Sha256 digest;
  for (const auto& archive : archives) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) {
      return Error::from_errno(errno).context(
          fmt::format("failed to read metadata for {}", archive.string()));
    }
    digest.update(support::text::to_valid_utf8(archive.native()));
    put_u64_le(digest, static_cast<std::uint64_t>(st.st_size));
    std::uint64_t millis = 0;
    // A time before the epoch counts as 0 ms.
    if (st.st_mtim.tv_sec >= 0) {
      millis = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
               static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    }
    put_u64_le(digest, millis);
  }
  return digest.finish_hex();
}

Result<bool> should_refresh_natives(const fs::path& natives_directory,
                                    const NativeArchives& archives) {
  struct stat st {};
  // A missing folder or an unreadable stamp file means refresh. Only otherwise is the jars' stamp
  // computed and compared with the trimmed stored text.
  if (::stat(natives_directory.c_str(), &st) != 0) return true;
  auto stored = support::fs::read_utf8_file(natives_directory / kNativesStampName);
  if (!stored) return true;
  TRY(auto stamp, native_archive_stamp(archives));
  return support::text::trim(*stored) != stamp;
}

bool natives_stamp_is_current(const fs::path& natives_directory, std::string_view stamp) {
  struct stat st {};
  // The same test with a stamp already computed; false when the folder or the stamp file is
  // missing.
  if (::stat(natives_directory.c_str(), &st) != 0) return false;
  auto stored = support::fs::read_utf8_file(natives_directory / kNativesStampName);
  return stored && support::text::trim(*stored) == stamp;
}

Status write_natives_stamp(const fs::path& natives_directory, const NativeArchives& archives) {
  TRY(auto stamp, native_archive_stamp(archives));
  return write_natives_stamp_text(natives_directory, stamp);
}

Status write_natives_stamp_text(const fs::path& natives_directory, std::string_view stamp) {
  const fs::path file = natives_directory / kNativesStampName;
  // The stamp file gets mode 0644, and a failure names the file.
  return support::fs::write_file_atomic(file, stamp, 0644)
      .context(fmt::format("failed to write {}", file.string()));
}

// Lists the files under natives/ that the profile state records for the assembly scope, as paths
// relative to the natives folder. A clear keeps them, and unpacking skips them.
InstalledNatives installed_natives(const fs::path& assembly_data_directory) {
  using namespace services::launcher::install;
  constexpr std::string_view kPrefix = "natives/";
  InstalledNatives out;
  const ProfileSyncState state =
      load_profile_state(assembly_data_directory / kProfileStateFileName);
  for (const auto& [key, file] : previous_state_index(state)) {
    if (key.scope != SyncScope::Assembly || !key.path.starts_with(kPrefix)) continue;
    std::string relative = key.path.substr(kPrefix.size());
    const auto parts = plain_components(relative);
    // Only a plain path inside the folder names a file there; the stamp is never kept.
    if (!parts || relative == kNativesStampName) continue;
    std::string joined;
    for (const auto& part : *parts) {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    // A path is kept only when rejoining its plain components gives it back unchanged, so any form
    // that plain_components would rewrite is dropped.
    if (joined == relative) out.insert(std::move(relative));
  }
  return out;
}

namespace {

Status remove_entry(const fs::path& path, bool is_directory) {
  // A folder goes through the version helper; a file that is already gone counts as removed.
  if (is_directory) return version::remove_directory_if_exists(path);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return Error::from_errno(errno).context(fmt::format("failed to remove {}", path.string()));
  }
  return {};
}

// The names in a folder, read whole before anything in it is removed.
Result<std::vector<std::string>> folder_names(const fs::path& dir) {
  // The stream is closed on every return.
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(dir.c_str()), &::closedir);
  if (!stream) {
    return Error::from_errno(errno).context(fmt::format("failed to remove {}", dir.string()));
  }
  std::vector<std::string> names;
  for (;;) {
    // A null readdir means either the end of the listing or an error, so errno is cleared first
    // and only a set errno marks a failure.
    errno = 0;
    const dirent* e = ::readdir(stream.get());
    if (e == nullptr) {
      if (errno != 0) {
        return Error::from_errno(errno).context(fmt::format("failed to remove {}", dir.string()));
      }
      return names;
    }
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// The stamp goes first, so an interrupted clear is never taken for a current folder.
Status remove_natives_stamp(const fs::path& natives_directory) {
  const fs::path stamp_file = natives_directory / kNativesStampName;
  struct stat stamp {};
  // With no stamp there is nothing to remove. lstat lets a link or folder in its place be removed
  // as what it is.
  if (::lstat(stamp_file.c_str(), &stamp) != 0) return {};
  return remove_entry(stamp_file, S_ISDIR(stamp.st_mode));
}

// Every folder on the way to an installed file: "a" and "a/b" for "a/b/c.dylib".
std::set<std::string> folders_leading_to(const InstalledNatives& installed) {
  std::set<std::string> folders;
  for (const auto& file : installed) {
    for (auto slash = file.find('/'); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
      folders.insert(file.substr(0, slash));
    }
  }
  return folders;
}

// Removes what one folder holds except the installed files; the folders that lead to
// them are queued in `pending` to be entered next.
Status clear_folder(const fs::path& natives_directory, const std::string& folder,
                    const InstalledNatives& installed, const std::set<std::string>& leading_folders,
                    std::vector<std::string>& pending) {
  // The empty folder name stands for the natives folder itself.
  const fs::path dir = folder.empty() ? natives_directory : natives_directory / folder;
  TRY(const auto names, folder_names(dir));
  for (const auto& name : names) {
    const std::string relative = folder.empty() ? name : folder + "/" + name;
    const fs::path path = dir / name;
    struct stat entry {};
    // An entry that disappeared since the listing is skipped.
    if (::lstat(path.c_str(), &entry) != 0) {
      if (errno == ENOENT) continue;
      return Error::from_errno(errno).context(fmt::format("failed to remove {}", path.string()));
    }
    const bool is_directory = S_ISDIR(entry.st_mode);
    // Only a regular file at an installed path is kept; a folder or link with that name is
    // removed.
    if (S_ISREG(entry.st_mode) && installed.contains(relative)) continue;
    if (S_ISREG(entry.st_mode) && support::fs::is_temp_file_name(name)) {
      // Another launcher preparing this folder may be writing its stamp through it; one
      // that no writer holds is a leftover.
      (void)support::fs::remove_temp_file_unless_held(path);
      continue;
    }
    // A folder on the way to an installed file is not removed but queued, so its entries are
    // sorted the same way.
    if (is_directory && leading_folders.contains(relative)) {
      pending.push_back(relative);
      continue;
    }
    TRY_VOID(remove_entry(path, is_directory));
  }
  return {};
}

}  // namespace

Status clear_natives_directory(const fs::path& natives_directory,
                               const InstalledNatives& installed) {
  struct stat st {};
  const bool plain_folder = ::lstat(natives_directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A link, a file or nothing in place of the folder goes through remove_directory_if_exists, and
  // nothing is kept.
  if (!plain_folder) return version::remove_directory_if_exists(natives_directory);
  TRY_VOID(remove_natives_stamp(natives_directory));
  // Folder by folder, without recursion: only folders that lead to an installed file are
  // entered, every other entry goes whole.
  const std::set<std::string> leading_folders = folders_leading_to(installed);
  // Starts at the root "" and takes folders from the back until no leading folder is left.
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    TRY_VOID(clear_folder(natives_directory, folder, installed, leading_folders, pending));
  }
  // Kept while a temporary that another launcher holds is still in it.
  if (installed.empty() && ::rmdir(natives_directory.c_str()) != 0 && errno != ENOTEMPTY &&
      errno != EEXIST && errno != ENOENT) {
    return Error::from_errno(errno).context(
        fmt::format("failed to remove {}", natives_directory.string()));
  }
  return {};
}

Status unpack_natives(const fs::path& natives_directory, const NativeArchives& archives,
                      std::string_view stamp, const InstalledNatives& installed) {
  for (const auto& archive : archives) {
    TRY_VOID(extract_native_archive(archive, natives_directory, installed));
  }
  // The stamp is written only after every archive is unpacked. A failure midway returns before it,
  // so the next launch finds the folder stale and redoes it.
  return write_natives_stamp_text(natives_directory, stamp);
}

Status prepare_natives_directory(const fs::path& data_directory, const fs::path& natives_directory,
                                 const fs::path& libraries_directory,
                                 const std::function<void()>& ready) {
  TRY(const NativeArchives archives, collect_native_archives(libraries_directory));
  // Taken before anything is cleared or unpacked, so the stamp describes the jars as they
  // were read.
  TRY(const std::string stamp, native_archive_stamp(archives));
  // Both reuse paths log and report progress the same way.
  const auto reuse = [&] {
    log_debug(fmt::format("reusing natives directory {}", natives_directory.string()));
    ready();
  };
  if (natives_stamp_is_current(natives_directory, stamp)) {
    reuse();
    return {};
  }
  // Only one launcher at a time gets past this point to clear and unpack.
  TRY(const auto preparing, support::FileLock::take(natives_lock_path(data_directory),
                                                    support::FileLock::Mode::Exclusive, true));
  // Another launcher may have prepared it while this one waited.
  if (natives_stamp_is_current(natives_directory, stamp)) {
    reuse();
    return {};
  }
  // Read under the lock, just before the clear that it protects.
  const InstalledNatives installed = installed_natives(data_directory);
  TRY_VOID(clear_natives_directory(natives_directory, installed));
  std::error_code ec;
  fs::create_directories(natives_directory, ec);
  if (ec) return Error::from_errno(ec.value()).context("failed to create natives directory");
  // Called before unpacking, so the reported progress covers the extraction of the jars.
  ready();
  return unpack_natives(natives_directory, archives, stamp, installed);
}

Status extract_native_archive(const fs::path& archive_path, const fs::path& natives_directory,
                              const InstalledNatives& installed) {
  Utf8CtypeScope utf8;
  TRY(const OpenZip zip, open_zip(archive_path, "zip archive"));
  // Every file and folder is created relative to the opened natives folder.
  TRY(auto writer, DestinationWriter::open(natives_directory));
  archive* a = zip.reader.get();
  for (;;) {
    archive_entry* entry = nullptr;
    TRY(const auto next, next_entry_name(a, entry));
    // No next entry means the archive is done.
    if (!next) return {};
    const std::string& name = *next;
    TRY_VOID(check_entry_opens(a, entry));
    // Skips names that could leave the folder, and the jar's META-INF.
    if (!has_enclosed_name(name) || name.starts_with("META-INF/")) continue;
    const auto parts = plain_components(name);
    if (!parts) continue;
    TRY(auto parent, writer.make_parents({parts->begin(), parts->end() - 1}));
    // An entry whose parent folders cannot be made is skipped.
    if (!parent) continue;
    // A trailing slash or backslash marks a folder entry.
    if (name.ends_with('/') || name.ends_with('\\')) {
      TRY_VOID(writer.make_directory(*parent, parts->back(), std::nullopt));
      continue;
    }
    // Installed files are matched on the rejoined plain components and left as the profile state
    // put them.
    if (!installed.empty()) {
      std::string relative;
      for (const auto& part : *parts) {
        if (!relative.empty()) relative += '/';
        relative += part;
      }
      if (installed.contains(relative)) continue;
    }
    const fs::path target = natives_directory / name;
    auto out = writer.create_file(*parent, parts->back(), 0666);
    if (!out) {
      return std::move(out).error().context(fmt::format("failed to create {}", target.string()));
    }
    // A link entry becomes a regular file whose content is the link's target text, never a link.
    if (archive_entry_filetype(entry) == AE_IFLNK && archive_entry_symlink(entry) != nullptr) {
      const std::string_view text = archive_entry_symlink(entry);
      if (::write(out->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return Error::from_errno(errno);
      }
      continue;
    }
    // Any other entry's data is copied in 8 KiB chunks.
    TRY_VOID(copy_entry_data(a, out->get(), 8 * 1024));
  }
}

}  // namespace services::launcher::runtime
