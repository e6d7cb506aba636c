#pragma once
// What is under way on each assembly, so that work which would pull an assembly's files
// from under another is kept apart: one install of an assembly at a time, and no reset
// of an assembly while an install or a launch preparation of it runs (the install
// would otherwise record files that the reset has just removed).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace services::launcher {

enum class AssemblyWork { Install, Launch, Reset };

// Held for as long as the work runs; released by the destructor.
class AssemblyClaim {
 public:
  // The assembly is named by its data directory (made absolute and normal, so two
  // spellings of one folder are one assembly). Empty when refused:
  // - Install: while another install of the assembly runs;
  // - Launch: never (a launch may overlap an install, and several launches may run);
  // - Reset: while an install or a launch preparation of the assembly runs.
  // An install or a launch that arrives while a reset runs waits for the reset to end, so
  // it never works on a half-removed tree.
  static std::optional<AssemblyClaim> acquire(const std::filesystem::path& data_directory,
                                              AssemblyWork work);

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
