#pragma once
// Error values and Result<T>: every fallible function returns one of these.
//
// An Error is a message plus the messages of its causes, outermost first.
// A command answers the page with message() alone; a log line prints chain().

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace support {

// What sort of failure an error is, so callers can tell a time-out from a stall or an
// answer that was too large without reading its words. Kept through every context added.
enum class ErrorKind { Other, TimedOut, Stalled, TooSlow, Cancelled, HttpStatus, Io, TooLarge };

class Error {
 public:
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }
  Error(ErrorKind kind, std::string message) : kind_(kind) { chain_.push_back(std::move(message)); }

  // The text of a system error code, e.g. "No such file or directory (os error 2)".
  static Error from_errno(int code);

  // Wraps this error in an outer message.
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

  // The outermost message.
  const std::string& message() const { return chain_.front(); }
  // Every message, outermost first.
  const std::vector<std::string>& messages() const { return chain_; }
  // The whole chain joined by ": ".
  std::string chain() const;

  ErrorKind kind() const { return kind_; }

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::Other;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Adds an outer message to a failure; a success passes through.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(std::get<1>(v_)).context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(failed_); return error_; }
  Error&& error() && { assert(failed_); return std::move(error_); }

  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(error_).context(std::move(outer));
  }

 private:
  Error error_{std::string()};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace support

// Early return of a failure: `TRY(auto x, expr);` or `TRY_VOID(expr);`.
#define TARNVEL_CONCAT_(a, b) a##b
#define TARNVEL_CONCAT(a, b) TARNVEL_CONCAT_(a, b)
#define TRY_IMPL_(tmp, decl, expr)              \
  auto tmp = (expr);                            \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define TRY(decl, expr) TRY_IMPL_(TARNVEL_CONCAT(try_tmp_, __LINE__), decl, expr)
#define TRY_VOID(expr)                                                 \
  do {                                                                 \
    auto try_void_tmp_ = (expr);                                       \
    if (!try_void_tmp_.ok()) return std::move(try_void_tmp_).error(); \
  } while (0)
