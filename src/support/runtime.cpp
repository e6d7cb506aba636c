#include "support/runtime.hpp"

#include <pthread.h>

#include <algorithm>

#include <fmt/format.h>

namespace support::runtime {

ThreadPool::ThreadPool(std::string name, std::size_t max_threads, ThreadStarter start_thread)
    : name_(std::move(name)),
      max_threads_(std::max<std::size_t>(max_threads, 1)),
      start_thread_(std::move(start_thread)) {
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
  }
  // Room for every thread up front: adding a started thread can then never fail.
  threads_.reserve(max_threads_);
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void ThreadPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // A new thread only when every existing one is busy, so blocking jobs never wait
  // behind each other while the pool is below its limit.
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    try {
      threads_.push_back(start_thread_([this] { worker(); }));
    } catch (...) {
      // The caller is told the job could not start, so no worker that frees up later
      // may run it. The lock is still held: the job is the last one queued.
      jobs_.pop_back();
      throw;
    }
  } else {
    ready_.notify_one();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void ThreadPool::worker() {
  const std::string thread_name = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), thread_name.c_str());
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; nothing may take the worker down.
    }
    job = nullptr;
    lock.lock();
  }
}

ThreadPool& async_pool() {
  static ThreadPool* pool = new ThreadPool("async-worker", 64);
  return *pool;
}

ThreadPool& blocking_pool() {
  static ThreadPool* pool = new ThreadPool("blocking", 512);
  return *pool;
}

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

namespace detail {

namespace {

// The slots of one bounded run and what they share with the calling thread: the next
// index to start, and the tasks that finished. Every way out of the run passes through
// the destructor: the slots are told to stop, nothing further starts and every thread is
// joined, so nothing of the run outlives it.
class BoundedRun {
 public:
  BoundedRun(std::size_t total, std::size_t limit, const BoundedTask& task)
      : total_(total),
        width_(std::min(std::max<std::size_t>(limit, 1), total)),
        most_waiting_(std::max<std::size_t>(kLeastWaiting, 8 * width_)),
        task_(task) {}
  ~BoundedRun() { close(); }
  BoundedRun(const BoundedRun&) = delete;
  BoundedRun& operator=(const BoundedRun&) = delete;

  Status run(const std::string& join_error_prefix) {
    for (std::size_t i = 0; i < width_; ++i) threads_.emplace_back([this] { slot(); });
    // Every task that starts finishes and is handed over; a failed one ends the loop.
    for (std::size_t handled = 0; handled < total_; ++handled) {
      Finished finished = wait_for_finished();
      if (finished.thrown) return Error(fmt::format("{}: {}", join_error_prefix, *finished.thrown));
      TRY_VOID(finished.outcome.complete());
    }
    return {};
  }

 private:
  // A task's outcome, or the text of the exception it ended with.
  struct Finished {
    Outcome outcome;
    std::optional<std::string> thrown;
  };

  // Each slot takes the next index itself as soon as its task is done: the calling
  // thread's handling of the results is not in the way.
  void slot() {
    while (const auto i = take_work()) {
      Finished done = run_task(*i);
      {
        std::lock_guard lock(mutex_);
        if (done.thrown || done.outcome.failed) closing_ = true;
        finished_.push_back(std::move(done));
      }
      finished_ready_.notify_one();
    }
  }

  // The next index to run; none once the run is closing or everything has started. Waits
  // while the calling thread has a long backlog of results: tasks that end much faster
  // than their results are handled (files found unchanged) would otherwise pile up every
  // result at once, next to the list it goes into.
  std::optional<std::size_t> take_work() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closing_ || finished_.size() < most_waiting_; });
    if (closing_ || next_ >= total_) return std::nullopt;
    return next_++;
  }

  Finished run_task(std::size_t i) {
    try {
      return Finished{task_(i, stop_.get_token()), std::nullopt};
    } catch (...) {
      return Finished{Outcome{nullptr, true}, describe_current_exception()};
    }
  }

  Finished wait_for_finished() {
    std::unique_lock lock(mutex_);
    finished_ready_.wait(lock, [&] { return !finished_.empty(); });
    Finished finished = std::move(finished_.front());
    finished_.pop_front();
    // The waiting slots go on together once half the backlog is handled, rather than one
    // at a time for each result taken.
    const bool wake = finished_.size() == most_waiting_ / 2;
    lock.unlock();
    if (wake) room_.notify_all();
    return finished;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    room_.notify_all();
    stop_.request_stop();
    for (auto& t : threads_) t.join();
  }

  // Enough waiting results that a short stall of the calling thread holds no slot up.
  static constexpr std::size_t kLeastWaiting = 256;

  const std::size_t total_;
  const std::size_t width_;
  const std::size_t most_waiting_;  // results waiting for the calling thread, at most
  const BoundedTask& task_;
  std::mutex mutex_;
  std::condition_variable finished_ready_;
  std::condition_variable room_;  // a waiting result was taken, or the run is closing
  std::size_t next_ = 0;          // the next index to start
  std::deque<Finished> finished_;
  bool closing_ = false;
  std::stop_source stop_;
  std::vector<std::thread> threads_;
};

}  // namespace

Status run_bounded(std::size_t total, std::size_t limit, const BoundedTask& task,
                   const std::string& join_error_prefix) {
  if (total == 0) return {};
  BoundedRun run(total, limit, task);
  return run.run(join_error_prefix);
}

}  // namespace detail

}  // namespace support::runtime
