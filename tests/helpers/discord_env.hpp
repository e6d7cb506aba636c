/*
 * Gives each test its own tree under /tmp with run, tmp and home folders at mode 0700. SetUp
 * points the three variables at these folders, and TearDown restores the saved values and removes
 * the tree. Tests name fake Discord sockets through socket_path. They wait on the log through
 * wait_for_discord_lines, which re-reads launcher.log for up to five seconds.
 */
#pragma once
// A private HOME, XDG_RUNTIME_DIR and TMPDIR for one test, restored afterwards, with
// helpers to read the "[discord]" lines of that HOME's launcher.log.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helpers/eventually.hpp"

namespace test_helpers {

class DiscordEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array. A null result
    // fails the test before any variable is changed.
    char pattern[] = "/tmp/discord-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    runtime_dir_ = root_ / "run";
    tmp_dir_ = root_ / "tmp";
    home_ = root_ / "home";
    for (const auto& dir : {runtime_dir_, tmp_dir_, home_}) {
      std::filesystem::create_directory(dir);
      ::chmod(dir.c_str(), 0700);
    }
    // Saved before any setenv and in kVariables order, so TearDown can walk saved_ and kVariables
    // by the same index. A variable that was unset is stored as nullopt and unset again
    // afterwards, not set to empty.
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    ::setenv("TMPDIR", tmp_dir_.c_str(), 1);
  }

  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path socket_path(int index = 0) const {
    // socket_path() gives run/discord-ipc-0; other indexes name the further slots.
    return runtime_dir_ / ("discord-ipc-" + std::to_string(index));
  }

  // The lines of launcher.log that the presence code wrote.
  std::vector<std::string> discord_lines() const {
    std::vector<std::string> lines;
    // Reopens the log on every call, so polling sees lines written since the last read. A missing
    // log yields no lines.
    std::ifstream in(home_ / ".tarnvel_launcher" / "launcher.log");
    for (std::string line; std::getline(in, line);) {
      // rfind at position 0 is a prefix test: only lines that begin with "[discord]" count.
      if (line.rfind("[discord]", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  template <class F>
  static bool eventually(F done) {
    return test_helpers::eventually(std::move(done), std::chrono::seconds(5));
  }

  bool wait_for_discord_lines(std::size_t count) {
    // Returns false if fewer than count matching lines exist after five seconds.
    return eventually([&] { return discord_lines().size() >= count; });
  }

  std::filesystem::path root_, runtime_dir_, tmp_dir_, home_;

 private:
  static constexpr const char* kVariables[] = {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace test_helpers
