#pragma once
// The bytes a decoder reads: a file, a download still in progress (seekable, length
// unknown until it ends) or the live-stream ring (not seekable, no length).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/result.h"

namespace lumirel {

enum class SeekFrom { start, current, end };

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to dst.size() bytes; 0 means the end of the data. May block until bytes
  // arrive. A failure is a read error, distinct from the end. Called by one thread.
  virtual Result<std::size_t> read(std::span<std::uint8_t> dst) = 0;
  // Moves the read position; returns the new position or why it cannot move.
  virtual Result<std::uint64_t> seek(SeekFrom from, std::int64_t offset) = 0;
  virtual bool is_seekable() const = 0;
  // Total length in bytes, when known at this moment.
  virtual std::optional<std::uint64_t> byte_len() = 0;
};

}  // namespace lumirel
