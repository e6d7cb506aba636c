/*
 * Reads JSON through one cursor interface with two backends: TextSource walks raw text byte by
 * byte and counts line and column for messages, while ValueSource walks an already parsed nlohmann
 * value. A reader calls peek to learn the next value's kind, then scalar to take a leaf, or
 * begin_array/next_element and begin_object/next_key to enter containers. Each begin pushes a
 * frame, and the matching next call pops it at the container's end. Every error in this file goes
 * through fail; the entry points catch it, and for text they append position().
 */
#include "support/json/source.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "support/debug_format.hpp"

namespace support::json {

namespace {
// The depth is checked before a frame is pushed, so the 129th nested array or object fails with
// "recursion limit exceeded" and deep input cannot exhaust the stack of the recursive skip and
// dynamic.
constexpr std::size_t kMaxDepth = 128;
}

// Names a value the way the codec's "invalid type" and "invalid value" messages show it, for
// example integer `-5`, boolean `true` or a quoted string.
std::string describe(const Scalar& v) {
  switch (v.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.b ? "boolean `true`" : "boolean `false`";
    case Kind::NegInt: return fmt::format("integer `{}`", v.i);
    case Kind::UInt: return fmt::format("integer `{}`", v.u);
    case Kind::Float: return "floating point `" + debug::float_text(v.f) + "`";
    case Kind::String: return "string " + debug::quoted(v.s);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "null";
}

// Only containers are passed here, so anything that is not an array is described as a map.
std::string describe(Kind k) { return k == Kind::Array ? "sequence" : "map"; }

// ---------------------------------------------------------------- TextSource

int TextSource::peek_char() {
  // -1 marks the end of the text. Bytes are widened through unsigned char, so a byte such as 0xE9
  // reads as 233 and not as a negative value that would look like the end.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Each byte consumed outside a string run passes through here, which keeps line and column in step
// with pos_. A newline moves to the next line and resets the column to 0, so after reading "ab" on
// a line the column is 2.
int TextSource::next_char() {
  if (pos_ >= text_.size()) return -1;
  const auto c = static_cast<unsigned char>(text_[pos_++]);
  if (c == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  return c;
}

void TextSource::skip_ws() {
  for (;;) {
    const int c = peek_char();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      next_char();
    } else {
      return;
    }
  }
}

void TextSource::syntax(std::string_view what) { fail(std::string(what)); }

std::string TextSource::position() const {
  return fmt::format(" at line {} column {}", line_, column_);
}

// After the single top-level value only whitespace may follow. The offending byte is consumed
// first so that the reported column points at it.
void TextSource::finish() {
  skip_ws();
  if (pos_ < text_.size()) {
    next_char();
    syntax("trailing characters");
  }
}

// Consumes only leading whitespace. A letter merely selects Null or Bool, and expect_literal
// checks the spelling later. A number is classified by running the whole number parser and
// rewinding, so a malformed number already fails here, with its position at the bad byte.
Kind TextSource::peek() {
  skip_ws();
  const int c = peek_char();
  switch (c) {
    case -1: syntax("EOF while parsing a value");
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    default: break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) {
    // Classify the number without consuming it.
    const auto save_pos = pos_;
    const auto save_line = line_;
    const auto save_col = column_;
    const Kind k = parse_number().kind;
    pos_ = save_pos;
    line_ = save_line;
    column_ = save_col;
    return k;
  }
  // The unexpected byte is consumed so that the column names it.
  next_char();
  syntax("expected value");
}

// A truncated word such as "nul" at the end of the text fails with EOF; a wrong byte, as in
// "nulx", fails with "expected ident".
void TextSource::expect_literal(std::string_view word) {
  for (const char w : word) {
    const int c = next_char();
    if (c == -1) syntax("EOF while parsing a value");
    if (c != static_cast<unsigned char>(w)) syntax("expected ident");
  }
}

Scalar TextSource::scalar() {
  const Kind k = peek();
  Scalar v;
  switch (k) {
    case Kind::Null:
      expect_literal("null");
      return v;
    case Kind::Bool:
      v.kind = Kind::Bool;
      if (peek_char() == 't') {
        expect_literal("true");
        v.b = true;
      } else {
        expect_literal("false");
      }
      return v;
    case Kind::String:
      next_char();
      v.kind = Kind::String;
      v.s = parse_string();
      return v;
    case Kind::NegInt:
    case Kind::UInt:
    case Kind::Float:
      return parse_number();
    case Kind::Array:
    case Kind::Object:
      break;
  }
  fail("internal error: scalar() on a container");
}

// Examples: "12" gives UInt 12, "-12" gives NegInt -12, "1.5" and "-0" give Float, and "01" fails.
// An integer with more than 64 bits becomes a Float, which the codec's integer readers then refuse
// by type.
Scalar TextSource::parse_number() {
  const std::size_t start = pos_;
  bool negative = false;
  if (peek_char() == '-') {
    next_char();
    negative = true;
  }
  auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
  int c = peek_char();
  if (c == -1) syntax("EOF while parsing a value");
  if (!is_digit(c)) {
    next_char();
    syntax("invalid number");
  }
  bool overflow = false;
  std::uint64_t mag = 0;
  if (c == '0') {
    next_char();
    if (is_digit(peek_char())) {
      next_char();
      syntax("invalid number");
    }
  } else {
    while (is_digit(peek_char())) {
      const auto d = static_cast<std::uint64_t>(next_char() - '0');
      // Flags the case where mag * 10 + d would pass the uint64 maximum. For example, mag
      // 1844674407370955161 with d 6 exceeds 1844674407370955160. The loop keeps consuming digits;
      // the wrapped mag is never used, because an overflow takes the float path.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      mag = mag * 10 + d;
    }
  }
  bool is_float = false;
  if (peek_char() == '.') {
    next_char();
    is_float = true;
    if (!is_digit(peek_char())) {
      if (peek_char() == -1) syntax("EOF while parsing a value");
      next_char();
      syntax("invalid number");
    }
    while (is_digit(peek_char())) next_char();
  }
  if (peek_char() == 'e' || peek_char() == 'E') {
    next_char();
    is_float = true;
    if (peek_char() == '+' || peek_char() == '-') next_char();
    if (!is_digit(peek_char())) {
      if (peek_char() == -1) syntax("EOF while parsing a value");
      next_char();
      syntax("invalid number");
    }
    while (is_digit(peek_char())) next_char();
  }
  Scalar v;
  // 2^63 is the magnitude of INT64_MIN, which has no positive int64 form and so is set directly.
  // "-9223372036854775808" gives INT64_MIN, while "-9223372036854775809" becomes a Float.
  const std::uint64_t neg_limit = std::uint64_t{1} << 63;
  if (!is_float && !overflow) {
    if (!negative) {
      v.kind = Kind::UInt;
      v.u = mag;
      return v;
    }
    if (mag != 0 && mag <= neg_limit) {
      v.kind = Kind::NegInt;
      v.i = mag == neg_limit ? std::numeric_limits<std::int64_t>::min()
                             : -static_cast<std::int64_t>(mag);
      return v;
    }
  }
  // A fraction, an exponent, an integer beyond 64 bits, or "-0": a float.
  const std::string_view num = text_.substr(start, pos_ - start);
  double d = 0;
  const auto res = std::from_chars(num.data(), num.data() + num.size(), d);
  // "1e400" fails as out of range, while "1e-400" reads as 0.0, or -0.0 with a leading minus. The
  // check looks only at the sign right after the exponent letter.
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is out of range.
    bool exp_negative = false;
    const auto epos = num.find_first_of("eE");
    if (epos != std::string_view::npos && epos + 1 < num.size() && num[epos + 1] == '-')
      exp_negative = true;
    if (!exp_negative) syntax("number out of range");
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    syntax("invalid number");
  }
  v.kind = Kind::Float;
  v.f = d;
  return v;
}

namespace {
// The offset of the first byte that does not begin a valid UTF-8 sequence, or npos.
std::size_t first_invalid_utf8(std::string_view s) {
  // U8_NEXT moves i past one code point and sets c negative for an ill-formed sequence. start
  // keeps where that sequence began, so the offset points at its first byte.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return static_cast<std::size_t>(start);
  }
  return std::string_view::npos;
}

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four bytes. For example, U+00E9 gives 0xC3 0xA9. Callers pass at
// most 0x10FFFF, the largest value a surrogate pair can form.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}
}  // namespace

// The caller has already consumed the opening quote. Reads up to the closing quote, copying runs
// of plain bytes whole and decoding escapes between them.
std::string TextSource::parse_string() {
  std::string out;
  auto read_hex4 = [this]() -> std::uint32_t {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int c = next_char();
      if (c == -1) syntax("EOF while parsing a string");
      const int h = hex_value(c);
      if (h < 0) syntax("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
    }
    return v;
  };
  for (;;) {
    // Copy a run of plain bytes at once.
    const std::size_t run_start = pos_;
    // Advances pos_ directly rather than through next_char, so the column is added once per run.
    // The line can never change inside a run, because a newline is below 0x20 and stops it.
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++pos_;
    }
    // A text member is UTF-8: a bad sequence fails here rather than reaching a record.
    // The run ends only at an ASCII byte, so no valid sequence is ever cut in two.
    const std::string_view run = text_.substr(run_start, pos_ - run_start);
    if (const std::size_t bad = first_invalid_utf8(run); bad != std::string_view::npos) {
      // Places the position just past the bad byte so that the message points at it.
      pos_ = run_start + bad + 1;
      column_ += bad + 1;
      syntax("invalid unicode code point");
    }
    column_ += run.size();
    out.append(run);

    const int c = next_char();
    if (c == -1) syntax("EOF while parsing a string");
    if (c == '"') return out;
    // Any other byte that stopped the run is a raw byte below 0x20.
    if (c != '\\') syntax("control character (\\u0000-\\u001F) found while parsing a string");
    const int e = next_char();
    switch (e) {
      case -1: syntax("EOF while parsing a string");
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = read_hex4();
        // A low surrogate is refused unless it follows a high one.
        if (cp >= 0xDC00 && cp <= 0xDFFF) syntax("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // When the first byte is not a backslash, the second is never read.
          if (next_char() != '\\' || next_char() != 'u') syntax("unexpected end of hex escape");
          const std::uint32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) syntax("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default: syntax("invalid escape");
    }
  }
}

// Pushes a fresh frame whose first flag is set, so that next_element expects no comma before the
// first element.
void TextSource::begin_array() {
  skip_ws();
  if (next_char() != '[') syntax("expected `[`");
  if (frames_.size() >= kMaxDepth) syntax("recursion limit exceeded");
  frames_.push_back({false, true});
}

// Returns true when an element follows and leaves the cursor on it; the caller must read or skip
// that element before calling again. The comma before every element but the first is consumed
// here. At ']' the frame is popped and false is returned; "[1,]" fails as a trailing comma.
bool TextSource::next_element() {
  Frame& f = frames_.back();
  skip_ws();
  int c = peek_char();
  if (c == -1) syntax("EOF while parsing a list");
  if (c == ']') {
    next_char();
    frames_.pop_back();
    return false;
  }
  if (f.first) {
    f.first = false;
    return true;
  }
  next_char();
  if (c != ',') syntax("expected `,` or `]`");
  skip_ws();
  c = peek_char();
  if (c == ']') {
    next_char();
    syntax("trailing comma");
  }
  if (c == -1) syntax("EOF while parsing a value");
  return true;
}

void TextSource::begin_object() {
  skip_ws();
  if (next_char() != '{') syntax("expected `{`");
  if (frames_.size() >= kMaxDepth) syntax("recursion limit exceeded");
  frames_.push_back({true, true});
}

// Consumes the separator, the key and the colon, and leaves the value for the caller, which must
// read or skip it before the next call. Duplicate keys are returned as they come; the codec
// refuses them, and dynamic keeps the last one.
std::optional<std::string> TextSource::next_key() {
  Frame& f = frames_.back();
  skip_ws();
  int c = peek_char();
  if (c == -1) syntax("EOF while parsing an object");
  if (c == '}') {
    next_char();
    frames_.pop_back();
    return std::nullopt;
  }
  if (!f.first) {
    next_char();
    if (c != ',') syntax("expected `,` or `}`");
    skip_ws();
    c = peek_char();
    if (c == '}') {
      next_char();
      syntax("trailing comma");
    }
    if (c == -1) syntax("EOF while parsing a value");
  }
  f.first = false;
  next_char();
  if (c != '"') syntax("key must be a string");
  std::string key = parse_string();
  skip_ws();
  c = next_char();
  if (c == -1) syntax("EOF while parsing an object");
  if (c != ':') syntax("expected `:`");
  return key;
}

// Skips by fully reading and discarding, so skipped input is still checked for syntax and depth.
void TextSource::skip() {
  switch (peek()) {
    case Kind::Array:
      begin_array();
      while (next_element()) skip();
      return;
    case Kind::Object:
      begin_object();
      while (next_key()) skip();
      return;
    default:
      scalar();
  }
}

nlohmann::json TextSource::dynamic() {
  switch (peek()) {
    case Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      begin_array();
      while (next_element()) a.push_back(dynamic());
      return a;
    }
    case Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      begin_object();
      while (auto key = next_key()) o[*key] = dynamic();
      return o;
    }
    default: break;
  }
  Scalar v = scalar();
  switch (v.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.b;
    // Positive integers come back as unsigned numbers and negative ones as signed, matching the
    // two integer kinds.
    case Kind::NegInt: return v.i;
    case Kind::UInt: return v.u;
    case Kind::Float: return v.f;
    case Kind::String: return std::move(v.s);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------- ValueSource

const nlohmann::json& ValueSource::take() {
  // Hands the pending value over once and clears it, so each value is consumed exactly once.
  // Taking again without a new element or key fails as an internal error.
  const nlohmann::json* v = pending_;
  pending_ = nullptr;
  if (v == nullptr) fail("internal error: no pending value");
  return *v;
}

Kind ValueSource::peek() {
  if (pending_ == nullptr) fail("internal error: no pending value");
  using T = nlohmann::json::value_t;
  switch (pending_->type()) {
    case T::boolean: return Kind::Bool;
    case T::number_unsigned: return Kind::UInt;
    case T::number_integer:
      // A non-negative value stored as a signed integer is reported as UInt, so the codec's range
      // checks see the same kinds as they do for text.
      return pending_->get<std::int64_t>() < 0 ? Kind::NegInt : Kind::UInt;
    case T::number_float: return Kind::Float;
    case T::string: return Kind::String;
    case T::array: return Kind::Array;
    case T::object: return Kind::Object;
    // Null, and any other nlohmann type, reports Null.
    default: return Kind::Null;
  }
}

Scalar ValueSource::scalar() {
  const Kind k = peek();
  const nlohmann::json& j = take();
  Scalar v;
  v.kind = k;
  switch (k) {
    case Kind::Bool: v.b = j.get<bool>(); break;
    case Kind::UInt:
      v.u = j.is_number_unsigned() ? j.get<std::uint64_t>()
                                   : static_cast<std::uint64_t>(j.get<std::int64_t>());
      break;
    case Kind::NegInt: v.i = j.get<std::int64_t>(); break;
    case Kind::Float: v.f = j.get<double>(); break;
    case Kind::String: v.s = j.get_ref<const std::string&>(); break;
    case Kind::Array:
    case Kind::Object: fail("internal error: scalar() on a container");
    default: break;
  }
  return v;
}

void ValueSource::begin_array() {
  const nlohmann::json& a = take();
  // The frame keeps a pointer to the container and an iterator into it, so the value given to the
  // source must outlive the read.
  frames_.push_back({&a, a.cbegin()});
}

bool ValueSource::next_element() {
  Frame& f = frames_.back();
  if (f.it == f.container->cend()) {
    frames_.pop_back();
    return false;
  }
  pending_ = &*f.it;
  ++f.it;
  return true;
}

// Gives the full size of the innermost open array for the "invalid length" message, or 0 when no
// array is open.
std::size_t ValueSource::array_length() const {
  return frames_.empty() ? 0 : frames_.back().container->size();
}

void ValueSource::begin_object() {
  const nlohmann::json& o = take();
  frames_.push_back({&o, o.cbegin()});
}

std::optional<std::string> ValueSource::next_key() {
  Frame& f = frames_.back();
  if (f.it == f.container->cend()) {
    frames_.pop_back();
    return std::nullopt;
  }
  std::string key = f.it.key();
  pending_ = &f.it.value();
  ++f.it;
  return key;
}

// The value is already parsed, so skipping only drops it.
void ValueSource::skip() { take(); }

nlohmann::json ValueSource::dynamic() { return take(); }

}  // namespace support::json
