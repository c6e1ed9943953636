/*
 * Implements the byte ring and the lock-taking functions that the HTTP worker and the decoder
 * share. The worker calls push_stream_bytes and finish_stream_buffer, while is_stream_ready and
 * read_stream serve the buffering wait and the decoder. Each function takes the Shared mutex only
 * for the ring operation itself, and read_stream drops it before sleeping so that pushes can get
 * in.
 */
#include "stream/reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace lumirel {

StreamBuffer::StreamBuffer(std::size_t capacity)
    // Uninitialised on purpose: the pages are only touched as the stream fills them.
    : storage_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

void StreamBuffer::push(std::span<const std::uint8_t> chunk) noexcept {
  if (capacity_ == 0 || chunk.empty()) return;
  // A chunk the size of the ring or larger keeps only its last capacity bytes. For example, with
  // capacity 8 and a 10-byte chunk, bytes 2..9 are copied, head becomes 0 and len becomes 8.
  if (chunk.size() >= capacity_) {
    chunk = chunk.subspan(chunk.size() - capacity_);
    std::memcpy(storage_.get(), chunk.data(), capacity_);
    head_ = 0;
    len_ = capacity_;
    return;
  }
  // Advancing head over the oldest bytes keeps len within capacity. For example, with capacity 8,
  // head 6 and len 6, a 4-byte chunk drops 2, giving head 0, len 4 and tail 4.
  if (len_ + chunk.size() > capacity_) {
    const std::size_t drop = len_ + chunk.size() - capacity_;
    head_ = (head_ + drop) % capacity_;
    len_ -= drop;
  }
  const std::size_t tail = (head_ + len_) % capacity_;
  // The write may wrap: the first copy fills up to the end of storage, and the second puts the
  // rest at the front (zero bytes when nothing wraps).
  const std::size_t first = std::min(chunk.size(), capacity_ - tail);
  std::memcpy(storage_.get() + tail, chunk.data(), first);
  std::memcpy(storage_.get(), chunk.data() + first, chunk.size() - first);
  len_ += chunk.size();
}

std::size_t StreamBuffer::pop(std::span<std::uint8_t> dst) noexcept {
  const std::size_t n = std::min(len_, dst.size());
  if (n == 0) return 0;
  // A read splits at the end of storage the same way a write does, so the bytes come out oldest
  // first.
  const std::size_t first = std::min(n, capacity_ - head_);
  std::memcpy(dst.data(), storage_.get() + head_, first);
  std::memcpy(dst.data() + first, storage_.get(), n - first);
  head_ = (head_ + n) % capacity_;
  len_ -= n;
  // An emptied ring starts over at the front: a reader that keeps up then reuses the
  // same few cache-warm pages instead of walking all 50 MiB.
  if (len_ == 0) head_ = 0;
  return n;
}

StreamReader new_stream_reader(Clock& clock, std::size_t capacity) {
  return StreamReader(std::make_shared<StreamReader::Shared>(capacity, clock));
}

void push_stream_bytes(const StreamReader& reader, std::span<const std::uint8_t> chunk) {
  auto& s = reader.shared();
  std::lock_guard lock(s.mutex);
  s.buffer.push(chunk);
}

void finish_stream_buffer(const StreamReader& reader) {
  auto& s = reader.shared();
  std::lock_guard lock(s.mutex);
  s.buffer.mark_finished();
}

std::uint64_t stream_buffered_len(const StreamReader& reader) {
  auto& s = reader.shared();
  std::lock_guard lock(s.mutex);
  return s.buffer.size();
}

bool is_stream_ready(const StreamReader& reader) {
  return stream_buffered_len(reader) >= kStreamReadyBytes;
}

std::size_t read_stream(const StreamReader& reader, std::span<std::uint8_t> dst) {
  auto& s = reader.shared();
  for (;;) {
    {
      std::lock_guard lock(s.mutex);
      // Returns whatever is buffered, even if it is fewer bytes than dst can hold; 0 comes only
      // from a finished, empty ring.
      if (s.buffer.size() > 0) return s.buffer.pop(dst);
      if (s.buffer.finished()) return 0;
    }
    // Sleeps with the lock released so that the worker's push or finish can land.
    s.clock->sleep_for(kStreamReadPollInterval);
  }
}

Result<std::uint64_t> seek_stream(const StreamReader&, std::uint64_t) {
  return fail(std::string(kStreamSeekUnsupported));
}

Result<std::size_t> StreamByteSource::read(std::span<std::uint8_t> dst) {
  return read_stream(reader_, dst);
}

Result<std::uint64_t> StreamByteSource::seek(SeekFrom, std::int64_t offset) {
  return seek_stream(reader_, static_cast<std::uint64_t>(offset));
}

}  // namespace lumirel
