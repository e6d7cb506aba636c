#pragma once
// The files of the application directory (~/.tarnvel_launcher): settings, account
// records and the log. Every call opens, uses and closes its file, except the log, which
// stays open between lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/json/codec.hpp"

namespace storage {

using support::Result;
using support::Status;

inline constexpr const char* kAppDirName = ".tarnvel_launcher";
inline constexpr const char* kLogFileName = "launcher.log";
// The log before the last rotation; "<log>.1" for any log file.
inline constexpr const char* kPreviousLogFileName = "launcher.log.1";
// launcher.log is set aside once a line would take it past this size.
inline constexpr std::uint64_t kLogRotateBytes = 16 * 1024 * 1024;

// The application directory, created (mode 0700) when missing:
// $HOME/.tarnvel_launcher, else <data dir>/.tarnvel_launcher, else .tarnvel_launcher.
Result<std::filesystem::path> app_dir();

// The whole text of a file of the application directory; none when it does not exist.
Result<std::optional<std::string>> read_text(std::string_view name);
// Replaces a file of the application directory atomically and durably (temporary file,
// rename, directory sync), readable by the owner only.
Status write_text(std::string_view name, std::string_view content);

// Removes a file of the application directory (a missing one is fine) for good: the
// directory is synced after the unlink.
Status delete_file(std::string_view name);

// Appends the line and "\n" to launcher.log (a LogFile of the application directory,
// rotated at kLogRotateBytes), so concurrent lines never mix. The directory is created
// when the file has to be opened; a removed directory comes back with the next line.
Status append_log_line(std::string_view line);

// A log file kept open between lines. Each line and its "\n" are one write in append
// mode, so the lines of threads, and of other processes writing the same file, stay
// whole. A line that would take a non-empty file past `rotate_at` bytes first renames it
// to "<path>.1" (replacing the one before) and starts a new file. A file removed under
// the writer is noticed at the next line; every `recheck_every` the path is looked up
// too, and when it names another file (another process rotated the log, or someone
// renamed it away) or none, the writer opens it again by its name.
class LogFile {
 public:
  struct Options {
    std::uint64_t rotate_at = kLogRotateBytes;
    std::chrono::steady_clock::duration recheck_every = std::chrono::seconds(1);
  };

  // `locate` names the file for each line and must not touch the disk: a new name is
  // opened at once. `prepare`, when given, runs before each opening (it makes the folder);
  // its failure is the line's.
  LogFile(std::function<std::filesystem::path()> locate, Options options,
          std::function<Status()> prepare = {});
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // "failed to open {}" when the file cannot be opened; a failed write gives the system's
  // error. Safe from any thread.
  Status append(std::string_view line);

 private:
  using Clock = std::chrono::steady_clock;
  bool still_named(Clock::time_point now, std::uint64_t& size);
  Status open(const std::filesystem::path& path, Clock::time_point now, std::uint64_t& size);
  void close();
  // Renames the full file away unless another writer already has; true when the file
  // was closed and the name is to be opened again.
  bool rotate(Clock::time_point now);

  std::function<std::filesystem::path()> locate_;
  Options options_;
  std::function<Status()> prepare_;
  std::mutex mutex_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  Clock::time_point next_check_{};
  Clock::time_point next_rotation_{};
};

template <class T>
Result<std::optional<T>> read_json(std::string_view name) {
  TRY(auto text, read_text(name));
  if (!text) return std::optional<T>();
  TRY(T value, support::json::read_text<T>(*text));
  return std::optional<T>(std::move(value));
}

template <class T>
Status write_json(std::string_view name, const T& value) {
  return write_text(name, support::json::write_pretty(value));
}

}  // namespace storage
