#pragma once
// Where an install sends its progress records.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "models/content.hpp"

namespace state {
struct App;
}

namespace services::launcher::install {

// All the install needs of the application: the command layer points it at the page and
// the state's last-progress slot (progress_to_app); a test may collect the records.
struct ProgressSink {
  // Sends one record and answers the number it was sent under.
  std::function<std::uint64_t(models::DownloadProgress)> send;

  // The record's number, none when the records go nowhere.
  std::optional<std::uint64_t> operator()(models::DownloadProgress record) const {
    if (!send) return std::nullopt;
    return send(std::move(record));
  }
};

// Each record goes through emit_progress: logged, numbered, kept as the state's last
// progress and sent to the page.
ProgressSink progress_to_app(const state::App& app);

}  // namespace services::launcher::install
