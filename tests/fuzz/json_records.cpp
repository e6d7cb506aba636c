// The typed JSON records and the dynamic parser: every record the launcher reads from a
// server, the page or its own files, from text and from a parsed value. What one record
// writes must read back and write the same text again.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "models/account.hpp"
#include "models/content.hpp"
#include "services/launcher/install/policy.hpp"
#include "services/launcher/install/profile_state.hpp"
#include "services/launcher/runtime/identity.hpp"
#include "support/json/access.hpp"
#include "support/json/codec.hpp"

namespace {

namespace json = support::json;

// Writes the record compactly, reads that text back and writes it again; the two compact texts
// must be identical, so a field lost, renamed or reformatted on the way shows up as changed text.
// The pretty text and the dynamic value only have to read back, not reproduce the same text.
template <class T>
void written_text_reads_back(const T& value, const char* name) {
  const std::string once = json::write_compact(value);
  const auto back = json::read_text<T>(once);
  fuzz::check(back.ok(), std::string(name) + " does not read its own text: " + once);
  fuzz::check(json::write_compact(*back) == once, std::string(name) + " text changes: " + once);
  const auto pretty = json::read_text<T>(json::write_pretty(value));
  fuzz::check(pretty.ok(), std::string(name) + " does not read its own pretty text");
  const auto dynamic = json::read_value<T>(json::write_value(value));
  fuzz::check(dynamic.ok(), std::string(name) + " does not read its own dynamic value");
}

// Each record type is tried by two routes: from the raw text, and from the value the text already
// parsed to. Any read that succeeds must then pass written_text_reads_back.
template <class T>
void read_record(std::string_view text, const json::Json* parsed, const char* name) {
  if (auto from_text = json::read_text<T>(text); from_text.ok()) {
    written_text_reads_back(*from_text, name);
  } else {
    (void)from_text.error().message();
  }
  // Null when the input is not JSON at all; only the text route runs then.
  if (parsed != nullptr) {
    if (auto from_value = json::read_value<T>(*parsed); from_value.ok()) {
      written_text_reads_back(*from_value, name);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = json::parse(text);
  // A pointer rather than an optional, so that read_record can take "nothing parsed" as null. It
  // points into parsed, which lives until the end of this call.
  const json::Json* value = parsed.ok() ? &*parsed : nullptr;
  if (value != nullptr) {
    // What the parser accepts it writes, and the writing parses again.
    const auto again = json::parse(json::dump_compact(*value));
    fuzz::check(again.ok(), "a parsed document does not parse after writing");
    (void)json::dump_pretty(*value);
  }

  using namespace models;
  // The same bytes go to every record type. A failed text read only has its error message built,
  // which still exercises the error path.
  read_record<LauncherSettings>(text, value, "LauncherSettings");
  read_record<AuthSession>(text, value, "AuthSession");
  read_record<UserProfile>(text, value, "UserProfile");
  read_record<GmlCredentials>(text, value, "GmlCredentials");
  read_record<AuthResult>(text, value, "AuthResult");
  // Lists are read as vectors of the record, so an array document reaches the element readers.
  read_record<std::vector<ServerProfile>>(text, value, "ServerProfile list");
  read_record<std::vector<NewsItem>>(text, value, "NewsItem list");
  read_record<OptionalModResponse>(text, value, "OptionalModResponse");
  read_record<std::vector<OptionalMod>>(text, value, "OptionalMod list");
  read_record<LaunchRequest>(text, value, "LaunchRequest");
  read_record<DiscordActivityPayload>(text, value, "DiscordActivityPayload");
  read_record<services::launcher::install::ProfileSyncState>(text, value, "ProfileSyncState");
  read_record<std::vector<std::string>>(text, value, "string list");

  // The hand-read helpers take a parsed value only. Their results are discarded; only crashes or
  // sanitizer reports count here.
  if (value != nullptr) {
    // The hand-read answers: the sign-in answer's identity and a directory policy.
    const LaunchRequest request{};
    (void)services::launcher::runtime::extract_game_auth(*value, request);
    namespace install = services::launcher::install;
    // Whatever policy comes out is compiled, whether or not it makes sense.
    const auto policy = install::parse_directory_policy(*value, true, {"mods/**"});
    (void)install::compile_manifest_policy(policy);
    (void)install::value_string_list(json::member(*value, "whitelist"));
    (void)install::value_i64_list(json::member(*value, "roles"));
    (void)json::i64_member(*value, "size");
  }
  // libFuzzer expects 0. A broken property aborts inside fuzz::check instead of returning.
  return 0;
}
