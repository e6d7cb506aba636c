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
// Replaces a file of the application directory atomically (temporary file + rename),
// readable by the owner only.
Status write_text(std::string_view name, std::string_view content);

Status delete_file(std::string_view name);

// Appends the line and "\n" to launcher.log with one write, so concurrent lines never mix.
Status append_log_line(std::string_view line);

// Writes `content` to `target` through a temporary file beside it and a rename, so a
// crash or a full disk leaves either the old or the new file, never a torn one.
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         unsigned mode = 0600);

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
