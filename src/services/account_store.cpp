/*
 * Keeps the signed-in account across runs, split between JSON files and the credential store.
 * Writers put the secrets into the store first and then write the file with those members erased.
 * Readers rebuild the full record by putting the store's entries back into a file object that
 * lacks its secret key. A file that still holds its secret inline is decoded as it stands, without
 * reading the store. The profile holds no secret and goes straight through storage. clear removes
 * files and entries in turn and stops at the first failure.
 */
#include "services/account_store.hpp"

#include <fmt/format.h>

#include "storage.hpp"
#include "support/json/codec.hpp"

namespace services::account_store {

namespace json = support::json;
using json::Json;

namespace {

// An entry that cannot be read counts as absent.
std::optional<std::string> read_entry(platform::CredentialStore& store, const char* name) {
  // Every read error is swallowed here, so an unreachable store makes the secret look absent
  // instead of failing the caller.
  auto r = store.read(name);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The file's JSON when it is an object without `secret_key`, the one shape whose
// secret lives in the store.
std::optional<Json> object_without(const std::string& text, const char* secret_key) {
  auto parsed = json::parse(text);
  // Text that does not parse also gives none, so the caller falls back to json::read_text on the
  // whole text.
  if (!parsed || !parsed->is_object() || parsed->contains(secret_key)) return std::nullopt;
  return std::move(*parsed);
}

// The record's file form minus its secret members, pretty-printed.
template <class T>
std::string file_form_without(const T& record, std::initializer_list<const char*> secrets) {
  // Encoded through the type's codec as ordered JSON, which keeps the member order, before the
  // secret keys are erased. A key the form does not have is simply skipped.
  auto j = json::Codec<T>::template write<json::OrderedJson>(record);
  for (const char* key : secrets) j.erase(key);
  return json::dump_pretty(j);
}

}  // namespace

Result<std::optional<models::AuthSession>> read_session(platform::CredentialStore& store) {
  TRY(auto text, storage::read_text(kSessionFile));
  if (!text) return std::optional<models::AuthSession>();
  // A file without accessToken takes its tokens from the store. With no access entry the session
  // counts as absent, while a missing refresh entry only leaves refreshToken out.
  if (auto obj = object_without(*text, "accessToken")) {
    auto access = read_entry(store, kAccessTokenEntry);
    if (!access) return std::optional<models::AuthSession>();
    (*obj)["accessToken"] = std::move(*access);
    if (auto refresh = read_entry(store, kRefreshTokenEntry)) (*obj)["refreshToken"] = *refresh;
    TRY(auto session, json::read_value<models::AuthSession>(*obj));
    return std::optional<models::AuthSession>(std::move(session));
  }
  TRY(auto session, json::read_text<models::AuthSession>(*text));
  return std::optional<models::AuthSession>(std::move(session));
}

Status write_session(platform::CredentialStore& store, const models::AuthSession& session) {
  // The store is written before the file, so if storing fails the old file stays untouched. A
  // session without a refresh token removes any refresh entry left from before.
  TRY_VOID(store.store(kAccessTokenEntry, session.access_token));
  if (session.refresh_token) {
    TRY_VOID(store.store(kRefreshTokenEntry, *session.refresh_token));
  } else {
    TRY_VOID(store.remove(kRefreshTokenEntry));
  }
  return storage::write_text(kSessionFile,
                             file_form_without(session, {"accessToken", "refreshToken"}));
}

Result<std::optional<models::GmlCredentials>> read_gml_credentials(
    platform::CredentialStore& store) {
  TRY(auto text, storage::read_text(kGmlAuthFile));
  if (!text) return std::optional<models::GmlCredentials>();
  if (auto obj = object_without(*text, "password")) {
    (*obj)["password"] = read_entry(store, kGmlPasswordEntry).value_or("");
    TRY(auto creds, json::read_value<models::GmlCredentials>(*obj));
    return std::optional<models::GmlCredentials>(std::move(creds));
  }
  TRY(auto creds, json::read_text<models::GmlCredentials>(*text));
  return std::optional<models::GmlCredentials>(std::move(creds));
}

Status write_gml_credentials(platform::CredentialStore& store,
                             const models::GmlCredentials& creds) {
  // Same order as write_session: first the password, then the file with the password member
  // erased.
  TRY_VOID(store.store(kGmlPasswordEntry, creds.password));
  return storage::write_text(kGmlAuthFile, file_form_without(creds, {"password"}));
}

Result<std::optional<models::UserProfile>> read_profile() {
  return storage::read_json<models::UserProfile>(kProfileFile);
}

Status write_profile(const models::UserProfile& profile) {
  return storage::write_json(kProfileFile, profile);
}

Status clear(platform::CredentialStore& store) {
  // Each step runs only if the one before succeeded, so a failure partway leaves the later files
  // and entries in place.
  TRY_VOID(storage::delete_file(kSessionFile));
  TRY_VOID(store.remove(kAccessTokenEntry));
  TRY_VOID(store.remove(kRefreshTokenEntry));
  TRY_VOID(storage::delete_file(kProfileFile));
  TRY_VOID(storage::delete_file(kGmlAuthFile));
  return store.remove(kGmlPasswordEntry);
}

}  // namespace services::account_store
