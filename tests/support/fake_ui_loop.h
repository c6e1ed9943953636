#pragma once
// Stands in for the GTK main loop: closures posted from any thread wait in a queue, in
// order, until the test, acting as the UI thread, runs them.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace lumirel::testing_support {

class FakeUiLoop {
 public:
  void post(std::function<void()> fn);
  // Runs queued closures until `count` have run, waiting up to 30 s for each; false when
  // one did not come.
  bool run(std::size_t count);
  // Runs queued closures until `done` holds; false when it does not within 60 s.
  bool run_until(const std::function<bool()>& done);
  std::size_t pending();

 private:
  // The next closure, waited for until `deadline`; empty when none came.
  std::function<void()> take(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace lumirel::testing_support
