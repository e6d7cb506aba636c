/*
 * Wires up the account-command tests. slots() returns a pair of callbacks that store session and
 * profile writes under one mutex and count them. endpoints_for points every endpoint URL at the
 * fake network. files_containing searches a directory tree for files whose bytes contain a given
 * string.
 */
#include "helpers/account_fixture.hpp"

#include <fstream>
#include <sstream>

namespace test_helpers {

// Both callbacks capture this, so the RecordingSlots must outlive every use of the returned slots.
// Each write replaces the stored value, with nullopt clearing it, and bumps its own counter.
commands::auth::AccountSlots RecordingSlots::slots() {
  return {
      [this](std::optional<models::AuthSession> s) {
        std::lock_guard lock(mutex);
        session = std::move(s);
        ++session_writes;
      },
      [this](std::optional<models::UserProfile> p) {
        std::lock_guard lock(mutex);
        profile = std::move(p);
        ++profile_writes;
      },
  };
}

config::EndpointConfig endpoints_for(const fake_network::FakeNetwork& net) {
  using fake_network::FakeNetwork;
  config::EndpointConfig e;
  e.login_url = net.url(FakeNetwork::kLoginPath);
  e.register_url = net.url(FakeNetwork::kRegisterPath);
  e.me_url = net.url(FakeNetwork::kMePath);
  e.hwid_url = net.url(FakeNetwork::kHwidPath);
  e.gml_signin_url = net.url(FakeNetwork::kGmlSigninPath);
  e.news_list_url = net.url("/api/v1/news?limit=4");
  e.assemblies_manifest_url = net.url("/launcher/assemblies-manifest");
  e.optional_mods_url = net.url("/api/v1/launcher/optional-mods");
  return e;
}

std::vector<std::filesystem::path> files_containing(const std::filesystem::path& dir,
                                                    const std::string& needle) {
  std::vector<std::filesystem::path> out;
  // With the error_code overload, a directory that cannot be opened gives an empty result instead
  // of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    // Reads the whole file into memory before searching, so a needle spanning any position is
    // found.
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

}  // namespace test_helpers
