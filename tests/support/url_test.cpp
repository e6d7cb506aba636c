/*
 * Checks the URL helpers: form-style escaping by form_encode, append_query adding parameters to an
 * absolute URL, and with_path_and_query building an address from an origin. Each case table pairs
 * an input with the expected output.
 */
#include <gtest/gtest.h>

#include "support/url.hpp"

using namespace support::url;

// Letters, digits and *-._ pass through and a space becomes +. Everything else, including ~, a NUL
// byte and each byte of non-ASCII text, becomes %XX in upper-case hex.
TEST(FormEncode, UrlStandardForm) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Survival 1.20", "Survival+1.20"},
      {"aZ09*-._", "aZ09*-._"},
      {"~!'()+&=/?#%", "%7E%21%27%28%29%2B%26%3D%2F%3F%23%25"},
      {"ж", "%D0%B6"},
      {std::string("a\0b", 3), "a%00b"},
      {"\t\n", "%09%0A"},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
  // form_query encodes each name and value and joins the pairs with & in the given order.
  EXPECT_EQ(form_query({{"host", "::1"}, {"port", "1"}}), "host=%3A%3A1&port=1");
}

// A bare trailing ? takes the new pair without an extra &, existing escapes such as %4A stay as
// written, and a fragment moves after the new query.
TEST(AppendQuery, AfterTheExistingQueryWithTheFragmentKept) {
  const struct {
    std::string base, out;
  } cases[] = {
      {"https://api.example/mods", "https://api.example/mods?p=a+b"},
      {"https://api.example/mods?x=%4A", "https://api.example/mods?x=%4A&p=a+b"},
      {"https://api.example/mods?", "https://api.example/mods?p=a+b"},
      {"https://api.example/mods#top", "https://api.example/mods?p=a+b#top"},
      {"http://[::1]:8080/m", "http://[::1]:8080/m?p=a+b"},
  };
  for (const auto& c : cases) {
    auto r = append_query(c.base, {{"p", "a b"}});
    ASSERT_TRUE(r.ok()) << c.base << ": " << r.error().chain();
    EXPECT_EQ(*r, c.out);
  }
  // Text without a scheme and host is an error, not a URL to extend.
  for (const std::string bad : {"", "no scheme", "/relative/path", "http://"}) {
    EXPECT_FALSE(append_query(bad, {{"p", "1"}}).ok()) << bad;
  }
}

TEST(WithPathAndQuery, ReplacesPathQueryAndFragmentOfTheOrigin) {
  for (const std::string origin :
       {"https://api.example", "https://api.example/", "https://api.example/base?x=1#f"}) {
    auto r =
        with_path_and_query(origin, "/api/v1/minecraft/status", {{"host", "h"}, {"port", "1"}});
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_EQ(*r, "https://api.example/api/v1/minecraft/status?host=h&port=1") << origin;
  }
  // A bracketed IPv6 host with its port survives as the origin, while the same text used as a
  // query value is escaped.
  auto v6 = with_path_and_query("http://[::1]:9", "/s", {{"host", "[::1]"}});
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(*v6, "http://[::1]:9/s?host=%5B%3A%3A1%5D");
}

// Characters allowed in a path segment stay as they are, the rest, including ? and #, are escaped,
// and a path without a leading slash gets one.
TEST(WithPathAndQuery, EncodesWhatAPathCannotHoldAsItIs) {
  using namespace std::string_literals;
  const struct {
    std::string path, out;
  } cases[] = {
      {"/a b", "/a%20b"},           {"/a\0b"s, "/a%00b"},
      {"/\xD0\xB6/x", "/%D0%B6/x"}, {"/x?y#z", "/x%3Fy%23z"},
      {"/50%", "/50%25"},           {"/a\nb\"c<d>", "/a%0Ab%22c%3Cd%3E"},
      {"status", "/status"},        {"/keep/-._~!$&'()*+,;=:@", "/keep/-._~!$&'()*+,;=:@"},
  };
  for (const auto& c : cases) {
    auto r = with_path_and_query("https://api.example", c.path, {{"q", "1"}});
    ASSERT_TRUE(r.ok()) << c.out << ": " << r.error().chain();
    EXPECT_EQ(*r, "https://api.example" + c.out + "?q=1");
  }
}
