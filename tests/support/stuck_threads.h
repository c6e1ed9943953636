#pragma once
// A thread spawner whose threads of chosen names run a body that does not end, as a
// decode thread caught in a shift that never returns, until the test lets them go. They
// hold their own body (and all it owns) meanwhile, without running it; threads of other
// names run their own bodies.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/result.h"
#include "platform/threads/thread.h"

namespace lumirel::testing_support {

class StuckThreads {
 public:
  using Spawner = std::function<Result<ThreadHandle>(std::string name, std::function<void()> body)>;

  explicit StuckThreads(std::set<std::string> names);
  // Lets every stuck body go and waits (bounded) until they have returned.
  ~StuckThreads();
  StuckThreads(const StuckThreads&) = delete;
  StuckThreads& operator=(const StuckThreads&) = delete;

  Spawner spawner() const;
  void release();
  // Waits (real time) until `count` bodies are stuck; false at the timeout.
  bool wait_stuck(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits (real time) until every stuck body has returned; false at the timeout.
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int stuck = 0;
  };

 private:
  std::set<std::string> names_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace lumirel::testing_support
