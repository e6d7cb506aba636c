#include "services/launcher/install/finalize.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace services::launcher::install {

namespace fs = std::filesystem;
using support::Error;
using support::Status;

Status finalize_manifest_download(support::fs::TempFile temp, const fs::path& target,
                                  std::string_view display_path, std::string_view expected_sha256,
                                  std::string_view actual_sha256) {
  if (!expected_sha256.empty() && expected_sha256 != actual_sha256) {
    temp.discard();
    return Error(fmt::format("sha256 mismatch for {}", display_path));
  }
  // Flushed but kept open: its lock keeps another launcher's clean-up off it until the
  // rename.
  if (auto synced = temp.sync(); !synced.ok()) {
    return std::move(synced).error().context(
        fmt::format("failed to write {}", temp.path().string()));
  }
  // A commit whose rename happened and only the directory sync failed has the verified
  // file in place; a lost sync only weakens its survival of a power loss, which the next
  // install detects by size, time or digest. The rename is known by the file now at the
  // target being the one written, not by the temporary name being gone: a temporary that
  // vanished (its folder removed meanwhile) put nothing in place.
  struct stat written {};
  const bool identified = ::lstat(temp.path().c_str(), &written) == 0;
  const auto renamed = [&] {
    struct stat st {};
    return identified && ::lstat(target.c_str(), &st) == 0 && st.st_dev == written.st_dev &&
           st.st_ino == written.st_ino;
  };
  auto committed = temp.commit();
  if (committed.ok() || renamed()) return {};
  // Something rename cannot replace stands at the target (a directory): clear it and try
  // once more. A non-empty directory stays and ends the attempt.
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    std::error_code ec;
    fs::remove(target, ec);
    if (ec) {
      return Error::from_errno(ec.value())
          .context(fmt::format("failed to finalize {}", target.string()));
    }
  }
  committed = temp.commit();
  if (committed.ok() || renamed()) return {};
  return std::move(committed).error().context(
      fmt::format("failed to finalize {}", target.string()));
}

}  // namespace services::launcher::install
