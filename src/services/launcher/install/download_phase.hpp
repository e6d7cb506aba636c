#pragma once
// The download phase: runs the per-file worker for every planned file with a sliding
// window of at most install_worker_count tasks, reports one progress event per finished
// file, and ends at the first file that still fails.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/launcher/install/plan.hpp"
#include "services/launcher/install/progress_sink.hpp"
#include "services/launcher/install/worker.hpp"
#include "support/error.hpp"
#include "support/http.hpp"

namespace services::launcher::install {

struct ManifestApplySummary {
  std::vector<ManifestWorkResult> results;  // in completion order
  std::size_t downloaded = 0;
  std::size_t reused = 0;  // unchanged, verified and existing seed files
};

// Twice the processors, at least 8 and at most 32; 8 when the count is unknown.
unsigned install_worker_count();
// The same rule for a given processor count (0: unknown).
unsigned install_worker_count_for(unsigned processors);

// Items are started in list order (the install sorts them largest first); progress goes
// from `percent_from` to `percent_to` as files finish. The first failure cancels the
// running tasks and is returned; nothing of the phase runs after it returns. The low-speed
// rule counts all of the phase's transfers together (one shared link). Each item moves
// into its result, so the phase never holds two of them.
support::Result<ManifestApplySummary> download_manifest_files(
    const std::string& phase, std::vector<ManifestWorkItem> items,
    const support::http::HttpClient& client, const ProgressSink& progress,
    std::uint8_t percent_from, std::uint8_t percent_to, const WorkerOptions& options = {});

}  // namespace services::launcher::install
