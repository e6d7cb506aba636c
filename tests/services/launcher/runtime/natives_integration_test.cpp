// Two launchers starting one assembly at once prepare its natives folder: each is a
// process of its own running the launcher's natives step.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "helpers/archive_builder.hpp"
#include "helpers/other_launcher.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/temp_home.hpp"
#include "services/launcher/runtime/natives.hpp"

namespace {

namespace fs = std::filesystem;
using namespace services::launcher::runtime;
using namespace test_helpers;

// Two real launcher processes run the natives step on one assembly folder three times, and after
// each round both must succeed and every native must be in place with a current stamp.
TEST(NativesOfOneAssembly, TwoLaunchersPreparingThemAtOnceBothEndWithEveryNativeInPlace) {
  TempHome home;
  TempDir games;
  const fs::path data = games / "game_data/assembly/Twice";
  const fs::path natives = data / "natives";
  // 6 jars of 150 entries give 900 native files of 4096 bytes each that the natives folder must
  // hold after every round.
  constexpr int kJars = 6;
  constexpr int kEntries = 150;
  const auto native_name = [](int jar, int entry) {
    return "macos/x64/lib" + std::to_string(jar) + "_" + std::to_string(entry) + ".dylib";
  };
  for (int jar = 0; jar < kJars; ++jar) {
    std::vector<ZipEntry> entries{zip_file("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")};
    for (int entry = 0; entry < kEntries; ++entry) {
      entries.push_back(
          zip_file(native_name(jar, entry), std::string(4096, static_cast<char>('a' + jar))));
    }
    write_bytes(
        data / "libraries/org/lwjgl" / ("lwjgl-" + std::to_string(jar) + "-natives-macos.jar"),
        build_zip(entries));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // A jar changed since the last launch: both launchers find the folder out of date.
    const fs::path touched = data / "libraries/org/lwjgl/lwjgl-0-natives-macos.jar";
    // Moving one jar's modification time forward by a second makes the stamp written in the
    // previous round stale, so each round both processes face an out-of-date folder.
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(1));
    {
      // Both processes are started before either is waited on, so their natives steps can overlap.
      OtherLauncher first({"natives", data.string()});
      OtherLauncher second({"natives", data.string()});
      EXPECT_EQ(first.wait(), 0);
      EXPECT_EQ(second.wait(), 0);
    }
    const auto archives = collect_native_archives(data / "libraries");
    ASSERT_TRUE(archives.ok());
    // The stamp is computed again from the jars as they are now and must match the one the
    // launchers left in the folder.
    EXPECT_TRUE(natives_stamp_is_current(natives, *native_archive_stamp(*archives)));
    int missing = 0;
    for (int jar = 0; jar < kJars; ++jar) {
      for (int entry = 0; entry < kEntries; ++entry) {
        std::error_code ec;
        // With an error_code, file_size returns a value other than 4096 for an absent file, so
        // missing and short files are both counted.
        if (fs::file_size(natives / native_name(jar, entry), ec) != 4096) ++missing;
      }
    }
    EXPECT_EQ(missing, 0);
  }
}

}  // namespace
