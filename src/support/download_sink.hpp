#pragma once
// Where a download's body goes while it arrives: a temporary file beside the target that
// is written and hashed piece by piece, so no whole file is held in memory and the digest
// is ready the moment the last piece is in. A failure of the file is kept, as the file
// layer gave it, for the caller to word once the request has returned.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/sha256.hpp"

namespace support {

class DownloadSink {
 public:
  explicit DownloadSink(std::filesystem::path target) : target_(std::move(target)) {}

  // Creates the temporary file beside the target; false (the error kept) when it cannot.
  bool open();
  // Writes and hashes one piece; false when no file is open or the write failed (the
  // error kept), which tells the HTTP client to stop.
  bool write(std::string_view piece);

  bool is_open() const { return file_.has_value(); }
  // The failure of open or write, handed over once.
  std::optional<Error> take_error();

  // The file while it is open.
  support::fs::TempFile& file() { return *file_; }
  std::uint64_t bytes() const { return bytes_; }
  // The digest of everything written, lower-case hex; the hash is spent afterwards.
  std::string finish_hex() { return hash_.finish_hex(); }

 private:
  std::filesystem::path target_;
  std::optional<support::fs::TempFile> file_;
  Sha256 hash_;
  std::uint64_t bytes_ = 0;
  std::optional<Error> error_;
};

}  // namespace support
