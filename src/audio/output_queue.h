#pragma once
// The bounded hand-over between one producer thread and the output thread. The bound
// is the back-pressure that paces the producer: a send blocks while the queue is full.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace lumirel {

// One block on its way to the output thread: interleaved by frame (L, R, L, R, ...),
// full scale 2,147,483,647. Every producer sends 2 channels.
struct AudioChunk {
  std::vector<std::int32_t> samples;
  std::uint16_t channels = 2;
};

// Eight blocks: with the full 5-second device buffer this keeps the producer about
// 5 seconds plus 8 blocks ahead of what is heard, and no further.
inline constexpr std::size_t kOutputQueueCapacity = 8;

// Failure text of a send once the receiving end is gone.
inline constexpr std::string_view kOutputQueueClosed = "Output queue closed";

namespace detail {
struct OutputQueueState;
}

class ChunkSender;
class ChunkReceiver;

// A new queue with room for `capacity` blocks (at least 1), as its two ends.
std::pair<ChunkSender, ChunkReceiver> make_output_queue(std::size_t capacity = kOutputQueueCapacity);

// The sending end. Move-only; clone() makes another sending end of the same queue.
// The queue closes for the receiver once every sending end is dropped.
class ChunkSender {
 public:
  ChunkSender() = default;  // sends nothing: every send fails
  ChunkSender(ChunkSender&& other) noexcept;
  ChunkSender& operator=(ChunkSender&& other) noexcept;
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender();

  // Another sending end of the same queue (the queue stays open while it lives).
  ChunkSender clone() const;

  // Moves `chunk` into the queue. Blocks while the queue is full. Fails with
  // kOutputQueueClosed once the receiving end has been dropped (a blocked send is woken
  // for that). One thread at a time per sending end.
  Result<void> send(AudioChunk chunk);

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_output_queue(std::size_t);
  explicit ChunkSender(std::shared_ptr<detail::OutputQueueState> state);
  void release();
  std::shared_ptr<detail::OutputQueueState> state_;
};

enum class ReceiveStatus { block, timeout, closed };

struct Received {
  ReceiveStatus status = ReceiveStatus::timeout;
  AudioChunk chunk;  // the block when status is `block`, else empty
};

// The receiving end, held by the output thread only. Dropping it fails every pending
// and later send and frees the blocks still waiting.
class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  ChunkReceiver(ChunkReceiver&& other) noexcept;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // The oldest block; else waits up to `timeout` (real time) for one. Reports `closed`
  // only when every sending end is gone and no block waits, `timeout` otherwise.
  Received receive(std::chrono::milliseconds timeout);

  // Blocks waiting right now.
  std::size_t size() const;

 private:
  friend std::pair<ChunkSender, ChunkReceiver> make_output_queue(std::size_t);
  explicit ChunkReceiver(std::shared_ptr<detail::OutputQueueState> state);
  void release();
  std::shared_ptr<detail::OutputQueueState> state_;
};

}  // namespace lumirel
