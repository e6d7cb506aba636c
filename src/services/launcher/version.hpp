#pragma once
// The two directories of each assembly under the game base directory, and removing a
// directory tree without ever following a symbolic link out of it.

#include <filesystem>
#include <string>
#include <string_view>

#include "models/content.hpp"
#include "support/error.hpp"

namespace services::launcher::version {

// ASCII letters, digits, "-", "." and "_" kept, every other character "_", runs of
// "_" collapsed; "default" for a blank name and for "." or "..". Never empty. A name
// with any non-ASCII character also gets with_non_ascii_suffix, so that two such names
// (two Cyrillic names of one length, say) never share a folder.
std::string sanitize_assembly_name(std::string_view name);

// The name as sanitize_assembly_name gave it before non-ASCII names had their suffix: the
// same for an all-ASCII name. Several servers may share one such name ("Выживание 1.20",
// "Творчество 1.20" and "_1.20" all give "_1.20").
std::string plain_assembly_name(std::string_view name);

// `safe` unchanged when `original` is all ASCII (so no ASCII name's folder or file ever
// moves); otherwise `safe`, "-" and the first 8 hex digits of the SHA-256 of `original`.
std::string with_non_ascii_suffix(std::string safe, std::string_view original);

// base / "game_data" / "assembly" / safe name: libraries, assets, versions, natives
// and the tracked state.
std::filesystem::path assembly_data_directory(const std::filesystem::path& base,
                                              const models::ServerProfile& profile);

// base / "game" / "assembly" / safe name: the game's working directory.
std::filesystem::path assembly_game_directory(const std::filesystem::path& base,
                                              const models::ServerProfile& profile);

// Removes the tree at the path; a path whose metadata cannot be read counts as absent.
// A symbolic link at the path or inside the tree is removed as a link, never followed.
// Fails with "failed to remove {}"; a plain file at the path is not removed and fails.
support::Status remove_directory_if_exists(const std::filesystem::path& path);

}  // namespace services::launcher::version
