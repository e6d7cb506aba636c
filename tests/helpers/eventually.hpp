#pragma once
// Polls a condition until it holds or a deadline passes: waits in tests are bounded
// without assuming how fast the machine is.

#include <chrono>
#include <thread>

namespace test_helpers {

template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(20),
                std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace test_helpers
