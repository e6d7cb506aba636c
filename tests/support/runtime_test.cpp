#include "support/runtime.hpp"
#include "helpers/eventually.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace rt = support::runtime;
using support::Error;
using support::Result;
using support::Status;

using test_helpers::eventually;

namespace {


}  // namespace

TEST(ThreadPool, GrowsSoThatBlockingJobsDoNotWaitForEachOther) {
  rt::ThreadPool pool("test-pool", 8);
  std::latch all_in(6);
  std::atomic<int> done{0};
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      all_in.count_down();
      all_in.wait();  // only returns when all six run at once
      ++done;
    });
  }
  EXPECT_TRUE(eventually([&] { return done.load() == 6; }));
  EXPECT_LE(pool.thread_count(), 8u);
}

TEST(ThreadPool, AJobThatThrowsDoesNotStopTheWorker) {
  rt::ThreadPool pool("test-pool", 1);
  std::atomic<bool> second{false};
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { second = true; });
  EXPECT_TRUE(eventually([&] { return second.load(); }));
}

TEST(ThreadPool, AJobWhoseThreadCannotBeMadeNeverRuns) {
  std::atomic<int> starts{0};
  rt::ThreadPool pool("test-pool", 4, [&](std::function<void()> body) {
    if (++starts == 2) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return std::thread(std::move(body));
  });
  std::latch release(1);
  std::atomic<bool> first_running{false}, first_done{false}, refused_ran{false}, last_ran{false};
  pool.submit([&] {
    first_running = true;
    release.wait();
    first_done = true;
  });
  ASSERT_TRUE(eventually([&] { return first_running.load(); }));

  // The only worker is busy, so this job needs a thread of its own, which fails.
  EXPECT_THROW(pool.submit([&] { refused_ran = true; }), std::system_error);
  EXPECT_EQ(pool.thread_count(), 1u);

  // Jobs run in order: had the refused one been queued, the freed worker would take it
  // before this one.
  release.count_down();
  ASSERT_TRUE(eventually([&] { return first_done.load(); }));
  pool.submit([&] { last_ran = true; });
  EXPECT_TRUE(eventually([&] { return last_ran.load(); }));
  EXPECT_FALSE(refused_ran.load());
}

TEST(SpawnBlocking, CarriesValuesAndExceptions) {
  auto a = rt::spawn_blocking([] { return 42; });
  auto b = rt::spawn_blocking([]() -> int { throw std::runtime_error("failed"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

struct WindowProbe {
  std::mutex mutex;
  std::set<std::size_t> started;
  std::atomic<int> running{0};
  std::atomic<int> max_running{0};
  std::atomic<int> finished{0};

  void enter(std::size_t i) {
    {
      std::lock_guard lock(mutex);
      started.insert(i);
    }
    const int now = ++running;
    int seen = max_running.load();
    while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    --running;
    ++finished;
  }
};

TEST(RunBounded, SlidingWindowRunsEveryItemOnceAndNeverMoreThanTheLimit) {
  struct Case {
    std::size_t total, limit;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 16}, Case{50, 4}, Case{20, 1}}) {
    SCOPED_TRACE(testing::Message() << "total=" << c.total << " limit=" << c.limit);
    WindowProbe probe;
    std::vector<std::size_t> order;
    const auto caller = std::this_thread::get_id();
    bool on_caller = true;
    Status st = rt::run_bounded<std::size_t>(
        c.total, c.limit,
        [&](std::size_t i, std::stop_token) -> Result<std::size_t> {
          probe.enter(i);
          std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 3)));
          probe.leave();
          return i;
        },
        [&](std::size_t i) -> Status {
          on_caller = on_caller && std::this_thread::get_id() == caller;
          order.push_back(i);
          return {};
        });
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(order.size(), c.total);
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), c.total);
    EXPECT_EQ(probe.started.size(), c.total);
    EXPECT_LE(static_cast<std::size_t>(probe.max_running.load()), std::min(c.total, c.limit));
    EXPECT_TRUE(on_caller);
  }
}

TEST(RunBounded, FirstFailureStopsTheRestAndJoinsBeforeReturning) {
  WindowProbe probe;
  std::atomic<int> stopped_by_token{0};
  Status st = rt::run_bounded<int>(
      100, 4,
      [&](std::size_t i, std::stop_token stop) -> Result<int> {
        probe.enter(i);
        if (i == 2) {
          probe.leave();
          return Error("item 2 failed");
        }
        // The others run until they are told to stop (or a generous bound passes).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stop.stop_requested()) ++stopped_by_token;
        probe.leave();
        return static_cast<int>(i);
      },
      [](int) -> Status { return {}; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "item 2 failed");
  // Nothing of the set is still running once it has returned.
  EXPECT_EQ(probe.running.load(), 0);
  EXPECT_EQ(probe.finished.load(), static_cast<int>(probe.started.size()));
  EXPECT_GT(stopped_by_token.load(), 0);
  // Items beyond the window at the time of the failure never started.
  EXPECT_LT(probe.started.size(), 100u);
}

TEST(RunBounded, WithOneSlotTheItemsAfterAFailureNeverStart) {
  std::vector<std::size_t> started;
  Status st = rt::run_bounded<int>(
      10, 1,
      [&](std::size_t i, std::stop_token) -> Result<int> {
        started.push_back(i);
        if (i == 3) return Error("stop here");
        return 0;
      },
      [](int) -> Status { return {}; });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(RunBounded, ATaskThatThrowsIsAJoinError) {
  Status st = rt::run_bounded<int>(
      3, 2,
      [](std::size_t i, std::stop_token) -> Result<int> {
        if (i == 1) throw std::runtime_error("exploded");
        return 0;
      },
      [](int) -> Status { return {}; }, "manifest worker join error");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "manifest worker join error: exploded");
}

TEST(RunBounded, AnErrorOfTheResultHandlerEndsTheRun) {
  std::atomic<int> ran{0};
  Status st = rt::run_bounded<int>(
      10, 1,
      [&](std::size_t, std::stop_token) -> Result<int> {
        ++ran;
        return 0;
      },
      [](int) -> Status { return Error("handler refused"); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "handler refused");
  EXPECT_EQ(ran.load(), 1);
}

TEST(PoisonableMutex, AnExceptionWhileHeldPoisonsItForGood) {
  rt::PoisonableMutex<int> m(1);
  {
    auto g = m.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 2;
  }
  EXPECT_FALSE(m.is_poisoned());
  try {
    auto g = m.lock();
    *g = 3;
    throw std::runtime_error("failed while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.is_poisoned());
  auto g = m.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 3);  // the value is still reachable; its users decide what it means
}

TEST(PoisonableMutex, AGuardTakenDuringUnwindingDoesNotPoisonByItself) {
  rt::PoisonableMutex<int> m;
  struct Cleanup {
    rt::PoisonableMutex<int>* m;
    ~Cleanup() {
      auto g = m->lock();
      *g = 9;
    }
  };
  try {
    Cleanup c{&m};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  m.poison_for_testing();
  EXPECT_TRUE(m.is_poisoned());
}
