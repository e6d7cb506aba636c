/*
 * Keeps credentials in a map behind one mutex, so tests may call it from several threads. While
 * the failing flag is set, store, read and remove each return the same error without touching the
 * map, while entries() still returns a copy of what is stored.
 */
#include "helpers/memory_credential_store.hpp"

namespace test_helpers {

support::Status MemoryCredentialStore::store(const std::string& name, const std::string& secret) {
  std::lock_guard lock(mutex_);
  if (failing_) return support::Error("credential store unavailable");
  entries_[name] = secret;
  return {};
}

support::Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (failing_) return support::Error("credential store unavailable");
  const auto it = entries_.find(name);
  // A missing name is not an error: it yields an empty optional, which differs from the failure
  // result above.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

support::Status MemoryCredentialStore::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (failing_) return support::Error("credential store unavailable");
  entries_.erase(name);
  return {};
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void MemoryCredentialStore::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

}  // namespace test_helpers
