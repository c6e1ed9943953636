/*
 * A bounded FIFO of audio blocks, shared through one reference-counted state by any number of
 * sending ends and one receiving end. Senders wait on not_full while the deque is at capacity. The
 * receiver waits on not_empty for a block, or for the sender count to reach zero. Each end's
 * release records its departure under the mutex and then wakes the other side.
 */
#include "audio/output_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace lumirel {
namespace detail {

// Shared by both ends; blocks, senders and receiver_alive are read and written only under mutex.
struct OutputQueueState {
  explicit OutputQueueState(std::size_t cap) : capacity(cap) {}

  const std::size_t capacity;
  mutable std::mutex mutex;
  std::condition_variable not_full;   // senders wait here
  std::condition_variable not_empty;  // the receiver waits here
  std::deque<AudioChunk> blocks;
  // Counts the live sending ends. The constructor that takes a state adds one and release removes
  // one; a move passes the pointer along without touching the count.
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

ChunkSender::ChunkSender(std::shared_ptr<detail::OutputQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

ChunkSender::ChunkSender(ChunkSender&& other) noexcept : state_(std::move(other.state_)) {}

ChunkSender& ChunkSender::operator=(ChunkSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkSender::~ChunkSender() { release(); }

// A moved-from or default end has no state, so the count drops exactly once for each end that was
// counted.
void ChunkSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    --state_->senders;
  }
  // The receiver may be waiting for the last sender to go.
  state_->not_empty.notify_all();
  state_.reset();
}

ChunkSender ChunkSender::clone() const {
  if (!state_) return ChunkSender{};
  return ChunkSender(state_);
}

Result<void> ChunkSender::send(AudioChunk chunk) {
  if (!state_) return fail(std::string(kOutputQueueClosed));
  {
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      return !state_->receiver_alive || state_->blocks.size() < state_->capacity;
    });
    // Checked again after waking, because the wait also ends when the receiver leaves; a block is
    // then never pushed into a queue nobody reads.
    if (!state_->receiver_alive) return fail(std::string(kOutputQueueClosed));
    state_->blocks.push_back(std::move(chunk));
  }
  state_->not_empty.notify_one();
  return ok();
}

ChunkReceiver::ChunkReceiver(std::shared_ptr<detail::OutputQueueState> state) : state_(std::move(state)) {}

ChunkReceiver::ChunkReceiver(ChunkReceiver&& other) noexcept : state_(std::move(other.state_)) {}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() { release(); }

void ChunkReceiver::release() {
  if (!state_) return;
  std::deque<AudioChunk> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->blocks);
  }
  state_->not_full.notify_all();
  state_.reset();
  // `dropped` frees the waiting blocks outside the lock.
}

Received ChunkReceiver::receive(std::chrono::milliseconds timeout) {
  Received r;
  if (!state_) {
    r.status = ReceiveStatus::closed;
    return r;
  }
  {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait_for(lock, timeout, [&] {
      return !state_->blocks.empty() || state_->senders == 0;
    });
    // Waiting blocks are handed out before closed is reported, so blocks sent just before the last
    // sender dropped are still delivered.
    if (!state_->blocks.empty()) {
      r.status = ReceiveStatus::block;
      r.chunk = std::move(state_->blocks.front());
      state_->blocks.pop_front();
    } else {
      r.status = state_->senders == 0 ? ReceiveStatus::closed : ReceiveStatus::timeout;
      return r;
    }
  }
  state_->not_full.notify_one();
  return r;
}

std::size_t ChunkReceiver::size() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->blocks.size();
}

std::pair<ChunkSender, ChunkReceiver> make_output_queue(std::size_t capacity) {
  // A capacity of 0 becomes 1, since a zero bound would block every send forever.
  auto state = std::make_shared<detail::OutputQueueState>(capacity ? capacity : 1);
  return {ChunkSender(state), ChunkReceiver(state)};
}

}  // namespace lumirel
