#include "commands/settings.hpp"

#include <sys/sysinfo.h>

#include <algorithm>

namespace commands::settings {

std::uint64_t memory_mb_from_total(std::uint64_t total) {
  constexpr std::uint64_t kGiB = 1073741824;
  const std::uint64_t mb = total > kGiB ? total / 1048576 : total / 1024;
  return std::max<std::uint64_t>(mb, 2048);
}

std::uint64_t get_system_memory_mb() {
  struct sysinfo info {};
  std::uint64_t total = 0;
  if (::sysinfo(&info) == 0) total = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  return memory_mb_from_total(total);
}

}  // namespace commands::settings
