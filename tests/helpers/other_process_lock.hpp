#pragma once
// Another process holding an flock on an existing file, as a second launcher writing into
// or working on the same folder does, until it is released. The child makes only
// async-signal-safe calls.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace test_helpers {

class OtherProcessLock {
 public:
  explicit OtherProcessLock(const std::filesystem::path& file, int operation = LOCK_EX) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    const char* path = file.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      const char locked = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 1 : 0;
      (void)!::write(ready[1], &locked, 1);
      char byte = 0;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char locked = 0;
    EXPECT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 1) << file;
    ::close(ready[0]);
  }
  ~OtherProcessLock() { release(); }
  OtherProcessLock(const OtherProcessLock&) = delete;
  OtherProcessLock& operator=(const OtherProcessLock&) = delete;

  // Ends the child, and with it the lock.
  void release() {
    if (pid_ <= 0) return;
    // A byte, not the end of the pipe: a later child holds a copy of this end too.
    const char byte = 1;
    (void)!::write(release_, &byte, 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace test_helpers
