/*
 * Unpacks a Java runtime archive into an existing destination, dropping each entry's top folder.
 * Both extractors read entries in order under a UTF-8 character set and turn each name into plain
 * components below the destination with stripped_parts. They hand the writing to a
 * DestinationWriter, which creates parent folders and passes over entries whose parents resolve
 * outside. ZIP entries must also pass has_enclosed_name and take their permission bits from
 * ZipUnixModes; tar entries bring their own folders, symbolic and hard links, permissions and
 * modification times. The first error ends extraction, and entries written before it stay.
 */
#include "services/launcher/runtime/archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "support/archive/destination_writer.hpp"
#include "support/archive/entry_names.hpp"
#include "support/archive/reader.hpp"
#include "support/archive/zip_unix_modes.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;
using namespace support::archive;

namespace {

// ZIP data is copied in 8 KiB pieces; 32 KiB is both the tar reader's block size and its copy
// piece.
constexpr std::size_t kZipCopyPiece = 8 * 1024;
constexpr std::size_t kTarReadBuffer = 32 * 1024;

// Any ".." is refused, even one that plain_components could resolve without climbing: "a/../b"
// counts here.
bool has_parent_component(const std::string& path) {
  for (const auto& part : path_components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// The entry's path below the destination, split into its folders and its own name; none
// when the entry is passed over (nothing left after the top folder, or a "..").
std::optional<std::vector<std::string>> stripped_parts(std::string_view path) {
  // For example, "jdk-21/lib/./a.so" gives rest "lib/a.so" and parts ["lib", "a.so"];
  // "jdk-21/../x" gives rest "../x" and is refused.
  auto rest = strip_first_component(path);
  if (!rest || has_parent_component(*rest)) return std::nullopt;
  return plain_components(*rest);
}

Status write_file_entry(DestinationWriter& writer, ::archive* a,
                        const std::vector<std::string>& parts, std::optional<mode_t> mode,
                        std::size_t piece, const std::string* symlink_text = nullptr) {
  // The last part is the file's name and the rest are folders made as needed; a none parent means
  // they resolve outside the destination, and the entry is skipped without error.
  TRY(auto parent, writer.make_parents({parts.begin(), parts.end() - 1}));
  if (!parent) return {};
  // Created as 0666 before the process mask; when the ZIP recorded a mode, it replaces the
  // permission bits afterwards through the open descriptor, never through the name.
  TRY(auto fd, writer.create_file(*parent, parts.back(), 0666));
  if (symlink_text != nullptr) {
    TRY_VOID(write_all(fd.get(), *symlink_text));
  } else {
    TRY_VOID(copy_entry_data(a, fd.get(), piece));
  }
  // Only the nine permission bits are applied; setuid, setgid and sticky bits of the recorded mode
  // are dropped.
  if (mode && ::fchmod(fd.get(), *mode & 0777) != 0) return Error::from_errno(errno);
  return {};
}

// Unpacks one tar entry onto `name` in `parent`: a folder, a link as recorded, or a new
// file with the entry's permission bits and modification time.
Status unpack_tar_entry(DestinationWriter& writer, ::archive* a, archive_entry* entry,
                        const fs::path& parent, const std::string& name) {
  const mode_t perms = archive_entry_perm(entry) & 0777;
  // A hard link is handled before the file type is looked at; it is skipped silently when its
  // source strips to nothing, holds "..", or was not written below the destination.
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    // The recorded target is a path of the archive, so it loses its top folder too.
    auto source = stripped_parts(hardlink);
    if (source) TRY_VOID(writer.make_hardlink(parent, name, *source));
    return {};
  }
  // Only folders and symbolic links get their own kind; every other type, devices and FIFOs
  // included, falls through and is written as a regular file with the entry's data.
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return writer.make_directory(parent, name, perms);
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      // The target text is stored unchanged, absolute or not; later entries that pass through the
      // link are checked by the writer's walk.
      return writer.make_symlink(parent, name, target != nullptr ? target : "");
    }
    default:
      break;
  }
  TRY(auto out, writer.create_file(parent, name, 0666));
  TRY_VOID(copy_entry_data(a, out.get(), kTarReadBuffer));
  // The tar's permission bits replace the creation mode after the data is written; access and
  // modification times are then both set to the entry's modification time, with its nanoseconds.
  if (::fchmod(out.get(), perms) != 0) return Error::from_errno(errno);
  if (archive_entry_mtime_is_set(entry)) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = archive_entry_mtime(entry);
    times[0].tv_nsec = times[1].tv_nsec = archive_entry_mtime_nsec(entry);
    if (::futimens(out.get(), times) != 0) return Error::from_errno(errno);
  }
  return {};
}

// A reader of the open file as gzip-compressed tar; "invalid gzip header" when its first
// bytes say it is not gzip data.
Result<ArchivePtr> open_tar_gz(const support::UniqueFd& fd) {
  unsigned char magic[2] = {0, 0};
  // pread leaves the file offset at 0, so the reader opened next starts at the first byte; the two
  // bytes are gzip's fixed signature.
  if (::pread(fd.get(), magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
    return Error("invalid gzip header");
  }
  ArchivePtr reader(archive_read_new());
  if (!reader) return Error("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // The reader only borrows the descriptor; the caller declares fd before the reader, so it is
  // closed after the reader is freed.
  if (archive_read_open_fd(reader.get(), fd.get(), kTarReadBuffer) != ARCHIVE_OK) {
    return reader_error(reader.get());
  }
  return reader;
}

}  // namespace

std::optional<std::string> strip_first_component(std::string_view path) {
  const auto parts = path_components(path);
  if (parts.size() < 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) out += '/';
    out += parts[i];
  }
  return out;
}

Status extract_zip_strip_root(const fs::path& archive_path, const fs::path& destination) {
  // Switches this thread's character set to UTF-8 until the function returns, so UTF-8 entry names
  // are not lost.
  Utf8CtypeScope utf8;
  TRY(const OpenZip zip, open_zip(archive_path, "zip"));
  // take is called for every entry in header order, before any entry is skipped.
  ZipUnixModes modes = ZipUnixModes::read(zip.fd.get());
  TRY(auto writer, DestinationWriter::open(destination));
  ::archive* a = zip.reader.get();
  for (;;) {
    archive_entry* entry = nullptr;
    TRY(const auto next, next_entry_name(a, entry));
    if (!next) return {};
    const std::string& name = *next;
    const auto mode = modes.take(name);
    // An encrypted entry ends the whole extraction before anything of it is created.
    TRY_VOID(check_entry_opens(a, entry));
    if (!has_enclosed_name(name)) continue;
    const auto parts = stripped_parts(name);
    if (!parts) continue;
    // Folder entries are recognised by a trailing slash or backslash and are created without a
    // recorded mode.
    if (name.ends_with('/') || name.ends_with('\\')) {
      TRY(auto parent, writer.make_parents({parts->begin(), parts->end() - 1}));
      if (parent) TRY_VOID(writer.make_directory(*parent, parts->back(), std::nullopt));
      continue;
    }
    // A link entry is written as a file holding the link's target text.
    std::string link_text;
    // A link with no target text yields an empty file.
    const bool is_link = archive_entry_filetype(entry) == AE_IFLNK;
    if (is_link && archive_entry_symlink(entry) != nullptr)
      link_text = archive_entry_symlink(entry);
    TRY_VOID(
        write_file_entry(writer, a, *parts, mode, kZipCopyPiece, is_link ? &link_text : nullptr));
  }
}

Status extract_tar_gz_strip_root(const fs::path& archive_path, const fs::path& destination) {
  Utf8CtypeScope utf8;
  // Opened here so that a missing file is reported with its path; open_tar_gz then only checks the
  // signature and sets up the reader.
  auto fd = open_for_reading(archive_path);
  if (!fd)
    return std::move(fd).error().context(fmt::format("failed to open {}", archive_path.string()));
  TRY(const ArchivePtr reader, open_tar_gz(*fd));
  TRY(auto writer, DestinationWriter::open(destination));
  ::archive* a = reader.get();
  for (;;) {
    archive_entry* entry = nullptr;
    TRY(const auto next, next_entry_name(a, entry));
    if (!next) return {};
    const auto parts = stripped_parts(*next);
    if (!parts) continue;
    // Parents are made here and the resolved folder is passed on, so unpack_tar_entry only writes
    // directly inside a folder the walk found within the destination.
    TRY(auto parent, writer.make_parents({parts->begin(), parts->end() - 1}));
    if (!parent) continue;
    TRY_VOID(unpack_tar_entry(writer, a, entry, *parent, parts->back()));
  }
}

}  // namespace services::launcher::runtime
