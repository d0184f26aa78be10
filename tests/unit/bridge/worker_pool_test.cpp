#include "bridge/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace kelvo::bridge {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to five seconds.
template <typename Predicate>
bool eventually(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, RunsEveryJobPostedBeforeItStops) {
  std::atomic<int> ran{0};
  WorkerPool pool(2);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(pool.post([&] { ++ran; }));
  EXPECT_TRUE(eventually([&] { return ran == 20; }));
}

// Quitting must not run what is queued (each a call that may wait on Discord); what
// the dropped jobs hold (a page's pending reply) goes on the stopping thread; the
// queue is gone before the running job is cut short, and stop waits for that job.
TEST(WorkerPool, StopDropsTheQueueThenCutsShortAndWaitsForTheRunningJob) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  std::atomic<bool> running_done{false};
  ASSERT_TRUE(pool.post([&] {
    running = true;
    released.wait();
    std::this_thread::sleep_for(50ms);
    running_done = true;
  }));
  ASSERT_TRUE(eventually([&] { return running.load(); }));

  std::atomic<int> queued_ran{0};
  std::atomic<bool> freed{false};
  std::thread::id freed_on;
  {
    std::shared_ptr<int> held(new int(0), [&](const int* p) {
      freed_on = std::this_thread::get_id();
      freed = true;
      delete p;
    });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.post([&queued_ran, held] { ++queued_ran; }));
  }

  bool queue_gone_before_cut = false;
  pool.stop([&] {
    queue_gone_before_cut = freed;
    release.set_value();
  });

  EXPECT_TRUE(queue_gone_before_cut);
  EXPECT_TRUE(running_done) << "stop returned before the running job ended";
  EXPECT_EQ(queued_ran, 0);
  EXPECT_EQ(freed_on, std::this_thread::get_id());
  EXPECT_FALSE(pool.post([&] { ++queued_ran; }));
  pool.stop();  // again: nothing left to do
  EXPECT_EQ(queued_ran, 0);
}

}  // namespace
}  // namespace kelvo::bridge
