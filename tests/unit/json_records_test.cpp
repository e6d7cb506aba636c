/*
 * Round-trips an AuthSession through the JSON reader and the compact writer; fields absent from
 * the input come back as null, in field order.
 */
#include <gtest/gtest.h>

#include "models/account.hpp"
#include "models/content.hpp"

using namespace models;
namespace json = support::json;

TEST(Smoke, Builds) {
  auto r = json::read_text<AuthSession>(R"({"accessToken":"a","expiresAtUnix":5})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(json::write_compact(*r), R"({"accessToken":"a","refreshToken":null,"expiresAtUnix":5,"login":null})");
}
