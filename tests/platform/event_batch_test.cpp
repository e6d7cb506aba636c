// Events from the back end's threads to the pages: queued without waiting, handed to each
// page in bounded batches, in order; what a newer event makes pointless is folded away
// while it waits, and nothing else.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "platform/event_batch.hpp"

namespace {

using nlohmann::json;
using platform::EventQueue;
using platform::PageOutbox;
using platform::QueuedEvent;

// The payload is stored as dumped JSON text, and the target window is left empty.
std::shared_ptr<const QueuedEvent> event(std::string name, json payload) {
  return std::make_shared<const QueuedEvent>(QueuedEvent{std::move(name), payload.dump(), {}});
}

// Takes batches until none is left, as the page would; each batch must be valid JSON.
std::vector<json> drain(PageOutbox& outbox) {
  std::vector<json> batches;
  // next_batch gives nothing while a batch is in flight, so batch_done after each batch is needed
  // to get the next one; the loop ends when nothing waits.
  while (auto text = outbox.next_batch()) {
    // Parsing with exceptions off turns invalid text into a discarded value, which the EXPECT
    // reports instead of throwing.
    auto batch = json::parse(*text, nullptr, false);
    EXPECT_FALSE(batch.is_discarded()) << *text;
    batches.push_back(batch);
    outbox.batch_done();
  }
  return batches;
}

TEST(EventBatch, QueueAsksForOneDrainUntilTakenAndKeepsEachSendersOrder) {
  EventQueue queue;
  // push returns true only for the first event after the queue was empty or taken, so a sender
  // asks for one drain; a second push before take_all returns false.
  EXPECT_TRUE(queue.push({"a", "1", {}}));
  EXPECT_FALSE(queue.push({"a", "2", {}}));
  EXPECT_EQ(queue.take_all().size(), 2u);
  EXPECT_TRUE(queue.push({"a", "3", {}}));
  queue.take_all();

  // Four senders at once while the main loop keeps taking: nothing lost, nothing
  // reordered within a sender, and the queue is empty at the end.
  constexpr int kSenders = 4;
  constexpr int kEach = 25000;
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s) {
    // Each sender names its events by its index and numbers them 0 to kEach-1, so the taker can
    // check each sender's order on its own.
    senders.emplace_back([&queue, s] {
      for (int i = 0; i < kEach; ++i) queue.push({std::to_string(s), std::to_string(i), {}});
    });
  }
  std::vector<int> next(kSenders, 0);
  int taken = 0;
  // The main loop keeps taking until all 100000 events have been seen, racing the senders as a
  // real drain would.
  while (taken < kSenders * kEach) {
    for (const auto& e : queue.take_all()) {
      int sender = std::stoi(e->name);
      EXPECT_EQ(std::stoi(e->payload), next[sender]) << "sender " << sender;
      next[sender] = std::stoi(e->payload) + 1;
      ++taken;
    }
  }
  // Clearing the jthreads joins them, so every sender has finished before the queue size is
  // checked.
  senders.clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
}

TEST(EventBatch, BatchesAreBoundedAndKeepOrder) {
  struct Case {
    const char* what;
    std::size_t max_events, max_bytes, events, payload_bytes;
    std::size_t batches;
  };
  // For example, 250 events at 100 per batch go as 100, 100 and 50, which is 3 batches. Events of
  // about 125 bytes fit roughly 32 to 4096 bytes, so 100 of them take 4 batches.
  const Case cases[] = {
      {"one batch when it fits", 100, 1 << 20, 100, 10, 1},
      {"split by count", 100, 1 << 20, 250, 10, 3},
      {"split by bytes", 1000, 4096, 100, 100, 4},
      {"an event larger than the byte cap goes alone", 1000, 64, 3, 500, 3},
      {"a count cap of zero still moves events", 0, 1 << 20, 3, 10, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox outbox(c.max_events, c.max_bytes);
    for (std::size_t i = 0; i < c.events; ++i) {
      outbox.add(event("x://n", json{{"i", i}, {"pad", std::string(c.payload_bytes, 'p')}}));
    }
    auto batches = drain(outbox);
    EXPECT_EQ(batches.size(), c.batches);
    std::size_t expected = 0;
    for (const auto& batch : batches) {
      // A count cap of zero still lets one event through per batch, so the outbox cannot stall.
      EXPECT_LE(batch.size(), std::max<std::size_t>(c.max_events, 1));
      for (const auto& item : batch) {
        EXPECT_EQ(item[0], "x://n");
        EXPECT_EQ(item[1]["i"], expected++);
      }
    }
    // Every event was delivered once and in its sent order across all batches.
    EXPECT_EQ(expected, c.events);
    EXPECT_EQ(outbox.waiting(), 0u);
  }
}

TEST(EventBatch, OneBatchInFlightAtATime) {
  // At most two events per batch, with the default byte cap.
  PageOutbox outbox(2);
  for (int i = 0; i < 5; ++i) outbox.add(event("x", i));
  auto first = outbox.next_batch();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"([["x",0],["x",1]])");
  // The page is busy: what arrives meanwhile waits for the next batch.
  EXPECT_FALSE(outbox.next_batch());
  // Arrives while the first batch is in flight, so it only waits.
  outbox.add(event("x", 5));
  EXPECT_TRUE(outbox.in_flight());
  outbox.batch_done();
  EXPECT_EQ(*outbox.next_batch(), R"([["x",2],["x",3]])");
  // clear drops the waiting events and the in-flight mark together, so nothing is handed out
  // afterwards.
  outbox.clear();
  EXPECT_FALSE(outbox.in_flight());
  EXPECT_FALSE(outbox.next_batch());
}

TEST(EventBatch, NamesAreQuotedAndPayloadsKeptAsSent) {
  PageOutbox outbox;
  // The quote and backslash in the name must be escaped in the batch; the non-ASCII payload
  // arrives as the same JSON string.
  outbox.add(event("say \"hi\"\\", "Обработано 329/4016"));
  // An empty payload text is sent as null, so the batch stays valid JSON.
  outbox.add(std::make_shared<const QueuedEvent>(QueuedEvent{"empty", "", {}}));
  auto text = outbox.next_batch();
  ASSERT_TRUE(text);
  EXPECT_EQ(json::parse(*text),
            json::parse(R"([["say \"hi\"\\","Обработано 329/4016"],["empty",null]])"));
}

TEST(EventBatch, BurstOfHundredThousandArrivesWholeInBoundedBatches) {
  EventQueue queue;
  PageOutbox outbox;
  constexpr int kRecords = 100000;
  // One thread pushes 100000 records while the loop below moves all it can take into the outbox
  // and drains it.
  std::jthread sender([&queue] {
    for (int i = 0; i < kRecords; ++i) queue.push({"launcher://log", json(i).dump(), {}});
  });
  int expected = 0;
  std::size_t batches = 0;
  while (expected < kRecords) {
    for (auto& e : queue.take_all()) outbox.add(std::move(e));
    while (auto text = outbox.next_batch()) {
      auto batch = json::parse(*text);
      ASSERT_LE(batch.size(), platform::kBatchMaxEvents);
      // A batch's text may run at most 64 bytes past the byte cap.
      ASSERT_LE(text->size(), platform::kBatchMaxBytes + 64);
      for (const auto& item : batch) ASSERT_EQ(item[1], expected++);
      ++batches;
      outbox.batch_done();
    }
  }
  sender.join();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(outbox.waiting(), 0u);
  // Each batch holds at most kBatchMaxEvents, so 100000 records need at least that many batches.
  EXPECT_GE(batches, static_cast<std::size_t>(kRecords / platform::kBatchMaxEvents));
}

// The launcher's own folding: the two progress names, the log lines, and an event of
// any other name.
TEST(EventBatch, WaitingEventsFoldAsThePageWouldSeeThem) {
  struct Sent {
    char kind;  // 'p' "launcher://progress", 'a' "launcher-progress", 'l' log, 's' state
    int n;
  };
  struct Case {
    const char* what;
    std::vector<Sent> sent;
    std::vector<Sent> delivered;
  };
  std::vector<Sent> hundred_lines;
  for (int i = 0; i < 100; ++i) hundred_lines.push_back({'l', i});
  std::vector<Sent> last_eighty(hundred_lines.begin() + 20, hundred_lines.end());
  // In the first case, p2 drops p1, a2 drops a1 and p3 drops p2. Each survivor sits where it
  // arrived, giving l1, a2, p3. Names with no folding rule never fold, and 100 log lines keep only
  // the last 80.
  const Case cases[] = {
      {"the newest record of each progress name replaces the waiting one",
       {{'p', 1}, {'a', 1}, {'l', 1}, {'p', 2}, {'a', 2}, {'p', 3}},
       {{'l', 1}, {'a', 2}, {'p', 3}}},
      {"every other event waits, in order",
       {{'s', 1}, {'p', 1}, {'s', 2}, {'p', 2}, {'s', 3}},
       {{'s', 1}, {'s', 2}, {'p', 2}, {'s', 3}}},
      {"only the newest 80 log lines wait", hundred_lines, last_eighty},
      {"as few as the page can show all wait", {{'l', 1}, {'l', 2}}, {{'l', 1}, {'l', 2}}},
  };
  auto name = [](char kind) -> std::string {
    switch (kind) {
      case 'p':
        return "launcher://progress";
      case 'a':
        return "launcher-progress";
      case 'l':
        return "launcher://log";
      default:
        return "minecraft://state";
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The folding rules come from desktop_context().event_folding; an outbox built without them,
    // as in the tests above, folds nothing.
    PageOutbox outbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes,
                      desktop_context().event_folding);
    for (const auto& e : c.sent) outbox.add(event(name(e.kind), e.n));
    json expected = json::array();
    for (const auto& e : c.delivered) expected.push_back({name(e.kind), e.n});
    // waiting() counts events after folding and before any is taken.
    EXPECT_EQ(outbox.waiting(), c.delivered.size());
    auto batches = drain(outbox);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], expected);
    // The bytes of folded events are released too, since nothing remains counted once the one
    // batch is taken.
    EXPECT_EQ(outbox.waiting_bytes(), 0u);
  }
}

// Senders number progress records in one order but may queue them in another: the one
// that waits is the highest numbered, wherever it arrived.
TEST(EventBatch, AProgressRecordArrivingLateNeverReplacesANewerOne) {
  struct Sent {
    char kind;  // 'p' "launcher://progress", 'a' "launcher-progress", 's' state, 'u' unnumbered
    int n;
  };
  struct Case {
    const char* what;
    std::vector<Sent> sent;
    std::vector<Sent> delivered;
  };
  // A late record with a lower seq is dropped and the waiting one stays where it is; an equal seq
  // keeps one. A record with no seq ('u') replaces whatever waits under its name, even p5.
  const Case cases[] = {
      {"in order", {{'p', 1}, {'p', 2}, {'p', 3}}, {{'p', 3}}},
      {"the older second", {{'p', 2}, {'p', 1}}, {{'p', 2}}},
      {"the newest first", {{'p', 3}, {'p', 1}, {'p', 2}}, {{'p', 3}}},
      {"the newest in the middle", {{'p', 1}, {'p', 3}, {'p', 2}}, {{'p', 3}}},
      {"the same record twice", {{'p', 2}, {'p', 2}}, {{'p', 2}}},
      {"the kept record keeps its place",
       {{'p', 2}, {'s', 1}, {'p', 1}, {'s', 2}},
       {{'p', 2}, {'s', 1}, {'s', 2}}},
      {"each name folds on its own",
       {{'p', 2}, {'a', 2}, {'a', 1}, {'p', 1}, {'p', 3}},
       {{'a', 2}, {'p', 3}}},
      {"an unnumbered record replaces as it arrives", {{'p', 5}, {'u', 1}}, {{'u', 1}}},
  };
  auto sent = [](const Sent& e) {
    // State events carry a bare number; 'p' and 'a' records get a seq, and 'u' is an object
    // without one.
    json payload = e.kind == 's' ? json(e.n) : json{{"stage", "install"}, {"percent", e.n}};
    if (e.kind == 'p' || e.kind == 'a') payload["seq"] = e.n;
    return payload;
  };
  auto named = [](const Sent& e) -> std::string {
    return e.kind == 'a'   ? "launcher-progress"
           : e.kind == 's' ? "minecraft://state"
                           : "launcher://progress";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PageOutbox outbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes,
                      desktop_context().event_folding);
    for (const auto& e : c.sent) {
      const json payload = sent(e);
      outbox.add(std::make_shared<const QueuedEvent>(
          QueuedEvent{named(e), payload.dump(), {}, platform::event_seq(payload)}));
    }
    json expected = json::array();
    for (const auto& e : c.delivered) expected.push_back({named(e), sent(e)});
    EXPECT_EQ(outbox.waiting(), c.delivered.size());
    auto batches = drain(outbox);
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0], expected);
    EXPECT_EQ(outbox.waiting_bytes(), 0u);
  }
}

// Only a whole non-negative number counts: anything else folds by arrival.
TEST(EventBatch, ARecordsNumberIsItsWholeNonNegativeSeq) {
  // Any JSON integer from 0 up to the largest uint64 counts, whether built signed or unsigned.
  // Negative, fractional, string, null or absent seq values, and payloads that are not objects,
  // all give nullopt.
  const std::pair<json, std::optional<std::uint64_t>> cases[] = {
      {json::parse(R"({"stage":"install","seq":7})"), 7},
      {json::parse(R"({"seq":18446744073709551615})"), UINT64_MAX},
      {json::parse(R"({"seq":0})"), 0},
      {json{{"seq", 7}}, 7},
      {json{{"seq", std::uint64_t{7}}}, 7},
      {json::parse(R"({"seq":-1})"), std::nullopt},
      {json::parse(R"({"seq":1.5})"), std::nullopt},
      {json::parse(R"({"seq":"7"})"), std::nullopt},
      {json::parse(R"({"seq":null})"), std::nullopt},
      {json::parse(R"({"stage":"install"})"), std::nullopt},
      {json::parse(R"([{"seq":7}])"), std::nullopt},
      {json(7), std::nullopt},
  };
  for (const auto& [payload, seq] : cases) EXPECT_EQ(platform::event_seq(payload), seq) << payload;
}

// What the page took is its own; only what still waits is folded.
TEST(EventBatch, ABatchInFlightIsNotFolded) {
  PageOutbox outbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes,
                    desktop_context().event_folding);
  outbox.add(event("launcher://progress", 1));
  // Record 1 is now taken, so records 2 and 3 fold only with each other and 3 follows it.
  EXPECT_EQ(*outbox.next_batch(), R"([["launcher://progress",1]])");
  outbox.add(event("launcher://progress", 2));
  outbox.add(event("launcher://progress", 3));
  outbox.batch_done();
  EXPECT_EQ(*outbox.next_batch(), R"([["launcher://progress",3]])");
}

// A page that takes nothing while a long install sends records and lines of about 1 KiB:
// what waits for it stays a few hundred KiB, and it then gets every other event, the
// newest record and the last lines.
TEST(EventBatch, APageThatTakesNothingHoldsABoundedBacklog) {
  PageOutbox outbox(platform::kBatchMaxEvents, platform::kBatchMaxBytes,
                    desktop_context().event_folding);
  outbox.add(event("x://first", 0));
  ASSERT_TRUE(outbox.next_batch());  // in flight, and never done while the records go
  const std::string pad(1000, 'p');
  constexpr int kRecords = 200000;
  std::size_t most_bytes = 0;
  for (int i = 0; i < kRecords; ++i) {
    // Each record is about 1 KiB of padding plus a rising seq, so only the newest one per name may
    // wait.
    const std::string record = R"({"stage":"install","percent":1,"detail":")" + pad +
                               R"(","seq":)" + std::to_string(i) + "}";
    for (const char* name : {"launcher://progress", "launcher-progress"}) {
      // One shared event is added twice under each name; the copies fold to a single waiting
      // record.
      auto sent = std::make_shared<const QueuedEvent>(QueuedEvent{name, record, {}});
      outbox.add(sent);
      outbox.add(sent);  // through "main" and through the application
    }
    outbox.add(std::make_shared<const QueuedEvent>(
        QueuedEvent{"launcher://log", '"' + pad + std::to_string(i) + '"', {}}));
    // Every 10000th step adds a state event, 20 in all, and none of them fold.
    if (i % 10000 == 0) outbox.add(event("minecraft://state", i));
    most_bytes = std::max(most_bytes, outbox.waiting_bytes());
  }
  // About 80 lines of roughly 1 KiB each, plus two records and 20 states, stay under 256 KiB.
  EXPECT_LT(most_bytes, 256u * 1024);
  // Two progress records, 80 log lines and 20 states, which is 102 waiting events.
  EXPECT_EQ(outbox.waiting(), 2u + 80u + kRecords / 10000);

  outbox.batch_done();
  auto batches = drain(outbox);
  std::vector<int> states;
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, int>> records;
  for (const auto& batch : batches) {
    for (const auto& item : batch) {
      if (item[0] == "minecraft://state") states.push_back(item[1]);
      if (item[0] == "launcher://log") lines.push_back(item[1]);
      // Only progress payloads are objects; log payloads are strings and state payloads are
      // numbers.
      if (item[1].is_object()) records.emplace_back(item[0], item[1]["seq"]);
    }
  }
  ASSERT_EQ(states.size(), static_cast<std::size_t>(kRecords / 10000));
  for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i], static_cast<int>(i) * 10000);
  ASSERT_EQ(lines.size(), 80u);
  // The kept lines are steps 199920 to 199999, the last 80 sent.
  EXPECT_EQ(lines.front(), pad + std::to_string(kRecords - 80));
  EXPECT_EQ(lines.back(), pad + std::to_string(kRecords - 1));
  const std::vector<std::pair<std::string, int>> newest{{"launcher://progress", kRecords - 1},
                                                        {"launcher-progress", kRecords - 1}};
  EXPECT_EQ(records, newest);
}

}  // namespace
