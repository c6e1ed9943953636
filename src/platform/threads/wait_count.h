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
  // As wait_zero, but gives up once `stop` is raised (looked at every 20 ms). True when
  // the count reached zero.
  bool wait_zero(const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    while (count_ > 0) {
      if (stop.load()) return false;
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
