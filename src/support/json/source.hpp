#pragma once
// Pull readers over JSON input, used by the typed record readers (codec.hpp).
//
// Two sources share one interface so that every record is declared once:
//  - TextSource walks JSON text as it stands in a file: members in the file's order,
//    repeated keys visible, positions known, syntax errors met where they stand.
//  - ValueSource walks a dynamic value already parsed: members in sorted key order,
//    each key once, no positions.
// Failures are thrown as ReadFailure inside the framework and turned into an Error
// at its entry points; nothing thrown here leaves codec.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace support::json {

struct ReadFailure {
  std::string message;
};

[[noreturn]] inline void fail(std::string message) { throw ReadFailure{std::move(message)}; }

enum class Kind : std::uint8_t { Null, Bool, NegInt, UInt, Float, String, Array, Object };

// One scalar value as read: the kind tells which member holds it.
struct Scalar {
  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;   // NegInt: always < 0
  std::uint64_t u = 0;  // UInt
  double f = 0;         // Float
  std::string s;        // String
};

// The description of a found value in error texts: "null", "boolean `true`",
// "integer `5`", "floating point `5.0`", "string \"x\"", "sequence", "map".
std::string describe(const Scalar& v);
std::string describe(Kind container_kind);  // Array or Object

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without consuming it.
  virtual Kind peek() = 0;
  // Consumes a null, boolean, number or string.
  virtual Scalar scalar() = 0;

  virtual void begin_array() = 0;
  // True when another element follows (the next read takes it); false consumes the end.
  virtual bool next_element() = 0;
  // Number of elements of the array being walked (only meaningful for ValueSource).
  virtual std::size_t array_length() const = 0;

  virtual void begin_object() = 0;
  // The next member's key (the next read takes its value), or nothing at the end.
  virtual std::optional<std::string> next_key() = 0;

  // Passes over one value, reading it only as far as the syntax requires.
  virtual void skip() = 0;
  // Reads one value whole, as a dynamic value (keys sorted, a repeated key's last value kept).
  virtual nlohmann::json dynamic() = 0;

  // True for JSON text: a long array then fails with "trailing characters".
  virtual bool is_text() const = 0;
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  Kind peek() override;
  Scalar scalar() override;
  void begin_array() override;
  bool next_element() override;
  std::size_t array_length() const override { return 0; }
  void begin_object() override;
  std::optional<std::string> next_key() override;
  void skip() override;
  nlohmann::json dynamic() override;
  bool is_text() const override { return true; }

  // After the top-level value: only white space may follow.
  void finish();
  // " at line {} column {}" for the current position.
  std::string position() const;

 private:
  struct Frame {
    bool object;
    bool first;
  };
  void skip_ws();
  int next_char();  // -1 at the end
  int peek_char();
  [[noreturn]] void syntax(std::string_view what);
  std::string parse_string();
  Scalar parse_number();
  void expect_literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  std::vector<Frame> frames_;
};

class ValueSource final : public Source {
 public:
  explicit ValueSource(const nlohmann::json& root) { pending_ = &root; }

  Kind peek() override;
  Scalar scalar() override;
  void begin_array() override;
  bool next_element() override;
  std::size_t array_length() const override;
  void begin_object() override;
  std::optional<std::string> next_key() override;
  void skip() override;
  nlohmann::json dynamic() override;
  bool is_text() const override { return false; }

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator it;
  };
  const nlohmann::json& take();

  const nlohmann::json* pending_ = nullptr;  // the value the next read consumes
  std::vector<Frame> frames_;
};

}  // namespace support::json
