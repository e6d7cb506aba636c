#pragma once
// What the archive extractors share: libarchive's reader set up for one archive, the
// entry-name rules, and the writer that puts entries below a destination and never
// anywhere else. Internal to the runtime's archive and natives code.

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/error.hpp"

namespace services::launcher::runtime::archive_detail {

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
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The reader's own message for its last failure.
support::Error reader_error(archive* a);

// The name of a ZIP entry as a path that stays inside the archive's root: none when it
// holds a NUL, is absolute, or climbs above the root through "..".
bool has_enclosed_name(std::string_view name);

// The path's components as the platform splits them: runs of "/" count as one, "."
// is dropped except as the first component, a leading "/" is a component of its own.
std::vector<std::string> path_components(std::string_view path);

// `relative` reduced to plain names with "." and ".." resolved lexically; none when it
// is absolute, empty after reduction or climbs above its start.
std::optional<std::vector<std::string>> plain_components(std::string_view relative);

// Puts entries below one destination directory. Each entry's parents are created one by
// one; a symbolic link met on the way is followed only while it resolves to a directory
// inside the destination, so no entry, link or folder is ever made elsewhere.
class DestinationWriter {
 public:
  // Fails when the destination cannot be resolved (it must exist).
  static support::Result<DestinationWriter> open(const std::filesystem::path& destination);

  const std::filesystem::path& root() const { return root_; }

  // Creates the missing folders of `parents` (permission bits 0777 before the process
  // mask) and gives the resolved folder; none when it would lie outside the destination.
  support::Result<std::optional<std::filesystem::path>> make_parents(
      const std::vector<std::string>& parents);

  // The resolved folder of existing `parents`, without creating any; none when missing
  // or outside.
  std::optional<std::filesystem::path> find_parents(const std::vector<std::string>& parents);

  // A folder named `name` in `parent`; `mode` (the nine permission bits) is given to it
  // when set. An existing folder is kept; a link at that name is left alone.
  support::Status make_directory(const std::filesystem::path& parent, const std::string& name,
                                 std::optional<mode_t> mode);

  // A new regular file (anything but a folder at that name is removed first, so nothing
  // is written through a link); the descriptor to write to.
  support::Result<platform::process::Fd> create_file(const std::filesystem::path& parent,
                                                     const std::string& name, mode_t create_mode);

  support::Status make_symlink(const std::filesystem::path& parent, const std::string& name,
                               const std::string& target);

  // A hard link to `source` (a path inside the destination, as plain components); false
  // when the source is missing or lies outside, and nothing is made then.
  support::Result<bool> make_hardlink(const std::filesystem::path& parent, const std::string& name,
                                      const std::vector<std::string>& source);

 private:
  explicit DestinationWriter(std::filesystem::path root) : root_(std::move(root)) {}
  bool inside(const std::filesystem::path& resolved) const;
  support::Result<std::optional<std::filesystem::path>> walk(const std::vector<std::string>& parts,
                                                             bool create);

  std::filesystem::path root_;
};

// The file behind `path` opened for reading; the system's error otherwise.
support::Result<platform::process::Fd> open_for_reading(const std::filesystem::path& path);

// A ZIP archive open for reading, with a reader that reads its central directory. The
// descriptor is declared first so that it outlives the reader.
struct OpenZip {
  platform::process::Fd fd;
  ArchivePtr reader;
};

// The ZIP archive at `path`; the error says "failed to open <path>" when the file cannot
// be opened and "failed to open <what> <path>" when it holds no readable archive.
support::Result<OpenZip> open_zip(const std::filesystem::path& path, std::string_view what);

// Reads the next entry's header into `entry`: the entry's name, none at the end of the
// archive, the reader's error for a header it cannot read or an entry without a name.
support::Result<std::optional<std::string>> next_entry_name(archive* a, archive_entry*& entry);

// The reader's error for an entry it cannot open (one that needs a password), taken
// before anything of the entry is created; nothing for any other entry.
support::Status check_entry_opens(archive* a, archive_entry* entry);

// Copies the current entry's data into `fd` in pieces of `piece` bytes.
support::Status copy_entry_data(archive* a, int fd, std::size_t piece);

}  // namespace services::launcher::runtime::archive_detail
