#pragma once
// The samples of the tuning tone: a full-scale sine on both channels, faded in over
// 50 ms and, once a stop is seen, faded out over 50 ms. Pure computation; the thread
// "Stimmton" sends what this fills.

#include <cstdint>
#include <optional>
#include <vector>

namespace lumirel {

class StimmtonTone {
 public:
  static constexpr std::uint64_t kBlockFrames = 512;

  // `hz` is used as given: 0 is silence, a negative value sounds at its magnitude.
  StimmtonTone(double hz, std::uint32_t sample_rate) noexcept;

  // Replaces `samples` with the next block of up to 512 stereo frames. `stop_requested`
  // is the stop flag as read at the start of this block; the first block that sees it
  // starts the fade-out. Returns true when the block holds the tone's last frame (a
  // zero sample, and the block is shorter than 512 frames).
  bool fill_block(bool stop_requested, std::vector<std::int32_t>& samples);

  std::uint64_t fade_frames() const noexcept { return fade_frames_; }
  std::uint64_t frames_made() const noexcept { return frame_; }
  double phase() const noexcept { return phase_; }

 private:
  std::uint64_t fade_frames_;  // F: 0.05 × rate
  double phase_step_;
  double phase_ = 0.0;
  std::uint64_t frame_ = 0;  // i
  std::optional<std::uint64_t> fade_out_start_;  // m
};

}  // namespace lumirel
