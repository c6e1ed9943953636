#pragma once
// The live stream's byte ring: the HTTP worker pushes body chunks in, the decode thread
// reads them out as a byte source that cannot seek and has no length. The ring has a
// fixed capacity reserved once; when the reader falls behind, the oldest bytes go.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "audio/byte_source.h"
#include "common/result.h"
#include "platform/threads/clock.h"

namespace lumirel {

inline constexpr std::size_t kStreamBufferCapacity = 52'428'800;  // 50 MiB
inline constexpr std::uint64_t kStreamReadyBytes = 262'144;         // 256 KiB
inline constexpr auto kStreamReadPollInterval = std::chrono::milliseconds(10);
inline constexpr std::string_view kStreamSeekUnsupported = "Seeking not supported for live streams";

// A fixed ring of bytes, oldest first, plus the producer's end mark. Not locked by
// itself: StreamReader holds it under its mutex.
class StreamBuffer {
 public:
  explicit StreamBuffer(std::size_t capacity = kStreamBufferCapacity);

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return len_; }
  bool finished() const noexcept { return finished_; }
  void mark_finished() noexcept { finished_ = true; }

  // Appends, first dropping as many of the oldest bytes as the chunk needs room for.
  // A chunk larger than the whole ring leaves only its own newest bytes.
  void push(std::span<const std::uint8_t> chunk) noexcept;
  // Moves up to dst.size() of the oldest bytes into dst; returns how many.
  std::size_t pop(std::span<std::uint8_t> dst) noexcept;

 private:
  std::unique_ptr<std::uint8_t[]> storage_;  // allocated once, never grows or moves
  std::size_t capacity_;
  std::size_t head_ = 0;  // index of the oldest byte
  std::size_t len_ = 0;
  bool finished_ = false;
};

// A shared handle on one mutex-guarded StreamBuffer; copies share the buffer, which is
// freed with the last handle.
class StreamReader {
 public:
  struct Shared {
    Shared(std::size_t capacity, Clock& clock) : buffer(capacity), clock(&clock) {}
    std::mutex mutex;
    StreamBuffer buffer;
    Clock* clock;  // paces the read wait
  };

  explicit StreamReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Shared& shared() const noexcept { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// A reader on a new empty buffer. The read wait sleeps through `clock`; the capacity is
// only ever changed by tests.
StreamReader new_stream_reader(Clock& clock = system_clock(),
                               std::size_t capacity = kStreamBufferCapacity);
void push_stream_bytes(const StreamReader& reader, std::span<const std::uint8_t> chunk);
void finish_stream_buffer(const StreamReader& reader);
std::uint64_t stream_buffered_len(const StreamReader& reader);
bool is_stream_ready(const StreamReader& reader);
// Waits, polling every 10 ms without holding the lock, until a byte is buffered or the
// buffer is finished; then copies what is there, up to dst.size(). 0 only at the end
// (or for an empty dst). Looks at no stop flag: a push or a finish releases it.
std::size_t read_stream(const StreamReader& reader, std::span<std::uint8_t> dst);
// Always fails with kStreamSeekUnsupported; the buffer is untouched.
Result<std::uint64_t> seek_stream(const StreamReader& reader, std::uint64_t target);

// The reader as the decoder's byte source: no seeking, no known length.
class StreamByteSource : public ByteSource {
 public:
  explicit StreamByteSource(StreamReader reader) : reader_(std::move(reader)) {}
  Result<std::size_t> read(std::span<std::uint8_t> dst) override;
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override;
  bool is_seekable() const override { return false; }
  std::optional<std::uint64_t> byte_len() override { return std::nullopt; }

 private:
  StreamReader reader_;
};

}  // namespace lumirel
