#pragma once
// Unicode text helpers. "Trimmed" and "lower-cased" mean these functions everywhere.

#include <string>
#include <string_view>
#include <vector>

namespace support::text {

// Removes characters with the Unicode White_Space property from both ends.
// Invalid UTF-8 is left as it is (only whole white-space characters are removed).
std::string trim(std::string_view s);

// Full Unicode lower-case mapping, root locale ("İ" becomes "i̇", "ẞ" becomes "ß").
std::string to_lower(std::string_view s);

// trim, then to_lower.
std::string trim_lower(std::string_view s);

bool is_valid_utf8(std::string_view s);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view s);

// The pieces between runs of Unicode white space, without empty ones.
std::vector<std::string> split_whitespace(std::string_view s);

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
bool equals_ascii_ci(std::string_view a, std::string_view b);

}  // namespace support::text
