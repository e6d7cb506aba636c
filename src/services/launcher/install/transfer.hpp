#pragma once
// How wide the download phase runs, how a streamed download becomes its target, how a
// transfer rate is shown, and the failure line of a file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/fs.hpp"

namespace services::launcher::install {

// Twice the processors, at least 8 and at most 32; 8 when the count is unknown.
unsigned install_worker_count();
// The same rule for a given processor count (0: unknown).
unsigned install_worker_count_for(unsigned processors);

// "{:.1} MB/s" from 1,048,576 bytes per second up, else "{:.1} KB/s"; none for 0 bytes.
// The elapsed time counts as at least one millisecond.
std::optional<std::string> format_transfer_speed(std::uint64_t bytes,
                                                 std::chrono::nanoseconds elapsed);

// Logs "manifest file failed to download reason={} path={} url={}".
void log_manifest_download_failure(std::string_view path, std::string_view url,
                                   std::string_view reason);

// Puts a downloaded file in place. The body has already been streamed into `temp` (a
// temporary file beside `target`) and its SHA-256 computed on the way, so nothing is
// read back: a digest that differs from a non-empty `expected_sha256` removes the
// temporary file and fails with "sha256 mismatch for {display_path}"; otherwise the file
// is flushed ("failed to write {temporary}") and committed onto the target. When that
// rename fails and something lies at the target, it is removed and the rename repeated
// ("failed to finalize {target}"). The old target stays until the new file replaces it,
// and a failure leaves no temporary file behind. Blocking.
support::Status finalize_manifest_download(support::fs::TempFile temp,
                                           const std::filesystem::path& target,
                                           std::string_view display_path,
                                           std::string_view expected_sha256,
                                           std::string_view actual_sha256);

// "900" for 900 s, "0.25" for a shortened limit in tests.
std::string seconds_text(std::chrono::milliseconds d);

}  // namespace services::launcher::install
