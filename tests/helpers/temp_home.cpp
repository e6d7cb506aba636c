/*
 * Gives each test its own HOME. dir_ is declared before home_, so the directory exists before HOME
 * points at it, and on destruction HOME is restored before the directory is removed. The helpers
 * read and write whole files under the application directory and filter launcher.log by line
 * prefix.
 */
#include "helpers/temp_home.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_helpers {

std::filesystem::path make_temp_dir(const std::string& prefix) {
  std::string templ = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

TempHome::TempHome() : home_("HOME", dir_.path().string()) {}

TempHome::~TempHome() = default;

std::string TempHome::read_app_file(const std::string& name) const {
  return test_helpers::read_file(app_dir() / name);
}

void TempHome::write_app_file(const std::string& name, const std::string& text) const {
  std::filesystem::create_directories(app_dir());
  std::ofstream(app_dir() / name, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> TempHome::log_lines(std::string_view prefix) const {
  std::vector<std::string> out;
  std::istringstream in(read_app_file("launcher.log"));
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kPrefix = "[launcher.service] ";
    // With the default prefix of "" every line is kept, each with the service prefix stripped.
    if (line.starts_with(kPrefix)) line.erase(0, kPrefix.size());
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

}  // namespace test_helpers
