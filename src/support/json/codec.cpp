/*
 * Parses JSON text into a dynamic value with the same text reader that typed records use, and
 * writes dynamic values either compactly or with a two-space indent.
 */
#include "support/json/codec.hpp"

namespace support::json {

Result<Json> parse(std::string_view text) {
  TextSource src(text);
  try {
    Json v = src.dynamic();
    src.finish();
    return v;
  } catch (const ReadFailure& f) {
    return Error(f.message + src.position());
  }
}

namespace {
// With replace, dump puts U+FFFD in place of invalid UTF-8 instead of throwing.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
}

std::string dump_compact(const OrderedJson& v) { return v.dump(-1, ' ', false, kReplace); }
std::string dump_compact(const Json& v) { return v.dump(-1, ' ', false, kReplace); }
std::string dump_pretty(const OrderedJson& v) { return v.dump(2, ' ', false, kReplace); }
std::string dump_pretty(const Json& v) { return v.dump(2, ' ', false, kReplace); }

}  // namespace support::json
