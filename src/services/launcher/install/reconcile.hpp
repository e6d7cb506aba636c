#pragma once
// After the downloads: deleting tracked files that left the plan (as the policies
// allow), the next tracked state, and the quick test that spares hashing an unchanged
// tracked file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "services/launcher/install/plan.hpp"
#include "services/launcher/install/policy.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "support/error.hpp"

namespace services::launcher::install {

// Deletes, keeps or drops every tracked file whose key the new plan does not expect,
// logging each decision ("sync cleanup ..."), and removes directories it leaves empty.
// A record whose stored path is absolute, climbs out with ".." or names the scope's
// directory itself is never deleted, only dropped, and so is one whose path has become a
// folder (nothing in it is touched). Gives the keys that leave the state; fails with
// "failed to remove {}".
support::Result<std::set<SyncFileKey>> reconcile_tracked_files(
    const PreviousStateIndex& previous, const std::set<SyncFileKey>& expected,
    const EffectivePolicySet& policy, const std::filesystem::path& data_directory,
    const std::filesystem::path& game_directory);

// The previous records without the removed ones, with a fresh record for every file
// found unchanged or downloaded (its modification time read now); sorted. Takes the
// index and the results over: an install's last step need not hold them twice.
ProfileSyncState build_next_profile_state(PreviousStateIndex previous,
                                          std::vector<ManifestWorkResult> results,
                                          const std::set<SyncFileKey>& removed,
                                          const std::optional<std::string>& assembly_version,
                                          const std::optional<std::string>& game_version,
                                          const std::vector<std::string>& selected_optional_mods);

// True when the tracked record vouches for the file as it lies on disk: same digest as
// planned, same size, same modification time. Reads nothing.
bool can_reuse_tracked_without_hash(const ManifestWorkItem& item, std::uint64_t local_size,
                                    std::optional<std::uint64_t> local_modified_unix_ms);

}  // namespace services::launcher::install
