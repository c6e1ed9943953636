// test-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "common/log.h"
#include "platform/threads/thread.h"

namespace lumirel {
namespace {

TEST(Thread, CatchesEverythingAtItsBorder) {
  log::ScopedCapture capture;
  // The exception thrown by the body is caught inside the new thread and logged with its name, so
  // join returns normally instead of the process terminating.
  auto t = spawn_thread("Worker", [] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(t.ok());
  t->join();
  EXPECT_TRUE(capture.contains("[Worker] unhandled: boom"));
}

TEST(Thread, DroppingAHandleDetachesAndJoinForIsBounded) {
  std::atomic<bool> release{false};
  {
    auto t = spawn_thread("Blocked", [&] {
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(t.ok());
    // join_for gives up after 20 ms while the body still spins, returns false and leaves the
    // handle joinable for a later join.
    EXPECT_FALSE(t->join_for(std::chrono::milliseconds(20)));
    EXPECT_TRUE(t->joinable());
    release.store(true);
    EXPECT_TRUE(t->join_for(std::chrono::seconds(10)));
    EXPECT_TRUE(t->finished());
  }
  std::atomic<bool> done{false};
  {
    // The handle is destroyed at the closing brace, possibly while the body runs, which must
    // detach rather than terminate.
    auto t = spawn_thread("Detached", [&] { done.store(true); });
    ASSERT_TRUE(t.ok());
  }  // dropped while possibly running: must not terminate
  // Polls for up to 1000 × 1 ms for the detached body to finish.
  for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(done.load());
}

}  // namespace
}  // namespace lumirel
