#include "services/launcher/install/progress_sink.hpp"

#include "services/launcher/log.hpp"
#include "state.hpp"

namespace services::launcher::install {

ProgressSink progress_to_app(const state::App& app) {
  // A copy of the handle: a sink may outlive the caller's reference.
  return ProgressSink{
      [app](models::DownloadProgress record) { return emit_progress(app, std::move(record)); }};
}

}  // namespace services::launcher::install
