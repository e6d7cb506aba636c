#pragma once
// Reading members of dynamic JSON values (server answers, manifests) by hand, where no
// typed record applies.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace support::json {

// The member `key` of an object; nullptr when the value is no object or has no such key.
const nlohmann::json* member(const nlohmann::json& object, const char* key);

// The text of a string member; none when missing or not a string.
std::optional<std::string> string_member(const nlohmann::json& object, const char* key);

// A JSON integer that fits a signed 64-bit value; none for fractions, larger numbers and
// every other kind.
std::optional<std::int64_t> as_i64(const nlohmann::json& value);
std::optional<std::int64_t> i64_member(const nlohmann::json& object, const char* key);

}  // namespace support::json
