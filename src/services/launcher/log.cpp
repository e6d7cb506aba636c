#include "services/launcher/log.hpp"

#include <unistd.h>

#include <string>

#include "storage.hpp"

namespace services::launcher {

void log_debug(std::string_view message) {
  std::string line;
  const auto first = message.find_first_not_of(" \t\r\n\f\v");
  if (first != std::string_view::npos && message[first] == '[') {
    line = message;
  } else {
    line = "[launcher.service] ";
    line += message;
  }
  std::string out = line + "\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, out.data(), out.size());
  (void)storage::append_log_line(line);
}

}  // namespace services::launcher
