#pragma once
// What is under way on each assembly, so that work which would pull an assembly's files
// from under another is kept apart: one install of an assembly at a time, and no reset
// of an assembly while an install, a launch preparation or the game of it runs (the
// install would otherwise record files that the reset has just removed, and the game
// would lose its working folder and the world being played).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace services::launcher {

// Launch is the preparation up to the start of Java; Game lasts from there until the
// game's process has ended.
enum class AssemblyWork { Install, Launch, Game, Reset };

// Held for as long as the work runs; released by the destructor.
class AssemblyClaim {
 public:
  // The assembly is named by its data directory (made absolute and normal, so two
  // spellings of one folder are one assembly). Empty when refused:
  // - Install: while another install of the assembly runs;
  // - Launch, Game: never (a launch may overlap an install, and several launches and
  //   games may run);
  // - Reset: while an install, a launch preparation or a game of the assembly runs;
  //   `refused_by`, when given, then names one of them (Game before the others).
  // Any other work that arrives while a reset runs waits for the reset to end, so it
  // never works on a half-removed tree.
  static std::optional<AssemblyClaim> acquire(const std::filesystem::path& data_directory,
                                              AssemblyWork work,
                                              AssemblyWork* refused_by = nullptr);

  // How many claims of this kind are held, over every assembly.
  static std::size_t under_way(AssemblyWork work);

  AssemblyClaim(AssemblyClaim&& other) noexcept;
  AssemblyClaim& operator=(AssemblyClaim&& other) noexcept;
  AssemblyClaim(const AssemblyClaim&) = delete;
  AssemblyClaim& operator=(const AssemblyClaim&) = delete;
  ~AssemblyClaim();

 private:
  AssemblyClaim(std::string key, AssemblyWork work) : key_(std::move(key)), work_(work) {}
  void release();

  std::string key_;
  AssemblyWork work_;
  bool held_ = true;
};

}  // namespace services::launcher
