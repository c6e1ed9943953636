/*
 * Gives the process one real clock and tests a manual one. system_clock() returns a single
 * function-local SystemClock that reads steady_clock for now() and sleeps, and system_clock for
 * wall seconds. ManualClock guards its state with one mutex: sleep_for and advance both move now_
 * and elapsed_, and only sleep_for adds to slept_ and sleep_calls_.
 */
#include "platform/threads/clock.h"

#include <thread>

namespace lumirel {
namespace {

class SystemClock : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
  std::int64_t unix_seconds() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// Time starts one hour after a default time_point, so subtracting up to an hour from now() stays
// at or after that point.
ManualClock::ManualClock(std::int64_t unix_seconds_at_start)
    : now_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)),
      unix_start_(unix_seconds_at_start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::sleep_for(duration d) {
  {
    std::lock_guard lock(mutex_);
    // A zero or negative sleep moves no time but still counts as a call.
    if (d > duration::zero()) {
      now_ += d;
      elapsed_ += d;
      slept_ += d;
    }
    ++sleep_calls_;
  }
  // Let other threads run, so a polling loop on a manual clock does not starve them.
  std::this_thread::yield();
}

std::int64_t ManualClock::unix_seconds() const {
  std::lock_guard lock(mutex_);
  // Whole seconds, truncated: 1.9 s elapsed adds 1 to the start.
  return unix_start_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

void ManualClock::advance(duration d) {
  std::lock_guard lock(mutex_);
  now_ += d;
  elapsed_ += d;
}

Clock::duration ManualClock::total_slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

std::int64_t ManualClock::sleep_calls() const {
  std::lock_guard lock(mutex_);
  return sleep_calls_;
}

}  // namespace lumirel
