#pragma once
// How an archive entry's recorded name becomes a path below a destination, and which
// names never may.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::archive {

// The path's components as the platform splits them: runs of "/" count as one, "."
// is dropped except as the first component, a leading "/" is a component of its own.
std::vector<std::string> path_components(std::string_view path);

// The name of an entry as a path that stays inside the archive's root: none when it
// holds a NUL, is absolute, or climbs above the root through "..".
bool has_enclosed_name(std::string_view name);

// `relative` reduced to plain names with "." and ".." resolved lexically; none when it
// is absolute, empty after reduction or climbs above its start.
std::optional<std::vector<std::string>> plain_components(std::string_view relative);

}  // namespace support::archive
