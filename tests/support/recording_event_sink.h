/*
 * Each emit appends the event under the mutex, even while the sink is failing; the failing flag is
 * atomic, so set_failing needs no lock.
 */
#pragma once
// An event sink for tests: keeps every emitted event; can be told to fail its emits.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/events/event_sink.h"

namespace lumirel::testing_support {

class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  Result<void> emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{std::string(event), std::string(payload_json)});
    // The event is already kept, so a failed emit still shows up in events().
    if (failing_.load()) return fail("event sink is closed");
    return ok();
  }

  // Returns a copy taken under the lock.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  void set_failing(bool failing) { failing_.store(failing); }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> failing_{false};
};

}  // namespace lumirel::testing_support
