#pragma once
// Temporary directories, a private HOME and small file helpers for the assembly tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace test_helpers::assembly {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "assembly-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Points HOME (and so the application directory and launcher.log) at a temporary
// directory for the lifetime of the object; the old value comes back afterwards.
class ScopedHome {
 public:
  ScopedHome() {
    if (const char* old = ::getenv("HOME")) old_ = old;
    ::setenv("HOME", dir_.path().c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  const fs::path& path() const { return dir_.path(); }
  fs::path app_dir() const { return dir_.path() / ".tarnvel_launcher"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline fs::path fixtures_dir() {
  return fs::path(TARNVEL_FIXTURES_DIR);
}

}  // namespace test_helpers::assembly
