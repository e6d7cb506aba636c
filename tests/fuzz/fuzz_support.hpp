#pragma once
// Helpers shared by the fuzz targets: splitting one input into several documents, a
// failed property that stops the run, and a scratch folder that lives for the process.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The line that separates the documents of one input. Seeds stay readable text.
inline constexpr std::string_view kPartSeparator = "\n====\n";

// The input cut at each separator into at most `max_parts` pieces (the last one keeps
// any further separators).
inline std::vector<std::string_view> split_parts(std::string_view input, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const auto at = input.find(kPartSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(input.substr(0, at));
    input.remove_prefix(at + kPartSeparator.size());
  }
  parts.push_back(input);
  while (parts.size() < max_parts) parts.emplace_back();
  return parts;
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A property that does not hold is a finding: print it and abort so that both libFuzzer
// and the replay driver report the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, const std::string& what) {
  if (!holds) fail(what);
}

// Gives every folder below `root` (links not followed) owner access, so that a tree an
// archive made with mode 000 can still be removed.
inline void make_removable(const std::filesystem::path& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::none, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ::chmod(it->path().c_str(), 0700);
    }
  }
}

// A folder under TMPDIR (or /tmp) made once per process and removed at its end.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnvel-fuzz-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fail("cannot create a scratch folder");
    path_ = std::filesystem::path(templ);
  }
  ~ScratchDir() {
    make_removable(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace fuzz
