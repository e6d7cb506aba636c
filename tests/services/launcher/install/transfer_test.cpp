// The transfer-rate text, the width of the download phase, and putting a streamed
// download in place.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "helpers/temp_dir.hpp"
#include "services/launcher/install/download_phase.hpp"
#include "services/launcher/install/finalize.hpp"
#include "services/launcher/install/transfer_speed.hpp"
#include "support/fs.hpp"
#include "support/sha256.hpp"

namespace {

using namespace services::launcher::install;
using namespace std::chrono_literals;

TEST(TransferReport, RateTextAndWorkerCount) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(format_transfer_speed(0, 1s), std::nullopt);
  EXPECT_EQ(format_transfer_speed(1572864, 1s), "1.5 MB/s");
  EXPECT_EQ(format_transfer_speed(1048576, 1s), "1.0 MB/s");
  EXPECT_EQ(format_transfer_speed(512, nanoseconds(0)), "500.0 KB/s");
  EXPECT_EQ(format_transfer_speed(1, 10s), "0.0 KB/s");
  EXPECT_EQ(format_transfer_speed(256, 1s), "0.2 KB/s");  // a half goes to the even digit
  EXPECT_EQ(format_transfer_speed(768, 1s), "0.8 KB/s");

  for (const auto& [cpus, workers] : std::vector<std::pair<unsigned, unsigned>>{
           {0, 8}, {1, 8}, {3, 8}, {4, 8}, {6, 12}, {12, 24}, {16, 32}, {64, 32}}) {
    EXPECT_EQ(install_worker_count_for(cpus), workers) << cpus;
  }
}

TEST(TransferReport, AFinalisationThatCouldNotRenameItsFileNeverSucceeds) {
  test_helpers::TempDir dir;
  const auto target = dir.write("a.bin", "old");
  const std::string digest = support::sha256_hex("new");

  // The temporary file vanished before it could take the target's name (a reset of the
  // assembly while its install runs): nothing was put in place.
  auto temp = support::fs::TempFile::create_beside(target);
  ASSERT_TRUE(temp.ok());
  ASSERT_TRUE(temp->write("new").ok());
  ASSERT_EQ(::unlink(temp->path().c_str()), 0);
  auto lost = finalize_manifest_download(std::move(*temp), target, "a.bin", digest, digest);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().message(), "failed to finalize " + target.string());

  auto kept = support::fs::TempFile::create_beside(target);
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept->write("new").ok());
  ASSERT_TRUE(finalize_manifest_download(std::move(*kept), target, "a.bin", digest, digest).ok());
  EXPECT_EQ(test_helpers::read_file(target), "new");
}

}  // namespace
