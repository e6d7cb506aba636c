// The network API's account routes (sign-in, registration, current user, hardware id)
// and the GML backend's sign-in.

#include <httplib.h>

#include "fake_network.hpp"

namespace fake_network {

namespace {

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (auth.size() <= prefix.size() || auth.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  return auth.substr(prefix.size());
}

std::string text_member(const Json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

Json make_profile(int id, const std::string& nickname, const std::string& email) {
  return {{"id", id},
          {"uuid", "00000000-0000-4000-8000-" + std::string(12 - std::to_string(id).size(), '0') +
                       std::to_string(id)},
          {"nickname", nickname},
          {"email", email},
          {"roleId", 1},
          {"roleName", "Player"},
          {"roleColor", "#a0a0a0"},
          {"money", 250},
          {"donateRoles", Json::array()}};
}

}  // namespace

void seed_default_accounts(FakeNetwork& net) {
  net.add_account({"player", "player@example.test", kDefaultPassword, std::nullopt,
                   make_profile(1, "player", "player@example.test")});
  net.add_account({"guardian", "guardian@example.test", kDefaultPassword, kDefaultTotp,
                   make_profile(2, "guardian", "guardian@example.test")});
}

void add_account_routes(Router& router, FakeNetwork& net) {
  router.post(FakeNetwork::kLoginPath, [&net](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    const auto account = net.find_account(text_member(body, "login"));
    if (!account || account->password != text_member(body, "password")) {
      reply(res, 401,
            {{"detail", {{"code", "INVALID_CREDENTIALS"}, {"message", "Invalid credentials"}}}});
      return;
    }
    if (account->totp_code) {
      const std::string code = text_member(body, "totp_code");
      if (code.empty()) {
        reply(
            res, 401,
            {{"detail", {{"code", "TOTP_REQUIRED"}, {"message", "Enter the code from your app"}}}});
        return;
      }
      if (code != *account->totp_code) {
        reply(res, 401, {{"detail", {{"code", "CODE_INVALID"}, {"message", "Wrong code"}}}});
        return;
      }
    }
    const auto [access, refresh] = net.issue_tokens(account->login);
    reply(res, 200,
          {{"accessToken", access},
           {"refreshToken", refresh},
           {"expiresIn", 3600},
           {"tokenType", "bearer"}});
  });

  router.get(FakeNetwork::kMePath, [&net](const httplib::Request& req, httplib::Response& res) {
    const auto token = bearer_token(req);
    const auto login = token ? net.login_for_token(*token) : std::nullopt;
    const auto account = login ? net.find_account(*login) : std::nullopt;
    if (!account) {
      reply(res, 401, {{"detail", "Not authenticated"}});
      return;
    }
    reply(res, 200, {{"user", account->profile}});
  });

  router.post(FakeNetwork::kHwidPath, [&net](const httplib::Request& req, httplib::Response& res) {
    const auto token = bearer_token(req);
    if (!token || !net.login_for_token(*token)) {
      reply(res, 401, {{"detail", "Not authenticated"}});
      return;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string hwid = text_member(body, "hwid");
    if (hwid.empty()) {
      reply(res, 422, {{"detail", "hwid is required"}});
      return;
    }
    net.record_hwid(hwid);
    reply(res, 200, {{"ok", true}});
  });

  router.post(FakeNetwork::kRegisterPath, [&net](const httplib::Request& req,
                                                 httplib::Response& res) {
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string nickname = text_member(body, "nickname");
    const std::string email = text_member(body, "email");
    const std::string password = text_member(body, "password");
    if (nickname.empty() || email.find('@') == std::string::npos) {
      reply(res, 422, {{"errors", {{"email", {"Enter a valid email address"}}}}});
      return;
    }
    if (password != text_member(body, "password_confirm")) {
      reply(res, 400, {{"errors", {{"password_confirm", {"Passwords do not match"}}}}});
      return;
    }
    if (net.find_account(nickname) || net.find_account(email)) {
      reply(res, 409, {{"detail", "Nickname is already taken"}});
      return;
    }
    net.add_account({nickname, email, password, std::nullopt, make_profile(100, nickname, email)});
    res.status = 201;
  });

  router.post(FakeNetwork::kGmlSigninPath,
              [&net](const httplib::Request& req, httplib::Response& res) {
                const Json body = Json::parse(req.body, nullptr, false);
                const auto account = net.find_account(text_member(body, "login"));
                if (!account || account->password != text_member(body, "password")) {
                  reply(res, 401, {{"message", "Invalid login or password"}});
                  return;
                }
                if (req.get_header_value("X-HWID").empty()) {
                  reply(res, 400, {{"message", "HWID is required"}});
                  return;
                }
                const auto [access, refresh] = net.issue_tokens(account->login);
                reply(res, 200,
                      {{"name", account->login},
                       {"uuid", account->profile.value("uuid", std::string())},
                       {"accessToken", "game-" + access}});
              });
}

}  // namespace fake_network
