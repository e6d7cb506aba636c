#include "services/launcher/assembly_claim.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "support/fs.hpp"

namespace services::launcher {

namespace {

struct UnderWay {
  int installs = 0;
  int launches = 0;
  int games = 0;
  bool reset = false;
  bool idle() const { return installs == 0 && launches == 0 && games == 0 && !reset; }
  AssemblyWork busy_with() const {
    if (games > 0) return AssemblyWork::Game;
    if (installs > 0) return AssemblyWork::Install;
    if (launches > 0) return AssemblyWork::Launch;
    return AssemblyWork::Reset;
  }
};

struct Registry {
  std::mutex mutex;
  std::condition_variable reset_done;
  std::map<std::string, UnderWay> assemblies;
};

Registry& registry() {
  // Never destroyed: a claim may still be released by a task during exit.
  static auto* r = new Registry();
  return *r;
}

std::filesystem::path key_of(const std::filesystem::path& data_directory) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(data_directory, ec);
  if (ec) absolute = data_directory;
  absolute = absolute.lexically_normal();
  // "a/b/" names the folder b, as "a/b" does.
  if (absolute.filename().empty()) absolute = absolute.parent_path();
  return absolute;
}

std::filesystem::path lock_file(const std::filesystem::path& data_directory, const char* what) {
  const std::filesystem::path key = key_of(data_directory);
  return key.parent_path() / kLockFolderName /
         support::fs::fitting_file_name(key.filename().string(), what);
}

using support::FileLock;

bool held_elsewhere(const std::filesystem::path& lock, FileLock::Mode mode) {
  const auto probe = FileLock::take(lock, mode, false);
  return probe && !*probe;
}

// What another launcher is doing that holds the assembly: its reset (an exclusive lock
// keeps out even a shared one), its install, or else a launch or a game.
AssemblyWork work_elsewhere(const std::filesystem::path& data_directory) {
  if (held_elsewhere(assembly_lock_path(data_directory), FileLock::Mode::Shared)) {
    return AssemblyWork::Reset;
  }
  if (held_elsewhere(install_lock_path(data_directory), FileLock::Mode::Shared)) {
    return AssemblyWork::Install;
  }
  return AssemblyWork::Game;
}

}  // namespace

std::filesystem::path assembly_lock_path(const std::filesystem::path& data_directory) {
  return lock_file(data_directory, ".assembly.lock");
}

std::filesystem::path install_lock_path(const std::filesystem::path& data_directory) {
  return lock_file(data_directory, ".install.lock");
}

std::filesystem::path natives_lock_path(const std::filesystem::path& data_directory) {
  return lock_file(data_directory, ".natives.lock");
}

support::Result<std::optional<AssemblyClaim>> AssemblyClaim::acquire(
    const std::filesystem::path& data_directory, AssemblyWork work, AssemblyWork* refused_by,
    bool across_processes) {
  std::filesystem::path key = key_of(data_directory);
  const std::string name = key.string();
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (work != AssemblyWork::Reset) {
    // A reset runs on its own and never waits for anything but the disk.
    r.reset_done.wait(lock, [&] {
      const auto it = r.assemblies.find(name);
      return it == r.assemblies.end() || !it->second.reset;
    });
  }
  UnderWay& entry = r.assemblies[name];
  switch (work) {
    case AssemblyWork::Install:
      if (entry.installs > 0) return std::optional<AssemblyClaim>();
      ++entry.installs;
      break;
    case AssemblyWork::Launch:
      ++entry.launches;
      break;
    case AssemblyWork::Game:
      ++entry.games;
      break;
    case AssemblyWork::Reset:
      if (!entry.idle()) {
        if (refused_by != nullptr) *refused_by = entry.busy_with();
        return std::optional<AssemblyClaim>();
      }
      entry.reset = true;
      break;
  }
  lock.unlock();
  // Refused by another launcher or failed, it is given up again by its destructor.
  AssemblyClaim claim(std::move(key), work);
  if (across_processes) {
    TRY(const bool held, claim.lock_across_processes(refused_by));
    if (!held) return std::optional<AssemblyClaim>();
  }
  return std::optional<AssemblyClaim>(std::move(claim));
}

support::Status AssemblyClaim::lock_if_installed() {
  if (assembly_lock_ || !support::fs::entry_exists(key_)) return {};
  // A launch is never refused, only kept waiting while another launcher resets.
  TRY_VOID(lock_across_processes());
  return {};
}

support::Result<bool> AssemblyClaim::lock_across_processes(AssemblyWork* refused_by) {
  if (assembly_lock_) return true;
  const bool reset = work_ == AssemblyWork::Reset;
  // Only a reset never waits: anything else waits for another launcher's reset as it
  // waits for this launcher's.
  const auto mode = reset ? FileLock::Mode::Exclusive : FileLock::Mode::Shared;
  TRY(auto taken, FileLock::take(assembly_lock_path(key_), mode, !reset));
  if (!taken) {
    if (refused_by != nullptr) *refused_by = work_elsewhere(key_);
    return false;
  }
  assembly_lock_ = std::move(*taken);
  if (reset) {
    // A game that an earlier version started holds the lock that version kept in the data
    // folder. Only a lock held there counts: a file that cannot be locked is no game.
    const std::filesystem::path legacy = key_ / kAssemblyLockName;
    struct stat st {};
    if (::lstat(legacy.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        held_elsewhere(legacy, FileLock::Mode::Exclusive)) {
      if (refused_by != nullptr) *refused_by = AssemblyWork::Game;
      assembly_lock_.reset();
      return false;
    }
    return true;
  }
  if (work_ != AssemblyWork::Install) return true;
  TRY(auto installing, FileLock::take(install_lock_path(key_), FileLock::Mode::Exclusive, false));
  if (!installing) {
    if (refused_by != nullptr) *refused_by = AssemblyWork::Install;
    assembly_lock_.reset();
    return false;
  }
  install_lock_ = std::move(*installing);
  return true;
}

std::size_t AssemblyClaim::under_way(AssemblyWork work) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::size_t count = 0;
  for (const auto& [key, entry] : r.assemblies) {
    switch (work) {
      case AssemblyWork::Install:
        count += static_cast<std::size_t>(entry.installs);
        break;
      case AssemblyWork::Launch:
        count += static_cast<std::size_t>(entry.launches);
        break;
      case AssemblyWork::Game:
        count += static_cast<std::size_t>(entry.games);
        break;
      case AssemblyWork::Reset:
        count += entry.reset ? 1 : 0;
        break;
    }
  }
  return count;
}

AssemblyClaim::AssemblyClaim(AssemblyClaim&& other) noexcept
    : key_(std::move(other.key_)),
      work_(other.work_),
      held_(std::exchange(other.held_, false)),
      assembly_lock_(std::exchange(other.assembly_lock_, std::nullopt)),
      install_lock_(std::exchange(other.install_lock_, std::nullopt)) {}

AssemblyClaim& AssemblyClaim::operator=(AssemblyClaim&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    work_ = other.work_;
    held_ = std::exchange(other.held_, false);
    assembly_lock_ = std::exchange(other.assembly_lock_, std::nullopt);
    install_lock_ = std::exchange(other.install_lock_, std::nullopt);
  }
  return *this;
}

AssemblyClaim::~AssemblyClaim() {
  release();
}

void AssemblyClaim::release() {
  if (!held_) return;
  held_ = false;
  // A reset leaves no lock file of the assembly behind. They go while its lock is still
  // held, so nobody holds them: whoever waits for the old file takes a new one.
  if (work_ == AssemblyWork::Reset && assembly_lock_) {
    for (const auto& path : {natives_lock_path(key_), install_lock_path(key_)}) {
      ::unlink(path.c_str());
    }
    ::unlink(assembly_lock_path(key_).c_str());
  }
  // The files first: a launch of this launcher that the registry lets go on must not
  // then wait for this reset's lock.
  install_lock_.reset();
  assembly_lock_.reset();
  Registry& r = registry();
  bool was_reset = false;
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.assemblies.find(key_.string());
    if (it == r.assemblies.end()) return;
    UnderWay& entry = it->second;
    switch (work_) {
      case AssemblyWork::Install:
        --entry.installs;
        break;
      case AssemblyWork::Launch:
        --entry.launches;
        break;
      case AssemblyWork::Game:
        --entry.games;
        break;
      case AssemblyWork::Reset:
        entry.reset = false;
        was_reset = true;
        break;
    }
    if (entry.idle()) r.assemblies.erase(it);
  }
  if (was_reset) r.reset_done.notify_all();
}

}  // namespace services::launcher
