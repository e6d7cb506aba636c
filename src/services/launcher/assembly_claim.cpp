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
  return AssemblyClaim(std::move(key), work);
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
    : key_(std::move(other.key_)), work_(other.work_), held_(std::exchange(other.held_, false)) {}

AssemblyClaim& AssemblyClaim::operator=(AssemblyClaim&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    work_ = other.work_;
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

AssemblyClaim::~AssemblyClaim() {
  release();
}

void AssemblyClaim::release() {
  if (!held_) return;
  held_ = false;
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
