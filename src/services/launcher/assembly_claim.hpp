#pragma once
// What is under way on each assembly, so that work which would pull an assembly's files
// from under another is kept apart: one install of an assembly at a time, and no reset
// of an assembly while an install, a launch preparation or the game of it runs (the
// install would otherwise record files that the reset has just removed, and the game
// would lose its working folder and the world being played).
//
// The rules hold between launchers too, two on one folder or one opened again while the
// game that an earlier one started still runs: each claim also holds a lock on a file in
// the assembly's data folder (see kAssemblyLockName), and the game's process keeps the
// lock of its claim for as long as it runs, whether or not its launcher is still there.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "support/file_lock.hpp"

namespace services::launcher {

// The launcher's own files in an assembly's data folder, never the assembly's: every
// claim holds a shared lock on the first and a reset an exclusive one, and an install
// holds an exclusive lock on the second as well.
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
  // A reset makes the data folder to lock it (and then removes it); an install, a launch
  // and a game lock it when it is there: a launch has nothing to protect without it, and
  // an install that is to make it calls make_folder_and_lock. Where no lock file can be
  // made (a folder that cannot be created, a file system without locks) only this
  // launcher's rules hold.
  static std::optional<AssemblyClaim> acquire(const std::filesystem::path& data_directory,
                                              AssemblyWork work,
                                              AssemblyWork* refused_by = nullptr);

  // For an install about to fill its data folder: makes the folder when it is missing and
  // takes the locks that acquire could not take without it; nothing when they are held.
  // False when another launcher's install has the assembly by then.
  bool make_folder_and_lock();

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
  AssemblyClaim(std::string key, AssemblyWork work) : key_(std::move(key)), work_(work) {}
  // False when another launcher's work refuses this one.
  bool lock_across_processes(const std::filesystem::path& data_directory, AssemblyWork* refused_by,
                             bool make_folder);
  void release();

  std::string key_;
  AssemblyWork work_;
  bool held_ = true;
  std::optional<support::FileLock> assembly_lock_;
  std::optional<support::FileLock> install_lock_;
};

}  // namespace services::launcher
