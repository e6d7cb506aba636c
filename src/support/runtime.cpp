#include "support/runtime.hpp"

#include <pthread.h>

#include <algorithm>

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

}  // namespace support::runtime
