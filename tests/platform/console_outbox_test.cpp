// The debug console's outbox: the main page sends the console its whole state whenever a
// line, the language, the server or the launch state changes, so a console that cannot
// keep up (hidden, or busy drawing) must not make what waits for it grow with the
// session.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "platform/event_batch.hpp"

namespace {

using nlohmann::json;
using platform::PageOutbox;
using platform::QueuedEvent;

std::shared_ptr<const QueuedEvent> sent(std::string name, std::string payload) {
  return std::make_shared<const QueuedEvent>(
      QueuedEvent{std::move(name), std::move(payload), std::string("debug-console")});
}

// The console state as the page sends it: its last lines, about 2 KiB in all.
std::string console_state(int n) {
  json lines = json::array();
  for (int i = 0; i < 20; ++i) lines.push_back(std::string(100, 'x') + std::to_string(n));
  return json{{"lines", lines},
              {"language", "ru"},
              {"selectedProfileName", "Survival"},
              {"isLaunching", n % 2 == 0},
              {"n", n}}
      .dump();
}

TEST(ConsoleOutbox, AConsoleThatTakesNothingHoldsOnlyTheNewestStateAndEveryOtherEvent) {
  PageOutbox outbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes,
                    desktop_context().event_folding);
  outbox.add(sent("x://first", "0"));
  ASSERT_TRUE(outbox.next_batch());  // in flight, and never done while the states go
  constexpr int kStates = 20000;
  std::size_t most_bytes = 0;
  for (int n = 0; n < kStates; ++n) {
    outbox.add(sent("debug-console://sync", console_state(n)));
    if (n % 5000 == 0) outbox.add(sent("x://other", std::to_string(n)));
    most_bytes = std::max(most_bytes, outbox.waiting_bytes());
  }
  EXPECT_EQ(outbox.waiting(), 1u + kStates / 5000);
  EXPECT_LT(most_bytes, 16u * 1024);

  outbox.batch_done();
  const auto batch = json::parse(*outbox.next_batch());
  json expected = json::array();
  for (int n = 0; n < kStates; n += 5000) expected.push_back({"x://other", n});
  expected.push_back({"debug-console://sync", json::parse(console_state(kStates - 1))});
  EXPECT_EQ(batch, expected);
}

}  // namespace
