#pragma once
// The task runtime: a pool for asynchronous command bodies, a blocking pool for file
// hashing, finalisation and dialogs, a bounded run of tasks for parallel downloads, and
// the mutexes of the shared state.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/error.hpp"

namespace support::runtime {

// A pool of threads that grows on demand up to `max_threads` and keeps its threads for
// later work. Jobs may block; a job waiting for another job of the same pool must not
// assume a free thread once the pool is at its limit.
class ThreadPool {
 public:
  // Starts a thread that runs `body`; throws when no thread can be made. Tests use it to
  // make thread creation fail.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  ThreadPool(std::string name, std::size_t max_threads, ThreadStarter start_thread = {});
  // Stops taking jobs, runs the queued ones and joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a job. A job must not throw; an exception that escapes is swallowed. When the
  // job needs a new thread and none can be made, the exception of the thread creation
  // comes out of here and the job is not queued: it never runs.
  void submit(std::function<void()> job);

  std::size_t thread_count() const;

 private:
  void worker();

  std::string name_;
  std::size_t max_threads_;
  ThreadStarter start_thread_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The process-wide pools. They live until the process ends and are never joined, so a
// job that is still blocked when the event loop ends does not hold up the exit.
ThreadPool& async_pool();
ThreadPool& blocking_pool();

// Runs `f` on the blocking pool; the future carries its value or its exception.
// Waiting on the future with a time-out leaves the job running when the time runs out.
template <class F>
auto spawn_blocking(F f) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
  auto future = task->get_future();
  blocking_pool().submit([task] { (*task)(); });
  return future;
}

// The text of an exception caught with `catch (...)`.
std::string describe_current_exception();

// ------------------------------------------------------------------ bounded runs

// Runs `task(i, stop)` for i = 0 .. total-1 with at most `limit` (at least 1) tasks at a
// time, starting them in index order and the next one as each finishes. `on_done` runs
// on the calling thread for each result, in completion order; a slot does not wait for
// it, so a slow `on_done` (the install's progress record per file) does not hold the tasks
// up, until a few hundred results wait for it: then the slots wait for room, so that
// what waits stays bounded. A failed task (an error, or a task that throws) lets no further task
// start; that failure, or an error of `on_done`, asks the running tasks to stop, waits for them and
// is returned. A task that throws fails with "{join_error_prefix}: {text}". Nothing runs
// after the call returns.
//
// The tasks run on one thread per slot, kept for the whole run: thousands of short tasks
// then cost a hand-over each instead of a thread each.
namespace detail {

// What a finished task leaves for the calling thread: handing its result to `on_done`,
// and whether the task itself failed.
using Completion = std::function<Status()>;
struct Outcome {
  Completion complete;
  bool failed = false;
};
using BoundedTask = std::function<Outcome(std::size_t, std::stop_token)>;

// run_bounded apart from the tasks' result type: the slots, the queues and the stop.
Status run_bounded(std::size_t total, std::size_t limit, const BoundedTask& task,
                   const std::string& join_error_prefix);

}  // namespace detail

template <class T>
Status run_bounded(std::size_t total, std::size_t limit,
                   const std::function<Result<T>(std::size_t, std::stop_token)>& task,
                   const std::function<Status(T)>& on_done,
                   const std::string& join_error_prefix = "task join error") {
  const detail::BoundedTask erased = [&task, &on_done](std::size_t i, std::stop_token stop) {
    auto result = std::make_shared<Result<T>>(task(i, std::move(stop)));
    const bool failed = !result->ok();
    return detail::Outcome{[result, &on_done]() -> Status {
                             if (!result->ok()) return std::move(*result).error();
                             return on_done(std::move(*result).value());
                           },
                           failed};
  };
  return detail::run_bounded(total, limit, erased, join_error_prefix);
}

// ------------------------------------------------------------------ mutexes

// A value behind a mutex. `lock()` gives a guard through which the value is reached.
template <class T>
class Mutex {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Mutex;
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

// A mutex that is marked poisoned when a thread leaves its guard by an exception, as a
// failed thread would leave a half-updated value behind. Once poisoned it stays poisoned;
// the guard still gives the value, and each user decides what a poisoned value means.
template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }
    Guard(Guard&&) = delete;
    Guard& operator=(Guard&&) = delete;
    // Whether the mutex was poisoned when this guard took it.
    bool poisoned() const { return poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex& owner)
        : lock_(owner.mutex_),
          owner_(&owner),
          exceptions_(std::uncaught_exceptions()),
          poisoned_(owner.poisoned_.load()) {}
    std::unique_lock<std::mutex> lock_;
    PoisonableMutex* owner_;
    int exceptions_;
    bool poisoned_;
  };

  PoisonableMutex() = default;
  explicit PoisonableMutex(T value) : value_(std::move(value)) {}

  // Guaranteed copy elision lets the immovable guard be returned.
  Guard lock() { return Guard(*this); }
  bool is_poisoned() const { return poisoned_.load(); }

  // Test hook: poisons the mutex as a failure while it was held would.
  void poison_for_testing() {
    std::lock_guard lock(mutex_);
    poisoned_.store(true);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace support::runtime
