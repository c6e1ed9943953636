#include "ondemand/download_reader.h"

#include <algorithm>
#include <cstring>

namespace lumirel {

void DownloadBuffer::append(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

std::uint64_t DownloadBuffer::size() const {
  std::lock_guard lock(mutex_);
  return bytes_.size();
}

std::size_t DownloadBuffer::copy_from(std::uint64_t pos, std::span<std::uint8_t> dst) const {
  std::lock_guard lock(mutex_);
  if (pos >= bytes_.size()) return 0;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes_.size() - pos, dst.size()));
  std::memcpy(dst.data(), bytes_.data() + pos, n);
  return n;
}

DownloadReader::DownloadReader(std::shared_ptr<const DownloadBuffer> data, std::shared_ptr<const DownloadDone> done,
                               std::shared_ptr<const PlaybackControl> control, Clock& clock)
    : data_(std::move(data)), done_(std::move(done)), control_(std::move(control)), clock_(clock) {}

Result<std::size_t> DownloadReader::read(std::span<std::uint8_t> dst) {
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
    if (control_->is_finished()) return fail(std::string(kDownloadReadStopped));
    clock_.sleep_for(kDownloadReadPause);
  }
}

Result<std::uint64_t> DownloadReader::seek(SeekFrom from, std::int64_t offset) {
  const std::uint64_t len = data_->size();
  auto clamped = [](std::int64_t base, std::int64_t delta) -> std::uint64_t {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(base, delta, &sum)) return delta > 0 ? static_cast<std::uint64_t>(INT64_MAX) : 0;
    return sum > 0 ? static_cast<std::uint64_t>(sum) : 0;
  };
  switch (from) {
    case SeekFrom::start:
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
