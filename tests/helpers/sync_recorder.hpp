#pragma once
// Records the directories that support::fs::sync_directory syncs while the object lives,
// each with what `snapshot` saw at that moment (to tell a sync after a change from one
// before it).

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fs.hpp"

namespace test_helpers {

class SyncRecorder {
 public:
  using Entry = std::pair<std::filesystem::path, std::string>;

  explicit SyncRecorder(std::function<std::string()> snapshot = [] { return std::string(); }) {
    support::fs::set_sync_directory_observer(
        [this, snapshot = std::move(snapshot)](const std::filesystem::path& dir) {
          std::lock_guard lock(mutex_);
          entries_.emplace_back(dir, snapshot());
        });
  }
  ~SyncRecorder() { support::fs::set_sync_directory_observer(nullptr); }
  SyncRecorder(const SyncRecorder&) = delete;
  SyncRecorder& operator=(const SyncRecorder&) = delete;

  // The entries so far; the record starts afresh.
  std::vector<Entry> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace test_helpers
