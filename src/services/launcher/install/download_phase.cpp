#include "services/launcher/install/download_phase.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "services/launcher/install/transfer.hpp"
#include "services/launcher/log.hpp"
#include "support/runtime.hpp"

namespace services::launcher::install {

using Clock = std::chrono::steady_clock;
using support::Result;
using support::Status;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

Result<ManifestApplySummary> download_manifest_files(
    const std::string& phase, const std::vector<ManifestWorkItem>& items,
    const support::http::HttpClient& client, const state::App& app, std::uint8_t percent_from,
    std::uint8_t percent_to, const WorkerOptions& options) {
  const auto start = Clock::now();
  const std::size_t total = items.size();
  ManifestApplySummary summary;
  if (total == 0) {
    log_debug(fmt::format("download_manifest_files phase={} total=0 duration=0.00s", phase));
    return summary;
  }
  const std::size_t workers = std::min<std::size_t>(install_worker_count(), total);
  log_debug(
      fmt::format("download_manifest_files phase={} total={} workers={}", phase, total, workers));

  const unsigned lo = std::min(percent_from, percent_to);
  const unsigned span = percent_to - lo;
  std::size_t done = 0;

  const std::function<Result<ManifestWorkResult>(std::size_t, std::stop_token)> task =
      [&](std::size_t i, std::stop_token stop) {
        return process_manifest_work_item(items[i], app, client, percent_from, std::move(stop),
                                          options);
      };
  const std::function<Status(ManifestWorkResult)> on_done =
      [&](ManifestWorkResult result) -> Status {
    ++done;
    const std::size_t remaining = total > done ? total - done : 0;
    const ManifestWorkItem& item = result.item;
    const std::string_view mode = mode_text(item.mode);
    const bool due_kept = done % 100 == 0 || done == total;
    std::string detail;
    std::optional<std::string> speed = result.speed;
    switch (result.outcome) {
      case ManifestWorkOutcome::Unchanged:
      case ManifestWorkOutcome::Verified: {
        ++summary.reused;
        const bool tracked = result.outcome == ManifestWorkOutcome::Unchanged;
        if (due_kept) {
          log_debug(fmt::format("reused file {}/{} path={} source={} mode={} tracked={}", done,
                                total, item.relative_path, item.source, mode, tracked));
        }
        detail = fmt::format("Обработано {}/{}; осталось {}. Последний совпавший файл: {}", done,
                             total, remaining, item.relative_path);
        break;
      }
      case ManifestWorkOutcome::Downloaded:
        ++summary.downloaded;
        if (done % 25 == 0 || done == total) {
          log_debug(fmt::format("downloaded file {}/{} path={} source={} mode={}", done, total,
                                item.relative_path, item.source, mode));
        }
        detail = fmt::format("Обработано {}/{}; осталось {}. Последний скачанный файл: {}", done,
                             total, remaining, item.relative_path);
        break;
      case ManifestWorkOutcome::SeedExists:
        ++summary.reused;
        log_debug(fmt::format("seed file skipped {}/{} path={} source={}", done, total,
                              item.relative_path, item.source));
        detail = fmt::format("Обработано {}/{}; осталось {}. Seed-файл уже существует: {}", done,
                             total, remaining, item.relative_path);
        speed.reset();
        break;
    }
    const std::size_t den = std::max<std::size_t>(total, 1);
    const auto percent = static_cast<std::uint8_t>(lo + (span * std::min(done, den)) / den);
    auto record = progress("install", percent, std::move(detail));
    record.speed = std::move(speed);
    emit_progress(app, std::move(record));
    summary.results.push_back(std::move(result));
    return {};
  };

  TRY_VOID(support::runtime::run_bounded<ManifestWorkResult>(total, workers, task, on_done,
                                                             "manifest worker join error"));
  log_debug(
      fmt::format("download_manifest_files complete phase={} total={} downloaded={} reused={} "
                  "duration={:.2f}s",
                  phase, total, summary.downloaded, summary.reused, seconds_since(start)));
  log_debug(fmt::format("download_manifest_files phase={} finished in {:.2f}s", phase,
                        seconds_since(start)));
  return summary;
}

}  // namespace services::launcher::install
