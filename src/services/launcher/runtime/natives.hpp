#pragma once
// The natives directory of an assembly: the "-natives-" jars below the libraries folder
// unpacked into one folder, reused while a stamp of those jars (paths, sizes and
// modification times) still matches.

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.hpp"

namespace services::launcher::runtime {

inline constexpr const char* kNativesStampName = ".tarnvel-natives-stamp";

using NativeArchives = std::vector<std::filesystem::path>;

// Every "*.jar" below the folder whose name holds "-natives-", sorted by path component
// by component. A missing folder gives none; "failed to read {}" when one cannot be listed.
support::Result<NativeArchives> collect_native_archives(
    const std::filesystem::path& libraries_directory);

// Appends the native jars below `directory`, in listing order, not following links into
// folders.
support::Status collect_native_archives_recursive(const std::filesystem::path& directory,
                                                  NativeArchives& out);

// SHA-256 (lower-case hex) over each archive's path text, size and modification time in
// milliseconds (both 64-bit little-endian). Fails with "failed to read metadata for {}".
support::Result<std::string> native_archive_stamp(const NativeArchives& archives);

// True when the folder or its stamp is missing, unreadable or differs from the archives'.
support::Result<bool> should_refresh_natives(const std::filesystem::path& natives_directory,
                                             const NativeArchives& archives);

// Fails with "failed to write {}".
support::Status write_natives_stamp(const std::filesystem::path& natives_directory,
                                    const NativeArchives& archives);

// Unpacks a jar's entries (except "META-INF/...") with their whole paths. Fails with
// "failed to open {}", "failed to open zip archive {}", "failed to create {}" or the
// reader's or file system's own error.
support::Status extract_native_archive(const std::filesystem::path& archive,
                                       const std::filesystem::path& natives_directory);

}  // namespace services::launcher::runtime
