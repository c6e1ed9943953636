#pragma once
// The block a play command, its decode thread and the position, seek and stop commands
// share. Each field is published on its own with plain atomic loads and stores; no
// ordering between fields is relied upon.

#include <atomic>
#include <cstdint>

namespace lumirel {

struct PlaybackControl {
  // Written by the decode thread only.
  std::atomic<std::uint64_t> position_ms{0};
  // Written once by the decode thread before its first pass; 0 when the source does
  // not state a length.
  std::atomic<std::uint64_t> duration_ms{0};
  // A pending seek request; 0 means none, so a request for 0 ms is no request.
  std::atomic<std::uint64_t> seek_ms{0};
  // Stop request and end marker in one; set, never cleared.
  std::atomic<bool> finished{false};

  // Takes the pending request (0 when none). The swap carries each stored request out
  // at most once; one stored after it waits for the next pass.
  std::uint64_t take_seek_request() noexcept { return seek_ms.exchange(0); }
  bool is_finished() const noexcept { return finished.load(); }
  void finish() noexcept { finished.store(true); }
};

}  // namespace lumirel
