#pragma once
// A count that threads raise and lower, and that others wait to see at zero: calls not
// answered yet, threads still inside a device.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lumirel {

class WaitCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void remove() {
    {
      std::lock_guard lock(mutex_);
      --count_;
    }
    changed_.notify_all();
  }
  bool any() const {
    std::lock_guard lock(mutex_);
    return count_ > 0;
  }
  void wait_zero() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Waits until the count is at most `most`; gives up once `stop` is raised (looked at
  // every 20 ms) or, when given, once `timeout` of real time has passed. True when the
  // count got there.
  bool wait_at_most(int most, const std::atomic<bool>& stop,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds::max()) {
    const auto begun = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (count_ > most) {
      if (stop.load()) return false;
      if (timeout != std::chrono::milliseconds::max() && std::chrono::steady_clock::now() - begun >= timeout)
        return false;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace lumirel
