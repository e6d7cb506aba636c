#pragma once
// The credential store on the Secret Service (GNOME Keyring, KWallet) through libsecret.

#include <string>

#include "platform/credential_store.hpp"

namespace platform::secret {

class SecretCredentialStore final : public CredentialStore {
 public:
  // Entries are told apart by `application` and the entry name, so tests can keep
  // theirs apart from the user's.
  explicit SecretCredentialStore(std::string application = "tarnvel-launcher");

  support::Status store(const std::string& name, const std::string& secret) override;
  support::Result<std::optional<std::string>> read(const std::string& name) override;
  support::Status remove(const std::string& name) override;

 private:
  std::string application_;
};

}  // namespace platform::secret
