#pragma once
// Unpacking a downloaded Java runtime archive (ZIP, or tar compressed with gzip) into its
// runtime directory, dropping the archive's top folder from every entry. Entries whose
// path would leave the destination are passed over.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace services::launcher::runtime {

// "jdk-21/bin/java" -> "bin/java"; "./jdk-21/bin" -> "jdk-21/bin"; "/jdk/bin" -> "jdk/bin";
// none when nothing remains ("jdk-21/", "java").
std::optional<std::string> strip_first_component(std::string_view path);

// Reads the central directory (ZIP entries stored, deflated, bzip2, xz or Zstandard).
// Fails with "failed to open {}", "failed to open zip {}", or the reader's or the file
// system's own error; what was written before a failure stays.
support::Status extract_zip_strip_root(const std::filesystem::path& archive,
                                       const std::filesystem::path& destination);

// Fails with "failed to open {}", the gzip or tar reader's error, or the file system's.
// Symbolic links are made as recorded; an entry reached through a link that leads out of
// the destination, and a hard link to anything outside it, are passed over.
support::Status extract_tar_gz_strip_root(const std::filesystem::path& archive,
                                          const std::filesystem::path& destination);

}  // namespace services::launcher::runtime
