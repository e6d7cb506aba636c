#pragma once
// The user's home and data directories.

#include <filesystem>
#include <optional>

namespace support::dirs {

// $HOME when set to an absolute path, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when absolute, else ~/.local/share (the place the target's
// "Application Support" takes on this platform).
std::optional<std::filesystem::path> data_dir();

// The directory of the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace support::dirs
