/*
 * Reads members and integers out of dynamic nlohmann values without throwing. `member` gives a
 * pointer into the object or nullptr, and the typed helpers build on it, so a missing key or a
 * value of the wrong kind gives none.
 */
#include "support/json/access.hpp"

#include <limits>

namespace support::json {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // An unsigned value above 9223372036854775807 has no int64 form, so it gives none rather than
    // wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> i64_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json* v = member(object, key);
  return v == nullptr ? std::nullopt : as_i64(*v);
}

}  // namespace support::json
