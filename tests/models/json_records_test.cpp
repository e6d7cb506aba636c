// The JSON forms of the shared records: object and array forms, defaults, error texts
// with and without positions, and the three writers.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "models/account.hpp"
#include "models/content.hpp"

using namespace models;
namespace json = support::json;

namespace {

// Reads `text` either as a file (positions, duplicates seen) or as a dynamic value
// parsed first (sorted keys, the last of a repeated key). Gives the error text or "ok".
template <class T>
std::string outcome_text(std::string_view text) {
  // Mapping happens while the text is read. A wrong type is reported where its value ends, before
  // any later broken syntax is reached: column 12, just after "x", in the row that goes on to
  // oops. A repeated key fails at the colon after its second copy, column 27 in the nickname row.
  auto r = json::read_text<T>(text);
  // Columns count from 1 and mark where reading stopped. "{} {}" stops at the second brace, column
  // 4; a cut-off object stops on its last character, column 16 for {"language":"en"; an empty text
  // gives column 0. Trailing whitespace such as "\r\n\t \n" is accepted.
  return r.ok() ? "ok" : r.error().message();
}
template <class T>
std::string outcome_value(std::string_view text) {
  // A parse failure is marked "parse: " so table rows can tell it from a mapping error. The
  // nickname row that fails as a file passes through this path.
  auto v = json::parse(text);
  // Text that is not UTF-8 is refused here, even inside a member the record would skip. The
  // reported column is the one right after the readable text before it: 13 and 8 in the two rows.
  if (!v.ok()) return "parse: " + v.error().message();
  // A parsed value carries no positions, so these messages end at the expectation. Numbers keep
  // the kind they were written in: 4096.0 and 4e3 are floats even though whole, so a u32 member
  // refuses them as a type, while -1 and 4294967296 are integers out of range and fail as a value.
  auto r = json::read_value<T>(*v);
  // The i64 rows show where integers stop. 9223372036854775807 and -9223372036854775808 pass.
  // 9223372036854775808 still reads as an integer and fails as a value. -9223372036854775809
  // becomes the float -9223372036854775808.0 and fails as a type.
  return r.ok() ? "ok" : r.error().message();
}

// One table row: name becomes the test's suffix through CaseName, read is one of the two readers
// above instantiated for a record type, and input is passed to it unchanged.
struct Case {
  const char* name;
  std::function<std::string(std::string_view)> read;
  const char* input;
  // Compared with the read's whole text, so any change of wording, quoting or position in a reader
  // message fails the row. Found strings are shown with their JSON escapes, as in the "a\"b\\c"
  // row.
  const char* expected;  // "ok" or the whole error text
};

}  // namespace

// gtest accepts only parameter names made of letters, digits and underscores, unique within a
// suite, so each row name keeps to that.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Records also read from arrays in member order. LauncherSettings has nine members: as a file, the
// reader wants "]" after the ninth and reports trailing characters at column 46, the comma before
// the tenth; as a value it counts ten and gives a length error. AuthSession needs all four
// elements. ServerProfile accepts 13 to 15, though its message names 15.
class RecordReadTable : public ::testing::TestWithParam<Case> {};

TEST_P(RecordReadTable, GivesExpectedOutcome) {
  const Case& c = GetParam();
  // The input is streamed after a failure so the report shows the exact text that was read.
  EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Account, RecordReadTable, ::testing::Values(
  Case{"settings_u32_float", outcome_text<LauncherSettings>, R"({"ramMb":4096.0})",
       "invalid type: floating point `4096.0`, expected u32 at line 1 column 15"},
  Case{"settings_u32_exp", outcome_value<LauncherSettings>, R"({"ramMb":4e3})",
       "invalid type: floating point `4000.0`, expected u32"},
  Case{"settings_u32_negative", outcome_value<LauncherSettings>, R"({"ramMb":-1})",
       "invalid value: integer `-1`, expected u32"},
  Case{"settings_u32_too_big", outcome_value<LauncherSettings>, R"({"ramMb":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  Case{"settings_u32_string", outcome_value<LauncherSettings>, R"({"ramMb":"4096"})",
       "invalid type: string \"4096\", expected u32"},
  Case{"settings_u32_limits", outcome_value<LauncherSettings>, R"({"ramMb":4294967295})", "ok"},
  Case{"settings_null_bool", outcome_value<LauncherSettings>, R"({"autoRam":null})",
       "invalid type: null, expected a boolean"},
  Case{"settings_null_text", outcome_text<LauncherSettings>, "{\n  \"language\": null\n}",
       "invalid type: null, expected a string at line 2 column 18"},
  Case{"settings_unknown_null", outcome_value<LauncherSettings>, R"({"other":null,"x":[1,{}]})", "ok"},
  Case{"settings_ten_elements_file", outcome_text<LauncherSettings>,
       R"(["ru","/g","java",1,true,"t",true,false,false,1])",
       "trailing characters at line 1 column 46"},
  Case{"settings_ten_elements_value", outcome_value<LauncherSettings>,
       R"(["ru","/g","java",1,true,"t",true,false,false,1])",
       "invalid length 10, expected fewer elements in array"},
  Case{"settings_not_object", outcome_value<LauncherSettings>, "true",
       "invalid type: boolean `true`, expected struct LauncherSettings"},
  Case{"session_missing_expiry", outcome_text<AuthSession>, "{\"accessToken\":\"a\"}",
       "missing field `expiresAtUnix` at line 1 column 19"},
  Case{"session_missing_both", outcome_value<AuthSession>, "{}", "missing field `accessToken`"},
  Case{"session_array_three", outcome_value<AuthSession>, R"(["a",null,5])",
       "invalid length 3, expected struct AuthSession with 4 elements"},
  Case{"session_array_nulls", outcome_value<AuthSession>, R"(["a",null,5,null])", "ok"},
  Case{"session_i64_max", outcome_value<AuthSession>,
       R"({"accessToken":"","expiresAtUnix":9223372036854775807})", "ok"},
  Case{"session_i64_min", outcome_value<AuthSession>,
       R"({"accessToken":"","expiresAtUnix":-9223372036854775808})", "ok"},
  Case{"session_i64_over", outcome_value<AuthSession>,
       R"({"accessToken":"","expiresAtUnix":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  Case{"session_beyond_64_bits", outcome_value<AuthSession>,
       R"({"accessToken":"","expiresAtUnix":-9223372036854775809})",
       "invalid type: floating point `-9223372036854775808.0`, expected i64"},
  Case{"profile_id_float", outcome_value<UserProfile>, R"({"id":12.0})",
       "invalid type: floating point `12.0`, expected i64"},
  Case{"profile_id_string", outcome_value<UserProfile>, R"({"id":"12"})",
       "invalid type: string \"12\", expected i64"},
  Case{"profile_roles_object", outcome_value<UserProfile>, R"({"donateRoles":{}})",
       "invalid type: map, expected a sequence"},
  Case{"profile_duplicate_in_file", outcome_text<UserProfile>, R"({"nickname":"a","nickname":"b"})",
       "duplicate field `nickname` at line 1 column 27"},
  Case{"profile_duplicate_in_value", outcome_value<UserProfile>, R"({"nickname":"a","nickname":"b"})", "ok"},
  Case{"profile_snake_key_ignored", outcome_value<UserProfile>, R"({"role_id":"x"})", "ok"},
  Case{"payload_array_four", outcome_value<AuthPayload>, R"(["l","p",true,null])", "ok"},
  Case{"payload_array_five", outcome_value<AuthPayload>, R"(["l","p",true,null,1])",
       "invalid length 5, expected fewer elements in array"},
  Case{"payload_missing_remember", outcome_value<AuthPayload>, R"({"login":"l","password":"p"})",
       "missing field `remember`"},
  Case{"register_empty_texts", outcome_value<RegisterPayload>,
       R"({"login":"","email":"","password":"a","confirmPassword":"b"})", "ok"},
  Case{"gml_escaped_key", outcome_text<GmlCredentials>, R"({"log\u0069n":"a","password":"b"})", "ok"},
  Case{"string_escapes_in_message", outcome_value<GmlCredentials>, R"({"login":1,"password":"q\"\\"})",
       "invalid type: integer `1`, expected a string"},
  Case{"found_text_escaped", outcome_value<AuthSession>, R"({"accessToken":"","expiresAtUnix":"a\"b\\c"})",
       "invalid type: string \"a\\\"b\\\\c\", expected i64"}
), CaseName);

// These rows pin down how strictly content members are typed. onlinePort must be a string even for
// 25565, and requiredRoleId must be a number. Keys are case-sensitive, so "Name" leaves name
// missing. A camelCase and a snake_case spelling of one member count as a duplicate even in value
// form. Null passes for optional members such as images, but not where a sequence is required
// (files) or as a list element. A bad list element is reported without its index.
INSTANTIATE_TEST_SUITE_P(Content, RecordReadTable, ::testing::Values(
  Case{"server_both_forms", outcome_value<ServerProfile>, R"({"name":"A","serverName":null,"server_name":"B"})",
       "duplicate field `serverName`"},
  Case{"server_port_number", outcome_value<ServerProfile>, R"({"name":"A","onlinePort":25565})",
       "invalid type: integer `25565`, expected a string"},
  Case{"server_capital_name", outcome_value<ServerProfile>, R"({"Name":"A"})", "missing field `name`"},
  Case{"server_players_negative", outcome_value<ServerProfile>, R"({"name":"A","playersOnline":-1})",
       "invalid value: integer `-1`, expected u32"},
  Case{"server_players_float", outcome_value<ServerProfile>, R"({"name":"A","playersOnline":5.0})",
       "invalid type: floating point `5.0`, expected u32"},
  Case{"server_players_limits", outcome_value<ServerProfile>, R"({"name":"A","playersOnline":0,"playersMax":4294967295})", "ok"},
  Case{"server_role_string", outcome_value<ServerProfile>, R"({"name":"A","requiredRoleId":"5"})",
       "invalid type: string \"5\", expected i64"},
  Case{"server_role_negative", outcome_value<ServerProfile>, R"({"name":"A","requiredRoleId":-5})", "ok"},
  Case{"server_array_13", outcome_value<ServerProfile>,
       R"(["A",null,null,null,null,null,null,null,null,null,null,null,null])", "ok"},
  Case{"server_array_12", outcome_value<ServerProfile>,
       R"(["A",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected struct ServerProfile with 15 elements"},
  Case{"server_array_16", outcome_value<ServerProfile>,
       R"(["A",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 16, expected fewer elements in array"},
  Case{"server_list_one_bad", outcome_value<std::vector<ServerProfile>>,
       R"([{"name":"A"},{"name":"B","onlinePort":1}])",
       "invalid type: integer `1`, expected a string"},
  Case{"server_list_null_element", outcome_value<std::vector<ServerProfile>>, R"([null])",
       "invalid type: null, expected struct ServerProfile"},
  Case{"server_list_not_array", outcome_value<std::vector<ServerProfile>>, R"({"name":"A"})",
       "invalid type: map, expected a sequence"},
  Case{"news_id_string", outcome_value<std::vector<NewsItem>>, R"([{"id":"7","title":"t"}])",
       "invalid type: string \"7\", expected i64"},
  Case{"news_images_null", outcome_value<NewsItem>, R"({"id":7,"title":"t","images":null})", "ok"},
  Case{"news_images_null_element", outcome_value<NewsItem>, R"({"id":7,"title":"t","images":[null]})",
       "invalid type: null, expected a string"},
  Case{"news_missing_order", outcome_value<NewsItem>, R"({})", "missing field `id`"},
  Case{"mod_missing_files", outcome_value<OptionalMod>, R"({"id":"a","title":"t"})", "missing field `files`"},
  Case{"mod_files_null", outcome_value<OptionalMod>, R"({"id":"a","title":"t","files":null})",
       "invalid type: null, expected a sequence"},
  Case{"mod_files_empty", outcome_value<OptionalMod>, R"({"id":"a","title":"t","files":[]})", "ok"},
  Case{"mod_snake_key_ignored", outcome_value<OptionalMod>, R"({"id":"a","title":"t","files":[],"install_once":"x"})", "ok"},
  Case{"mod_file_only_url", outcome_value<OptionalModFile>, R"({"url":"u"})", "ok"},
  Case{"mod_file_no_url", outcome_value<OptionalModFile>, R"({"path":"p"})", "missing field `url`"},
  Case{"mod_file_size_negative", outcome_value<OptionalModFile>, R"({"url":"u","size":-1})",
       "invalid value: integer `-1`, expected u64"},
  Case{"mod_file_size_float", outcome_value<OptionalModFile>, R"({"url":"u","size":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
  Case{"mod_file_size_max", outcome_value<OptionalModFile>, R"({"url":"u","size":18446744073709551615})", "ok"},
  Case{"mod_file_array_4", outcome_value<OptionalModFile>, R"([null,"u",null,null])", "ok"},
  Case{"mod_file_array_3", outcome_value<OptionalModFile>, R"([null,"u",null])",
       "invalid length 3, expected struct OptionalModFile with 8 elements"},
  Case{"launch_session_null", outcome_value<LaunchRequest>,
       R"({"profile":{"name":"A"},"session":null,"login":"","password":"","settings":{}})",
       "invalid type: null, expected struct AuthSession"},
  Case{"launch_empty_texts", outcome_value<LaunchRequest>,
       R"({"profile":{"name":"A"},"session":{"accessToken":"t","expiresAtUnix":1},"login":"","password":"","settings":{}})",
       "ok"},
  Case{"launch_missing_order", outcome_value<LaunchRequest>, R"({"login":""})", "missing field `profile`"},
  Case{"discord_empty", outcome_value<DiscordActivityPayload>, R"({})", "ok"},
  Case{"discord_start_float", outcome_value<DiscordActivityPayload>, R"({"startTimestamp":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
  Case{"discord_array_6", outcome_value<DiscordActivityPayload>, R"([null,null,null,null,null,null])",
       "invalid length 6, expected struct DiscordActivityPayload with 7 elements"}
), CaseName);

// Malformed text fails with the reader's syntax message and the position.
INSTANTIATE_TEST_SUITE_P(Syntax, RecordReadTable, ::testing::Values(
  Case{"empty_file", outcome_text<LauncherSettings>, "", "EOF while parsing a value at line 1 column 0"},
  Case{"second_value", outcome_text<LauncherSettings>, "{} {}", "trailing characters at line 1 column 4"},
  Case{"blanks_after", outcome_text<LauncherSettings>, "{}\r\n\t \n", "ok"},
  Case{"trailing_comma", outcome_text<LauncherSettings>, R"({"language":"en",})",
       "trailing comma at line 1 column 18"},
  Case{"cut_short", outcome_text<LauncherSettings>, "{\"language\":\"en\"", "EOF while parsing an object at line 1 column 16"},
  Case{"leading_zero", outcome_text<LauncherSettings>, R"({"ramMb":01})", "invalid number at line 1 column 11"},
  Case{"type_error_before_syntax_error", outcome_text<LauncherSettings>, R"({"ramMb":"x", oops})",
       "invalid type: string \"x\", expected u32 at line 1 column 12"},
  Case{"syntax_error_in_skipped_value", outcome_text<LauncherSettings>, R"({"other":[1,,2]})",
       "expected value at line 1 column 13"},
  Case{"lone_surrogate", outcome_text<GmlCredentials>, R"({"login":"\ud800x","password":""})",
       "unexpected end of hex escape at line 1 column 17"},
  // Network bodies reach the reader unchecked; a text that is not UTF-8 is refused.
  Case{"invalid_utf8_text", outcome_value<GmlCredentials>, "{\"login\":\"ab\xC3(\",\"password\":\"\"}",
       "parse: invalid unicode code point at line 1 column 13"},
  Case{"invalid_utf8_skipped", outcome_value<GmlCredentials>,
       "{\"x\":[\"\xED\xA0\x80\"],\"login\":\"\",\"password\":\"\"}",
       "parse: invalid unicode code point at line 1 column 8"}
), CaseName);
// clang-format on

TEST(LauncherSettingsJson, MissingKeysTakeReadingDefaultsNotStructDefaults) {
  // A missing key takes the reader's default. For autoRam and hideLauncherOnGameStart that default
  // is false, although defaults() sets both true. The other members match defaults(), for example
  // language "ru" and ramMb 4096. An empty array reads the same as an empty object.
  const auto empty_object = json::read_text<LauncherSettings>("{}");
  const auto empty_array = json::read_text<LauncherSettings>("[]");
  ASSERT_TRUE(empty_object.ok());
  ASSERT_TRUE(empty_array.ok());
  LauncherSettings expected = LauncherSettings::defaults();
  expected.auto_ram = false;
  expected.hide_launcher_on_game_start = false;
  EXPECT_EQ(*empty_object, expected);
  EXPECT_EQ(*empty_array, expected);
  EXPECT_EQ(expected.language, "ru");
  EXPECT_EQ(expected.java_path, "java");
  EXPECT_EQ(expected.ram_mb, 4096u);
  EXPECT_EQ(expected.theme, "tarnvel-dark");

  const auto defaults = LauncherSettings::defaults();
  EXPECT_TRUE(defaults.auto_ram);
  EXPECT_TRUE(defaults.hide_launcher_on_game_start);
  EXPECT_FALSE(defaults.close_to_tray);
}

TEST(LauncherSettingsJson, ShortArraySetsLeadingMembers) {
  // Three elements fill language, gameDirectory and javaPath in order. The rest take reading
  // defaults, so autoRam is false here too.
  const auto r = json::read_text<LauncherSettings>(R"(["en", "/games", "/usr/bin/java"])");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->language, "en");
  EXPECT_EQ(r->game_directory, "/games");
  EXPECT_EQ(r->java_path, "/usr/bin/java");
  EXPECT_EQ(r->ram_mb, 4096u);
  EXPECT_FALSE(r->auto_ram);
}

TEST(LauncherSettingsJson, PrettyOutputIsExact) {
  LauncherSettings s = LauncherSettings::defaults();
  s.game_directory = "/home/p/.tarnvel";
  s.ram_mb = 0;
  // Pretty output uses two-space indents, ": " after each key, members in declaration order and no
  // final newline; ramMb 0 is written unchanged.
  EXPECT_EQ(json::write_pretty(s),
            "{\n"
            "  \"language\": \"ru\",\n"
            "  \"gameDirectory\": \"/home/p/.tarnvel\",\n"
            "  \"javaPath\": \"java\",\n"
            "  \"ramMb\": 0,\n"
            "  \"autoRam\": true,\n"
            "  \"theme\": \"tarnvel-dark\",\n"
            "  \"hideLauncherOnGameStart\": true,\n"
            "  \"closeToTray\": false,\n"
            "  \"debugConsoleEnabled\": false\n"
            "}");
  // Written then read back gives the same record.
  EXPECT_EQ(*json::read_text<LauncherSettings>(json::write_pretty(s)), s);
}

TEST(UserProfileJson, NestedPrettyLayoutAndFreeJsonKeptAsRead) {
  // Free JSON such as donateRoles keeps its keys sorted in both writers ("a" before "z", "b"
  // before "y"), while record members keep declaration order and the unknown key "extra" is
  // dropped.
  const auto v = json::parse(
      R"({"money":250,"donateRoles":[{"z":1,"a":{"y":2.5,"b":[]}},{}],"roleId":3,"extra":1})");
  ASSERT_TRUE(v.ok());
  const auto p = json::read_value<UserProfile>(*v);
  ASSERT_TRUE(p.ok()) << p.error().message();
  // money is a double, so the integer 250 is accepted and written back as 250.0.
  EXPECT_EQ(p->money, 250.0);
  EXPECT_EQ(json::write_compact(*p),
            R"({"id":null,"uuid":null,"nickname":null,"email":null,"roleId":3,"roleName":null,)"
            R"("roleColor":null,"money":250.0,"donateRoles":[{"a":{"b":[],"y":2.5},"z":1},{}]})");
  EXPECT_EQ(json::write_pretty(*p),
            "{\n"
            "  \"id\": null,\n"
            "  \"uuid\": null,\n"
            "  \"nickname\": null,\n"
            "  \"email\": null,\n"
            "  \"roleId\": 3,\n"
            "  \"roleName\": null,\n"
            "  \"roleColor\": null,\n"
            "  \"money\": 250.0,\n"
            "  \"donateRoles\": [\n"
            "    {\n"
            "      \"a\": {\n"
            "        \"b\": [],\n"
            "        \"y\": 2.5\n"
            "      },\n"
            "      \"z\": 1\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
}

TEST(UserProfileJson, NonFiniteMoneyIsWrittenAsNull) {
  UserProfile p;
  // JSON has no infinity, so a non-finite money is written as null.
  p.money = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::write_compact(p).find("\"money\":null"), std::string::npos);
}

TEST(AuthSessionJson, DynamicValueListsKeysSorted) {
  AuthSession s{"tok", std::nullopt, 42, "player"};
  // write_value builds a dynamic value whose keys dump sorted, while write_compact writes the
  // record in declaration order. The same session therefore gives two key orders.
  EXPECT_EQ(json::dump_compact(json::write_value(s)),
            R"({"accessToken":"tok","expiresAtUnix":42,"login":"player","refreshToken":null})");
  EXPECT_EQ(json::write_compact(s),
            R"({"accessToken":"tok","refreshToken":null,"expiresAtUnix":42,"login":"player"})");
}

TEST(ServerProfileJson, SnakeCaseReadCamelCaseWritten) {
  // Snake_case keys are accepted on read and camelCase is written back. onlinePort stays the
  // string "25565", and unset optional members are written as null rather than left out.
  const auto v = json::parse(R"({"name":"A","server_name":"Srv","online_port":"25565","image_url":"i"})");
  const auto p = json::read_value<ServerProfile>(*v);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->server_name, "Srv");
  EXPECT_EQ(p->online_port, "25565");
  EXPECT_EQ(json::write_compact(*p),
            R"({"name":"A","serverName":"Srv","description":null,"loader":null,)"
            R"("minecraftVersion":null,"version":null,"imageUrl":"i","requiredRoleId":null,)"
            R"("manifestUrl":null,"buildUrl":null,"onlineHost":null,"onlinePort":"25565",)"
            R"("online":null,"playersOnline":null,"playersMax":null})");
}

TEST(ContentJson, WrittenOnlyRecords) {
  // Non-ASCII text is written as is, with only the quotes escaped.
  DownloadProgress p{"install", 3, "Скачиваем \"файлы\"", std::nullopt, std::nullopt};
  EXPECT_EQ(json::write_compact(p),
            R"({"stage":"install","percent":3,"detail":"Скачиваем \"файлы\"",)"
            R"("speed":null,"seq":null})");
  EXPECT_EQ(json::write_compact(OptionalModResponse{}), R"({"mods":[],"selected":[]})");

  OptionalMod mod;
  mod.id = "m";
  mod.title = "t";
  // The largest u64 size must come out as its exact 20 digits.
  mod.files.push_back(OptionalModFile{std::nullopt, "u", std::nullopt, 18446744073709551615ull,
                                      std::nullopt, true, std::nullopt, std::nullopt});
  EXPECT_EQ(json::write_compact(mod),
            R"({"id":"m","title":"t","description":null,"category":null,"imageUrl":null,)"
            R"("profiles":null,"files":[{"path":null,"url":"u","sha256":null,)"
            R"("size":18446744073709551615,"mode":null,"seed":true,"installOnce":null,)"
            R"("preserve":null}],"mode":null,"seed":null,"installOnce":null,"preserve":null})");
}

TEST(JsonWriters, ControlCharactersEscapedAndInvalidUtf8Replaced) {
  GmlCredentials c{"a\nb\x01", "\xff"};
  EXPECT_EQ(json::write_compact(c), "{\"login\":\"a\\nb\\u0001\",\"password\":\"\xEF\xBF\xBD\"}");
}

namespace {
std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   int levels) {
  // Builds levels copies of open, then inner, then levels copies of close; for example ("[", "",
  // "]", 2) gives "[[]]".
  std::string text;
  for (int i = 0; i < levels; ++i) text += open;
  text += inner;
  for (int i = 0; i < levels; ++i) text += close;
  return text;
}
}  // namespace

TEST(JsonReader, NestingPastTheLimitIsRefusedWhereverTheReaderMeetsIt) {
  // Every reader of outside input goes through this one reader: a value, a record's free
  // JSON member and a member passed over all stop at the same depth, however deep the
  // text goes, so no walk over what was read can recurse without a bound.
  struct DepthCase {
    const char* name;
    std::function<std::string(std::string_view)> read;
    std::string input;
    std::string expected;
  };
  // Each reader returns its message or "ok", so all cases compare the same way.
  const auto parse = [](std::string_view t) {
    auto r = json::parse(t);
    return r.ok() ? std::string("ok") : r.error().message();
  };
  // Each [{"a": level adds two depths in six characters. So 64 levels reach the limit of 128 after
  // 384 characters, and the next "[" fails at column 385.
  const auto free_json = [](std::string_view t) { return outcome_text<json::Json>(t); };
  // The outer object counts as one depth, so only 127 arrays fit inside "extra". The 45-character
  // prefix puts the first "[" at column 46 and the failing 128th at column 173.
  const auto skipped = [](std::string_view t) {
    return outcome_text<AuthSession>(R"({"accessToken":"t","expiresAtUnix":0,"extra":)" +
                                     std::string(t) + "}");
  };
  for (const DepthCase& c : {
           // The limit is 128: 128 arrays pass, and the 129th "[" fails at column 129. 30000
           // levels fail at the same column, so reading stops at the limit instead of walking the
           // rest. Each {"x": is five characters, so the 129th object opens at column 641.
           DepthCase{"arrays at the limit", parse, nested("[", "", "]", 128), "ok"},
           DepthCase{"one array more", parse, nested("[", "", "]", 129),
                     "recursion limit exceeded at line 1 column 129"},
           DepthCase{"thirty thousand arrays", parse, nested("[", "1", "]", 30000),
                     "recursion limit exceeded at line 1 column 129"},
           DepthCase{"objects", parse, nested(R"({"x":)", "0", "}", 30000),
                     "recursion limit exceeded at line 1 column 641"},
           DepthCase{"free JSON", free_json, nested("[{\"a\":", "0", "}]", 100),
                     "recursion limit exceeded at line 1 column 385"},
           DepthCase{"a member passed over", skipped, nested("[", "", "]", 30000),
                     "recursion limit exceeded at line 1 column 173"},
       }) {
    EXPECT_EQ(c.read(c.input), c.expected) << c.name;
  }
}
