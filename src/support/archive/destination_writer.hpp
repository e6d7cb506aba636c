#pragma once
// The writer that puts archive entries below one destination directory and never
// anywhere else.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/unique_fd.hpp"

namespace support::archive {

// Each entry's parents are created one by one; a symbolic link met on the way is followed
// only while it resolves to a directory inside the destination, so no entry, link or
// folder is ever made elsewhere.
class DestinationWriter {
 public:
  // Fails when the destination cannot be resolved (it must exist).
  static Result<DestinationWriter> open(const std::filesystem::path& destination);

  const std::filesystem::path& root() const { return root_; }

  // Creates the missing folders of `parents` (permission bits 0777 before the process
  // mask) and gives the resolved folder; none when it would lie outside the destination.
  Result<std::optional<std::filesystem::path>> make_parents(
      const std::vector<std::string>& parents);

  // The resolved folder of existing `parents`, without creating any; none when missing
  // or outside.
  std::optional<std::filesystem::path> find_parents(const std::vector<std::string>& parents);

  // A folder named `name` in `parent`; `mode` (the nine permission bits) is given to it
  // when set. An existing folder is kept; a link at that name is left alone.
  Status make_directory(const std::filesystem::path& parent, const std::string& name,
                        std::optional<mode_t> mode);

  // A new regular file (anything but a folder at that name is removed first, so nothing
  // is written through a link); the descriptor to write to.
  Result<UniqueFd> create_file(const std::filesystem::path& parent, const std::string& name,
                               mode_t create_mode);

  Status make_symlink(const std::filesystem::path& parent, const std::string& name,
                      const std::string& target);

  // A hard link to `source` (a path inside the destination, as plain components); false
  // when the source is missing or lies outside, and nothing is made then.
  Result<bool> make_hardlink(const std::filesystem::path& parent, const std::string& name,
                             const std::vector<std::string>& source);

 private:
  explicit DestinationWriter(std::filesystem::path root) : root_(std::move(root)) {}
  bool inside(const std::filesystem::path& resolved) const;
  Result<std::optional<std::filesystem::path>> walk(const std::vector<std::string>& parts,
                                                    bool create);

  std::filesystem::path root_;
};

}  // namespace support::archive
