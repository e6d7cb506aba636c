/*
 * Implements the credential store on libsecret's synchronous password calls. Every entry is
 * matched by a fixed schema with two string attributes: the application given at construction and
 * the entry name. store writes to the default collection under a label built from the name. read
 * returns none when no entry matches, and remove clears the matching entries. take_error turns
 * each GError into a support::Error and frees it.
 */
#include "platform/secret/secret_store.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace platform::secret {

namespace {

const SecretSchema* schema() {
  // Built once, on first use, by the lambda; the address of this static is passed to every
  // libsecret call. The zero-initialised v{} leaves every attribute slot after index 1 empty, and
  // that empty slot ends the attribute list.
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "net.tarnvel.launcher.Credential";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Takes ownership of `error` and frees it. A null error or a null message becomes "unknown error",
// with `what` added as context.
support::Error take_error(GError* error, std::string what) {
  std::string message =
      error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return support::Error(std::move(message)).context(std::move(what));
}

}  // namespace

SecretCredentialStore::SecretCredentialStore(std::string application)
    : application_(std::move(application)) {}

support::Status SecretCredentialStore::store(const std::string& name, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = fmt::format("Tarnvel Launcher: {}", name);
  const gboolean ok = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
      "application", application_.c_str(), "name", name.c_str(), nullptr);
  // A false result with no GError also fails, and the message is then "unknown error".
  if (!ok || error != nullptr)
    return take_error(error, fmt::format("failed to store {} in the credential store", name));
  return {};
}

support::Result<std::optional<std::string>> SecretCredentialStore::read(const std::string& name) {
  GError* error = nullptr;
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "application",
                                             application_.c_str(), "name", name.c_str(), nullptr);
  // An error wins even when a value came back; the value is freed before returning.
  if (error != nullptr) {
    if (value != nullptr) secret_password_free(value);
    return take_error(error, fmt::format("failed to read {} from the credential store", name));
  }
  // No value and no error means no entry matches, which is an empty optional rather than a
  // failure.
  if (value == nullptr) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);  // wipes the copy libsecret held
  return std::optional<std::string>(std::move(out));
}

support::Status SecretCredentialStore::remove(const std::string& name) {
  GError* error = nullptr;
  // Only the GError is checked and the boolean result is ignored, so clearing a name that has no
  // entry succeeds.
  secret_password_clear_sync(schema(), nullptr, &error, "application", application_.c_str(), "name",
                             name.c_str(), nullptr);
  if (error != nullptr)
    return take_error(error, fmt::format("failed to remove {} from the credential store", name));
  return {};
}

}  // namespace platform::secret
