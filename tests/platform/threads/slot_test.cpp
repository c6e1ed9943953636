// test-labels: concurrency
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/threads/slot.h"
#include "platform/threads/task.h"

namespace lumirel {
namespace {

// Waiters queue behind a long holder and are served in the order they arrived.
TEST(Slot, WaitersAreServedInArrivalOrder) {
  Slot<int> slot;
  auto holder = std::make_unique<Slot<int>::Guard>(slot.lock());
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    // Start each waiter only once the previous one is queued on the slot.
    waiters.emplace_back([&, i] {
      auto g = slot.lock();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
      **g = i;
    });
    while (slot.queued() != std::uint64_t(i) + 2) std::this_thread::yield();
  }
  **holder = 100;
  holder.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(slot.take(), 4);
  EXPECT_EQ(slot.take(), std::nullopt);
}

TEST(Task, BlockingJobPassesResultsAndTurnsExceptionsIntoTaskFailures) {
  auto good = run_blocking<int>("analysis", [] { return Result<int>(42); });
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 42);
  auto own_failure = run_blocking<int>("analysis", [] { return Result<int>(fail("No pitched content detected")); });
  EXPECT_EQ(own_failure.error(), "No pitched content detected");
  auto crashed = run_blocking<int>("analysis", []() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error(), "Task: job analysis panicked: boom");

  auto answer = spawn_task("cmd", [] { return std::string("null"); });
  EXPECT_EQ(answer.get(), "null");
}

}  // namespace
}  // namespace lumirel
