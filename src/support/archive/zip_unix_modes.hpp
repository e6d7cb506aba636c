#pragma once
// The Unix modes that a ZIP archive's central directory records.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

namespace support::archive {

// libarchive gives every entry made on a system without Unix modes (the ZIP tools of DOS
// and Windows, and Java's jar) the mode 0664, which cannot be told from a recorded 0664.
// The central directory is therefore read once more for what libarchive does not report:
// the system that made each entry. Only an entry made on Unix with a non-zero mode has one.
class ZipUnixModes {
 public:
  // The modes of the archive open at `fd`; none at all when its central directory cannot
  // be found or read (the reader then reports the archive's fault).
  static ZipUnixModes read(int fd);

  // The recorded mode of the next entry named `name`, taken in directory order (a name
  // may appear more than once); none when it records none.
  std::optional<std::uint32_t> take(const std::string& name);

 private:
  std::unordered_map<std::string, std::deque<std::optional<std::uint32_t>>> modes_;
};

}  // namespace support::archive
