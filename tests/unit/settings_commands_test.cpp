#include <gtest/gtest.h>

#include "commands/settings.hpp"

TEST(SystemMemory, UnitRule) {
  const struct {
    std::uint64_t total, mb;
  } cases[] = {
      {17179869184ull, 16384},  // bytes
      {1073741825ull, 2048},    // bytes: 1024, then the floor
      {1073741824ull, 1048576}, // at 1 GiB the figure is KiB
      {8388608ull, 8192},       // KiB
      {0, 2048},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::settings::memory_mb_from_total(c.total), c.mb) << c.total;
  EXPECT_GE(commands::settings::get_system_memory_mb(), 2048u);
}
