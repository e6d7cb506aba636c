#pragma once
// The launcher logs every step to standard error and to launcher.log in its folder under
// HOME. A fuzz run makes millions of steps: HOME points at a scratch folder whose log file
// is /dev/null, so nothing of the user's is touched and the disk does not fill.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "fuzz_support.hpp"
#include "storage.hpp"

namespace fuzz {

inline void quiet_launcher_log() {
  static ScratchDir home;
  static const bool done = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    const auto dir = storage::app_dir();
    check(dir.ok(), "cannot create the launcher folder under the scratch HOME");
    const auto log = *dir / "launcher.log";
    std::error_code ec;
    std::filesystem::remove(log, ec);
    check(::symlink("/dev/null", log.c_str()) == 0, "cannot send launcher.log to /dev/null");
    return true;
  }();
  (void)done;
}

}  // namespace fuzz
