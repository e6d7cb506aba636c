// The transfer-rate text and the width of the download phase.

#include <gtest/gtest.h>

#include <chrono>
#include <utility>
#include <vector>

#include "services/launcher/install/transfer.hpp"

namespace {

using namespace services::launcher::install;
using namespace std::chrono_literals;

// Rates of 1 MiB per second and more are shown in MB/s, lower ones in KB/s, with one decimal. A
// zero duration counts as 1 ms: 512 bytes then gives 512000 B/s, which is 500.0 KB/s. Zero bytes
// gives no text at all.
TEST(TransferReport, RateTextAndWorkerCount) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_transfer_speed(0, 1s), std::nullopt);
  EXPECT_EQ(format_transfer_speed(1572864, 1s), "1.5 MB/s");
  EXPECT_EQ(format_transfer_speed(1048576, 1s), "1.0 MB/s");
  EXPECT_EQ(format_transfer_speed(512, nanoseconds(0)), "500.0 KB/s");
  EXPECT_EQ(format_transfer_speed(1, 10s), "0.0 KB/s");
  EXPECT_EQ(format_transfer_speed(256, 1s), "0.2 KB/s");  // a half goes to the even digit
  EXPECT_EQ(format_transfer_speed(768, 1s), "0.8 KB/s");

  // Workers are twice the CPU count, at least 8 and at most 32: 6 CPUs give 12, 64 give 32, and
  // anything from 0 to 4 gives 8.
  for (const auto& [cpus, workers] : std::vector<std::pair<unsigned, unsigned>>{
           {0, 8}, {1, 8}, {3, 8}, {4, 8}, {6, 12}, {12, 24}, {16, 32}, {64, 32}}) {
    EXPECT_EQ(install_worker_count_for(cpus), workers) << cpus;
  }
}

}  // namespace
