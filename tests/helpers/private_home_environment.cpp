// Every test of this binary runs with a home and data directories of its own, so the
// application directory and launcher.log never touch the user's.

#include <gtest/gtest.h>

#include <memory>

#include "helpers/temp_dir.hpp"

namespace {

class PrivateHome final : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<test_helpers::TempDir>();
    const auto root = dir_->path();
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    env_.emplace_back(std::make_unique<test_helpers::ScopedEnv>("HOME", (root / "home").string()));
    env_.emplace_back(
        std::make_unique<test_helpers::ScopedEnv>("XDG_DATA_HOME", (root / "data").string()));
    env_.emplace_back(
        std::make_unique<test_helpers::ScopedEnv>("XDG_RUNTIME_DIR", (root / "runtime").string()));
    std::filesystem::create_directories(root / "home");
  }
  void TearDown() override {
    env_.clear();
    dir_.reset();
  }

 private:
  std::unique_ptr<test_helpers::TempDir> dir_;
  std::vector<std::unique_ptr<test_helpers::ScopedEnv>> env_;
};

[[maybe_unused]] auto* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new PrivateHome);

}  // namespace
