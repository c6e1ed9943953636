/*
 * Implements the block buffer that a download thread fills and the ByteSource through which the
 * decoder reads it, waiting for bytes that have not yet arrived. Each append, size and copy takes
 * the buffer's mutex for that call only. The reader polls the done flag and the playback control
 * between copies and keeps its position as its own state.
 */
#include "ondemand/download_reader.h"

#include <algorithm>
#include <cstring>

namespace lumirel {

void DownloadBuffer::append(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  while (!bytes.empty()) {
    const std::size_t in_last = static_cast<std::size_t>(size_ % kBlockBytes);
    // A block is added only when the last one is exactly full, and at the very start, so blocks_
    // never holds an empty spare.
    if (in_last == 0 && size_ / kBlockBytes == blocks_.size()) {
      // Left unwritten until the bytes come: untouched pages take no memory.
      blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes));
    }
    const std::size_t n = std::min(bytes.size(), kBlockBytes - in_last);
    std::memcpy(blocks_.back().get() + in_last, bytes.data(), n);
    size_ += n;
    bytes = bytes.subspan(n);
  }
}

std::uint64_t DownloadBuffer::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::size_t DownloadBuffer::copy_from(std::uint64_t pos, std::span<std::uint8_t> dst) const {
  std::lock_guard lock(mutex_);
  if (pos >= size_) return 0;
  // The count is capped by both the bytes past pos and dst's size. A pos of 1.5 MiB starts in
  // block 1 at offset 512 KiB and may continue into block 2.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - pos, dst.size()));
  std::size_t copied = 0;
  while (copied < n) {
    const std::uint64_t at = pos + copied;
    const std::size_t in_block = static_cast<std::size_t>(at % kBlockBytes);
    const std::size_t part = std::min(n - copied, kBlockBytes - in_block);
    std::memcpy(dst.data() + copied, blocks_[static_cast<std::size_t>(at / kBlockBytes)].get() + in_block, part);
    copied += part;
  }
  return n;
}

DownloadReader::DownloadReader(std::shared_ptr<const DownloadBuffer> data, std::shared_ptr<const DownloadDone> done,
                               std::shared_ptr<const PlaybackControl> control, Clock& clock)
    : data_(std::move(data)), done_(std::move(done)), control_(std::move(control)), clock_(clock) {}

Result<std::size_t> DownloadReader::read(std::span<std::uint8_t> dst) {
  // An empty destination answers 0 at once, without waiting and without reading as the end.
  if (dst.empty()) return std::size_t{0};
  while (true) {
    // The done flag is read before the copy: bytes appended before it was set are then
    // certain to be seen, so "done and nothing copied" really is the end.
    const bool done = done_->load();
    std::size_t n = data_->copy_from(pos_, dst);
    if (n > 0) {
      pos_ += n;
      return n;
    }
    if (done) return std::size_t{0};
    // Looked at only when nothing was copied, so bytes that have already arrived are still
    // delivered after a stop.
    if (control_->is_finished()) return fail(std::string(kDownloadReadStopped));
    clock_.sleep_for(kDownloadReadPause);
  }
}

Result<std::uint64_t> DownloadReader::seek(SeekFrom from, std::int64_t offset) {
  const std::uint64_t len = data_->size();
  auto clamped = [](std::int64_t base, std::int64_t delta) -> std::uint64_t {
    std::int64_t sum = 0;
    // A sum past the int64 range saturates at INT64_MAX upward or at 0 downward instead of
    // wrapping.
    if (__builtin_add_overflow(base, delta, &sum)) return delta > 0 ? static_cast<std::uint64_t>(INT64_MAX) : 0;
    return sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
  };
  switch (from) {
    case SeekFrom::start:
      // A negative offset lands at 0; positions past the arrived bytes are kept as they are.
      pos_ = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
      break;
    case SeekFrom::end:
      pos_ = clamped(static_cast<std::int64_t>(len), offset);
      break;
    case SeekFrom::current:
      pos_ = clamped(static_cast<std::int64_t>(pos_), offset);
      break;
  }
  return pos_;
}

std::optional<std::uint64_t> DownloadReader::byte_len() {
  if (!done_->load()) return std::nullopt;
  return data_->size();
}

}  // namespace lumirel
