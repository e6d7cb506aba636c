/*
 * Turns glob patterns into RE2 regular expressions and tests paths against a whole set of them at
 * once. Translator walks the pattern with one cursor `i_` that `sequence`, `group` and
 * `char_class` all advance, and it gathers plain text until a construct needs its own regex.
 * `GlobSet::build` translates every pattern, adds it to an RE2 set anchored at both ends and then
 * compiles the set. `matches` asks the set first and falls back to the kept regex strings one by
 * one only when the set cannot give an answer.
 */
#include "support/glob.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace support::glob {

namespace {

// Any byte, also in UTF-8 mode, so "?" and "*" see bytes.
constexpr std::string_view kAnyByte = "\\C";

// Decodes one UTF-8 character at `i`; an invalid byte stands for itself.
char32_t next_char(std::string_view s, std::size_t& i) {
  // Example: "é" is C3 A9, so len is 2 and c starts as 0x03, then becomes (0x03 << 6) | 0x29 =
  // 0xE9. A lone continuation byte (0x80–0xBF) keeps len 1.
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = 1;
  char32_t c = b0;
  if (b0 >= 0xF0 && b0 < 0xF8) {
    len = 4;
    c = b0 & 0x07;
  } else if (b0 >= 0xE0) {
    len = 3;
    c = b0 & 0x0F;
  } else if (b0 >= 0xC0) {
    len = 2;
    c = b0 & 0x1F;
  }
  // A sequence cut off by the end of the text gives its lead byte as a character of its own and
  // moves on by one byte.
  if (len == 1 || i + len > s.size()) {
    ++i;
    return b0;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is used up, so the byte that broke the sequence is read again as the next
    // character.
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

// Used only in error text: ASCII as itself, anything else as "U+" and at least four hex digits,
// e.g. 0xE9 gives "U+00E9".
std::string char_text(char32_t c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  return fmt::format("U+{:04X}", static_cast<std::uint32_t>(c));
}

class Translator {
 public:
  explicit Translator(std::string_view p) : p_(p) {}

  Result<std::string> run() {
    std::string out;
    if (auto st = sequence(false, out); !st.ok()) return std::move(st).error();
    return out;
  }

 private:
  // Length of the run of whole "**" segments starting at `j` with "/**" pieces.
  std::size_t skip_recursive_segments(std::size_t j) const {
    while (p_.compare(j, 3, "/**") == 0 && (j + 3 == p_.size() || p_[j + 3] == '/')) j += 3;
    return j;
  }

  // Pending plain text is quoted as one block so that regex metacharacters in it match themselves.
  // It must run before any construct writes its own regex, or the text would come out in the wrong
  // order.
  void flush(std::string& literal, std::string& out) {
    if (!literal.empty()) {
      out += RE2::QuoteMeta(literal);
      literal.clear();
    }
  }

  // Translates up to the end, or inside a group up to its "," or "}" (left unread).
  Status sequence(bool in_group, std::string& out) {
    std::string literal;
    const std::size_t n = p_.size();
    while (i_ < n) {
      const char c = p_[i_];
      if (in_group && (c == ',' || c == '}')) break;

      if (!in_group && i_ == 0 && p_.compare(0, 2, "**") == 0 && (n == 2 || p_[2] == '/')) {
        const std::size_t j = skip_recursive_segments(2);
        if (j == n) {
          out += kAnyByte;
          out += '*';
          i_ = n;
        } else {
          out += "(?:";
          out += kAnyByte;
          out += "*/)?";
          i_ = j + 1;
        }
        continue;
      }
      if (!in_group && c == '/' && p_.compare(i_ + 1, 2, "**") == 0 &&
          (i_ + 3 == n || p_[i_ + 3] == '/')) {
        flush(literal, out);
        const std::size_t j = skip_recursive_segments(i_);
        if (j == n) {
          out += "/";
          out += kAnyByte;
          out += '*';
          i_ = n;
        } else {
          out += "(?:/|/";
          out += kAnyByte;
          out += "*/)";
          i_ = j + 1;
        }
        continue;
      }

      switch (c) {
        // A run of stars gives a single \C*. That matches any bytes, "/" included, so "*.txt" also
        // matches "d/x.txt".
        case '*':
          flush(literal, out);
          while (i_ < n && p_[i_] == '*') ++i_;
          out += kAnyByte;
          out += '*';
          break;
        // One byte, not one character: "é" has two bytes, so "?" alone does not match it.
        case '?':
          flush(literal, out);
          ++i_;
          out += kAnyByte;
          break;
        case '[': {
          flush(literal, out);
          TRY_VOID(char_class(out));
          break;
        }
        case '{': {
          if (in_group) return Error("nested alternate groups are not allowed");
          flush(literal, out);
          TRY_VOID(group(out));
          break;
        }
        // The escaped character is taken whole into the literal, so "\*" matches a star.
        case '\\':
          if (i_ + 1 >= n) return Error("dangling '\\'");
          ++i_;
          {
            const std::size_t start = i_;
            next_char(p_, i_);
            literal.append(p_.substr(start, i_ - start));
          }
          break;
        default: {
          const std::size_t start = i_;
          next_char(p_, i_);
          literal.append(p_.substr(start, i_ - start));
          break;
        }
      }
    }
    flush(literal, out);
    return {};
  }

  // Each alternative stops at its "," or "}" without reading it, and the read at the end of the
  // loop consumes it. Empty alternatives are dropped, so "x{a,}" matches only "xa", and "{}" adds
  // nothing at all.
  Status group(std::string& out) {
    ++i_;  // "{"
    std::vector<std::string> alternatives;
    for (;;) {
      std::string alt;
      TRY_VOID(sequence(true, alt));
      if (i_ >= p_.size()) return Error("unclosed alternate group; missing '}'");
      if (!alt.empty()) alternatives.push_back(std::move(alt));
      if (p_[i_++] == '}') break;
    }
    if (alternatives.empty()) return {};
    out += "(?:";
    for (std::size_t k = 0; k < alternatives.size(); ++k) {
      if (k) out += '|';
      out += alternatives[k];
    }
    out += ')';
    return {};
  }

  // A "]" right after "[" or "[!" is a member and does not close the class. A backslash here does
  // not escape anything; it is a member itself. Every endpoint is written as \x{...}, so "[!a-c]"
  // becomes [^\x{61}-\x{63}].
  Status char_class(std::string& out) {
    const std::size_t n = p_.size();
    ++i_;  // "["
    bool negated = false;
    if (i_ < n && p_[i_] == '!') {
      negated = true;
      ++i_;
    }
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    bool closed = false;
    while (i_ < n) {
      if (p_[i_] == ']' && !first) {
        ++i_;
        closed = true;
        break;
      }
      first = false;
      const char32_t lo = next_char(p_, i_);
      // A "-" makes a range only when something other than "]" follows it. So "[a-]" holds "a" and
      // "-", and "[z-a]" fails with "invalid range; 'z' > 'a'".
      if (i_ + 1 < n && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        const char32_t hi = next_char(p_, i_);
        if (lo > hi) {
          return Error(fmt::format("invalid range; '{}' > '{}'", char_text(lo), char_text(hi)));
        }
        ranges.emplace_back(lo, hi);
      } else {
        ranges.emplace_back(lo, lo);
      }
    }
    if (!closed) return Error("unclosed character class; missing ']'");
    out += negated ? "[^" : "[";
    for (const auto& [lo, hi] : ranges) {
      out += fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(lo));
      if (hi != lo) out += fmt::format("-\\x{{{:X}}}", static_cast<std::uint32_t>(hi));
    }
    out += ']';
    return {};
  }

  std::string_view p_;
  std::size_t i_ = 0;
};

// The set and the fallback regexes share these options so that both read the patterns alike; the
// memory limit is 64 MiB.
RE2::Options set_options() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingUTF8);
  o.set_case_sensitive(true);
  o.set_log_errors(false);
  o.set_max_mem(std::int64_t{64} << 20);
  return o;
}

}  // namespace

Result<std::string> to_regex(std::string_view pattern) {
  return Translator(pattern).run();
}

// `regexes` keeps each pattern's regex text in the order it was added, for the fallback in
// `matches`.
struct GlobSet::Impl {
  RE2::Set set{set_options(), RE2::ANCHOR_BOTH};
  std::vector<std::string> regexes;
};

GlobSet::GlobSet(std::unique_ptr<Impl> impl, std::vector<std::string> patterns)
    : impl_(std::move(impl)), patterns_(std::move(patterns)) {}

GlobSet::~GlobSet() = default;

// The first pattern that fails stops the build, and its error names that pattern. `Compile` runs
// only after every `Add`.
Result<std::shared_ptr<const GlobSet>> GlobSet::build(const std::vector<std::string>& patterns) {
  auto impl = std::make_unique<Impl>();
  for (const auto& p : patterns) {
    auto regex = to_regex(p);
    if (!regex.ok()) {
      return std::move(regex).error().context(fmt::format("invalid glob pattern: {}", p));
    }
    std::string why;
    if (impl->set.Add(*regex, &why) < 0) {
      return Error(why).context(fmt::format("invalid glob pattern: {}", p));
    }
    impl->regexes.push_back(std::move(*regex));
  }
  if (!impl->set.Compile()) {
    return Error("out of memory compiling the pattern set").context("failed to build globset");
  }
  return std::shared_ptr<const GlobSet>(new GlobSet(std::move(impl), patterns));
}

// No match indices are requested because any match is enough. The fallback compiles each regex
// anew on every such call.
bool GlobSet::matches(std::string_view path) const {
  RE2::Set::ErrorInfo info{RE2::Set::kNoError};
  const re2::StringPiece text(path.data(), path.size());
  if (impl_->set.Match(text, nullptr, &info)) return true;
  if (info.kind == RE2::Set::kNoError) return false;
  // The set's DFA ran out of memory on this text: answer pattern by pattern instead.
  const RE2::Options options = set_options();
  for (const auto& r : impl_->regexes) {
    const RE2 re(r, options);
    if (re.ok() && RE2::FullMatch(text, re)) return true;
  }
  return false;
}

}  // namespace support::glob
