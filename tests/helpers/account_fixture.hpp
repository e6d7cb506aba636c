#pragma once
// The pieces the account commands run with: a temporary HOME, the fake network, the
// endpoints pointing at it, one HTTP client, and recording session/profile slots.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/auth.hpp"
#include "config.hpp"
#include "fake_network.hpp"
#include "helpers/temp_home.hpp"
#include "support/http.hpp"

namespace test_helpers {

// Stand-in for AppState's session and profile slots.
struct RecordingSlots {
  std::mutex mutex;
  std::optional<models::AuthSession> session;
  std::optional<models::UserProfile> profile;
  int session_writes = 0;
  int profile_writes = 0;

  commands::auth::AccountSlots slots();
};

config::EndpointConfig endpoints_for(const fake_network::FakeNetwork& net);

// Every regular file under `dir` whose bytes contain `needle`.
std::vector<std::filesystem::path> files_containing(const std::filesystem::path& dir,
                                                    const std::string& needle);

}  // namespace test_helpers
