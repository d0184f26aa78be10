#pragma once
// A fixed pool of threads running queued jobs, for commands that block.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo::bridge {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. After stop() the job is dropped at once and false returned.
  bool post(std::function<void()> job);

  // For quitting: drops the queued jobs (destroyed on the calling thread, never run)
  // and refuses later posts, then calls `cut_short`, which should make the running
  // jobs return soon (e.g. `Presence::shutdown`), then waits for those jobs only.
  // Dropping first means no queued job starts once `cut_short` has run. Safe to call
  // more than once; never from inside a job.
  void stop(const std::function<void()>& cut_short = nullptr);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::once_flag joined_;
  std::vector<std::thread> threads_;
};

}  // namespace kelvo::bridge
