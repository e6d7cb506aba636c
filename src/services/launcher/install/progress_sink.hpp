#pragma once
// Where an install sends its progress records.

#include <functional>
#include <utility>

#include "models/content.hpp"

namespace state {
struct App;
}

namespace services::launcher::install {

// All the install needs of the application: the command layer points it at the page and
// the state's last-progress slot (progress_to_app); a test may collect the records.
struct ProgressSink {
  std::function<void(models::DownloadProgress)> send;

  void operator()(models::DownloadProgress record) const {
    if (send) send(std::move(record));
  }
};

// Each record goes through emit_progress: logged, kept as the state's last progress and
// sent to the page.
ProgressSink progress_to_app(const state::App& app);

}  // namespace services::launcher::install
