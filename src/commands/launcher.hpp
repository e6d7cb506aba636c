#pragma once
// Launch-side commands and the helpers the launch command uses.

#include "models/account.hpp"
#include "models/content.hpp"
#include "platform/credential_store.hpp"
#include "support/error.hpp"

namespace commands::launcher {

// The login and password for the GML sign-in: the typed pair when both are non-blank,
// else the pair kept by the last sign-in. The error's message is meant for the user.
support::Result<models::GmlCredentials> resolve_gml_credentials(
    const models::LaunchRequest& request, platform::CredentialStore& store);

}  // namespace commands::launcher
