/*
 * Runs one install phase's manifest files on a bounded pool of workers and turns each finished
 * file into a progress record and a tally. download_manifest_files sizes the pool from the
 * processor count, lets all of the phase's transfers share one link for the low-speed rule unless
 * the caller brings one, and hands each item to process_manifest_work_item. On every result
 * PhaseProgress counts the file as reused or downloaded, maps the count onto the phase's percent
 * range and logs it now and then, and the result is kept in the summary.
 */
#include "services/launcher/install/download_phase.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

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

// The phase's share of the install's progress, one record per finished file.
class PhaseProgress {
 public:
  // A reversed range collapses: lo_ becomes `to` and span_ 0, so every record carries `to`.
  PhaseProgress(const ProgressSink& sink, std::size_t total, std::uint8_t from, std::uint8_t to)
      : sink_(sink), total_(total), lo_(std::min(from, to)), span_(to - lo_) {}

  // Counts the file into `summary`, logs it now and then and sends its record.
  void file_finished(const ManifestWorkResult& result, ManifestApplySummary& summary) {
    // Counted before the record is built, so both its percent and its detail include this file.
    ++done_;
    std::optional<std::string> speed = result.speed;
    // A seed file that already existed sends its record without a speed.
    if (result.outcome == ManifestWorkOutcome::SeedExists) speed.reset();
    auto record = progress("install", percent(), describe(result, summary));
    record.speed = std::move(speed);
    sink_(std::move(record));
  }

 private:
  // The record's detail; also counts the file and writes its log line when one is due.
  std::string describe(const ManifestWorkResult& result, ManifestApplySummary& summary) const {
    // Guards the subtraction against underflow once more files finish than were expected.
    const std::size_t remaining = total_ > done_ ? total_ - done_ : 0;
    const ManifestWorkItem& item = result.item;
    const std::string_view mode = mode_text(item.mode);
    switch (result.outcome) {
      case ManifestWorkOutcome::Unchanged:
      case ManifestWorkOutcome::Verified: {
        ++summary.reused;
        const bool tracked = result.outcome == ManifestWorkOutcome::Unchanged;
        // Reused files are logged every 100th and downloads every 25th, plus the last file of the
        // phase; existing seed files are logged each time.
        if (done_ % 100 == 0 || done_ == total_) {
          log_debug(fmt::format("reused file {}/{} path={} source={} mode={} tracked={}", done_,
                                total_, item.relative_path, item.source, mode, tracked));
        }
        return fmt::format("Обработано {}/{}; осталось {}. Последний совпавший файл: {}", done_,
                           total_, remaining, item.relative_path);
      }
      case ManifestWorkOutcome::Downloaded:
        ++summary.downloaded;
        if (done_ % 25 == 0 || done_ == total_) {
          log_debug(fmt::format("downloaded file {}/{} path={} source={} mode={}", done_, total_,
                                item.relative_path, item.source, mode));
        }
        return fmt::format("Обработано {}/{}; осталось {}. Последний скачанный файл: {}", done_,
                           total_, remaining, item.relative_path);
      case ManifestWorkOutcome::SeedExists:
        ++summary.reused;
        log_debug(fmt::format("seed file skipped {}/{} path={} source={}", done_, total_,
                              item.relative_path, item.source));
        return fmt::format("Обработано {}/{}; осталось {}. Seed-файл уже существует: {}", done_,
                           total_, remaining, item.relative_path);
    }
    // An outcome not listed above yields an empty detail and is counted in neither tally.
    return {};
  }

  std::uint8_t percent() const {
    const std::size_t den = std::max<std::size_t>(total_, 1);
    // Example: range 40 to 80, 200 files, 50 done gives 40 + 40 * 50 / 200 = 50; capping done_ at
    // the total keeps the result from passing `to`.
    return static_cast<std::uint8_t>(lo_ + (span_ * std::min(done_, den)) / den);
  }

  const ProgressSink& sink_;
  const std::size_t total_;
  const unsigned lo_;
  const unsigned span_;
  std::size_t done_ = 0;
};

}  // namespace

// Twice the processors, held between 8 and 32: 2 give 8, 6 give 12, 20 give 32; an unknown count
// (0) gives 8.
unsigned install_worker_count_for(unsigned processors) {
  if (processors == 0) return 8;
  return std::clamp(processors * 2, 8u, 32u);
}

unsigned install_worker_count() {
  return install_worker_count_for(std::thread::hardware_concurrency());
}

Result<ManifestApplySummary> download_manifest_files(
    const std::string& phase, std::vector<ManifestWorkItem> items,
    const support::http::HttpClient& client, const ProgressSink& progress,
    std::uint8_t percent_from, std::uint8_t percent_to, const WorkerOptions& options) {
  const auto start = Clock::now();
  const std::size_t total = items.size();
  ManifestApplySummary summary;
  // An empty phase sends no progress and returns an empty summary.
  if (total == 0) {
    log_debug(fmt::format("download_manifest_files phase={} total=0 duration=0.00s", phase));
    return summary;
  }
  // Never more workers than files, so 3 files start only 3 workers.
  const std::size_t workers = std::min<std::size_t>(install_worker_count(), total);
  log_debug(
      fmt::format("download_manifest_files phase={} total={} workers={}", phase, total, workers));

  // The phase's transfers share one link, so its low-speed rule counts them together: on a
  // slow link each of them only gets its share, which may lie under the floor while the
  // link itself keeps moving.
  // Every task has ended when run_bounded returns, so the link outlives them all.
  support::http::SharedLink link;
  WorkerOptions phase_options = options;
  // A link supplied by the caller is kept, so several phases can share one low-speed count.
  if (phase_options.low_speed.link == nullptr) phase_options.low_speed.link = &link;

  PhaseProgress report(progress, total, percent_from, percent_to);
  summary.results.reserve(total);
  // Every index runs once, so its item can be handed over rather than copied.
  const std::function<Result<ManifestWorkResult>(std::size_t, std::stop_token)> task =
      [&](std::size_t i, std::stop_token stop) {
        return process_manifest_work_item(std::move(items[i]), progress, client, percent_from,
                                          std::move(stop), phase_options);
      };
  const std::function<Status(ManifestWorkResult)> on_done =
      [&](ManifestWorkResult result) -> Status {
    // The record is sent before the result is moved into the summary, since it reads the result's
    // item and outcome.
    report.file_finished(result, summary);
    summary.results.push_back(std::move(result));
    return {};
  };
  // Any task's or callback's error ends the phase with that error, and no summary is returned.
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
