#pragma once
// Waits for a condition another thread brings about, with a generous deadline that
// fails the test instead of a guessed sleep.

#include <chrono>
#include <thread>

namespace lumirel::testing_support {

// Polls `pred` until it holds or `timeout` of real time has passed; returns its last value.
template <class Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace lumirel::testing_support
