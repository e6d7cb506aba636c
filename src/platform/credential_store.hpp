#pragma once
// The system's credential store: one secret text under a name. The build's store is the
// Secret Service (platform/secret); tests use an in-memory double.

#include <optional>
#include <string>

#include "support/error.hpp"

namespace platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual support::Status store(const std::string& name, const std::string& secret) = 0;
  // None when nothing is stored under the name.
  virtual support::Result<std::optional<std::string>> read(const std::string& name) = 0;
  // Removing a name that holds nothing succeeds.
  virtual support::Status remove(const std::string& name) = 0;
};

}  // namespace platform
