#pragma once
// The real clock, except that its sleeps can be held: code that pauses (the stop
// rule's 300 ms) then waits at that point until the test lets it go on.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/threads/clock.h"

namespace lumirel::testing_support {

class HeldClock : public Clock {
 public:
  // From now on every sleep waits until release() before it sleeps.
  void hold();
  void release();
  // Waits (real time) until `count` sleeps wait; false at the timeout.
  bool wait_waiting(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  time_point now() const override { return system_clock().now(); }
  void sleep_for(duration d) override;
  std::int64_t unix_seconds() const override { return system_clock().unix_seconds(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace lumirel::testing_support
