#pragma once
// All waiting goes through a Clock, so the system's short sleeps and polls (3, 10, 50,
// 100, 300 ms, a 5-second drain) run instantly and deterministically in tests.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace lumirel {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic now. Thread-safe.
  virtual time_point now() const = 0;
  // Blocks the calling thread for d (a manual clock advances instead). Thread-safe.
  virtual void sleep_for(duration d) = 0;
  // Seconds since 1970-01-01 00:00:00 UTC, for date-dependent values.
  virtual std::int64_t unix_seconds() const = 0;
};

// The real clocks: steady for waits, system for dates.
Clock& system_clock();

// A test clock: sleep_for advances the time by d at once instead of blocking, so every
// wait completes instantly while the code under test keeps its real durations.
// Sleeps also count, so a test can see how long the code would have slept.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_seconds_at_start = 1767225600);  // 2026-01-01

  time_point now() const override;
  void sleep_for(duration d) override;
  std::int64_t unix_seconds() const override;

  void advance(duration d);
  duration total_slept() const;  // sum of every sleep_for
  std::int64_t sleep_calls() const;

 private:
  mutable std::mutex mutex_;
  time_point now_;
  std::int64_t unix_start_;
  duration elapsed_{};
  duration slept_{};
  std::int64_t sleep_calls_ = 0;
};

}  // namespace lumirel
