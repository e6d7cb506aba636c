/*
 * Trims, lower-cases, checks, repairs and splits UTF-8 text with ICU, and compares ASCII text
 * without regard to case. The UTF-8 walkers step one code point at a time with U8_NEXT or U8_PREV,
 * which yield a negative code point for an ill-formed sequence. trim and split_whitespace treat
 * such a code point as a non-space character, and is_valid_utf8 treats it as failure. trim_lower
 * runs trim before to_lower.
 */
#include "support/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace support::text {

std::string trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    // A negative c stops the scan, so invalid bytes at an edge stay: "\xFF " trims to "\xFF".
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(s.substr(begin, end - begin));
}

std::string to_lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string trim_lower(std::string_view s) {
  return to_lower(trim(s));
}

bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  // Valid input is copied unchanged, and the rewrite below runs only when some sequence is
  // ill-formed.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      // U8_NEXT has already moved i past the ill-formed bytes, so each sequence it steps over
      // becomes one replacement character.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> pieces;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  // start is -1 between pieces and the byte offset of the current piece otherwise. Invalid bytes
  // count as non-space, so they join a piece; "  a b" gives ["a", "b"].
  int32_t start = -1;
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      pieces.emplace_back(s.substr(start, at - start));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  // A piece running to the end of the text has no closing white space to emit it.
  if (start >= 0) pieces.emplace_back(s.substr(start));
  return pieces;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    // Only A-Z are folded, so bytes above 0x7F must match exactly.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // A prefix as long as the whole text that matches means the two texts are equal.
  return a.size() == b.size() && starts_with_ascii_ci(a, b);
}

}  // namespace support::text
