#pragma once
// Putting a downloaded file in place once its body has arrived whole.

#include <filesystem>
#include <string_view>

#include "support/error.hpp"
#include "support/fs.hpp"

namespace services::launcher::install {

// The body has already been streamed into `temp` (a temporary file beside `target`) and
// its SHA-256 computed on the way, so nothing is read back: a digest that differs from a
// non-empty `expected_sha256` removes the temporary file and fails with "sha256 mismatch
// for {display_path}"; otherwise the file is flushed ("failed to write {temporary}") and
// committed onto the target. When that rename fails and something lies at the target, it
// is removed and the rename repeated ("failed to finalize {target}"). The old target
// stays until the new file replaces it, and a failure leaves no temporary file behind.
// Blocking.
support::Status finalize_manifest_download(support::fs::TempFile temp,
                                           const std::filesystem::path& target,
                                           std::string_view display_path,
                                           std::string_view expected_sha256,
                                           std::string_view actual_sha256);

}  // namespace services::launcher::install
