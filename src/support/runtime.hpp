#pragma once
// The task runtime: a pool for asynchronous command bodies, a blocking pool for file
// hashing, finalisation and dialogs, a bounded task set for parallel downloads, and the
// mutexes of the shared state.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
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

// ------------------------------------------------------------------ task set

// A set of tasks, each on its own thread, joined in completion order. Dropping the set
// asks every running task to stop (through its stop token) and waits for all of them,
// so nothing a task does outlives the set.
template <class T>
class TaskSet {
 public:
  // One finished task: its result, or, when it ended with an exception (it could not be
  // joined), `join_failed` with the exception's text as the error.
  struct Finished {
    Result<T> result;
    bool join_failed = false;
  };

  TaskSet() = default;
  ~TaskSet() { cancel_and_join(); }
  TaskSet(const TaskSet&) = delete;
  TaskSet& operator=(const TaskSet&) = delete;

  void spawn(std::function<Result<T>(std::stop_token)> task) {
    std::lock_guard lock(shared_->mutex);
    const std::size_t id = shared_->next_id++;
    ++shared_->running;
    shared_->threads.emplace(
        id, std::jthread([shared = shared_, id, task = std::move(task)](std::stop_token st) {
          std::optional<Finished> done;
          try {
            done.emplace(Finished{task(st), false});
          } catch (...) {
            done.emplace(Finished{Error(describe_current_exception()), true});
          }
          std::lock_guard lock(shared->mutex);
          shared->finished.emplace_back(id, std::move(*done));
          --shared->running;
          shared->changed.notify_all();
        }));
  }

  // Waits for the next task to finish; none when no task is running or waiting.
  std::optional<Finished> join_next() {
    std::jthread thread;
    std::optional<Finished> out;
    {
      std::unique_lock lock(shared_->mutex);
      shared_->changed.wait(lock,
                            [&] { return !shared_->finished.empty() || shared_->running == 0; });
      if (shared_->finished.empty()) return std::nullopt;
      auto [id, f] = std::move(shared_->finished.front());
      shared_->finished.pop_front();
      auto node = shared_->threads.extract(id);
      if (node) thread = std::move(node.mapped());
      out.emplace(std::move(f));
    }
    // The thread has handed over its result and is ending; joining frees it at once
    // instead of keeping thousands of finished threads until the set is dropped.
    if (thread.joinable()) thread.join();
    return out;
  }

  std::size_t running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running;
  }

  // Asks every task to stop, waits for all of them and drops their results.
  void cancel_and_join() {
    std::map<std::size_t, std::jthread> threads;
    {
      std::lock_guard lock(shared_->mutex);
      threads.swap(shared_->threads);
    }
    for (auto& [id, t] : threads) t.request_stop();
    threads.clear();  // joins
    std::lock_guard lock(shared_->mutex);
    shared_->finished.clear();
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::size_t, Finished>> finished;
    std::map<std::size_t, std::jthread> threads;
    std::size_t next_id = 0;
    std::size_t running = 0;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Runs `task(i, stop)` for i = 0 .. total-1 with at most `limit` (at least 1) tasks at a
// time, starting them in index order and the next one as each finishes. `on_done` runs
// on the calling thread for each result, in completion order. The first failure (a task
// error, a task that throws, or an error of `on_done`) asks the running tasks to stop,
// waits for them and is returned; tasks not yet started never start. A task that throws
// fails with "{join_error_prefix}: {text}". Nothing runs after the call returns.
template <class T>
Status run_bounded(std::size_t total, std::size_t limit,
                   const std::function<Result<T>(std::size_t, std::stop_token)>& task,
                   const std::function<Status(T)>& on_done,
                   const std::string& join_error_prefix = "task join error") {
  if (total == 0) return {};
  TaskSet<T> set;
  std::size_t next = 0;
  const auto start = [&](std::size_t i) {
    set.spawn([&task, i](std::stop_token st) { return task(i, st); });
  };
  for (const std::size_t n = std::min(std::max<std::size_t>(limit, 1), total); next < n; ++next)
    start(next);
  while (auto finished = set.join_next()) {
    if (finished->join_failed) {
      return Error(fmt::format("{}: {}", join_error_prefix, finished->result.error().message()));
    }
    if (!finished->result.ok()) return std::move(finished->result).error();
    TRY_VOID(on_done(std::move(finished->result).value()));
    if (next < total) start(next++);
  }
  return {};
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
