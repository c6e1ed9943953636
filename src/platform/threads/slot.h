#pragma once
// A shared slot holding at most one value, guarded by a fair mutex: callers that wait
// for it are served in arrival order. A holder may block for a long time (a stop step
// keeps the slot locked until its session has fully stopped), so waiters queue up
// behind it and nobody can overtake an earlier caller.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace lumirel {

template <class T>
class Slot {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (slot_) slot_->unlock();
    }
    std::optional<T>& operator*() { return slot_->value_; }
    std::optional<T>* operator->() { return &slot_->value_; }

   private:
    friend class Slot;
    explicit Guard(Slot* slot) : slot_(slot) {}
    Slot* slot_;
  };

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  // Blocks until every earlier caller has had and released the slot.
  Guard lock() {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    return Guard(this);
  }

  // Callers holding or waiting for the slot right now.
  std::uint64_t queued() {
    std::lock_guard lock(mutex_);
    return next_ticket_ - serving_;
  }

  // Takes the value out, leaving the slot empty (locks for the take only).
  std::optional<T> take() {
    Guard g = lock();
    return std::exchange(*g, std::nullopt);
  }

 private:
  void unlock() {
    std::lock_guard lock(mutex_);
    ++serving_;
    turn_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::optional<T> value_;
};

}  // namespace lumirel
