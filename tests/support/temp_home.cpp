/*
 * Points HOME at a fresh temporary directory for as long as a TempHome lives, then restores or
 * unsets it and deletes the directory. It also reads and writes files under the directory that
 * app_dir() returns.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // On success mkdtemp has replaced XXXXXX in templ, so templ names the new directory.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

TempHome::TempHome() : dir_(make_temp_dir("tarnvel-home")) {
  if (const char* h = std::getenv("HOME")) old_home_ = h;
  ::setenv("HOME", dir_.c_str(), 1);
}

TempHome::~TempHome() {
  if (old_home_) {
    ::setenv("HOME", old_home_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string TempHome::read_app_file(const std::string& name) const {
  // If the file cannot be opened, nothing is copied and the result is an empty string.
  std::ifstream in(app_dir() / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempHome::write_app_file(const std::string& name, const std::string& text) const {
  // The app directory is created first, so the first write into a fresh home does not fail.
  std::filesystem::create_directories(app_dir());
  std::ofstream(app_dir() / name, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace test_support
