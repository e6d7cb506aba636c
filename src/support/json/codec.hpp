#pragma once
// Typed JSON records: each record is declared once, with json_schema(), and gets
// its readers (JSON text of a file, dynamic value) and writers (compact, pretty,
// dynamic) from here.
//
//   struct AuthSession { std::string access_token; ... };
//   constexpr auto json_schema(const AuthSession*) {
//     using namespace support::json;
//     return record<AuthSession>("AuthSession",
//         required("accessToken", &AuthSession::access_token), ...);
//   }
//
// Reading rules common to every record:
//  - object form: keys compared exactly; a key that names no member is passed over;
//    a member met twice fails with "duplicate field `{}`"; after the object, defaulted
//    members take their default, optional ones none, and the first missing required
//    member in declaration order fails with "missing field `{}`";
//  - array form: one element per member in declaration order; when the array ends
//    early, trailing and defaulted members take their values and any other member
//    fails with "invalid length {index}, expected struct X with N elements"; a longer
//    array fails with "trailing characters" (text) or "invalid length {len}, expected
//    fewer elements in array" (dynamic value);
//  - a value of the wrong kind fails with "invalid type: {found}, expected {what}",
//    an integer out of range with "invalid value: {found}, expected {what}";
//  - the text reader appends " at line {} column {}" to every message.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/error.hpp"
#include "support/json/source.hpp"

namespace support::json {

using Json = nlohmann::json;                // dynamic value, keys sorted
using OrderedJson = nlohmann::ordered_json;  // written records, keys in declaration order

// ------------------------------------------------------------------ members

enum class Presence : std::uint8_t {
  Required,   // key must be present and not null; array element required
  Optional,   // missing key or null gives none; array element required (null allowed)
  Trailing,   // like Optional, and the array may end before it
  Defaulted,  // missing key (or array end) gives the default; null refused
};

template <class R, class M>
struct Field {
  using Record = R;
  using Member = M;
  std::string_view key;
  M R::*member;
  Presence presence;
  M (*missing)() = nullptr;  // Defaulted: the value for a missing key
  std::string_view alt = {};  // a second accepted key

  constexpr Field with_alt(std::string_view a) const {
    Field f = *this;
    f.alt = a;
    return f;
  }
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*m) {
  return {key, m, Presence::Required};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*m) {
  return {key, m, Presence::Optional};
}
template <class R, class M>
constexpr Field<R, M> trailing(std::string_view key, M R::*m) {
  return {key, m, Presence::Trailing};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*m, M (*missing)()) {
  return {key, m, Presence::Defaulted, missing};
}

template <class R, class... Fs>
struct Schema {
  std::string_view name;
  std::tuple<Fs...> fields;
};

template <class R, class... Fs>
constexpr Schema<R, Fs...> record(std::string_view name, Fs... fields) {
  return {name, std::tuple<Fs...>(fields...)};
}

template <class T>
concept HasSchema = requires { json_schema(static_cast<const T*>(nullptr)); };

// ------------------------------------------------------------------ codecs

template <class T>
struct Codec;

[[noreturn]] inline void invalid_type(const std::string& found, const std::string& expected) {
  fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

// Takes the next value as a scalar, failing with the expectation when it is a container.
inline Scalar take_scalar(Source& s, const std::string& expected) {
  const Kind k = s.peek();
  if (k == Kind::Array || k == Kind::Object) invalid_type(describe(k), expected);
  return s.scalar();
}

// Converts between the two dynamic value kinds (sorted and ordered objects).
template <class To, class From>
To convert_json(const From& v) {
  if constexpr (std::is_same_v<To, From>) {
    return v;
  } else {
    if (v.is_object()) {
      To o = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = convert_json<To>(it.value());
      return o;
    }
    if (v.is_array()) {
      To a = To::array();
      for (const auto& e : v) a.push_back(convert_json<To>(e));
      return a;
    }
    switch (v.type()) {
      case nlohmann::json::value_t::boolean: return To(v.template get<bool>());
      case nlohmann::json::value_t::number_integer: return To(v.template get<std::int64_t>());
      case nlohmann::json::value_t::number_unsigned: return To(v.template get<std::uint64_t>());
      case nlohmann::json::value_t::number_float: return To(v.template get<double>());
      case nlohmann::json::value_t::string: return To(v.template get<std::string>());
      default: return To(nullptr);
    }
  }
}

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static std::string read(Source& s) {
    Scalar v = take_scalar(s, expected());
    if (v.kind != Kind::String) invalid_type(describe(v), expected());
    return std::move(v.s);
  }
  template <class J>
  static J write(const std::string& v) {
    return J(v);
  }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static bool read(Source& s) {
    Scalar v = take_scalar(s, expected());
    if (v.kind != Kind::Bool) invalid_type(describe(v), expected());
    return v.b;
  }
  template <class J>
  static J write(bool v) {
    return J(v);
  }
};

template <class I>
struct IntCodec {
  static constexpr std::string_view name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  }
  static std::string expected() { return std::string(name()); }
  static I read(Source& s) {
    Scalar v = take_scalar(s, expected());
    if (v.kind == Kind::UInt) {
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        fail(fmt::format("invalid value: {}, expected {}", describe(v), name()));
      return static_cast<I>(v.u);
    }
    if (v.kind == Kind::NegInt) {
      if constexpr (std::is_signed_v<I>) {
        if (v.i >= static_cast<std::int64_t>(std::numeric_limits<I>::min()))
          return static_cast<I>(v.i);
      }
      fail(fmt::format("invalid value: {}, expected {}", describe(v), name()));
    }
    invalid_type(describe(v), expected());
  }
  template <class J>
  static J write(I v) {
    return J(v);
  }
};
template <> struct Codec<std::uint8_t> : IntCodec<std::uint8_t> {};
template <> struct Codec<std::uint16_t> : IntCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : IntCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : IntCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : IntCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : IntCodec<std::int64_t> {};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static double read(Source& s) {
    Scalar v = take_scalar(s, expected());
    switch (v.kind) {
      case Kind::UInt: return static_cast<double>(v.u);
      case Kind::NegInt: return static_cast<double>(v.i);
      case Kind::Float: return v.f;
      default: invalid_type(describe(v), expected());
    }
  }
  template <class J>
  static J write(double v) {
    if (!std::isfinite(v)) return J(nullptr);
    return J(v);
  }
};

// Free JSON: any value, held as read.
template <>
struct Codec<Json> {
  static std::string expected() { return "any value"; }
  static Json read(Source& s) { return s.dynamic(); }
  template <class J>
  static J write(const Json& v) {
    return convert_json<J>(v);
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static std::optional<T> read(Source& s) {
    if (s.peek() == Kind::Null) {
      s.scalar();
      return std::nullopt;
    }
    return Codec<T>::read(s);
  }
  template <class J>
  static J write(const std::optional<T>& v) {
    if (!v) return J(nullptr);
    return Codec<T>::template write<J>(*v);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static std::vector<T> read(Source& s) {
    const Kind k = s.peek();
    if (k != Kind::Array) {
      if (k == Kind::Object) invalid_type(describe(k), expected());
      invalid_type(describe(s.scalar()), expected());
    }
    std::vector<T> out;
    s.begin_array();
    while (s.next_element()) out.push_back(Codec<T>::read(s));
    return out;
  }
  template <class J>
  static J write(const std::vector<T>& v) {
    J a = J::array();
    for (const auto& e : v) a.push_back(Codec<T>::template write<J>(e));
    return a;
  }
};

template <HasSchema T>
struct Codec<T> {
  static constexpr auto schema = json_schema(static_cast<const T*>(nullptr));
  static constexpr std::size_t N = std::tuple_size_v<decltype(schema.fields)>;

  static std::string expected() { return fmt::format("struct {}", schema.name); }
  static std::string array_expected() {
    return fmt::format("struct {} with {} elements", schema.name, N);
  }

  static T read(Source& s) {
    const Kind k = s.peek();
    if (k == Kind::Object) return read_object(s);
    if (k == Kind::Array) return read_array(s);
    invalid_type(describe(s.scalar()), expected());
  }

  template <class J>
  static J write(const T& r) {
    J o = J::object();
    std::apply(
        [&](const auto&... f) {
          ((o[std::string(f.key)] =
                Codec<typename std::decay_t<decltype(f)>::Member>::template write<J>(r.*(f.member))),
           ...);
        },
        schema.fields);
    return o;
  }

 private:
  template <class F>
  static void read_member(Source& s, T& r, const F& f) {
    r.*(f.member) = Codec<typename F::Member>::read(s);
  }

  // Fills a member whose key never came; false when the member cannot be left out.
  template <class F>
  static bool fill_missing(T& r, const F& f, bool in_array) {
    switch (f.presence) {
      case Presence::Required: return false;
      case Presence::Optional:
        if (in_array) return false;
        r.*(f.member) = typename F::Member{};
        return true;
      case Presence::Trailing: r.*(f.member) = typename F::Member{}; return true;
      case Presence::Defaulted: r.*(f.member) = f.missing(); return true;
    }
    return false;
  }

  static T read_object(Source& s) {
    T r{};
    std::array<bool, N> seen{};
    s.begin_object();
    while (auto key = s.next_key()) {
      bool matched = false;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (([&] {
           const auto& f = std::get<I>(schema.fields);
           if (matched || (*key != f.key && (f.alt.empty() || *key != f.alt))) return;
           matched = true;
           if (seen[I]) fail(fmt::format("duplicate field `{}`", f.key));
           read_member(s, r, f);
           seen[I] = true;
         }()),
         ...);
      }(std::make_index_sequence<N>{});
      if (!matched) s.skip();
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         const auto& f = std::get<I>(schema.fields);
         if (!seen[I] && !fill_missing(r, f, false))
           fail(fmt::format("missing field `{}`", f.key));
       }()),
       ...);
    }(std::make_index_sequence<N>{});
    return r;
  }

  static T read_array(Source& s) {
    T r{};
    bool ended = false;
    s.begin_array();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (([&] {
         const auto& f = std::get<I>(schema.fields);
         if (!ended && s.next_element()) {
           read_member(s, r, f);
           return;
         }
         ended = true;
         if (!fill_missing(r, f, true))
           fail(fmt::format("invalid length {}, expected {}", I, array_expected()));
       }()),
       ...);
    }(std::make_index_sequence<N>{});
    if (!ended && s.next_element()) {
      if (s.is_text()) fail("trailing characters");
      fail(fmt::format("invalid length {}, expected fewer elements in array", s.array_length()));
    }
    return r;
  }
};

// ------------------------------------------------------------------ entry points

// Reads one value of T from JSON text as a file holds it; messages carry the position.
template <class T>
Result<T> read_text(std::string_view text) {
  TextSource src(text);
  try {
    T v = Codec<T>::read(src);
    src.finish();
    return v;
  } catch (const ReadFailure& f) {
    return Error(f.message + src.position());
  }
}

// Reads one value of T from a dynamic value; messages carry no position.
template <class T>
Result<T> read_value(const Json& value) {
  ValueSource src(value);
  try {
    return Codec<T>::read(src);
  } catch (const ReadFailure& f) {
    return Error(f.message);
  }
}

// Parses JSON text into a dynamic value (a repeated key keeps its last value).
Result<Json> parse(std::string_view text);

// Dumps without ever throwing: invalid UTF-8 in a text is replaced by U+FFFD.
std::string dump_compact(const OrderedJson& v);
std::string dump_compact(const Json& v);
std::string dump_pretty(const OrderedJson& v);
std::string dump_pretty(const Json& v);

template <class T>
std::string write_compact(const T& v) {
  return dump_compact(Codec<T>::template write<OrderedJson>(v));
}

// Two-space indent, no line break after the last bracket.
template <class T>
std::string write_pretty(const T& v) {
  return dump_pretty(Codec<T>::template write<OrderedJson>(v));
}

// A dynamic value: objects with their keys in sorted order.
template <class T>
Json write_value(const T& v) {
  return Codec<T>::template write<Json>(v);
}

}  // namespace support::json
