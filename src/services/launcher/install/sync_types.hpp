#pragma once
// The value types shared by the install's plan, policy and tracked state.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace services::launcher::install {

// Where a file lives: under the assembly data directory or the assembly game directory.
enum class SyncScope { Assembly, Game };

// How a file is maintained: kept equal to its manifest, or installed once when missing.
enum class SyncFileMode { Managed, Seed };

std::string_view scope_text(SyncScope scope);   // "assembly", "game"
std::string_view mode_text(SyncFileMode mode);  // "managed", "seed"

// "assembly" or "game" exactly; anything else gives none.
std::optional<SyncScope> scope_from_text(std::string_view text);

// One file of an assembly: its scope and normalised relative path.
struct SyncFileKey {
  SyncScope scope = SyncScope::Assembly;
  std::string path;

  auto operator<=>(const SyncFileKey&) const = default;
  bool operator==(const SyncFileKey&) const = default;
};

}  // namespace services::launcher::install
