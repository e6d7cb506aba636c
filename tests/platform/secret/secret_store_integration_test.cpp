// The Secret Service credential store against a real gnome-keyring in a private D-Bus
// session (run through run-with-keyring.sh).

#include <gtest/gtest.h>

#include "commands/auth.hpp"
#include "commands/launcher.hpp"
#include "helpers/account_fixture.hpp"
#include "platform/secret/secret_store.hpp"
#include "services/account_store.hpp"

namespace {

using platform::secret::SecretCredentialStore;

TEST(SecretCredentialStore, StoresReadsReplacesAndRemoves) {
  SecretCredentialStore store("tarnvel-launcher-test");
  // Reading an entry that was never stored succeeds and gives an empty optional; removing it is
  // not an error either.
  auto missing = store.read("nothing-here");
  ASSERT_TRUE(missing.ok()) << missing.error().chain();
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(store.remove("nothing-here").ok());

  ASSERT_TRUE(store.store("entry", "first").ok());
  // Storing under the same name again replaces the first value. Non-ASCII text with spaces checks
  // that the value comes back byte for byte.
  ASSERT_TRUE(store.store("entry", "пароль с пробелами ✓").ok());
  auto read = store.read("entry");
  ASSERT_TRUE(read.ok()) << read.error().chain();
  EXPECT_EQ(*read, "пароль с пробелами ✓");

  // Entries of another application stay apart.
  SecretCredentialStore other("tarnvel-launcher-other");
  // The same entry name under another application name is a separate entry, so nothing is found.
  EXPECT_FALSE(other.read("entry")->has_value());

  ASSERT_TRUE(store.remove("entry").ok());
  EXPECT_FALSE(store.read("entry")->has_value());
}

TEST(SecretCredentialStore, AccountRoundTripThroughTheKeyring) {
  test_helpers::TempHome home;
  fake_network::FakeNetwork net;
  ASSERT_TRUE(net.start());
  const auto endpoints = test_helpers::endpoints_for(net);
  const support::http::HttpClient client({.user_agent = "Tarnvel Launcher Next/0.4.0"});
  SecretCredentialStore store("tarnvel-launcher-test");
  test_helpers::RecordingSlots recording;
  const auto slots = recording.slots();

  // login is expected to write the session tokens and the password into the store. Each step after
  // it then reads back only through the store: restore_session rebuilds the same session, and
  // resolve_gml_credentials, given an empty request, finds the saved password.
  auto signed_in =
      commands::auth::login(client, endpoints, store, slots,
                            {"player", fake_network::kDefaultPassword, true, std::nullopt});
  ASSERT_TRUE(signed_in.ok()) << signed_in.error().chain();
  EXPECT_EQ(*store.read(services::account_store::kAccessTokenEntry),
            signed_in->session.access_token);

  auto restored = commands::auth::restore_session(store, slots);
  ASSERT_TRUE(restored.ok()) << restored.error().chain();
  EXPECT_EQ(restored->session, signed_in->session);

  models::LaunchRequest req;
  auto creds = commands::launcher::resolve_gml_credentials(req, store);
  ASSERT_TRUE(creds.ok()) << creds.error().chain();
  EXPECT_EQ(creds->password, fake_network::kDefaultPassword);

  // logout must clear all three entries that login wrote.
  ASSERT_TRUE(commands::auth::logout(store, slots).ok());
  for (const char* entry :
       {services::account_store::kAccessTokenEntry, services::account_store::kRefreshTokenEntry,
        services::account_store::kGmlPasswordEntry}) {
    EXPECT_FALSE(store.read(entry)->has_value()) << entry;
  }
  net.stop();
}

}  // namespace
