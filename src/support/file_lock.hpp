#pragma once
// Locks that hold between processes: an flock on a file kept only to be locked. Two
// launchers on one folder keep out of each other's way through them. A lock lives as
// long as its open file description, that is until the last descriptor of it is closed
// in every process that has a copy; so a process that dies gives its locks up, and
// nothing it leaves behind can keep the next one out.

#include <filesystem>
#include <optional>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace support {

class FileLock {
 public:
  enum class Mode { Shared, Exclusive };

  // Opens `path` (creating it and its missing folders, never through a link) and
  // takes the lock on an open file description of its own, so it meets every other
  // holder's, in this process too. With `wait` it waits while a conflicting lock is held;
  // without, it gives none then. A lock taken on a file whose name was removed or given
  // to another file meanwhile (another process removing the folder under its own lock)
  // is let go and taken again on the file the name holds now. Fails ("failed to lock {}",
  // with the system's error as its cause) for a folder that cannot be made, a file that
  // cannot be created or opened, or a file system without these locks.
  static Result<std::optional<FileLock>> take(const std::filesystem::path& path, Mode mode,
                                              bool wait);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Closes the descriptor without unlocking: a copy handed to another process keeps the
  // lock for as long as that process holds it.
  ~FileLock() = default;

  // The descriptor that holds the lock; close-on-exec.
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
};

}  // namespace support
