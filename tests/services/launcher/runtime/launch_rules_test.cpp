// The pure pieces of a launch: version rules, argument templates, identity pairs, heap
// sizes, the whole command line, the game identity, the Java version tests.

#include <gtest/gtest.h>

#include "services/launcher/runtime/command_line.hpp"
#include "services/launcher/runtime/identity.hpp"
#include "services/launcher/runtime/java.hpp"
#include "services/launcher/runtime/rules.hpp"

namespace {

using namespace services::launcher::runtime;
using nlohmann::json;
using Args = std::vector<std::string>;

// Checks each launch helper as a plain function, mostly through tables of cases that print the
// failing row with the assertion. The rule and template tests share kFlags, taken once from
// launch_feature_flags(), so rules that test features see one fixed set of values. The command
// line tests start from the fully filled input() and compare the builder's output with the agent
// argument, heap flags, main class and the identity pairs in kIdentity, joined by concat when the
// game part adds nothing of its own. The identity and Java tests use no shared state, and no test
// depends on another having run first.
const json kFlags = launch_feature_flags();

// The table fixes how a rule list is judged: an empty list passes, a later matching rule overrides
// an earlier one, os names and arch are compared without case or surrounding blanks, and every
// field named in one os object must match. The table expects osx and x86_64 to match and windows,
// linux and x86 not to. A feature rule passes only when the flag's value equals the asked one, and
// an unknown feature asked as false still passes.
TEST(Rules, Table) {
  struct Case {
    const char* rules;
    bool with_flags;
    bool allowed;
  };
  for (const Case& c : {
           // Entries that are not objects are skipped, yet a list made only of them fails while an
           // empty list passes. A rule whose action is missing or not a string counts as allow,
           // and the string Allow, compared with case, does not.
           Case{R"([])", true, true},
           Case{R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, false},
           Case{R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", true,
                true},
           Case{R"([{"action":"allow","os":{"name":"windows"}}])", true, false},
           Case{R"([{"action":"allow","os":{"name":"linux"}}])", true, false},
           Case{R"([{"action":"allow","os":{"name":"OSX "}}])", true, true},
           Case{R"([{"action":"allow","os":{"name":"osx","version":"^10\\."}}])", true, true},
           Case{R"([{"action":"allow","os":{"arch":"x86"}}])", true, false},
           Case{R"([{"action":"allow","os":{"arch":"X86_64"}}])", true, true},
           Case{R"([{"action":"allow","os":{"name":"windows","arch":"x86_64"}}])", true, false},
           Case{R"([{"action":"allow","os":"osx"}])", true, true},
           Case{R"([{"action":"allow","features":{"has_custom_resolution":true}}])", true, false},
           Case{R"([{"action":"allow","features":{"has_custom_resolution":false}}])", true, true},
           Case{R"([{"action":"allow","features":{"has_custom_resolution":true}}])", false, false},
           Case{R"([{"action":"allow","features":{"unknown_flag":false}}])", true, true},
           Case{R"([{"action":"allow","features":{}}])", true, true},
           Case{R"([{"action":"Allow"}])", true, false},
           Case{R"([{"action":7}])", true, true},
           Case{R"([{}])", true, true},
           Case{R"([{"action":"allow"}, 5, "x"])", true, true},
           Case{R"([5, "x", null])", true, false},
       }) {
    // Passing nullptr instead of &kFlags judges the rules with no feature flags at all, so a
    // feature rule asking for true fails.
    EXPECT_EQ(rules_allow(json::parse(c.rules), c.with_flags ? &kFlags : nullptr), c.allowed)
        << c.rules << (c.with_flags ? " with flags" : " without flags");
  }
}

// Each string entry is substituted and kept, even when it comes out empty, as the quick play entry
// shows. An object adds its string value, or the strings of its value array with 3 skipped, when
// its rules pass or when rules is missing or not an array. Objects whose rules fail, objects
// without a string value, bare numbers, booleans, nulls and nested arrays add nothing.
TEST(Templates, EvaluateArgumentSpec) {
  const Variables vars{{"a", "A"}, {"quickPlaySingleplayer", ""}};
  const json entries = json::parse(R"([
    "plain ${a}",
    "${quickPlaySingleplayer}",
    {"rules":[{"action":"allow"}],"value":["first", 3, "x=${a}"]},
    {"value":"no rules"},
    {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"windows only"},
    {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
    {"rules":"not an array","value":"rules ignored"},
    {"rules":[]},
    {"value":5},
    42, true, null, ["nested"]
  ])");
  EXPECT_EQ(evaluate_argument_spec(entries, vars, kFlags),
            (Args{"plain A", "", "first", "x=A", "no rules", "rules ignored"}));
  // A spec that is not an array, here an empty object, yields no arguments rather than an error.
  EXPECT_TRUE(evaluate_argument_spec(json::object(), vars, kFlags).empty());
}

// One left-to-right scan replaces each ${key} whose key is in the map. Unknown keys, unclosed
// openings and text inserted from a value stay as written, so a value that holds a placeholder
// never expands. For ${unknown${version_name}} the outer opening finds no known key, so the scan
// moves on to the inner opening and replaces it, giving ${unknown1.20.1}.
TEST(Templates, SubstitutionIsOnePassFromLeftToRight) {
  const Variables vars{{"auth_player_name", "${auth_access_token}"},
                       {"auth_access_token", "SECRET"},
                       {"game_directory", "/games/${version_name}"},
                       {"version_name", "1.20.1"},
                       {"empty", ""}};
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {
           // An inserted value is never scanned again, whatever the map's order.
           Case{"--username ${auth_player_name}", "--username ${auth_access_token}"},
           Case{"${game_directory}", "/games/${version_name}"},
           Case{"${version_name}-${version_name}", "1.20.1-1.20.1"},
           Case{"${unknown} ${version_name}", "${unknown} 1.20.1"},
           Case{"${unknown${version_name}}", "${unknown1.20.1}"},
           Case{"${version_name", "${version_name"},
           Case{"$${version_name}}", "$1.20.1}"},
           Case{"${empty}", ""},
           Case{"no placeholders", "no placeholders"},
       }) {
    EXPECT_EQ(substitute_vars(c.in, vars), c.out) << c.in;
  }
}

// The value after the first exact, case-sensitive match of the flag is set. An item after the flag
// that starts with -- counts as another flag, so the value is inserted before it. A single-dash
// item such as -Dx=1 is overwritten. A missing flag is appended with its value unless the value is
// empty, and any later duplicate is left alone.
TEST(Templates, EnsureArgPair) {
  struct Case {
    Args in;
    std::string value;
    Args out;
  };
  for (const Case& c : {
           Case{{"--username", "old", "--uuid", "u"},
                "Steve",
                {"--username", "Steve", "--uuid", "u"}},
           Case{{"--demo", "--username"}, "Steve", {"--demo", "--username", "Steve"}},
           Case{{}, "Steve", {"--username", "Steve"}},
           Case{{"--uuid", "u"}, "", {"--uuid", "u"}},
           // The flag's successor is another flag, or there is none: the value goes in
           // between, and the other flag keeps its own value.
           Case{{"--username", "--uuid", "u"}, "Steve", {"--username", "Steve", "--uuid", "u"}},
           Case{{"--username", "--demo"}, "Steve", {"--username", "Steve", "--demo"}},
           Case{{"--username", "-Dx=1"}, "Steve", {"--username", "Steve"}},
           Case{
               {"--username", "a", "--username", "b"}, "S", {"--username", "S", "--username", "b"}},
           Case{{"--USERNAME", "a"}, "S", {"--USERNAME", "a", "--username", "S"}},
       }) {
    Args args = c.in;
    ensure_arg_pair(args, "--username", c.value);
    EXPECT_EQ(args, c.out);
  }
  // An empty flag name leaves the list untouched, even with a non-empty value.
  Args args{"x"};
  ensure_arg_pair(args, "", "v");
  EXPECT_EQ(args, Args{"x"});
}

// vars comes from an empty input, so ${version_name} expands to nothing and only the brace after
// it is left. Text plus ${version_name}} therefore becomes text plus a single }.
TEST(Templates, SubstitutionStaysLinearOnManyOpenings) {
  // 4 MiB of "${" closed once at the end: a search for each opening's "}" across the rest
  // of the text would take many minutes here.
  const Variables vars = launch_variables(CommandLineInput{});
  std::string text;
  // Each pass adds the two bytes ${, so 2 * 1024 * 1024 passes build the 4 MiB.
  for (int i = 0; i < 2 * 1024 * 1024; ++i) text += "${";
  const std::string tail = "${version_name}}";
  EXPECT_EQ(substitute_vars(text + tail, vars), text + "}");
  // Here the last opening reads ${}, an empty key that is not in the map, so the whole text comes
  // back unchanged.
  EXPECT_EQ(substitute_vars(text + "}", vars), text + "}");
  // A key longer than any known one is no placeholder, however it ends.
  EXPECT_EQ(substitute_vars("${" + std::string(4096, 'k') + "}", vars),
            "${" + std::string(4096, 'k') + "}");
}

// Only items starting with the exact prefixes -Xmx or -Xms are dropped. -Xss, the lower-case -xmx,
// and the shorter -X and -Xm stay.
TEST(Templates, FilteredJvmArgs) {
  EXPECT_EQ(filtered_jvm_args({"-Xmx2G", "-Xms1G", "-Xss1M", "-xmx4G", "-X", "-Xm"}),
            (Args{"-Xss1M", "-xmx4G", "-X", "-Xm"}));
}

// The rows fit maximum = max(ram, 1024) and initial = min(maximum, 2048). For example, 512 gives
// 1024 and 1024, 4096 gives 2048 and 4096, and 0 is handled like any value under 1024.
TEST(CommandLine, HeapSizes) {
  struct Case {
    std::uint32_t ram, initial, maximum;
  };
  for (const Case& c : {Case{512, 1024, 1024}, Case{1536, 1536, 1536}, Case{4096, 2048, 4096},
                        Case{0, 1024, 1024}, Case{2048, 2048, 2048}, Case{65536, 2048, 65536}}) {
    const auto h = heap_sizes(c.ram);
    EXPECT_EQ(h.initial_mb, c.initial) << c.ram;
    EXPECT_EQ(h.maximum_mb, c.maximum) << c.ram;
  }
}

// Every field is filled so each identity pair and each path variable has a value to compare. The
// 4096 MB of memory gives -Xms2048M and -Xmx4096M in the expected lines below.
CommandLineInput input() {
  CommandLineInput in;
  in.auth = {"Steve", "uuid-1", "token-1", "client-1", "xuid-1", "Mojang", "release"};
  in.main_class = "net.minecraft.client.main.Main";
  in.version_name = "1.20.1";
  in.game_directory = "/Users/p/Library/Application Support/tarnvel/game";
  in.assets_directory = "/data/assets";
  in.assets_index_name = "5";
  in.natives_directory = "/data/natives";
  in.classpath = {"/data/libraries/a.jar", "/data/versions/1.20.1/1.20.1.jar"};
  in.authlib_injector_jar = "/base/javaagent/authlib-injector-1.2.5-alpha-1.jar";
  in.authlib_endpoint = "https://gml.example/api/v1/integrations/authlib/minecraft";
  in.ram_mb = 4096;
  return in;
}

// The six identity flags hold the values from input(), in the order the builder appends the ones
// the game arguments lack.
const Args kIdentity{"--username", "Steve",  "--uuid",     "uuid-1",   "--accessToken", "token-1",
                     "--userType", "Mojang", "--clientId", "client-1", "--xuid",        "xuid-1"};

// a is taken by value so an expected line can be built from a braced list without a named copy.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// With no templates the builder adds no classpath or jvm options. The agent argument joins the jar
// and the endpoint with =, and the heap flags, the input's main class and all six identity pairs
// follow it.
TEST(CommandLine, WithoutTemplatesOnlyTheAgentHeapMainClassAndIdentity) {
  EXPECT_EQ(build_game_command_line(input(), json::object()),
            concat({"-javaagent:/base/javaagent/authlib-injector-1.2.5-alpha-1.jar="
                    "https://gml.example/api/v1/integrations/authlib/minecraft",
                    "-Xms2048M", "-Xmx4096M", "net.minecraft.client.main.Main"},
                   kIdentity));
}

// The expected order is agent, heap flags, default-user-jvm, jvm, main class, game, then the
// identity pairs the game part lacks. -Xmx2G and -Xms512M are dropped as heap flags, the
// windows-only and custom-resolution entries fail their rules, and ${classpath} joins the jars
// with a colon. The trailing --uuid that has no value receives uuid-1, and the launcher name and
// version stay one argument despite the blank between them.
TEST(CommandLine, ModernTemplates) {
  const json version = json::parse(R"({
    "arguments": {
      "default-user-jvm": ["-XX:+UseG1GC", "-Xmx2G"],
      "jvm": [
        {"rules":[{"action":"allow","os":{"name":"osx"}}],"value":["-XstartOnFirstThread"]},
        {"rules":[{"action":"allow","os":{"name":"windows"}}],"value":"-Dos.name=Windows 10"},
        "-Xms512M",
        "-Djava.library.path=${natives_directory}",
        "-cp", "${classpath}"
      ],
      "game": [
        "--username", "${auth_player_name}", "--version", "${version_name}",
        "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
        "--assetIndex", "${assets_index_name}", "--accessToken", "${auth_access_token}",
        "--versionType", "${version_type}", "--launcher", "${launcher_name} ${launcher_version}",
        {"rules":[{"action":"allow","features":{"has_custom_resolution":true}}],
         "value":["--width","${resolution_width}"]},
        "--uuid"
      ]
    }
  })");
  EXPECT_EQ(build_game_command_line(input(), version),
            (Args{"-javaagent:/base/javaagent/authlib-injector-1.2.5-alpha-1.jar="
                  "https://gml.example/api/v1/integrations/authlib/minecraft",
                  "-Xms2048M",
                  "-Xmx4096M",
                  "-XX:+UseG1GC",
                  "-XstartOnFirstThread",
                  "-Djava.library.path=/data/natives",
                  "-cp",
                  "/data/libraries/a.jar:/data/versions/1.20.1/1.20.1.jar",
                  "net.minecraft.client.main.Main",
                  "--username",
                  "Steve",
                  "--version",
                  "1.20.1",
                  "--gameDir",
                  "/Users/p/Library/Application Support/tarnvel/game",
                  "--assetsDir",
                  "/data/assets",
                  "--assetIndex",
                  "5",
                  "--accessToken",
                  "token-1",
                  "--versionType",
                  "release",
                  "--launcher",
                  "Tarnvel Launcher 0.4.0",
                  "--uuid",
                  "uuid-1",
                  "--userType",
                  "Mojang",
                  "--clientId",
                  "client-1",
                  "--xuid",
                  "xuid-1"}));
}

// A game list whose entries all fail their rules yields nothing, so the builder uses the
// minecraftArguments text, while default-user-jvm is still used with no jvm list. The unknown
// placeholder stays as written. Since --username is already present, only the identity pairs from
// --uuid on are appended.
TEST(CommandLine, DefaultUserJvmAloneAndGameFallbackToLegacyText) {
  const json version = json::parse(R"({
    "arguments": {
      "default-user-jvm": ["-Dfrom=default"],
      "game": [{"rules":[{"action":"allow","features":{"is_quick_play_realms":true}}],
                "value":["--quickPlayRealms","${quickPlayRealms}"]}]
    },
    "minecraftArguments": "  --username ${auth_player_name}\t--gameDir ${game_directory} ${quickPlayRealms} --tweakClass ${unknown}  "
  })");
  const Args args = build_game_command_line(input(), version);
  // The game folder has a blank and still is one argument; a piece that is only an empty
  // value gives none, as an empty piece of the text would.
  EXPECT_EQ(args, concat({"-javaagent:/base/javaagent/authlib-injector-1.2.5-alpha-1.jar="
                          "https://gml.example/api/v1/integrations/authlib/minecraft",
                          "-Xms2048M", "-Xmx4096M", "-Dfrom=default",
                          "net.minecraft.client.main.Main", "--username", "Steve", "--gameDir",
                          "/Users/p/Library/Application Support/tarnvel/game", "--tweakClass",
                          "${unknown}"},
                         Args(kIdentity.begin() + 2, kIdentity.end())));
}

// The name is inserted in one pass and never rescanned, so the literal placeholder reaches the
// command line. args[5] is the name's slot, because the agent, the two heap flags, the main class
// and --username come before it.
TEST(CommandLine, APlayerNameWithAPlaceholderCannotPullInTheToken) {
  CommandLineInput in = input();
  in.auth.name = "${auth_access_token}";
  const Args args = build_game_command_line(
      in,
      json::parse(
          R"({"minecraftArguments":"--username ${auth_player_name} --session ${auth_access_token}"})"));
  ASSERT_GE(args.size(), 8u);
  EXPECT_EQ(args[5], "${auth_access_token}");
  EXPECT_EQ(std::count(args.begin(), args.end(), "token-1"), 2);  // --session and --accessToken
}

// Identity flags given with no value, side by side or before another flag such as --demo or
// --width, each get their own value inserted. An old value such as old-uuid is replaced, and the
// pairs still missing follow in kIdentity order.
TEST(CommandLine, EachForcedFlagIsFollowedByItsOwnValue) {
  struct Case {
    const char* game;  // the version's "arguments"."game"
    Args out;          // the game arguments after the main class
  };
  for (const Case& c : {
           Case{R"(["--uuid","--username"])",
                {"--uuid", "uuid-1", "--username", "Steve", "--accessToken", "token-1",
                 "--userType", "Mojang", "--clientId", "client-1", "--xuid", "xuid-1"}},
           Case{R"(["--xuid","--clientId","--userType","--accessToken","--uuid","--username"])",
                {"--xuid", "xuid-1", "--clientId", "client-1", "--userType", "Mojang",
                 "--accessToken", "token-1", "--uuid", "uuid-1", "--username", "Steve"}},
           Case{R"(["--username","--uuid","old-uuid","--demo"])",
                {"--username", "Steve", "--uuid", "uuid-1", "--demo", "--accessToken", "token-1",
                 "--userType", "Mojang", "--clientId", "client-1", "--xuid", "xuid-1"}},
           Case{R"(["--accessToken","--width","854","--username","${auth_player_name}"])",
                {"--accessToken", "token-1", "--width", "854", "--username", "Steve", "--uuid",
                 "uuid-1", "--userType", "Mojang", "--clientId", "client-1", "--xuid", "xuid-1"}},
       }) {
    // The version names its own main class M, yet the assertions need the input's main class in
    // the line and read the game part from just after it.
    const Args args = build_game_command_line(
        input(), json{{"mainClass", "M"}, {"arguments", {{"game", json::parse(c.game)}}}});
    const auto main = std::find(args.begin(), args.end(), "net.minecraft.client.main.Main");
    ASSERT_NE(main, args.end());
    const Args game(std::next(main), args.end());
    EXPECT_EQ(game, c.out) << c.game;
    // Beyond matching the exact list, each identity flag must appear with its own value right
    // after it.
    for (std::size_t i = 0; i < kIdentity.size(); i += 2) {
      const auto flag = std::find(game.begin(), game.end(), kIdentity[i]);
      ASSERT_NE(flag, game.end()) << c.game;
      ASSERT_NE(std::next(flag), game.end()) << c.game;
      EXPECT_EQ(*std::next(flag), kIdentity[i + 1]) << c.game << " " << kIdentity[i];
    }
  }
}

// The map holds 21 keys. quickPlayPath is the game folder plus /quickPlay, clientid repeats the
// client id under a lower-case key, the resolution defaults to 1280 by 720, and the quick play
// targets are empty.
TEST(CommandLine, SubstitutionVariables) {
  const Variables v = launch_variables(input());
  EXPECT_EQ(v.size(), 21u);
  EXPECT_EQ(v.at("quickPlayPath"), "/Users/p/Library/Application Support/tarnvel/game/quickPlay");
  EXPECT_EQ(v.at("clientid"), "client-1");
  EXPECT_EQ(v.at("resolution_width"), "1280");
  EXPECT_EQ(v.at("resolution_height"), "720");
  EXPECT_EQ(v.at("quickPlayMultiplayer"), "");
}

// Identity is read from the data object when one is present, so the top-level uuid top is ignored.
// Name and uuid are trimmed, and the answer's user_type and version_type do not reach the result.
TEST(GameIdentity, FromTheSignInAnswer) {
  models::LaunchRequest req;
  req.session.login = "session-login";
  req.login = "typed-login";
  const auto auth = [&](const char* answer) { return extract_game_auth(json::parse(answer), req); };

  auto a =
      auth(R"({"data":{"name":" Steve ","uuid":" u1 ","accessToken":"t1","clientId":"c","xuid":"x",
                   "user_type":"msa","version_type":"snapshot"},"uuid":"top"})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(),
            (services::launcher::GameAuth{"Steve", "u1", "t1", "c", "x", "Mojang", "release"}));

  // A blank name falls back to the session login, and a missing client id or an empty xuid becomes
  // the literal key name.
  auto b = auth(R"({"name":"   ","uuid":"u","accessToken":"t","xuid":""})");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->name, "session-login");
  EXPECT_EQ(b->client_id, "clientId");
  EXPECT_EQ(b->xuid, "xuid");

  // With no session login the typed login is used when the name is not a string. An empty session
  // login is taken as it is and gives an empty name.
  req.session.login = std::nullopt;
  EXPECT_EQ(auth(R"({"name":5,"uuid":"u","accessToken":"t"})")->name, "typed-login");
  req.session.login = "";
  EXPECT_EQ(auth(R"({"uuid":"u","accessToken":"t"})")->name, "");

  // uuid is checked before accessToken, so an empty answer reports uuid. A data key that is null
  // or text is not skipped in favour of the top level, a blank token counts as missing, and only
  // the camel-case accessToken key is read.
  struct Failure {
    const char* answer;
    const char* message;
  };
  for (const Failure& f : {
           Failure{R"({"data":null,"uuid":"u","accessToken":"t"})", "gml payload is missing uuid"},
           Failure{R"({"data":"text","uuid":"u","accessToken":"t"})",
                   "gml payload is missing uuid"},
           Failure{R"({})", "gml payload is missing uuid"},
           Failure{R"({"uuid":7,"accessToken":"t"})", "gml payload is missing uuid"},
           Failure{R"({"uuid":"u","accessToken":"  "})", "gml payload is missing accessToken"},
           Failure{R"({"uuid":"u","access_token":"t"})", "gml payload is missing accessToken"},
           Failure{R"([1,2])", "gml payload is missing uuid"},
       }) {
    auto r = auth(f.answer);
    ASSERT_FALSE(r.ok()) << f.answer;
    EXPECT_EQ(r.error().messages(), std::vector<std::string>{f.message}) << f.answer;
  }
}

// The rows place the line after 1.16.5, so 1.16.6 and its prerelease count as modern while 1.16,
// 1.12.2-forge and the other listed older versions do not. Blanks around the numbers are
// tolerated. Text that does not start with a number, such as an empty string or b1.7.3, counts as
// modern.
TEST(Java, IsModernMinecraft) {
  struct Case {
    const char* version;
    bool modern;
  };
  for (const Case& c :
       {Case{"1.16.5", false}, Case{"1.16.6", true}, Case{"1.16", false}, Case{"1.17", true},
        Case{"1.20.1", true}, Case{"1.8.9", false}, Case{"1.12.2-forge", false},
        Case{"0.30", false}, Case{"2.0", true}, Case{"1", true}, Case{"", true},
        Case{"b1.7.3", true}, Case{" 1 . 16 . 5 ", false}, Case{"1.16.99999999999", false},
        Case{"1.99999999999", true}, Case{"1.16.6-pre1", true}, Case{"1.16.a5", false},
        Case{"1.7.10.4", false}}) {
    EXPECT_EQ(is_modern_minecraft(c.version), c.modern) << '"' << c.version << '"';
  }
}

// The major number comes from the first quoted text that starts with a digit, so 21.0.5 gives 21
// and the 1.8.0_392 form gives 1, not 8, and empty quotes and .5 are skipped. With no such quote a
// bare number is used, as in 17 and 12. Non-breaking and wide spaces between the words do not hide
// the quoted version.
TEST(Java, VersionOutput) {
  struct Case {
    const char* text;
    std::optional<std::string> version;
  };
  for (const Case& c : {
           Case{"openjdk version \"21.0.5\" 2024-10-15\nOpenJDK Runtime Environment", "21"},
           Case{"java version \"1.8.0_392\"\nJava(TM) SE Runtime", "1"},
           Case{"java 17 2021-09-14 LTS\nJava(TM) SE Runtime Environment", "17"},
           Case{"version \"\" and \".5\" then \"11\"", "11"},
           Case{"version \"\" 12", "12"},
           Case{"\" \"\"", std::nullopt},
           Case{"no version here", std::nullopt},
           Case{"", std::nullopt},
           Case{"openjdk\u00a0version\u2003\"17.0.2\"", "17"},
       }) {
    EXPECT_EQ(parse_java_version_output(c.text), c.version) << c.text;
  }
}

// The configured path is trimmed of blanks and newlines, and a setting that is only blanks falls
// back to plain java.
TEST(Java, ConfiguredBinary) {
  EXPECT_EQ(resolve_java_binary("  /opt/jdk/bin/java \n"), "/opt/jdk/bin/java");
  EXPECT_EQ(resolve_java_binary(" \t "), "java");
  EXPECT_EQ(resolve_java_binary("java"), "java");
}

}  // namespace
