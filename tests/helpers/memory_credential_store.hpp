#pragma once
// An in-memory credential store for tests; can be told to fail every operation.

#include <map>
#include <mutex>
#include <string>

#include "platform/credential_store.hpp"

namespace test_helpers {

class MemoryCredentialStore final : public platform::CredentialStore {
 public:
  support::Status store(const std::string& name, const std::string& secret) override;
  support::Result<std::optional<std::string>> read(const std::string& name) override;
  support::Status remove(const std::string& name) override;

  std::map<std::string, std::string> entries() const;
  void set_failing(bool failing);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  bool failing_ = false;
};

}  // namespace test_helpers
