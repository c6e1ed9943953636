// The live stream's byte ring against a plain queue: the same pushes and pops must leave
// the same bytes, the oldest dropped first when the ring is full. The first byte sets
// the capacity; then each operation is one byte (push or pop, and a length) and, for a
// push, that many bytes.
#include <algorithm>
#include <deque>
#include <vector>

#include "fuzz_targets.h"
#include "stream/reader.h"

namespace lumirel::fuzz {

int stream_ring(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t capacity = 1 + data[0] % 64;
  StreamBuffer ring(capacity);
  std::deque<std::uint8_t> model;
  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t length = op >> 1;
    if (op & 1) {
      const std::size_t n = std::min(length, size - at);
      const std::span<const std::uint8_t> chunk(data + at, n);
      at += n;
      ring.push(chunk);
      model.insert(model.end(), chunk.begin(), chunk.end());
      while (model.size() > capacity) model.pop_front();
    } else {
      std::vector<std::uint8_t> got(length);
      const std::size_t n = ring.pop(got);
      LUMIREL_FUZZ_CHECK(n == std::min(length, model.size()));
      LUMIREL_FUZZ_CHECK(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n), model.begin()));
      model.erase(model.begin(), model.begin() + static_cast<std::ptrdiff_t>(n));
    }
    LUMIREL_FUZZ_CHECK(ring.size() == model.size() && ring.size() <= ring.capacity());
  }
  return 0;
}

}  // namespace lumirel::fuzz
