#include "services/launcher/install/transfer.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "services/launcher/log.hpp"

namespace services::launcher::install {

namespace fs = std::filesystem;
using support::Error;
using support::Status;

unsigned install_worker_count_for(unsigned processors) {
  if (processors == 0) return 8;
  return std::clamp(processors * 2, 8u, 32u);
}

unsigned install_worker_count() {
  return install_worker_count_for(std::thread::hardware_concurrency());
}

std::optional<std::string> format_transfer_speed(std::uint64_t bytes,
                                                 std::chrono::nanoseconds elapsed) {
  if (bytes == 0) return std::nullopt;
  const double seconds = std::max(std::chrono::duration<double>(elapsed).count(), 0.001);
  const double rate = static_cast<double>(bytes) / seconds;
  // fmt rounds to the nearest tenth with an exact half going to the even digit.
  if (rate >= 1048576.0) return fmt::format("{:.1f} MB/s", rate / 1048576.0);
  return fmt::format("{:.1f} KB/s", rate / 1024.0);
}

void log_manifest_download_failure(std::string_view path, std::string_view url,
                                   std::string_view reason) {
  log_debug(
      fmt::format("manifest file failed to download reason={} path={} url={}", reason, path, url));
}

Status finalize_manifest_download(support::fs::TempFile temp, const fs::path& target,
                                  std::string_view display_path, std::string_view expected_sha256,
                                  std::string_view actual_sha256) {
  if (!expected_sha256.empty() && expected_sha256 != actual_sha256) {
    temp.discard();
    return Error(fmt::format("sha256 mismatch for {}", display_path));
  }
  if (auto synced = temp.sync_and_close(); !synced.ok()) {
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

std::string seconds_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}", d.count() / 1000);
  return fmt::format("{}", std::chrono::duration<double>(d).count());
}

}  // namespace services::launcher::install
