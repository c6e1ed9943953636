/*
 * Stands in for a UI thread: post queues callbacks from any thread under a mutex, and run or
 * run_until execute them in posting order on the calling thread. take returns an empty function on
 * timeout, which both runners report as false.
 */
#include "support/fake_ui_loop.h"

#include <chrono>

namespace lumirel::testing_support {

void FakeUiLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
}

std::function<void()> FakeUiLoop::take(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return {};
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

bool FakeUiLoop::run(std::size_t count) {
  for (std::size_t done = 0; done < count; ++done) {
    // Each callback here gets its own 30 s wait, whereas run_until shares one 60 s deadline across
    // all callbacks.
    auto fn = take(std::chrono::steady_clock::now() + std::chrono::seconds(30));
    if (!fn) return false;
    fn();
  }
  return true;
}

bool FakeUiLoop::run_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    auto fn = take(deadline);
    if (!fn) return false;
    fn();
  }
  return true;
}

std::size_t FakeUiLoop::pending() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace lumirel::testing_support
