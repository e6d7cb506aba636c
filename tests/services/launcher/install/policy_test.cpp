/*
 * Checks how a manifest payload's directory_policy becomes a ManifestDirectoryPolicy, how rule
 * patterns and match paths are normalised, and how those lists compile into glob sets. The tests
 * follow one chain: parse_directory_policy, then compile_manifest_policy, then
 * build_effective_policy_set, which merges several SyncSourceContext entries per SyncScope and
 * answers effective_policy_preserves queries. Separate cases pin the path forms.
 * normalize_match_path and match_path_segments keep '..' as an ordinary segment, while
 * sanitize_relative_path rejects it, and also rejects an empty result and an embedded NUL. The
 * value-list helpers turn a JSON scalar or array into trimmed strings or 64-bit integers and drop
 * wrong-typed items.
 */
#include <gtest/gtest.h>

#include "services/launcher/install/policy.hpp"

namespace {

using namespace services::launcher::install;
using Strings = std::vector<std::string>;

// Parses a JSON literal into the Json type that the policy functions take, keeping each case to
// one line.
Json j(const char* text) {
  return Json::parse(text);
}

// None of these payloads has a usable directory_policy object: it is absent, empty, an array or
// null. So the lists stay empty and managed takes the default list from the third argument.
// Cleanup follows the second argument, here true, and the root is the payload's own 'scope',
// trimmed.
TEST(DirectoryPolicy, MissingEmptyOrWrongKindUsesDefaultsAndPayloadScope) {
  for (const char* payload :
       {R"({"scope":" game "})", R"({"scope":" game ","directory_policy":{}})",
        R"({"scope":" game ","directory_policy":["mods"]})",
        R"({"scope":" game ","directory_policy":null})"}) {
    const auto p = parse_directory_policy(j(payload), true, {"mods"});
    EXPECT_EQ(p.root, "game") << payload;
    EXPECT_TRUE(p.whitelist.empty() && p.blacklist.empty() && p.preserve.empty() && p.seed.empty());
    EXPECT_EQ(p.managed, Strings{"mods"});
    EXPECT_TRUE(p.cleanup);
  }
  // A scope that trims to nothing, or one that is not a string, gives no root. A payload that is
  // not an object gives the default-constructed policy, which here has an empty managed list
  // because the defaults passed are empty.
  EXPECT_EQ(parse_directory_policy(j(R"({"scope":"  "})"), false, {}).root, std::nullopt);
  EXPECT_EQ(parse_directory_policy(j(R"({"scope":5})"), false, {}).root, std::nullopt);
  EXPECT_EQ(parse_directory_policy(j("[]"), false, {}), ManifestDirectoryPolicy{});
}

// The root is looked up in this order: the policy's 'root', then the policy's 'scope', then the
// payload's 'scope'. Whichever string is used is trimmed.
TEST(DirectoryPolicy, RootTakesFirstPresentKeyThenPayloadScope) {
  struct Case {
    const char* payload;
    std::optional<std::string> root;
  };
  for (const Case& c : {
           Case{R"({"directory_policy":{"root":" game ","scope":"x"}})", "game"},
           Case{R"({"directory_policy":{"scope":"mods"}})", "mods"},
           // A present but unusable "root" hides the policy's "scope"...
           Case{R"({"directory_policy":{"root":5,"scope":"mods"}})", std::nullopt},
           Case{R"({"directory_policy":{"root":"  ","scope":"mods"}})", std::nullopt},
           // ...but not the payload's own "scope".
           Case{R"({"scope":"top","directory_policy":{"root":5,"scope":"mods"}})", "top"},
           Case{R"({"scope":"top","directory_policy":{"cleanup":true}})", "top"},
       }) {
    // Each failing case prints its payload, so the broken case is named in the output.
    EXPECT_EQ(parse_directory_policy(j(c.payload), false, {}).root, c.root) << c.payload;
  }
}

// For each field, the first key present in a fixed order wins even when its value is unusable: a
// null 'whitelist' hides 'whiteList'. Array items that are not strings, or that are blank after
// trimming, are dropped. Seed gathers from two groups of keys: 'seed' and 'seedPaths' can both
// contribute, while 'seedPaths' hides 'installOncePaths'. Only a boolean true turns cleanup on,
// and key names are matched with their exact case.
TEST(DirectoryPolicy, AlternativeKeysFirstPresentWins) {
  struct Case {
    const char* policy;
    ManifestDirectoryPolicy expected;
  };
  // Builds an expected policy by letting a lambda set only the fields that a case changes.
  auto make = [](auto f) {
    ManifestDirectoryPolicy p;
    f(p);
    return p;
  };
  const Case cases[] = {
      {R"({"whiteList":["a"," b ",""]})", make([](auto& p) {
         p.whitelist = {"a", "b"};
       })},
      {R"({"whitelist":null,"whiteList":["a"]})", make([](auto&) {})},
      {R"({"blackList":"x"})", make([](auto& p) { p.blacklist = {"x"}; })},
      {R"({"blacklist":[1,"y"],"blackList":"x"})", make([](auto& p) { p.blacklist = {"y"}; })},
      {R"({"preserve":"  saves  "})", make([](auto& p) { p.preserve = {"saves"}; })},
      {R"({"install_once":"o","installOnce":"p"})", make([](auto& p) { p.seed = {"o"}; })},
      {R"({"installOnce":["p"]})", make([](auto& p) { p.seed = {"p"}; })},
      {R"({"seed":"  config/a.txt ","seedPaths":["b",7,"  "]})", make([](auto& p) {
         p.seed = {"config/a.txt", "b"};
       })},
      {R"({"seed":"s","install_once":"t","installOncePaths":"u"})", make([](auto& p) {
         p.seed = {"s", "u"};
       })},
      {R"({"seedPaths":"v","installOncePaths":"w"})", make([](auto& p) { p.seed = {"v"}; })},
      {R"({"managedPaths":["m"]})", make([](auto& p) { p.managed = {"m"}; })},
      {R"({"managed":[],"managedPaths":["m"]})", make([](auto& p) { p.managed = {"dflt"}; })},
      {R"({"cleanup":true})", make([](auto& p) { p.cleanup = true; })},
      {R"({"cleanup":"true"})", make([](auto&) {})},
      {R"({"cleanup":1})", make([](auto&) {})},
      {R"({"Whitelist":["a"]})", make([](auto&) {})},
  };
  for (const auto& c : cases) {
    Json payload = Json::object();
    payload["directory_policy"] = Json::parse(c.policy);
    ManifestDirectoryPolicy expected = c.expected;
    // A case that leaves managed empty expects the default list, because that is what the parser
    // returns when no managed key yields an entry.
    if (expected.managed.empty()) expected.managed = {"dflt"};
    EXPECT_EQ(parse_directory_policy(payload, false, {"dflt"}), expected) << c.policy;
  }
}

TEST(DirectoryPolicy, PatternNormalisation) {
  EXPECT_EQ(normalize_rule_patterns({" config ", "config/**", "mods/*.jar", "./", "a/./b"}),
            (Strings{"config", "config/**", "mods/*.jar", "a/b", "a/b/**"}));
  EXPECT_EQ(normalize_rule_patterns({"mods\\sub\\*.jar", "mods/sub/*.jar"}),
            (Strings{"mods/sub/*.jar"}));
  EXPECT_EQ(normalize_rule_patterns({"a", "a/**", "a"}), (Strings{"a", "a/**"}));
  EXPECT_EQ(normalize_rule_patterns({"x[1]", "{a,b}", "q?"}), (Strings{"x[1]", "{a,b}", "q?"}));
}

TEST(DirectoryPolicy, CompiledSetsMatchNormalisedPaths) {
  auto set = compile_globset({" config "});
  ASSERT_TRUE(set.ok());
  EXPECT_TRUE(set_matches(*set, "config"));
  EXPECT_TRUE(set_matches(*set, "config/x/y"));
  EXPECT_FALSE(set_matches(*set, "configs/x"));

  // When every pattern normalises away, the result is a successful null set, and set_matches on a
  // null set is false.
  auto none = compile_globset({"", " ./ "});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(set_matches(*none, "anything"));

  auto bad = compile_globset({"[abc"});
  ASSERT_FALSE(bad.ok());
  // The error text quotes the pattern that failed.
  EXPECT_EQ(bad.error().message(), "invalid glob pattern: [abc");
}

// The lists are compiled in a fixed order and the first error ends the whole compile. Seed comes
// before managed, so '{x' is reported and '[y' never is.
TEST(DirectoryPolicy, CompileStopsAtTheFirstBadList) {
  ManifestDirectoryPolicy p;
  p.whitelist = {"mods"};
  p.seed = {"{x"};
  p.managed = {"[y"};
  auto c = compile_manifest_policy(p);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "invalid glob pattern: {x");

  p.seed = {"options.txt"};
  p.managed = {"mods"};
  p.cleanup = true;
  auto ok = compile_manifest_policy(p);
  ASSERT_TRUE(ok.ok());
  // The compiled policy keeps the seed list in its normalised pattern form. An empty blacklist
  // compiles to a null set, not an empty one.
  EXPECT_EQ(ok->seed, (Strings{"options.txt", "options.txt/**"}));
  EXPECT_TRUE(set_matches(ok->whitelist_set, "mods/a.jar"));
  EXPECT_EQ(ok->blacklist_set, nullptr);
  EXPECT_TRUE(ok->cleanup);
}

// Segments are trimmed, '.' and empty segments vanish, a leading slash is dropped and backslashes
// act as separators. '..' is kept, because this form is used only for matching.
TEST(PathForms, NormalizeMatchPath) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{" a/./b//c ", "a/b/c"}, Case{"\\mods\\ a.jar \\", "mods/a.jar"},
                        Case{"./", ""}, Case{" / . / ", ""}, Case{"a/../b", "a/../b"},
                        Case{"/abs/x", "abs/x"}, Case{"\xE3\x80\x80x\xE3\x80\x80/y", "x/y"}}) {
    EXPECT_EQ(normalize_match_path(c.in), c.out) << c.in;
  }
  // match_path_segments splits a path with the same rules and returns the parts, so './' gives no
  // segments at all.
  EXPECT_EQ(match_path_segments("a/./b//c"), (Strings{"a", "b", "c"}));
  EXPECT_EQ(match_path_segments("./"), Strings{});
  EXPECT_EQ(match_path_segments("a/../b"), (Strings{"a", "..", "b"}));
}

// Normalises like normalize_match_path, then rejects the result if any segment is '..', even after
// trimming as in 'a/ .. /b', or if nothing is left. A NUL anywhere is also rejected. Each error
// message shows the normalised path, with a NUL written as '\0'. A drive-letter prefix is kept as
// an ordinary segment.
TEST(PathForms, SanitizeRelativePath) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    const char* out;    // nullptr: an error
    const char* error;  // the error text
  };
  for (const Case& c : {
           Case{"/mods//a.jar", "mods/a.jar", nullptr},
           Case{"./a/./b", "a/b", nullptr},
           Case{"C:\\games\\a.jar", "C:/games/a.jar", nullptr},
           Case{"a/../b", nullptr, "manifest path contains '..': a/../b"},
           Case{"..", nullptr, "manifest path contains '..': .."},
           Case{"a/ .. /b", nullptr, "manifest path contains '..': a/../b"},
           Case{"\\..\\etc\\passwd", nullptr, "manifest path contains '..': ../etc/passwd"},
           Case{" ./ ", nullptr, "manifest path is empty after normalization: "},
           Case{"///", nullptr, "manifest path is empty after normalization: "},
           // The system would read "..\0/evil.jar" as "..".
           Case{"..\0/evil.jar"s, nullptr, "manifest path contains NUL: ..\\0/evil.jar"},
           Case{"mods/a.jar\0"s, nullptr, "manifest path contains NUL: mods/a.jar\\0"},
       }) {
    auto r = sanitize_relative_path(c.in);
    if (c.out != nullptr) {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().message();
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// A null pointer or an object gives an empty list. A string gives itself trimmed, unless it is
// blank. An array keeps its trimmed non-blank strings in order, duplicates included, and skips
// everything else.
TEST(ValueLists, StringAndIntegerLists) {
  EXPECT_EQ(value_string_list(nullptr), Strings{});
  const Json s = j(R"(" a ")");
  EXPECT_EQ(value_string_list(&s), Strings{"a"});
  const Json blank = j(R"("  ")");
  EXPECT_EQ(value_string_list(&blank), Strings{});
  const Json arr = j(R"([" x ", 1, null, "", "x"])");
  EXPECT_EQ(value_string_list(&arr), (Strings{"x", "x"}));
  const Json obj = j(R"({"a":"b"})");
  EXPECT_EQ(value_string_list(&obj), Strings{});

  using Ints = std::vector<std::int64_t>;
  // Only JSON integers count: 2.5, the string "3" and 1e2 are skipped. The largest unsigned 64-bit
  // value comes back as -1, which is the same bits read as signed.
  EXPECT_EQ(value_i64_list(nullptr), Ints{});
  const Json one = j("-5");
  EXPECT_EQ(value_i64_list(&one), Ints{-5});
  const Json mixed = j(R"([1, 2.5, "3", 1e2, null, 4])");
  EXPECT_EQ(value_i64_list(&mixed), (Ints{1, 4}));
  const Json text = j(R"("5")");
  EXPECT_EQ(value_i64_list(&text), Ints{});
  const Json big = j("18446744073709551615");
  EXPECT_EQ(value_i64_list(&big), Ints{-1});
}

// Builds and compiles a policy with only the fields the merge test varies, leaving the whitelist
// empty.
CompiledManifestPolicy compiled(Strings preserve, Strings blacklist, Strings seed, Strings managed,
                                bool cleanup) {
  ManifestDirectoryPolicy p;
  p.preserve = std::move(preserve);
  p.blacklist = std::move(blacklist);
  p.seed = std::move(seed);
  p.managed = std::move(managed);
  p.cleanup = cleanup;
  auto c = compile_manifest_policy(p);
  EXPECT_TRUE(c.ok());
  return *c;
}

// Each source joins active_sources, and its compiled policy is merged into the root of its
// SyncScope. One assembly source and two game sources give two roots.
TEST(EffectivePolicy, MergesPerScope) {
  const std::vector<SyncSourceContext> sources = {
      {"base-assembly", std::nullopt, compiled({}, {"natives"}, {}, {"libraries"}, false),
       SyncScope::Assembly},
      {"base-game", "game", compiled({"saves"}, {}, {"options.txt"}, {"config"}, false),
       SyncScope::Game},
      {"optional-mods", "mods", compiled({"saves"}, {}, {}, {"mods"}, true), SyncScope::Game},
  };
  auto set = build_effective_policy_set(sources);
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->active_sources,
            (std::set<std::string>{"base-assembly", "base-game", "optional-mods"}));
  const auto& game = set->roots.at(SyncScope::Game);
  // Only optional-mods has cleanup on, so only its managed 'mods' feeds cleanup; base-game's
  // 'config' is left out.
  EXPECT_EQ(game.cleanup_patterns, (Strings{"mods", "mods/**"}));
  // The preserve and seed lists of both game sources are joined in source order, and the second
  // 'saves' is dropped as a duplicate.
  EXPECT_EQ(game.preserve_patterns,
            (Strings{"saves", "saves/**", "options.txt", "options.txt/**"}));
  const auto& assembly = set->roots.at(SyncScope::Assembly);
  EXPECT_TRUE(assembly.cleanup_patterns.empty());
  EXPECT_EQ(assembly.cleanup_set, nullptr);

  // The assembly blacklist entry 'natives' counts as preserved. Queried paths are normalised
  // first, so padding and backslashes still match.
  EXPECT_TRUE(effective_policy_preserves(*set, SyncScope::Assembly, "natives/x.dylib"));
  EXPECT_TRUE(effective_policy_preserves(*set, SyncScope::Game, " options.txt "));
  EXPECT_TRUE(effective_policy_preserves(*set, SyncScope::Game, "saves\\w\\level.dat"));
  EXPECT_FALSE(effective_policy_preserves(*set, SyncScope::Game, "mods/a.jar"));
  EXPECT_FALSE(effective_policy_preserves(*set, SyncScope::Assembly, "saves/x"));

  // A scope with no source gets no entry in roots, and a query against it preserves nothing.
  auto only_game = build_effective_policy_set({sources[1]});
  ASSERT_TRUE(only_game.ok());
  EXPECT_FALSE(effective_policy_preserves(*only_game, SyncScope::Assembly, "natives/x"));
  EXPECT_EQ(only_game->roots.count(SyncScope::Assembly), 0u);
}

}  // namespace
