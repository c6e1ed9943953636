/*
 * Lets a test hold sleeps at their start: sleep_for counts itself in waiting_ and wakes
 * wait_waiting, then waits on the same condition until release() clears held_, and only then
 * sleeps the real duration outside the lock.
 */
#include "support/held_clock.h"

namespace lumirel::testing_support {

void HeldClock::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void HeldClock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

bool HeldClock::wait_waiting(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting_ >= count; });
}

void HeldClock::sleep_for(duration d) {
  {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // Bounded, so a test that forgets to release fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
    --waiting_;
  }
  system_clock().sleep_for(d);
}

}  // namespace lumirel::testing_support
