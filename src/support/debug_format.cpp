/*
 * Renders values in the debug forms that log lines and error texts use; option builds on quoted,
 * and exit_status reads a wait status through the standard macros.
 */
#include "support/debug_format.hpp"

#include <sys/wait.h>

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

namespace support::debug {

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char ch = s[i];
    const auto c = static_cast<unsigned char>(ch);
    // U+0080..U+009F (C2 80..C2 9F) are control characters too.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += fmt::format("\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          // Every other byte, including the rest of multi-byte UTF-8 and invalid bytes, is copied
          // unchanged.
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string option(const std::optional<std::string>& s) {
  if (!s) return "None";
  return "Some(" + quoted(*s) + ")";
}

std::string exit_status(int wait_status) {
  if (WIFEXITED(wait_status)) return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    // Null for a number the library has no abbreviation for; the text then carries the number
    // alone.
    const char* abbrev = sigabbrev_np(sig);
    std::string out = abbrev != nullptr ? fmt::format("signal: {} (SIG{})", sig, abbrev)
                                        : fmt::format("signal: {}", sig);
    if (WCOREDUMP(wait_status)) out += " (core dumped)";
    return out;
  }
  // Neither a normal exit nor a terminating signal, such as a stopped child: the raw status is
  // printed.
  return fmt::format("unix_wait_status({})", wait_status);
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[512];
  // Fixed format without a precision gives the shortest text that reads back the same value; even
  // the smallest subnormal fits the buffer.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace support::debug
