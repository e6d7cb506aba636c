#include "services/launcher/install/transfer_speed.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace services::launcher::install {

std::optional<std::string> format_transfer_speed(std::uint64_t bytes,
                                                 std::chrono::nanoseconds elapsed) {
  if (bytes == 0) return std::nullopt;
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const double rate = static_cast<double>(bytes) / seconds;
  // fmt rounds to the nearest tenth with an exact half going to the even digit.
  if (rate >= 1048576.0) return fmt::format("{:.1f} MB/s", rate / 1048576.0);
  return fmt::format("{:.1f} KB/s", rate / 1024.0);
}

}  // namespace services::launcher::install
