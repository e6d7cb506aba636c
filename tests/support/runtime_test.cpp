/*
 * Exercises the support runtime's concurrency pieces: a ThreadPool that adds threads up to a cap,
 * spawn_blocking, run_bounded and PoisonableMutex. run_bounded is driven by two callbacks: a task
 * per index that gets a stop token and returns a Result, and a handler that receives each result.
 * The tests check the window limit, that the handler runs on the calling thread, that the first
 * error stops the rest and is returned only after started tasks end, and that results waiting for
 * the handler stay bounded. Conditions that depend on timing are polled through eventually instead
 * of fixed sleeps.
 */
#include "support/runtime.hpp"
#include "helpers/eventually.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace rt = support::runtime;
using support::Error;
using support::Result;
using support::Status;

using test_helpers::eventually;

namespace {}  // namespace

// Each of the six jobs blocks on a shared latch until all six have arrived. They can only finish
// if the pool runs six at once, so a pool that kept fewer threads than blocked jobs would never
// reach done == 6.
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
  // Six blocking jobs forced the pool to add threads, but the cap of 8 given to the constructor
  // still bounds the count.
  EXPECT_LE(pool.thread_count(), 8u);
}

TEST(ThreadPool, AJobThatThrowsDoesNotStopTheWorker) {
  // With a cap of one thread, the second job can only run on the worker that ran the throwing job,
  // so its flag being set shows that worker outlived the exception.
  rt::ThreadPool pool("test-pool", 1);
  std::atomic<bool> second{false};
  pool.submit([] { throw std::runtime_error("boom"); });
  pool.submit([&] { second = true; });
  EXPECT_TRUE(eventually([&] { return second.load(); }));
}

TEST(ThreadPool, AJobWhoseThreadCannotBeMadeNeverRuns) {
  std::atomic<int> starts{0};
  // The third constructor argument makes the pool's threads. Here the second call throws EAGAIN,
  // so the first worker is created and the next one is refused.
  rt::ThreadPool pool("test-pool", 4, [&](std::function<void()> body) {
    if (++starts == 2) throw std::system_error(EAGAIN, std::generic_category(), "no thread");
    return std::thread(std::move(body));
  });
  // The first job holds the only worker until release is counted down, so the next submit needs a
  // new thread.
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
  // The refused thread leaves the count at the single worker started for the first job.
  EXPECT_EQ(pool.thread_count(), 1u);

  // Jobs run in order: had the refused one been queued, the freed worker would take it
  // before this one.
  release.count_down();
  ASSERT_TRUE(eventually([&] { return first_done.load(); }));
  pool.submit([&] { last_ran = true; });
  EXPECT_TRUE(eventually([&] { return last_ran.load(); }));
  EXPECT_FALSE(refused_ran.load());
}

// get() yields the callable's return value, or rethrows the exception it threw.
TEST(SpawnBlocking, CarriesValuesAndExceptions) {
  auto a = rt::spawn_blocking([] { return 42; });
  auto b = rt::spawn_blocking([]() -> int { throw std::runtime_error("failed"); });
  EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(b.get(), std::runtime_error);
}

// Shared record of task activity: the indices that started, how many run now, the most seen at
// once, and how many have ended. Only started needs the mutex; the counters are atomics.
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
    // The compare-exchange loop only ever raises max_running. For example, if this call has now =
    // 4 and another call has just stored 5, the failed exchange reloads seen as 5 and the loop
    // stops without writing 4.
    while (now > seen && !max_running.compare_exchange_weak(seen, now)) {
    }
  }
  void leave() {
    --running;
    ++finished;
  }
};

// Sleeps of 0, 200 or 400 microseconds, chosen by index modulo 3, make tasks overlap and end out
// of order.
TEST(RunBounded, SlidingWindowRunsEveryItemOnceAndNeverMoreThanTheLimit) {
  struct Case {
    std::size_t total, limit;
  };
  // The cases cover nothing to run, fewer items than slots, a window of 4 over 50 items, and a
  // single slot that must run the items one after another.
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
          // on_caller stays true only if every handler call happened on the thread that called
          // run_bounded.
          on_caller = on_caller && std::this_thread::get_id() == caller;
          order.push_back(i);
          return {};
        });
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(order.size(), c.total);
    // Comparing the set size with total catches an index handed to the handler twice.
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), c.total);
    EXPECT_EQ(probe.started.size(), c.total);
    // The bound is min(total, limit): for total 3 and limit 16 at most 3 tasks can run at once.
    EXPECT_LE(static_cast<std::size_t>(probe.max_running.load()), std::min(c.total, c.limit));
    EXPECT_TRUE(on_caller);
  }
}

// Item 2 fails at once while the others spin until their stop token fires. Only a stop request
// lets them end before the 20-second bound, and the running and finished checks show that
// run_bounded waited for every started task before returning.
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
        // Counts tasks that ended because of the stop request rather than the time bound.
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

// With one slot the items run strictly in index order, so a failure at index 3 leaves exactly 0,
// 1, 2 and 3 started.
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

// The fifth argument prefixes the error made from an exception escaping a task: the thrown message
// follows after ": ".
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

// The handler rejects the first result it gets. ran staying below 50 shows that later indices were
// never started, and running back at 0 shows the in-flight tasks were stopped and joined.
TEST(RunBounded, AnErrorOfTheResultHandlerEndsTheRun) {
  // Each task takes a while unless told to stop: the run ends long before the last.
  std::atomic<int> ran{0};
  std::atomic<int> running{0};
  Status st = rt::run_bounded<int>(
      50, 2,
      [&](std::size_t, std::stop_token stop) -> Result<int> {
        ++ran;
        ++running;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --running;
        return 0;
      },
      [](int) -> Status { return Error("handler refused"); });
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "handler refused");
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(ran.load(), 50);
}

TEST(RunBounded, ASlowResultHandlerDoesNotHoldTheSlotsUp) {
  // The handler of the first result waits until every task has started: the slots must
  // go on to the next index without waiting for it.
  constexpr std::size_t kTotal = 12;
  std::mutex m;
  std::condition_variable changed;
  std::size_t started = 0;
  bool first = true;
  bool all_started_before_first_handled = false;
  Status st = rt::run_bounded<int>(
      kTotal, 3,
      [&](std::size_t, std::stop_token) -> Result<int> {
        std::lock_guard lock(m);
        ++started;
        changed.notify_all();
        return 0;
      },
      [&](int) -> Status {
        // Only the first handler call blocks; later calls return at once.
        if (!first) return {};
        first = false;
        std::unique_lock lock(m);
        // wait_for with a predicate returns whether the predicate held, so the flag is true only
        // if all 12 tasks started while this first handler call was still blocked.
        all_started_before_first_handled =
            changed.wait_for(lock, std::chrono::seconds(10), [&] { return started == kTotal; });
        return {};
      });
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(all_started_before_first_handled);
}

TEST(RunBounded, ResultsWaitingForTheHandlerStayAFewHundred) {
  // Tasks that end at once and a handler stuck on the first result: the slots stop taking
  // work after a few hundred results instead of running (and holding) every one of them,
  // and go on once the handler does.
  constexpr std::size_t kTotal = 5000;
  std::mutex m;
  std::condition_variable changed;
  std::size_t started = 0;
  std::size_t handled = 0;
  // Set by the first handler call to the number of tasks started once it stopped waiting, either
  // when all 5000 had started or after one second.
  std::optional<std::size_t> started_while_stuck;
  Status st = rt::run_bounded<int>(
      kTotal, 4,
      [&](std::size_t, std::stop_token) -> Result<int> {
        std::lock_guard lock(m);
        ++started;
        changed.notify_all();
        return 0;
      },
      [&](int) -> Status {
        ++handled;
        if (started_while_stuck) return {};
        std::unique_lock lock(m);
        // For the check below to pass, this wait has to end by timeout, with the slots paused well
        // short of 5000.
        changed.wait_for(lock, std::chrono::seconds(1), [&] { return started == kTotal; });
        started_while_stuck = started;
        return {};
      });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(handled, kTotal);
  ASSERT_TRUE(started_while_stuck);
  // Fewer than 1000 of 5000 started while the handler was stuck, so the slots paused instead of
  // holding every result. handled reaching 5000 shows they went on afterwards.
  EXPECT_LT(*started_while_stuck, 1000u);
}

TEST(RunBounded, HandsEachResultOverByMoveAndKeepsTheTaskErrorKind) {
  // A result that cannot be copied reaches the handler whole.
  std::vector<int> seen;
  Status st = rt::run_bounded<std::unique_ptr<int>>(
      5, 2,
      [](std::size_t i, std::stop_token) -> Result<std::unique_ptr<int>> {
        return std::make_unique<int>(static_cast<int>(i));
      },
      [&](std::unique_ptr<int> value) -> Status {
        seen.push_back(*value);
        return {};
      });
  // The streamed message is evaluated only when the assertion fails, so error() is not reached for
  // a successful status.
  ASSERT_TRUE(st.ok()) << st.error().chain();
  // Sorted because with two slots the handler order need not follow index order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4}));

  // The task's own error comes back with its kind and message, not wrapped in another error.
  Status timed_out = rt::run_bounded<int>(
      3, 3,
      [](std::size_t i, std::stop_token) -> Result<int> {
        if (i == 0) return Error(support::ErrorKind::TimedOut, "too slow");
        return 0;
      },
      [](int) -> Status { return {}; });
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().kind(), support::ErrorKind::TimedOut);
  EXPECT_EQ(timed_out.error().message(), "too slow");
}

// A total of zero must succeed without calling either callback.
TEST(RunBounded, NothingToRunIsDoneAtOnce) {
  bool ran = false;
  Status st = rt::run_bounded<int>(
      0, 4,
      [&](std::size_t, std::stop_token) -> Result<int> {
        ran = true;
        return 0;
      },
      [&](int) -> Status {
        ran = true;
        return {};
      });
  EXPECT_TRUE(st.ok());
  EXPECT_FALSE(ran);
}

// A guard destroyed while an exception unwinds marks the mutex poisoned for good. Later locks
// still succeed, report poisoned(), and see the value written before the throw.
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

// The guard here is taken and released inside a destructor that runs during unwinding of an
// exception raised before the lock. The test checks that this alone leaves the mutex unpoisoned,
// and poison_for_testing then sets the flag directly.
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
