/*
 * Checks the glob dialect that GlobSet::build compiles. A parameterised table pairs one pattern
 * with one path and the verdict expected for the whole path. A second test shows that a set of
 * several patterns matches when any one of them does. A third shows that one malformed pattern
 * fails the whole build, with an error whose first message names the pattern and whose second
 * gives the reason.
 */
#include <gtest/gtest.h>

#include "support/glob.hpp"

namespace {

using support::glob::GlobSet;

// One table row: the pattern is compiled alone into a set, and its verdict on path must equal
// match.
struct GlobCase {
  const char* pattern;
  const char* path;
  bool match;
};

class GlobDialect : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobDialect, MatchesWholePath) {
  const auto& c = GetParam();
  auto set = GlobSet::build({c.pattern});
  // The set is dereferenced on the next line, so a pattern that fails to compile stops the row
  // here and prints its error chain instead.
  ASSERT_TRUE(set.ok()) << set.error().chain();
  // Every row shares one test name, so the pattern and path are printed to tell a failing row
  // apart.
  EXPECT_EQ((*set)->matches(c.path), c.match) << c.pattern << " vs " << c.path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobDialect,
    ::testing::Values(
        // "*" crosses "/", the match is anchored and case-sensitive.
        GlobCase{"mods/*.jar", "mods/a.jar", true}, GlobCase{"mods/*.jar", "mods/sub/x.jar", true},
        GlobCase{"mods/*.jar", "Mods/x.jar", false},
        GlobCase{"mods/*.jar", "mods/a.jar.bak", false},
        GlobCase{"mods/*.jar", "xmods/a.jar", false}, GlobCase{"*.jar", "a/b.jar", true},
        GlobCase{"config", "config", true}, GlobCase{"config", "configs", false},
        // "?" is one byte, "/" included.
        GlobCase{"a?c", "abc", true}, GlobCase{"a?c", "a/c", true}, GlobCase{"a?c", "ac", false},
        GlobCase{"?", "\xC3\xA9", false}, GlobCase{"??", "\xC3\xA9", true},
        // "**" as whole segments.
        GlobCase{"**", "any/path/at/all", true}, GlobCase{"**", "x", true},
        GlobCase{"**/x.cfg", "x.cfg", true}, GlobCase{"**/x.cfg", "a/b/x.cfg", true},
        GlobCase{"**/x.cfg", "ax.cfg", false}, GlobCase{"mods/**", "mods/a", true},
        GlobCase{"mods/**", "mods/a/b", true}, GlobCase{"mods/**", "mods", false},
        GlobCase{"mods/**", "modsx/a", false}, GlobCase{"a/**/b", "a/b", true},
        GlobCase{"a/**/b", "a/x/y/b", true}, GlobCase{"a/**/b", "ab", false},
        GlobCase{"a/**/b", "a/xb", false}, GlobCase{"**/**/x", "x", true},
        GlobCase{"a/**/**/b", "a/b", true}, GlobCase{"a/**/**", "a/b", true},
        GlobCase{"a/**/**", "a", false},
        // Elsewhere "**" is "*".
        GlobCase{"a**b", "a/x/b", true}, GlobCase{"a**b", "ab", true},
        GlobCase{"a/**b", "a/x/yb", true}, GlobCase{"**a", "x/ya", true},
        // Character classes.
        GlobCase{"[a-c]x", "bx", true}, GlobCase{"[a-c]x", "dx", false},
        GlobCase{"[!a-c]x", "dx", true}, GlobCase{"[!a-c]x", "ax", false},
        GlobCase{"[!a]", "/", true}, GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "]", false},
        GlobCase{"[a-]", "-", true}, GlobCase{"[-a]", "-", true}, GlobCase{"[^a]", "^", true},
        GlobCase{"[^a]", "b", false}, GlobCase{"[\xC3\xA9]", "\xC3\xA9", true},
        GlobCase{"[!\xC3\xA9]x", "\xC3\xA0x", true}, GlobCase{"[!\xC3\xA9]x", "\xC3\xA9x", false},
        GlobCase{"mods/a-[0-9].jar", "mods/a-5.jar", true},
        // Alternatives.
        GlobCase{"{a,b}.txt", "a.txt", true}, GlobCase{"{a,b}.txt", "b.txt", true},
        GlobCase{"{a,b}.txt", "c.txt", false}, GlobCase{"x{,.txt}", "x.txt", true},
        GlobCase{"x{,.txt}", "x", false}, GlobCase{"x{}", "x", true}, GlobCase{"x{,}", "x", true},
        GlobCase{"{mods/*.jar,config/**}", "config/a/b", true},
        GlobCase{"{mods/*.jar,config/**}", "config", false}, GlobCase{"{[ab],c}x", "bx", true},
        GlobCase{"{a,[,}]}x", ",x", true}, GlobCase{"a,b}", "a,b}", true},
        // Inside a group "**" is a plain "*".
        GlobCase{"{**/a,b}", "x/y/a", true}, GlobCase{"{**/a,b}", "a", false},
        // Everything else is literal, regex syntax included.
        GlobCase{"a.b(c)+$", "a.b(c)+$", true}, GlobCase{"a.b(c)+$", "axb(c)+$", false},
        GlobCase{"\xD0\xBC\xD0\xBE\xD0\xB4/*", "\xD0\xBC\xD0\xBE\xD0\xB4/a", true},
        GlobCase{"a\\*", "a*", true}, GlobCase{"a\\*", "ab", false}));

// None of the three patterns accepts an empty path, so the set rejects "" as well.
TEST(GlobSet, MatchesWhenAnyPatternMatches) {
  auto set = GlobSet::build({"mods/*.jar", "config/**", "options.txt"});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE((*set)->matches("config/a/b"));
  EXPECT_TRUE((*set)->matches("options.txt"));
  EXPECT_TRUE((*set)->matches("mods/a.jar"));
  EXPECT_FALSE((*set)->matches("saves/w/level.dat"));
  EXPECT_FALSE((*set)->matches(""));
}

TEST(GlobSet, InvalidPatternsNameThePattern) {
  struct Bad {
    const char* pattern;
    const char* reason;
  };
  for (const Bad& b : {Bad{"[abc", "unclosed character class; missing ']'"},
                       Bad{"[]", "unclosed character class; missing ']'"},
                       Bad{"{a,b", "unclosed alternate group; missing '}'"},
                       Bad{"{a,{b}}", "nested alternate groups are not allowed"},
                       Bad{"[z-a]", "invalid range; 'z' > 'a'"}, Bad{"a\\", "dangling '\\'"}}) {
    auto set = GlobSet::build({"ok/**", b.pattern});
    ASSERT_FALSE(set.ok()) << b.pattern;
    // The first message is the fixed prefix followed by the offending pattern, whatever its
    // position in the list.
    EXPECT_EQ(set.error().message(), std::string("invalid glob pattern: ") + b.pattern);
    // Exactly two messages: the one naming the pattern, then the parser's reason.
    ASSERT_EQ(set.error().messages().size(), 2u);
    EXPECT_EQ(set.error().messages()[1], b.reason);
  }
}

}  // namespace
