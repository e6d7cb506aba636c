/*
 * Builds I/O errors from system codes and joins an error's messages, outermost first.
 */
#include "support/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace support {

Error Error::from_errno(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return Error(ErrorKind::Io, fmt::format("{} (os error {})", text, code));
}

std::string Error::chain() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    // ": " goes only between messages: {"failed to lock x", "Permission denied (os error 13)"}
    // joins to one line.
    if (i) out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace support
