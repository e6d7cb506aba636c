#pragma once
// libarchive's reader set up for one archive: ZIP through its central directory, and
// the steps every extractor takes over the entries.

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace support::archive {

// libarchive converts entry names through the thread's character set, and GTK sets the
// process locale from the environment (often plain ASCII), where UTF-8 names come back
// empty. The extractors therefore read under C.UTF-8 on their own thread.
class Utf8CtypeScope {
 public:
  Utf8CtypeScope();
  ~Utf8CtypeScope();
  Utf8CtypeScope(const Utf8CtypeScope&) = delete;
  Utf8CtypeScope& operator=(const Utf8CtypeScope&) = delete;

 private:
  void* previous_ = nullptr;
};

struct ArchiveDeleter {
  void operator()(::archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<::archive, ArchiveDeleter>;

// The reader's own message for its last failure.
Error reader_error(::archive* a);

// The file behind `path` opened for reading; the system's error otherwise.
Result<UniqueFd> open_for_reading(const std::filesystem::path& path);

// A ZIP archive open for reading, with a reader that reads its central directory. The
// descriptor is declared first so that it outlives the reader.
struct OpenZip {
  UniqueFd fd;
  ArchivePtr reader;
};

// The ZIP archive at `path`; the error says "failed to open <path>" when the file cannot
// be opened and "failed to open <what> <path>" when it holds no readable archive.
Result<OpenZip> open_zip(const std::filesystem::path& path, std::string_view what);

// Reads the next entry's header into `entry`: the entry's name, none at the end of the
// archive, the reader's error for a header it cannot read or an entry without a name.
Result<std::optional<std::string>> next_entry_name(::archive* a, archive_entry*& entry);

// The reader's error for an entry it cannot open (one that needs a password), taken
// before anything of the entry is created; nothing for any other entry.
Status check_entry_opens(::archive* a, archive_entry* entry);

// Copies the current entry's data into `fd` in pieces of `piece` bytes.
Status copy_entry_data(::archive* a, int fd, std::size_t piece);

// Writes all of `bytes` to `fd`.
Status write_all(int fd, std::string_view bytes);

}  // namespace support::archive
