#pragma once
// The files of the application directory (~/.tarnvel_launcher): settings, account
// records and the log. Every call opens, uses and closes its file; no state is kept.

#include <filesystem>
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

// Appends the line and "\n" to launcher.log with one write, so concurrent lines never mix.
Status append_log_line(std::string_view line);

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
