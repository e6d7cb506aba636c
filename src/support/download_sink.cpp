/*
 * Creates the temporary file, then hashes, writes and counts each body piece, keeping a failure
 * for take_error to hand over.
 */
#include "support/download_sink.hpp"

#include <utility>

namespace support {

bool DownloadSink::open() {
  auto created = support::fs::TempFile::create_beside(target_);
  if (!created.ok()) {
    error_ = std::move(created).error();
    return false;
  }
  file_.emplace(std::move(created).value());
  return true;
}

bool DownloadSink::write(std::string_view piece) {
  if (!file_) return false;
  // Hashed before the write, so a piece whose write fails is in the digest but not in bytes_.
  hash_.update(piece);
  if (auto written = file_->write(piece); !written.ok()) {
    error_ = std::move(written).error();
    return false;
  }
  bytes_ += piece.size();
  return true;
}

std::optional<Error> DownloadSink::take_error() {
  return std::exchange(error_, std::nullopt);
}

}  // namespace support
