#include "main/start_gate.h"

#include <algorithm>

namespace lumirel {

struct StartGate::Turn::Entry {
  std::uint64_t seq = 0;
  PlaybackSource source = PlaybackSource::stream;
  bool is_start = false;
  bool all_sources = false;  // a stop of every source
  std::function<void()> on_cancel;
  std::atomic<bool> cancelled{false};

  // Whether this command must wait for `earlier` to leave: a play or a stop of every
  // source waits for every earlier command, a stop only for those of its own source
  // and for an earlier stop of every source.
  bool waits_for(const Entry& earlier) const {
    return is_start || all_sources || earlier.all_sources || earlier.source == source;
  }
  // Whether this command, as it arrives, ends the pending `other`.
  bool ends(const Entry& other) const {
    return other.is_start && (is_start || all_sources || other.source == source);
  }
};

StartGate::Turn::Turn(Turn&& other) noexcept
    : gate_(other.gate_), entry_(std::move(other.entry_)) {}

StartGate::Turn::~Turn() {
  if (entry_) gate_->leave(entry_);
}

bool StartGate::Turn::cancelled() const noexcept { return entry_ && entry_->cancelled.load(); }

void StartGate::Turn::wait() {
  if (entry_) gate_->wait_for_earlier(*entry_);
}

void StartGate::Turn::on_cancel(std::function<void()> on_cancel) {
  if (entry_) gate_->set_on_cancel(*entry_, std::move(on_cancel));
}

StartGate::Turn StartGate::take_start_turn(PlaybackSource source, std::function<void()> on_cancel) {
  Turn turn = enter(source, true, false, std::move(on_cancel));
  turn.wait();
  return turn;
}

StartGate::Turn StartGate::take_stop_turn(PlaybackSource source) {
  Turn turn = enter(source, false, false, {});
  turn.wait();
  return turn;
}

StartGate::Turn StartGate::enter_start(PlaybackSource source, std::function<void()> on_cancel) {
  return enter(source, true, false, std::move(on_cancel));
}

StartGate::Turn StartGate::enter_stop(PlaybackSource source) { return enter(source, false, false, {}); }

StartGate::Turn StartGate::enter_stop_all() { return enter(PlaybackSource::stream, false, true, {}); }

StartGate::Turn StartGate::enter(PlaybackSource source, bool is_start, bool all_sources,
                                 std::function<void()> on_cancel) {
  auto entry = std::make_shared<Turn::Entry>();
  entry->source = source;
  entry->is_start = is_start;
  entry->all_sources = all_sources;
  entry->on_cancel = std::move(on_cancel);

  std::unique_lock lock(mutex_);
  entry->seq = next_seq_++;
  for (const auto& pending : entries_) {
    if (!entry->ends(*pending)) continue;
    if (!pending->cancelled.exchange(true) && pending->on_cancel) pending->on_cancel();
  }
  entries_.push_back(entry);
  return Turn(*this, std::move(entry));
}

void StartGate::wait_for_earlier(const Turn::Entry& entry) {
  std::unique_lock lock(mutex_);
  left_.wait(lock, [&] {
    return std::none_of(entries_.begin(), entries_.end(), [&](const auto& other) {
      return other->seq < entry.seq && entry.waits_for(*other);
    });
  });
}

void StartGate::set_on_cancel(Turn::Entry& entry, std::function<void()> on_cancel) {
  // Under the lock, so a command that ends this start now either finds the function or
  // has already marked the start, and the function then runs here: exactly once.
  std::lock_guard lock(mutex_);
  if (entry.cancelled.load()) {
    if (on_cancel) on_cancel();
    return;
  }
  entry.on_cancel = std::move(on_cancel);
}

void StartGate::leave(const std::shared_ptr<Turn::Entry>& entry) {
  {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
  }
  left_.notify_all();
}

std::size_t StartGate::queued() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace lumirel
