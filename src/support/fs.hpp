#pragma once
// Small file helpers shared by the modules that read and write their own files.
//
// Every file the program replaces goes through a temporary file beside it, a rename and a
// sync of the directory, so that a crash, a full disk or a power loss leaves either the old
// or the new file, never a torn or a vanished one.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace support::fs {

// The whole file as UTF-8 text; the system's error, or "stream did not contain valid
// UTF-8" for bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// A temporary file beside `target` that belongs to it alone: ".<target name>.tmp-<random>",
// created with O_CREAT|O_EXCL|O_CLOEXEC (a new random part on EEXIST), so neither another
// writer nor the leftover of a crashed run can ever stand in its way. From its creation
// until it is renamed or removed, its descriptor holds an exclusive flock: the clean-ups
// of leftovers, in this process or another launcher's, leave a locked temporary alone.
class TempFile {
 public:
  static Result<TempFile> create_beside(const std::filesystem::path& target, unsigned mode = 0644);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  // Closes the file and removes it unless it was committed or released.
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& target() const { return target_; }
  // -1 once closed.
  int fd() const { return fd_; }

  // Writes the whole piece (retrying short writes and interruptions).
  Status write(std::string_view bytes);
  // Flushes the file to the disk; it stays open and locked. Calling it again without a
  // write in between gives the first outcome.
  Status sync();
  // Flushes the file to the disk and closes it, giving up its lock before any rename.
  // Calling it again gives the first outcome.
  Status sync_and_close();
  // sync, rename onto the target, close (the lock lasts until the rename is done), sync
  // the target's directory so the rename survives a power loss, then remove older
  // leftover temporaries of the same target that no writer holds.
  Status commit();
  // Removes the file now and closes it; errors are ignored.
  void discard();
  // Forgets the file: the destructor leaves it in place, for a caller that renames it
  // itself. The descriptor (and the lock) stays until sync_and_close or the destructor.
  void release();

 private:
  TempFile(std::filesystem::path path, std::filesystem::path target, int fd);
  void close_quietly();

  std::filesystem::path path_;
  std::filesystem::path target_;
  int fd_ = -1;
  bool owns_file_ = false;
  bool synced_ = false;
  std::optional<Error> close_error_;
};

// Two readings of a TempFile's name, ".<target name>.tmp-<random>", for two purposes that
// must not be swapped:
//
// A name that some clean-up of ours may take for a leftover temporary and delete: any
// random part of letters, digits and "-" (earlier versions wrote "<pid>-<counter>", and a
// commit still removes those). Names a server must never be allowed to claim.
bool may_be_temp_file_name(std::string_view file_name);

// Exactly a name of TempFile's present making: ".<target name>.tmp-" and 16 lower-case hex
// digits. The only names remove_temp_files deletes, so it never takes a file of anyone else.
bool is_temp_file_name(std::string_view name);

// Removes the regular files named by TempFile's rule from `dir` and, with `recursive`, from
// every folder below it, except those whose lock a writer holds (another launcher may be
// writing into the same folders); never follows a link and holds one folder open at a
// time, however deep the tree. For the leftovers of a run that was killed. Best effort;
// gives the number of files removed.
std::size_t remove_temp_files(const std::filesystem::path& dir, bool recursive);

// Removes the one temporary at `path` (a regular file whose name is_temp_file_name
// accepts) unless a writer, in this process or another, holds its lock; true when it was
// removed. For a clean-up that empties a folder another launcher may be writing into.
bool remove_temp_file_unless_held(const std::filesystem::path& path);

// Opens the directory (O_DIRECTORY|O_RDONLY) and syncs it, so the entries added, renamed
// or removed in it are on the disk.
Status sync_directory(const std::filesystem::path& dir);

// Replaces `target` with `content` through a TempFile and its commit.
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         unsigned mode);

// Removes the file (a missing one is fine), then syncs its directory.
Status remove_file_durable(const std::filesystem::path& path);

// Removes the directory at `dir` and everything in it. A symbolic link is never followed:
// one at `dir` itself fails (ELOOP or ENOTDIR), one inside is removed as a link. However deep
// the tree, at most kTreeRemovalDescriptors descriptors are open at once; a folder whose
// descriptor was given up is opened again by name from an ancestor and must still be the
// same folder (device and inode), or the removal stops with ESTALE rather than delete
// elsewhere. The system's error of the first failure is returned; what was removed before
// it stays removed.
inline constexpr int kTreeRemovalDescriptors = 16;
Status remove_tree(const std::filesystem::path& dir);

// Whether anything is at the path, a link (even a dangling one) included; a path that cannot
// be looked at for another reason than its absence counts as taken.
bool entry_exists(const std::filesystem::path& path);

// The longest name a directory entry can have, in bytes (ext4, APFS and most others).
inline constexpr std::size_t kMaxFileNameBytes = 255;
// The longest name of a file that a TempFile can replace: the temporary's name is longer by
// the dot before it and ".tmp-" with 16 hex digits after it.
inline constexpr std::size_t kMaxReplacedFileNameBytes = kMaxFileNameBytes - 22;

// `stem` followed by `suffix`, as long as that fits in `max_bytes`; else `stem` cut (at a
// UTF-8 boundary), a space and the first 16 hex digits of the SHA-256 of the whole stem,
// then `suffix`. So a file named after a folder or a server, with a suffix, exists for every
// such name, and a stem that has no space never meets a shortened name.
std::string fitting_file_name(std::string_view stem, std::string_view suffix,
                              std::size_t max_bytes = kMaxFileNameBytes);

// Test seam: when set, called with each directory that sync_directory has synced.
void set_sync_directory_observer(std::function<void(const std::filesystem::path&)> observer);

}  // namespace support::fs
