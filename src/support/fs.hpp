#pragma once
// Small file helpers shared by the modules that read their own files.

#include <filesystem>
#include <string>

#include "support/error.hpp"

namespace support::fs {

// The whole file as UTF-8 text; the system's error, or "stream did not contain valid
// UTF-8" for bytes that are not UTF-8.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace support::fs
