#include "services/launcher/runtime/archive.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "services/launcher/runtime/archive_writer.hpp"

namespace services::launcher::runtime {

namespace fs = std::filesystem;
using support::Error;
using support::Result;
using support::Status;
using namespace archive_detail;

namespace {

constexpr std::size_t kZipCopyPiece = 8 * 1024;
constexpr std::size_t kTarReadBuffer = 32 * 1024;

// ------------------------------------------------------------------ ZIP modes

// The reader reports a made-up mode for entries written on systems without Unix modes,
// indistinguishable from a recorded one, so the central directory is read once more for
// the entries that do record one ("version made by" Unix, mode in the high bits of the
// external attributes). Keyed by the raw name, in directory order.
using UnixModes = std::unordered_map<std::string, std::deque<std::optional<std::uint32_t>>>;

std::uint16_t u16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
  return static_cast<std::uint64_t>(u32(p)) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
}

bool read_at(int fd, std::vector<unsigned char>& buf, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < buf.size()) {
    const ssize_t n =
        ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

UnixModes read_unix_modes(int fd) {
  UnixModes modes;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return modes;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 65535 + 22);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail, size - tail_size)) return modes;
  std::size_t eocd = tail_size - 22 + 1;
  while (eocd-- > 0) {
    if (u32(&tail[eocd]) == 0x06054b50) break;
  }
  if (eocd > tail_size) return modes;
  std::uint64_t entries = u16(&tail[eocd + 10]);
  std::uint64_t cd_size = u32(&tail[eocd + 12]);
  std::uint64_t cd_offset = u32(&tail[eocd + 16]);
  if (entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    if (eocd < 20 || u32(&tail[eocd - 20]) != 0x07064b50) return modes;
    std::vector<unsigned char> z64(56);
    if (!read_at(fd, z64, u64(&tail[eocd - 20 + 8])) || u32(z64.data()) != 0x06064b50) {
      return modes;
    }
    entries = u64(&z64[32]);
    cd_size = u64(&z64[40]);
    cd_offset = u64(&z64[48]);
  }
  if (cd_size > size || cd_offset > size - cd_size) return modes;
  std::vector<unsigned char> cd(cd_size);
  if (!read_at(fd, cd, cd_offset)) return modes;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries && at + 46 <= cd.size(); ++i) {
    const unsigned char* r = &cd[at];
    if (u32(r) != 0x02014b50) break;
    const std::size_t name_len = u16(r + 28);
    const std::size_t extra_len = u16(r + 30);
    const std::size_t comment_len = u16(r + 32);
    if (at + 46 + name_len > cd.size()) break;
    std::string name(reinterpret_cast<const char*>(r + 46), name_len);
    std::optional<std::uint32_t> mode;
    const std::uint32_t recorded = u32(r + 38) >> 16;
    if ((u16(r + 4) >> 8) == 3 && recorded != 0) mode = recorded;
    modes[std::move(name)].push_back(mode);
    at += 46 + name_len + extra_len + comment_len;
  }
  return modes;
}

std::optional<std::uint32_t> take_mode(UnixModes& modes, const std::string& name) {
  auto it = modes.find(name);
  if (it == modes.end() || it->second.empty()) return std::nullopt;
  auto mode = it->second.front();
  it->second.pop_front();
  return mode;
}

bool has_parent_component(const std::string& path) {
  for (const auto& part : path_components(path)) {
    if (part == "..") return true;
  }
  return false;
}

// The entry's path below the destination, split into its folders and its own name; none
// when the entry is passed over (nothing left after the top folder, or a "..").
std::optional<std::vector<std::string>> stripped_parts(std::string_view path) {
  auto rest = strip_first_component(path);
  if (!rest || has_parent_component(*rest)) return std::nullopt;
  return plain_components(*rest);
}

Status write_file_entry(DestinationWriter& writer, archive* a,
                        const std::vector<std::string>& parts, std::optional<mode_t> mode,
                        std::size_t piece, const std::string* symlink_text = nullptr) {
  TRY(auto parent, writer.make_parents({parts.begin(), parts.end() - 1}));
  if (!parent) return {};
  TRY(auto fd, writer.create_file(*parent, parts.back(), 0666));
  if (symlink_text != nullptr) {
    const char* p = symlink_text->data();
    std::size_t left = symlink_text->size();
    while (left > 0) {
      const ssize_t w = ::write(fd.get(), p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Error::from_errno(errno);
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  } else {
    TRY_VOID(copy_entry_data(a, fd.get(), piece));
  }
  if (mode && ::fchmod(fd.get(), *mode & 0777) != 0) return Error::from_errno(errno);
  return {};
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
  Utf8CtypeScope utf8;
  TRY(const OpenZip zip, open_zip(archive_path, "zip"));
  UnixModes modes = read_unix_modes(zip.fd.get());
  TRY(auto writer, DestinationWriter::open(destination));
  archive* a = zip.reader.get();
  for (;;) {
    archive_entry* entry = nullptr;
    TRY(const auto next, next_entry_name(a, entry));
    if (!next) return {};
    const std::string& name = *next;
    const auto mode = take_mode(modes, name);
    TRY_VOID(check_entry_opens(a, entry));
    if (!has_enclosed_name(name)) continue;
    const auto parts = stripped_parts(name);
    if (!parts) continue;
    if (name.ends_with('/') || name.ends_with('\\')) {
      TRY(auto parent, writer.make_parents({parts->begin(), parts->end() - 1}));
      if (parent) TRY_VOID(writer.make_directory(*parent, parts->back(), std::nullopt));
      continue;
    }
    // A link entry is written as a file holding the link's target text.
    std::string link_text;
    const bool is_link = archive_entry_filetype(entry) == AE_IFLNK;
    if (is_link && archive_entry_symlink(entry) != nullptr)
      link_text = archive_entry_symlink(entry);
    TRY_VOID(
        write_file_entry(writer, a, *parts, mode, kZipCopyPiece, is_link ? &link_text : nullptr));
  }
}

Status extract_tar_gz_strip_root(const fs::path& archive_path, const fs::path& destination) {
  Utf8CtypeScope utf8;
  auto fd = open_for_reading(archive_path);
  if (!fd)
    return std::move(fd).error().context(fmt::format("failed to open {}", archive_path.string()));
  unsigned char magic[2] = {0, 0};
  if (::pread(fd->get(), magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
    return Error("invalid gzip header");
  }
  ArchivePtr reader(archive_read_new());
  if (!reader) return Error("out of memory");
  archive* a = reader.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_fd(a, fd->get(), kTarReadBuffer) != ARCHIVE_OK) return reader_error(a);
  TRY(auto writer, DestinationWriter::open(destination));
  for (;;) {
    archive_entry* entry = nullptr;
    TRY(const auto next, next_entry_name(a, entry));
    if (!next) return {};
    const auto parts = stripped_parts(*next);
    if (!parts) continue;
    TRY(auto parent, writer.make_parents({parts->begin(), parts->end() - 1}));
    if (!parent) continue;
    const std::string& name = parts->back();
    const mode_t perms = archive_entry_perm(entry) & 0777;

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      // The recorded target is a path of the archive, so it loses its top folder too.
      auto source = stripped_parts(hardlink);
      if (source) TRY_VOID(writer.make_hardlink(*parent, name, *source));
      continue;
    }
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        TRY_VOID(writer.make_directory(*parent, name, perms));
        break;
      case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        TRY_VOID(writer.make_symlink(*parent, name, target != nullptr ? target : ""));
        break;
      }
      default: {
        TRY(auto out, writer.create_file(*parent, name, 0666));
        TRY_VOID(copy_entry_data(a, out.get(), kTarReadBuffer));
        if (::fchmod(out.get(), perms) != 0) return Error::from_errno(errno);
        if (archive_entry_mtime_is_set(entry)) {
          timespec times[2];
          times[0].tv_sec = times[1].tv_sec = archive_entry_mtime(entry);
          times[0].tv_nsec = times[1].tv_nsec = archive_entry_mtime_nsec(entry);
          if (::futimens(out.get(), times) != 0) return Error::from_errno(errno);
        }
        break;
      }
    }
  }
}

}  // namespace services::launcher::runtime
