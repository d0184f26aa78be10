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

// Quitting must not run what is queued (each a call that may wait on Discord), and
// what the dropped jobs hold (a page's pending reply) must go on the stopping thread.
TEST(WorkerPool, StopDropsQueuedJobsAndWaitsOnlyForTheRunningOne) {
  WorkerPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running{false};
  std::atomic<bool> running_done{false};
  ASSERT_TRUE(pool.post([&] {
    running = true;
    released.wait();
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

  std::thread::id stopper;
  auto stopping = std::async(std::launch::async, [&] {
    stopper = std::this_thread::get_id();
    pool.stop();
  });
  ASSERT_TRUE(eventually([&] { return freed.load(); })) << "the queue was not dropped";
  EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout) << "stop did not wait for the running job";
  release.set_value();
  stopping.get();

  EXPECT_TRUE(running_done);
  EXPECT_EQ(queued_ran, 0);
  EXPECT_EQ(freed_on, stopper);
  EXPECT_FALSE(pool.post([&] { ++queued_ran; }));
  pool.stop();  // again: nothing left to do
  EXPECT_EQ(queued_ran, 0);
}

}  // namespace
}  // namespace kelvo::bridge
