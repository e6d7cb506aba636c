#pragma once
// What is under way on each assembly, so that work which would pull an assembly's files
// from under another is kept apart: one install of an assembly at a time, and no reset
// of an assembly while an install, a launch preparation or the game of it runs (the
// install would otherwise record files that the reset has just removed, and the game
// would lose its working folder and the world being played).
//
// The rules hold between launchers too, two on one folder or one opened again while the
// game that an earlier one started still runs: each claim also holds a lock on a file
// beside the assembly's folders (see assembly_lock_path), never inside what a reset
// removes, and the game's process keeps the lock of its claim for as long as it runs,
// whether or not its launcher is still there.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/error.hpp"
#include "support/file_lock.hpp"

namespace services::launcher {

// The lock files of the assemblies whose data folders share one parent lie in a folder of
// their own in that parent: its name holds a space, which no assembly folder's name has.
// A lock file is named after the data folder; where the name and its suffix would pass the
// longest name a file can have, after a shortened name and a digest of the whole one
// (support::fs::fitting_file_name), so every assembly that can have folders has locks.
// Every claim holds a shared lock on the assembly's lock and a reset an exclusive one; an
// install also holds the install lock, and a launch the natives lock while it prepares
// the natives folder. A reset removes the three files, under its lock, as its last step.
inline constexpr const char* kLockFolderName = "tarnvel locks";
std::filesystem::path assembly_lock_path(const std::filesystem::path& data_directory);
std::filesystem::path install_lock_path(const std::filesystem::path& data_directory);
std::filesystem::path natives_lock_path(const std::filesystem::path& data_directory);

// Where earlier versions kept their locks, in the data folder itself. The names stay
// reserved there, and a game that an earlier version started still holds the first.
inline constexpr const char* kAssemblyLockName = ".tarnvel-assembly.lock";
inline constexpr const char* kInstallLockName = ".tarnvel-install.lock";

// Launch is the preparation up to the start of Java; Game lasts from there until the
// game's process has ended.
enum class AssemblyWork { Install, Launch, Game, Reset };

// Held for as long as the work runs; released by the destructor.
class AssemblyClaim {
 public:
  // The assembly is named by its data directory (made absolute and normal, so two
  // spellings of one folder are one assembly). Empty when refused:
  // - Install: while another install of the assembly runs, in this launcher or another;
  // - Launch, Game: never (a launch may overlap an install, and several launches and
  //   games may run);
  // - Reset: while an install, a launch preparation or a game of the assembly runs, in
  //   this launcher or another, and while another launcher's reset runs; `refused_by`,
  //   when given, then names one of them: this launcher's work when it has any (Game
  //   before the others), else another launcher's Reset or Install, and Game for anything
  //   else of another launcher (its launch preparation is about to become a game, and its
  //   game may outlive it).
  // Any other work that arrives while a reset runs, here or in another launcher, waits
  // for the reset to end, so it never works on a half-removed tree.
  // `across_processes` false keeps to this launcher's rules for now, so that nothing is
  // made for the lock before the work's own step makes the assembly's folders: the claim
  // then takes its locks with lock_across_processes or lock_if_installed, or never (a
  // reset of an assembly that has no folders has nothing to guard).
  // Fails ("failed to lock {}") when a lock file cannot be made or locked: the work
  // would otherwise run unguarded.
  static support::Result<std::optional<AssemblyClaim>> acquire(
      const std::filesystem::path& data_directory, AssemblyWork work,
      AssemblyWork* refused_by = nullptr, bool across_processes = true);

  // Takes the locks that keep other launchers' work apart, making the lock folder when it
  // is missing; waits while another launcher resets the assembly (but for a reset). False
  // when another launcher's work refuses this one (by the rules of acquire); the claim
  // still holds in this launcher then, until it is destroyed. Does nothing once locked.
  support::Result<bool> lock_across_processes(AssemblyWork* refused_by = nullptr);

  // For a launch: lock_across_processes once the assembly has a data folder. Before, a
  // reset has nothing to take from the launch, which fails when it looks for its version.
  support::Status lock_if_installed();

  // How many claims of this kind are held, over every assembly.
  static std::size_t under_way(AssemblyWork work);

  // The close-on-exec descriptor whose lock keeps other launchers' resets out; -1 when
  // the claim holds none. Handed to the game's process, it keeps the assembly claimed
  // until the game has ended, even when this launcher ends first.
  int lock_descriptor() const { return assembly_lock_ ? assembly_lock_->fd() : -1; }

  AssemblyClaim(AssemblyClaim&& other) noexcept;
  AssemblyClaim& operator=(AssemblyClaim&& other) noexcept;
  AssemblyClaim(const AssemblyClaim&) = delete;
  AssemblyClaim& operator=(const AssemblyClaim&) = delete;
  ~AssemblyClaim();

 private:
  AssemblyClaim(std::filesystem::path key, AssemblyWork work) : key_(std::move(key)), work_(work) {}
  void release();

  std::filesystem::path key_;  // the data directory, absolute and normal
  AssemblyWork work_;
  bool held_ = true;
  std::optional<support::FileLock> assembly_lock_;
  std::optional<support::FileLock> install_lock_;
};

}  // namespace services::launcher
