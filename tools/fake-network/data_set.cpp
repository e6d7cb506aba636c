// Loading a generated data set (tools/demo-data/make_demo_data.py) into a running server.

#include <fstream>
#include <sstream>

#include "fake_network.hpp"

namespace fake_network {

namespace {

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

bool is_text(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_string();
}

std::optional<Account> account_from(const Json& j) {
  if (!is_text(j, "login") || !is_text(j, "password") || !j.contains("profile") ||
      !j["profile"].is_object())
    return std::nullopt;
  Account a;
  a.login = j["login"].get<std::string>();
  a.email = is_text(j, "email") ? j["email"].get<std::string>() : std::string();
  a.password = j["password"].get<std::string>();
  if (is_text(j, "totpCode")) a.totp_code = j["totpCode"].get<std::string>();
  a.profile = j["profile"];
  return a;
}

}  // namespace

bool FakeNetwork::load_data_set(const std::filesystem::path& file, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(error, "cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  const Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return fail(error, file.string() + " is not a JSON object");

  // Check everything before changing anything, so a bad file loads nothing.
  std::vector<Account> accounts;
  for (const auto& a : j.value("accounts", Json::array())) {
    auto account = account_from(a);
    if (!account) return fail(error, "an account needs login, password and profile");
    accounts.push_back(std::move(*account));
  }
  const Json documents = j.value("documents", Json::object());
  const Json statuses = j.value("serverStatuses", Json::array());
  const Json routes = j.value("routes", Json::object());
  if (!documents.is_object() || !statuses.is_array() || !routes.is_object())
    return fail(error, "documents and routes must be objects, serverStatuses an array");
  for (const auto& s : statuses) {
    if (!is_text(s, "host") || !is_text(s, "port") || !s.contains("body"))
      return fail(error, "a server status needs host, port and body");
  }
  for (const auto& [path, target] : routes.items()) {
    if (!target.is_string()) return fail(error, "the route " + path + " must name a file");
  }

  for (auto& a : accounts) add_account(std::move(a));
  for (const auto& [path, document] : documents.items()) set_document(path, document);
  for (const auto& s : statuses) {
    set_server_status(s["host"].get<std::string>(), s["port"].get<std::string>(), s["body"]);
  }
  for (const auto& [path, target] : routes.items()) set_file_route(path, target.get<std::string>());
  return true;
}

}  // namespace fake_network
