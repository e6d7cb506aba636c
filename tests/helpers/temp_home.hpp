#pragma once
// A temporary HOME for one test: the application directory and launcher.log land in it.
// Restores the previous HOME and removes the directory when it goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/temp_dir.hpp"

namespace test_helpers {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return dir_.path() / ".tarnvel_launcher"; }
  // The whole text of a file under the application directory ("" when missing).
  std::string read_app_file(const std::string& name) const;
  void write_app_file(const std::string& name, const std::string& text) const;
  // The lines of launcher.log that start with `prefix` once the default
  // "[launcher.service] " prefix is taken off.
  std::vector<std::string> log_lines(std::string_view prefix = "") const;

 private:
  test_helpers::TempDir dir_;
  test_helpers::ScopedEnv home_;
};

// A fresh empty temporary directory, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& prefix);

}  // namespace test_helpers
