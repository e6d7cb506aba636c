#pragma once
// The debug forms that log lines and error texts print: quoted strings, Some(...)/None,
// floats with a decimal point. One place, so every line prints them alike.

#include <optional>
#include <string>
#include <string_view>

namespace support::debug {

// A text in double quotes, with quotes, backslashes and control characters escaped
// ("\n", "\t", "\r", "\0", others, C1 ones included, as "\u{1b}"); every other character
// as it is.
std::string quoted(std::string_view s);

// Some("text") or None.
std::string option(const std::optional<std::string>& s);

// A process's end as a wait status tells it: "exit status: 3", "signal: 9 (SIGKILL)",
// "signal: 11 (SIGSEGV) (core dumped)".
std::string exit_status(int wait_status);

// A float with the fewest digits that read back to the same value, never with an
// exponent, and always with a decimal point: 5 -> "5.0", 0.1 -> "0.1", 1e20 ->
// "100000000000000000000.0".
std::string float_text(double d);

}  // namespace support::debug
