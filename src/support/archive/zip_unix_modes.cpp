#include "support/archive/zip_unix_modes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace support::archive {

namespace {

// The records read here, with the offsets of their fields from the record's signature.
// Every field is little-endian.
namespace end_record {
constexpr std::uint32_t kSignature = 0x06054b50;
constexpr std::size_t kSize = 22;  // without the comment that may follow
constexpr std::size_t kMaxComment = 65535;
constexpr std::size_t kEntryCount = 10;       // 2 bytes; 0xFFFF: see the ZIP64 record
constexpr std::size_t kDirectorySize = 12;    // 4 bytes; 0xFFFFFFFF: see the ZIP64 record
constexpr std::size_t kDirectoryOffset = 16;  // 4 bytes; 0xFFFFFFFF: see the ZIP64 record
}  // namespace end_record

// Right before the end record when the archive needs 64-bit sizes.
namespace zip64_locator {
constexpr std::uint32_t kSignature = 0x07064b50;
constexpr std::size_t kSize = 20;
constexpr std::size_t kEndRecordOffset = 8;  // 8 bytes
}  // namespace zip64_locator

namespace zip64_end_record {
constexpr std::uint32_t kSignature = 0x06064b50;
constexpr std::size_t kSize = 56;
constexpr std::size_t kEntryCount = 32;       // 8 bytes
constexpr std::size_t kDirectorySize = 40;    // 8 bytes
constexpr std::size_t kDirectoryOffset = 48;  // 8 bytes
}  // namespace zip64_end_record

namespace directory_entry {
constexpr std::uint32_t kSignature = 0x02014b50;
constexpr std::size_t kSize = 46;   // before the name, the extra field and the comment
constexpr std::size_t kMadeBy = 4;  // 2 bytes: the making system in the high byte
constexpr std::size_t kNameLength = 28;
constexpr std::size_t kExtraLength = 30;
constexpr std::size_t kCommentLength = 32;
constexpr std::size_t kExternalAttributes = 38;  // 4 bytes: on Unix, the mode in the high half
constexpr unsigned kSystemUnix = 3;
}  // namespace directory_entry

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

struct DirectoryPlace {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Where the central directory lies, from the end record found in the file's last bytes
// (searched backwards past a comment of any length) and, for a ZIP64 archive, its
// 64-bit end record; none when that cannot be read or points outside the file.
std::optional<DirectoryPlace> find_directory(int fd, std::uint64_t file_size) {
  if (file_size < end_record::kSize) return std::nullopt;
  const std::uint64_t tail_size =
      std::min<std::uint64_t>(file_size, end_record::kMaxComment + end_record::kSize);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, tail, file_size - tail_size)) return std::nullopt;
  std::size_t end = tail_size - end_record::kSize + 1;
  while (end-- > 0) {
    if (u32(&tail[end]) == end_record::kSignature) break;
  }
  if (end > tail_size) return std::nullopt;

  DirectoryPlace place{u16(&tail[end + end_record::kEntryCount]),
                       u32(&tail[end + end_record::kDirectorySize]),
                       u32(&tail[end + end_record::kDirectoryOffset])};
  if (place.entries == 0xFFFF || place.size == 0xFFFFFFFF || place.offset == 0xFFFFFFFF) {
    if (end < zip64_locator::kSize) return std::nullopt;
    const unsigned char* locator = &tail[end - zip64_locator::kSize];
    if (u32(locator) != zip64_locator::kSignature) return std::nullopt;
    std::vector<unsigned char> z64(zip64_end_record::kSize);
    if (!read_at(fd, z64, u64(locator + zip64_locator::kEndRecordOffset)) ||
        u32(z64.data()) != zip64_end_record::kSignature) {
      return std::nullopt;
    }
    place = {u64(&z64[zip64_end_record::kEntryCount]), u64(&z64[zip64_end_record::kDirectorySize]),
             u64(&z64[zip64_end_record::kDirectoryOffset])};
  }
  if (place.size > file_size || place.offset > file_size - place.size) return std::nullopt;
  return place;
}

}  // namespace

ZipUnixModes ZipUnixModes::read(int fd) {
  ZipUnixModes out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return out;
  const auto place = find_directory(fd, static_cast<std::uint64_t>(st.st_size));
  if (!place) return out;
  std::vector<unsigned char> directory(place->size);
  if (!read_at(fd, directory, place->offset)) return out;

  namespace de = directory_entry;
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < place->entries && at + de::kSize <= directory.size(); ++i) {
    const unsigned char* record = &directory[at];
    if (u32(record) != de::kSignature) break;
    const std::size_t name_length = u16(record + de::kNameLength);
    if (at + de::kSize + name_length > directory.size()) break;
    std::string name(reinterpret_cast<const char*>(record + de::kSize), name_length);
    std::optional<std::uint32_t> mode;
    const std::uint32_t recorded = u32(record + de::kExternalAttributes) >> 16;
    if ((u16(record + de::kMadeBy) >> 8) == de::kSystemUnix && recorded != 0) mode = recorded;
    out.modes_[std::move(name)].push_back(mode);
    at +=
        de::kSize + name_length + u16(record + de::kExtraLength) + u16(record + de::kCommentLength);
  }
  return out;
}

std::optional<std::uint32_t> ZipUnixModes::take(const std::string& name) {
  auto it = modes_.find(name);
  if (it == modes_.end() || it->second.empty()) return std::nullopt;
  auto mode = it->second.front();
  it->second.pop_front();
  return mode;
}

}  // namespace support::archive
