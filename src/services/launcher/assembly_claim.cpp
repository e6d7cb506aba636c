#include "services/launcher/assembly_claim.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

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

std::string key_of(const std::filesystem::path& data_directory) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(data_directory, ec);
  if (ec) absolute = data_directory;
  return absolute.lexically_normal().string();
}

using support::FileLock;

// Each new try follows another launcher's reset removing the folder just made.
constexpr int kFolderAttempts = 100;

bool held_elsewhere(const std::filesystem::path& lock, FileLock::Mode mode) {
  const auto probe = FileLock::take(lock, mode, false);
  return probe && !*probe;
}

// What another launcher is doing that holds the assembly: its reset (an exclusive lock
// keeps out even a shared one), its install, or else a launch or a game.
AssemblyWork work_elsewhere(const std::filesystem::path& data_directory) {
  if (held_elsewhere(data_directory / kAssemblyLockName, FileLock::Mode::Shared)) {
    return AssemblyWork::Reset;
  }
  if (held_elsewhere(data_directory / kInstallLockName, FileLock::Mode::Shared)) {
    return AssemblyWork::Install;
  }
  return AssemblyWork::Game;
}

}  // namespace

std::optional<AssemblyClaim> AssemblyClaim::acquire(const std::filesystem::path& data_directory,
                                                    AssemblyWork work, AssemblyWork* refused_by) {
  std::string key = key_of(data_directory);
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  if (work != AssemblyWork::Reset) {
    // A reset runs on its own and never waits for anything but the disk.
    r.reset_done.wait(lock, [&] {
      const auto it = r.assemblies.find(key);
      return it == r.assemblies.end() || !it->second.reset;
    });
  }
  UnderWay& entry = r.assemblies[key];
  switch (work) {
    case AssemblyWork::Install:
      if (entry.installs > 0) return std::nullopt;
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
        return std::nullopt;
      }
      entry.reset = true;
      break;
  }
  lock.unlock();
  // Refused by another launcher, it is given up again by its destructor.
  AssemblyClaim claim(key, work);
  // A reset makes the folder to lock it, then removes it with the rest; were the folder
  // missing, another launcher's install could make it just before this reset removes it.
  if (!claim.lock_across_processes(key, refused_by, work == AssemblyWork::Reset)) {
    return std::nullopt;
  }
  return claim;
}

bool AssemblyClaim::lock_across_processes(const std::filesystem::path& data_directory,
                                          AssemblyWork* refused_by, bool make_folder) {
  const bool reset = work_ == AssemblyWork::Reset;
  // Only a reset never waits: anything else waits for another launcher's reset as it
  // waits for this launcher's.
  const auto mode = reset ? FileLock::Mode::Exclusive : FileLock::Mode::Shared;
  auto taken = FileLock::take(data_directory / kAssemblyLockName, mode, !reset);
  // Another launcher's reset may remove a folder made here before it is locked.
  for (int attempt = 0; make_folder && !taken && attempt < kFolderAttempts; ++attempt) {
    std::error_code ec;
    if (std::filesystem::is_directory(data_directory, ec)) break;
    std::filesystem::create_directories(data_directory, ec);
    if (ec) break;
    taken = FileLock::take(data_directory / kAssemblyLockName, mode, !reset);
  }
  if (!taken) return true;
  if (!*taken) {
    if (refused_by != nullptr) *refused_by = work_elsewhere(data_directory);
    return false;
  }
  assembly_lock_ = std::move(**taken);
  if (work_ != AssemblyWork::Install) return true;
  // Under the shared lock no reset can remove this file while it is being locked.
  auto installing =
      FileLock::take(data_directory / kInstallLockName, FileLock::Mode::Exclusive, false);
  if (!installing) return true;
  if (!*installing) {
    assembly_lock_.reset();
    return false;
  }
  install_lock_ = std::move(**installing);
  return true;
}

bool AssemblyClaim::make_folder_and_lock() {
  if (!held_ || work_ != AssemblyWork::Install || assembly_lock_) return true;
  return lock_across_processes(key_, nullptr, true);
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
  // The files first: a launch of this launcher that the registry lets go on must not
  // then wait for this reset's lock.
  install_lock_.reset();
  assembly_lock_.reset();
  Registry& r = registry();
  bool was_reset = false;
  {
    std::lock_guard lock(r.mutex);
    const auto it = r.assemblies.find(key_);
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
