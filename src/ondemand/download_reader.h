#pragma once
// The bytes of a catalogue track while it downloads, and the seekable view the decoder
// reads them through. The download thread appends; the decode thread's reader copies out
// under the same lock; nobody holds the lock while waiting for the network or sleeping.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/byte_source.h"
#include "playback/playback_control.h"
#include "platform/threads/clock.h"

namespace lumirel {

// The failure of a read that waits for bytes once the playback has been stopped.
inline constexpr std::string_view kDownloadReadStopped = "Stopped";
// How long a read sleeps before it looks at the buffer again.
inline constexpr auto kDownloadReadPause = std::chrono::milliseconds(10);

// The whole track in arrival order (the download bounds its size), kept in blocks of
// kBlockBytes: growing it never moves what has arrived, so an append costs only its own
// bytes, the reader is never held up behind a copy of the track, and the memory it takes
// is its size and at most one block more, not twice its size while it grows.
// Thread-safe.
class DownloadBuffer {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  void append(std::span<const std::uint8_t> bytes);
  std::uint64_t size() const;
  // Copies bytes from `pos` into `dst`; returns the count (0 when `pos` is at or past
  // the end of what has arrived).
  std::size_t copy_from(std::uint64_t pos, std::span<std::uint8_t> dst) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;  // all full but the last
  std::uint64_t size_ = 0;
};

// Set once by the download thread when its download has ended, for any reason.
using DownloadDone = std::atomic<bool>;

// Seekable with no upper bound: a position past the bytes that arrived is accepted and
// a read there waits. The length is unknown until the download is done. Used by the
// decode thread only.
class DownloadReader : public ByteSource {
 public:
  // `clock` paces the waiting reads and must outlive the reader.
  DownloadReader(std::shared_ptr<const DownloadBuffer> data, std::shared_ptr<const DownloadDone> done,
                 std::shared_ptr<const PlaybackControl> control, Clock& clock);

  // Blocks in 10 ms steps while the read position is at the end of what arrived and the
  // download still runs; 0 once it is done there; "Stopped" once the playback is.
  Result<std::size_t> read(std::span<std::uint8_t> dst) override;
  // Never fails; a position that would fall below 0 becomes 0.
  Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) override;
  bool is_seekable() const override { return true; }
  std::optional<std::uint64_t> byte_len() override;

 private:
  std::shared_ptr<const DownloadBuffer> data_;
  std::shared_ptr<const DownloadDone> done_;
  std::shared_ptr<const PlaybackControl> control_;
  Clock& clock_;
  std::uint64_t pos_ = 0;
};

}  // namespace lumirel
