#pragma once
// What every archive target checks: the extractor gets a fresh destination two folders
// below a scratch folder that also holds the archive and a canary file; after it ran,
// nothing may have appeared, changed or been linked to outside the destination.
//
//   scratch/archive.bin   the input
//   scratch/a/canary.txt  must keep its bytes and never gain a hard link
//   scratch/a/b/dest/     the destination

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "quiet_log.hpp"

namespace fuzz {

class ArchiveSandbox {
 public:
  ArchiveSandbox() {
    quiet_launcher_log();
    std::filesystem::create_directories(destination().parent_path());
    write(canary(), kCanaryText);
  }

  std::filesystem::path archive() const { return scratch_.path() / "archive.bin"; }
  std::filesystem::path canary() const { return scratch_.path() / "a" / "canary.txt"; }
  std::filesystem::path destination() const { return scratch_.path() / "a" / "b" / "dest"; }

  // A new empty destination and the input as the archive file.
  void prepare(std::string_view bytes) {
    const auto dest = destination();
    make_removable(scratch_.path());
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    check(!ec, "cannot empty the destination: " + ec.message());
    std::filesystem::create_directory(dest, ec);
    check(!ec, "cannot create the destination: " + ec.message());
    write(archive(), bytes);
    archive_bytes_ = std::string(bytes);
  }

  void check_nothing_outside() const {
    const std::set<std::filesystem::path> allowed = {archive(), canary(), scratch_.path() / "a",
                                                     scratch_.path() / "a" / "b", destination()};
    const auto dest = destination().string() + "/";
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(scratch_.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto& path = it->path();
      if (allowed.contains(path) || path.string().starts_with(dest)) continue;
      fail("the extractor made something outside its destination: " + path.string());
    }
    check(read(canary()) == kCanaryText, "the canary beside the destination changed");
    check(read(archive()) == archive_bytes_, "the archive itself changed");
    struct stat st {};
    check(::lstat(canary().c_str(), &st) == 0 && st.st_nlink == 1,
          "the canary beside the destination gained a hard link");
    check(::lstat(archive().c_str(), &st) == 0 && st.st_nlink == 1,
          "the archive gained a hard link");
  }

 private:
  static constexpr std::string_view kCanaryText = "canary\n";

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    check(static_cast<bool>(out), "cannot write " + path.string());
  }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  ScratchDir scratch_;
  std::string archive_bytes_;
};

}  // namespace fuzz
