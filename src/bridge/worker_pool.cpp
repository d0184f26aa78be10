/*
 * Runs posted jobs on a fixed set of threads that all wait on one mutex-guarded queue and
 * condition variable. post feeds the queue until stop sets stopping_, empties the queue and joins
 * every thread.
 */
#include "bridge/worker_pool.h"

#include <utility>

namespace kelvo::bridge {

WorkerPool::WorkerPool(std::size_t threads) {
  // A count of zero becomes one, so posted jobs still have a thread to run on.
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::post(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  // Notifying after the lock is released lets the woken worker take the lock at once.
  wake_.notify_one();
  return true;
}

void WorkerPool::stop(const std::function<void()>& cut_short) {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Swapping under the lock means a worker sees stopping_ and the empty queue together.
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  // A dropped job's captures (a page's pending reply) are released here, on the
  // caller's thread, not on a worker.
  dropped.clear();
  if (cut_short) cut_short();
  // call_once keeps a second stop from joining the threads again.
  std::call_once(joined_, [this] {
    for (std::thread& thread : threads_) thread.join();
  });
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // stopping_ wins over a non-empty queue, so no worker starts a job once stop has begun.
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so other workers and posters are not held up.
    job();
  }
}

}  // namespace kelvo::bridge
