/*
 * Checks the pure helpers of the API layer, with no network: picking an error message out of a
 * JSON error body, spotting a two-factor requirement, masking token and password values, deriving
 * the hardware id from an environment variable, and printing an HTTP status. Bodies go through
 * support::json::parse, so keys arrive sorted, as they do in real answers, and precedence that
 * depends on key order is checked in that order. The hardware id tests change the process
 * environment, and a fixture puts the variable back after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "services/api.hpp"
#include "services/hwid.hpp"
#include "support/http.hpp"

namespace api = services::api;
using support::json::Json;

namespace {

// Parses like the API answers are parsed (keys sorted, text order lost).
Json body(const char* text) {
  // On a parse failure the test is marked failed and a null document is returned, so the case then
  // runs against null.
  auto j = support::json::parse(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

struct MessageCase {
  const char* body;
  const char* expected;
};

TEST(ExtractApiErrorMessage, FollowsThePrecedenceOfTheBodyShapes) {
  // A string detail.message wins, and a non-string one falls through to the top-level message. A
  // string detail beats error, and message beats error. Under errors, the first string found by
  // sorted key is taken, and arrays are scanned past non-strings. An errors array is ignored.
  // Empty or blank messages are returned untrimmed, while nulls and bodies that are not objects
  // give the fallback.
  const MessageCase cases[] = {
      {R"({"detail":{"message":"inner"},"message":"outer"})", "inner"},
      {R"({"detail":{"message":5},"message":"top"})", "top"},
      {R"({"detail":"as text","error":"err"})", "as text"},
      {R"({"message":"msg","error":"err"})", "msg"},
      {R"({"error":"err"})", "err"},
      // keys visited sorted: "a" before "b"; the number in "a" is passed over
      {R"({"errors":{"b":["from b"],"a":[1,"from a"]}})", "from a"},
      {R"({"errors":{"a":{"x":"y"},"b":"from b"}})", "from b"},
      {R"({"errors":{"a":[1,2],"b":[]}})", "fallback"},
      {R"({"errors":["x","y"]})", "fallback"},
      {R"({"message":""})", ""},
      {R"({"message":"  "})", "  "},
      {R"({"detail":null,"message":null})", "fallback"},
      {R"(["message"])", "fallback"},
      {R"("message")", "fallback"},
      {"null", "fallback"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(api::extract_api_error_message(body(c.body), "fallback"), c.expected) << c.body;
  }
}

TEST(TotpRequirement, RecognisesTheCodeAndTheWordsAnywhereInTheBody) {
  // The code matches regardless of case. A trailing space defeats the code match, but the text
  // still contains "totp". Key names and the words authenticator, 2FA and two-factor count too.
  const std::pair<const char*, bool> cases[] = {
      {R"({"detail":{"code":"TOTP_REQUIRED"}})", true},
      {R"({"detail":{"code":"Totp_Required"}})", true},
      {R"({"detail":{"code":"totp_required "}})", true},      // step 2: the text holds "totp"
      {R"({"totp_hint":1,"error":"wrong password"})", true},  // keys are searched too
      {R"({"error":"Invalid credentials"})", false},
      {R"({"message":"Open your Authenticator app"})", true},
      {R"({"message":"2FA needed"})", true},
      {R"({"message":"Two-Factor code"})", true},
      {R"({"detail":{"code":"OTHER"}})", false},
      {"null", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(api::body_contains_totp_requirement(body(text)), expected) << text;
  }
}

TEST(MaskTokenValues, MasksTokensAndPasswordsAtAnyDepthAndKeepsTheRest) {
  // Secrets sit in camelCase, snake_case and capitalised keys, and in a key that only starts with
  // password, nested in objects and arrays. Other values must survive unchanged.
  const Json in = body(R"({
    "accessToken":"A1","data":{"accessToken":"A2","name":"n"},
    "list":[{"refresh_token":"R1"},"plain"],
    "access_token":"A3","refreshToken":"R2","AccessToken":"A4",
    "password":"P1","nested":{"password_confirm":"P2"},"expiresIn":3600})");
  const std::string out = support::json::dump_compact(api::mask_token_values(in));
  for (const char* secret : {"A1", "A2", "A3", "A4", "R1", "R2", "P1", "P2"}) {
    EXPECT_EQ(out.find(std::string("\"") + secret + "\""), std::string::npos)
        << secret << " in " << out;
  }
  EXPECT_NE(out.find(R"("name":"n")"), std::string::npos);
  EXPECT_NE(out.find(R"("plain")"), std::string::npos);
  EXPECT_NE(out.find(R"("expiresIn":3600)"), std::string::npos);
  // A document with nothing to mask comes back equal, nulls and numbers included.
  EXPECT_EQ(api::mask_token_values(body(R"({"a":[1,{"b":null}]})")),
            body(R"({"a":[1,{"b":null}]})"));
}

// SetUp saves PROCESSOR_IDENTIFIER and TearDown restores it, or removes it if it was unset, so
// later tests see the environment as it was.
class HwidTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("PROCESSOR_IDENTIFIER")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("PROCESSOR_IDENTIFIER", saved_->c_str(), 1);
    } else {
      ::unsetenv("PROCESSOR_IDENTIFIER");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(HwidTest, HashesTheVariableOrTheFallbackAsUpperCaseHex) {
  ::unsetenv("PROCESSOR_IDENTIFIER");
  const std::string fallback = services::hwid::current_hwid();
  // SHA-256 of "tarnvel_launcher_unknown_hwid_v2"
  EXPECT_EQ(fallback, "949D5260F5DBD14F0C5D873C07396FE8A7C55923AFF10725ED52214389656C6D");

  // Whitespace-only values count as missing and give the fallback.
  for (const char* blank : {"", "   ", "\t\n"}) {
    ::setenv("PROCESSOR_IDENTIFIER", blank, 1);
    EXPECT_EQ(services::hwid::current_hwid(), fallback);
  }
  ::setenv("PROCESSOR_IDENTIFIER", "abc", 1);
  // sha256("abc")
  EXPECT_EQ(services::hwid::current_hwid(),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  ::setenv("PROCESSOR_IDENTIFIER", " abc ", 1);
  // Surrounding spaces are not trimmed away before hashing, so " abc " does not hash like "abc".
  EXPECT_NE(services::hwid::current_hwid(),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  ::setenv("PROCESSOR_IDENTIFIER", "\xff\xfe", 1);
  // A value that is not valid UTF-8 also gives the fallback.
  EXPECT_EQ(services::hwid::current_hwid(), fallback);
}

TEST(HttpStatusText, PrintsTheNumberAndTheStandardPhrase) {
  EXPECT_EQ(support::http::status_text(200), "200 OK");
  EXPECT_EQ(support::http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(support::http::status_text(502), "502 Bad Gateway");
  // A code with no standard phrase keeps its number and takes a placeholder phrase.
  EXPECT_EQ(support::http::status_text(599), "599 <unknown status code>");
}

}  // namespace
